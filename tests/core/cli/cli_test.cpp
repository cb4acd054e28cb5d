// The command-line companion run as a real process on generated files: it
// loads, recognises and composes exactly as the program does (results
// compared with the program's own functions in this process), its failures
// keep their messages and exit statuses, and it writes nothing but its
// output file.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <algorithm>
#include <map>
#include <filesystem>
#include <sstream>
#include <variant>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "app/app.h"
#include "base/fileio.h"
#include "core/compose/compose_support.h"
#include "core/ofd/rendered_pdf.h"
#include "history/print_ledger.h"
#include "intake/invoice_files.h"
#include "ofd/ofd_render.h"
#include "isolation/worker_pool.h"
#include "recognition/qr_text.h"
#include "recognition/recognition.h"
#include "recognition/signed_invoice.h"
#include "support/damaged_pdf.h"
#include "support/ofd_builder.h"
#include "support/pdf_builder.h"
#include "support/pdf_signer.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace xh::test {
namespace {

namespace fs = std::filesystem;

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;

    std::vector<std::string> outLines() const {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The message of a failure: the last line on standard error (log lines
    // of the worker pool may come before it).
    std::string lastErrLine() const {
        std::string text = err;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        auto cut = text.rfind('\n');
        return cut == std::string::npos ? text : text.substr(cut + 1);
    }
};

// Every file under a folder with its size and a hash of its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::string summary = "<folder>";
        if (entry.is_regular_file()) {
            std::string bytes = *readWholeFile(entry.path().string());
            summary = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
        }
        files[entry.path().string()] = summary;
    }
    return files;
}

// Runs the tool with HOME and XDG_CONFIG_HOME in a folder of their own (a
// fresh empty one unless `home` is given), and checks that the run left that
// folder exactly as it was.
CliRun runCli(const std::vector<std::string>& args, const TempDir* home = nullptr) {
    TempDir fresh;
    if (!home) home = &fresh;
    auto before = snapshot(home->path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home->str()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home->path() / ".config").string()));
    QStringList arguments;
    for (const auto& arg : args) arguments << QString::fromStdString(arg);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(XH_CLI_PROGRAM, arguments);
    CliRun run;
    if (!process.waitForStarted(30000) || !process.waitForFinished(120000)) {
        ADD_FAILURE() << "xh-invoice-cli did not run to its end";
        process.kill();
        process.waitForFinished();
        return run;
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    EXPECT_EQ(snapshot(home->path()), before) << "the tool wrote into the home or configuration folder";
    return run;
}

std::string invoiceText(int i) {
    return "01,10,04403190011" + std::to_string(i) + "," + std::to_string(87654320 + i) + ",1" + std::to_string(i) +
           "0.50,2025061" + std::to_string(i) + ",8899" + std::to_string(i);
}

std::string invoicePdf(int i) {
    return PdfBuilder().page(595, 397, "Invoice " + std::to_string(i)).image(flateRgbImage(makeQRImage(invoiceText(i), 3))).bytes();
}

// Escaped /Type name, so that nothing spots the nesting before qpdf does:
// the library itself crashes on this file.
const std::string& crashingPdf() {
    static const std::string bytes = nestedObjectStreamsPdf(100000, "/X#52ef");
    return bytes;
}

Json lineOf(const std::string& name, const QRMeta& meta) {
    Json line = Json::object();
    line["name"] = name;
    Json fields = toJson(meta);
    for (auto& [key, value] : fields.items()) line[key] = value;
    return line;
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int pageCount(const std::string& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    return static_cast<int>(QPDFPageDocumentHelper(pdf).getAllPages().size());
}

// Width and height of every page.
std::vector<std::pair<double, double>> pageSizes(const std::string& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<std::pair<double, double>> sizes;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        auto box = page.getAttribute("/MediaBox", false).getArrayAsRectangle();
        sizes.emplace_back(box.urx - box.llx, box.ury - box.lly);
    }
    return sizes;
}

TEST(CliRecognize, AFolderGivesOneLinePerRecordInLoadOrderWithTheProgramsRecords) {
    TempDir dir;
    std::string good = dir.write("a_invoice.pdf", invoicePdf(1));
    std::string seal = dir.write("b_seal.png", encodeImage(makeSealImage(), "PNG"));
    dir.write("c_damaged.pdf", crashingPdf());
    dir.write("notes.txt", "not an invoice");

    const std::vector<Json> expected = {
        lineOf("a_invoice.pdf", recognizeSignedInvoiceFile(good)),
        lineOf("b_seal.png", recognizeSignedInvoiceFile(seal)),
        // The worker that met the damaged file died; the tool did not.
        lineOf("c_damaged.pdf", QRMeta::failure(std::string("发票文件解析失败: ") + WorkerPool::kCrashed)),
    };
    ASSERT_EQ(expected[0]["invoiceNumber"], "87654321");  // the fixture really is readable
    ASSERT_TRUE(expected[1].contains("error"));

    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        CliRun run = runCli({"recognize", "--jobs", jobs, dir.str()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        auto lines = run.outLines();
        ASSERT_EQ(lines.size(), expected.size()) << run.out;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(Json::parse(lines[i]), expected[i]) << lines[i];
    }
}

TEST(CliRecognize, PathsKeepTheirOrderAndEveryRecordGetsWhatParseInvoiceMetaGives) {
    TempDir dir;
    std::string second = dir.write("second.pdf", invoicePdf(2));
    std::string first = dir.write("first.pdf", invoicePdf(3));
    std::string ofd = (dir.path() / "scan.ofd").string();
    OfdBuilder()
        .image("50", "qr.png", encodeImage(makeQRImage(invoiceText(4)), "PNG"))
        .page(layer(imageObject("9", "10 10 25 25", "25 0 0 25 0 0", "50")))
        .write(ofd);
    // A QR code drawn with vector paths and an invoice without any: the
    // worker renders the one and reads the other's text as the program does.
    std::string drawn = dir.write("drawn.pdf", PdfBuilder()
                                                   .page()
                                                   .content(vectorQROperators(invoiceText(5), VectorQR::OnePath, 40, 800, 1.6))
                                                   .bytes());
    std::string printed = dir.write("printed.pdf", PdfBuilder()
                                                       .page()
                                                       .text(40, 800, 12, "电子发票（普通发票）")
                                                       .text(40, 780, 10, "发票号码：25442000000000000777")
                                                       .text(40, 760, 10, "开票日期：2025年6月5日")
                                                       .text(40, 740, 10, "价税合计（大写）壹拾圆整 （小写）¥10.00")
                                                       .text(40, 720, 10, "购买方名称：上海戊己贸易有限公司")
                                                       .text(40, 700, 10, "销售方名称：杭州庚辛网络科技有限公司")
                                                       .text(40, 680, 10, "合计")
                                                       .text(300, 680, 10, "¥9.00")
                                                       .text(400, 680, 10, "¥1.00")
                                                       .bytes());
    const std::vector<std::string> paths = {second, ofd, first, second, drawn, printed};

    // The program's own load and ParseInvoiceMeta, in this process.
    App app(std::make_shared<FileCache>());
    auto records = loadAndCacheInvoiceFiles(app.files(), app.filePathCache(), app.readRecords(), paths,
                                            app.ofdRenderer());
    ASSERT_TRUE(records.ok()) << records.error();
    std::vector<Json> expected;
    for (const auto& record : *records) {
        auto meta = app.call("ParseInvoiceMeta", Json::array({record.id}));
        ASSERT_TRUE(meta.ok);
        Json line = Json::object();
        line["name"] = record.name;
        // Every field but the page information, which only the window's preview uses.
        EXPECT_TRUE(meta.value.contains("pageInfo")) << record.name;
        for (auto& [key, value] : meta.value.items()) {
            if (key != "pageInfo") line[key] = value;
        }
        expected.push_back(line);
    }
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_EQ(expected[4]["qrRawText"], invoiceText(5));
    EXPECT_EQ(expected[5]["source"], "text");
    EXPECT_EQ(expected[5]["invoiceNumber"], "25442000000000000777");
    // The printed fields, read by position, are part of the record the command prints.
    EXPECT_EQ(expected[5]["amountExclTax"], 9.0);
    EXPECT_EQ(expected[5]["taxAmount"], 1.0);
    EXPECT_EQ(expected[5]["totalAmount"], 10.0);
    EXPECT_EQ(expected[5]["buyerName"], "上海戊己贸易有限公司");
    EXPECT_EQ(expected[5]["sellerName"], "杭州庚辛网络科技有限公司");

    std::vector<std::string> args = {"recognize"};
    args.insert(args.end(), paths.begin(), paths.end());
    CliRun run = runCli(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    auto lines = run.outLines();
    ASSERT_EQ(lines.size(), expected.size()) << run.out;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(Json::parse(lines[i]), expected[i]) << lines[i];
}

// A file that cannot be loaded is a line of its own, in its place, with the
// loader's reason; the run fails only when nothing loaded at all.
TEST(CliRecognize, EachFileThatCannotLoadIsALineOfItsOwn) {
    TempDir dir;
    std::string good = dir.write("good.pdf", invoicePdf(1));
    std::string missing = (dir.path() / "missing.pdf").string();
    std::string damagedOfd = dir.write("broken.ofd", "not a zip archive");
    std::string notes = dir.write("notes.txt", "not an invoice");
    dir.write("folder/a.pdf", invoicePdf(2));
    dir.write("folder/b.ofd", "not a zip either");
    dir.write("folder/c.txt", "passed over");
    const std::string folder = (dir.path() / "folder").string();
    const Json goodLine = lineOf("good.pdf", recognizeSignedInvoiceFile(good));
    const Json folderLine = lineOf("a.pdf", recognizeSignedInvoiceFile((dir.path() / "folder" / "a.pdf").string()));

    auto failed = [](const std::string& name, const std::string& prefix) {
        return std::make_pair(name, prefix);
    };
    using Expected = std::vector<std::variant<Json, std::pair<std::string, std::string>>>;
    struct Case {
        std::vector<std::string> paths;
        Expected lines;  // a record's line, or a failure: name and the start of its error
        int exitCode;
    };
    const std::vector<Case> cases = {
        {{good, missing}, {goodLine, failed("missing.pdf", "读取文件信息失败: stat " + missing)}, 0},
        {{damagedOfd, good}, {failed("broken.ofd", "OFD解析失败: 无法解压OFD文件: "), goodLine}, 0},
        {{notes, good, folder}, {failed("notes.txt", "不支持的文件格式: txt"), goodLine, folderLine,
                                 failed("b.ofd", "OFD解析失败: 无法解压OFD文件: ")}, 0},
        {{damagedOfd, missing}, {failed("broken.ofd", "OFD解析失败: "), failed("missing.pdf", "读取文件信息失败: ")}, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"recognize"};
        args.insert(args.end(), c.paths.begin(), c.paths.end());
        SCOPED_TRACE(c.paths.front() + " ...");
        CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        auto lines = run.outLines();
        ASSERT_EQ(lines.size(), c.lines.size()) << run.out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            Json line = Json::parse(lines[i]);
            if (auto* record = std::get_if<Json>(&c.lines[i])) {
                EXPECT_EQ(line, *record) << lines[i];
                continue;
            }
            const auto& [name, prefix] = std::get<1>(c.lines[i]);
            EXPECT_EQ(line.size(), 2u) << lines[i];
            EXPECT_EQ(line.value("name", ""), name);
            EXPECT_EQ(line.value("error", "").rfind(prefix, 0), 0u) << lines[i];
        }
    }
}

TEST(CliCompose, AFailedLoadPrintsTheLoadersMessageAndNothingElse) {
    TempDir dir;
    std::string good = dir.write("good.pdf", invoicePdf(1));
    std::string missing = (dir.path() / "missing.pdf").string();
    std::string damagedOfd = dir.write("broken.ofd", "not a zip archive");
    for (const auto& paths : std::vector<std::vector<std::string>>{{good, missing}, {damagedOfd}}) {
        auto loaded = loadInvoiceFileRecords(paths, [](const std::string& path) -> Result<RenderedOfd> {
            auto pdf = ofd::renderOfdToPdf(path);
            if (!pdf) return Error{pdf.error()};
            return RenderedOfd{std::move(*pdf), std::nullopt};
        });
        ASSERT_FALSE(loaded.ok());
        SCOPED_TRACE(paths.back());
        std::vector<std::string> args = {"compose"};
        args.insert(args.end(), paths.begin(), paths.end());
        args.insert(args.end(), {"-o", (dir.path() / "out.pdf").string()});
        CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, loaded.error() + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(dir.path() / "out.pdf"));
    }
}

// Three one-page invoices, composed by the tool and by the program's
// composer in this process with the same options: the same PDF.
TEST(CliCompose, WritesTheProgramsCompositionOfEveryRecordInLoadOrder) {
    TempDir in, out;
    Batch batch;
    for (int i = 1; i <= 3; ++i) {
        std::string bytes = invoicePdf(i);
        in.write("invoice" + std::to_string(i) + ".pdf", bytes);
        batch.add(std::to_string(i), bytes);
    }
    const std::string target = (out.path() / "sheets.pdf").string();
    struct Case {
        std::vector<std::string> options;
        ComposeOptions expected;
        int perSheet;
    };
    const std::vector<Case> cases = {
        {{}, {LayoutMode::Dual, true, 1}, 2},
        {{"--layout", "single"}, {LayoutMode::Single, true, 1}, 1},
        {{"--layout=quad", "--no-divider"}, {LayoutMode::Quad, false, 1}, 4},
        {{"--scale", "0.8", "--no-divider"}, {LayoutMode::Dual, false, 0.8}, 2},
        {{"--layout", "six"}, {LayoutMode::Six, true, 1}, 6},
        {{"--layout=eight"}, {LayoutMode::Eight, true, 1}, 8},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"compose", in.str(), "-o", target};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string shown;
        for (const auto& a : c.options) shown += a + " ";
        SCOPED_TRACE(shown);

        CliRun run = runCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, fs::absolute(target).string() + "\n");
        auto expected = generatePdfBytes(GeneratePdfRequest{batch.ids, c.expected}, batch.lookup(), fixedClock());
        ASSERT_TRUE(expected.ok()) << expected.error();
        auto written = readWholeFile(target);
        ASSERT_TRUE(written.ok());
        EXPECT_TRUE(*written == expected->bytes) << "the tool's PDF differs from the program's";
        EXPECT_EQ(pageCount(target), (3 + c.perSheet - 1) / c.perSheet);
        // Each run replaced the previous file; no temporary file is left.
        EXPECT_EQ(filesIn(out.path()), std::vector<std::string>{"sheets.pdf"});
    }
}

// --summary: the summary sheet leads, its rows are the files' recognitions in
// load order and its totals their sum; a file read as no invoice is an empty row.
TEST(CliCompose, TheSummaryLeadsWithEachRecognisedInvoiceAndTheTotals) {
    if (!popplerAvailable()) GTEST_SKIP() << "poppler-utils is not installed";
    TempDir in, out;
    for (int i = 1; i <= 3; ++i) in.write("invoice" + std::to_string(i) + ".pdf", invoicePdf(i));
    in.write("z_blank.pdf", PdfBuilder().page(595, 397, "no code here").bytes());
    const std::string target = (out.path() / "sheets.pdf").string();
    CliRun run = runCli({"compose", in.str(), "-o", target, "--summary", "--layout", "quad"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(pageCount(target), 1 + 1);  // the summary, then four invoices on one sheet
    auto written = readWholeFile(target);
    ASSERT_TRUE(written.ok());
    RenderedPdf rendered(*written);
    ASSERT_EQ(rendered.pages().size(), 2u);
    std::string summary = rendered.pages()[0].text();
    EXPECT_NE(summary.find("报销汇总表"), std::string::npos) << summary;
    EXPECT_NE(summary.find("共4张"), std::string::npos) << summary;
    std::size_t last = 0;
    for (int i = 1; i <= 3; ++i) {
        auto at = summary.find(std::to_string(87654320 + i));
        ASSERT_NE(at, std::string::npos) << summary;
        EXPECT_GT(at, last) << "rows in load order";
        last = at;
    }
    // 110.50 + 120.50 + 130.50; the blank file counts in no total.
    EXPECT_NE(summary.find("¥361.50"), std::string::npos) << summary;
    EXPECT_NE(summary.find("叁佰陆拾壹元伍角整"), std::string::npos) << summary;
    EXPECT_NE(summary.find("1张价税合计不详"), std::string::npos) << summary;

    // Without the option the same files give the invoice sheet alone.
    ASSERT_EQ(runCli({"compose", in.str(), "-o", target, "--layout", "quad"}).exitCode, 0);
    EXPECT_EQ(pageCount(target), 1);
}

// --layout by-kind: each file recognised to find its group; the groups from
// new sheets in their order and layouts, the summary's rows in that order.
TEST(CliCompose, ByKindGroupsTheRecognisedFilesAndTheSummaryListsThemAsPrinted) {
    TempDir in, out;
    const std::string railway = "01,51,,24119100000000002003,553.00,20241204,";
    in.write("a_railway.pdf", PdfBuilder().page(400, 250, "Ticket").image(flateRgbImage(makeQRImage(railway, 3))).bytes());
    in.write("b_invoice.pdf", invoicePdf(1));
    in.write("c_blank.pdf", PdfBuilder().page(595, 397, "no code here").bytes());
    in.write("d_invoice.pdf", invoicePdf(2));
    const std::string target = (out.path() / "sheets.pdf").string();
    CliRun run = runCli({"compose", in.str(), "-o", target, "--layout", "by-kind", "--kind-layout", "other=quad", "--summary"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The summary; both invoices on a "dual" sheet; the ticket on a "quad" one; the blank file with the rest, in "quad".
    using Size = std::pair<double, double>;
    EXPECT_EQ(pageSizes(target), (std::vector<Size>{{595, 842}, {595, 842}, {842, 595}, {842, 595}}));
    if (!popplerAvailable()) return;
    auto written = readWholeFile(target);
    ASSERT_TRUE(written.ok());
    RenderedPdf rendered(*written);
    std::string summary = rendered.pages()[0].text();
    std::size_t last = 0;
    for (std::string number : {"87654321", "87654322", "24119100000000002003"}) {
        auto at = summary.find(number);
        ASSERT_NE(at, std::string::npos) << number << "\n" << summary;
        EXPECT_GE(at, last) << number << ": rows in print order";
        last = at;
    }
}

// export: each file copied as it is, named by the template from its
// recognition; the same name twice is numbered and a file already there stays.
TEST(CliExport, CopiesEachFileUnderItsTemplateNameWithoutOverwriting) {
    TempDir in, out;
    const std::string first = invoicePdf(1), second = invoicePdf(2);
    std::vector<std::string> paths = {
        in.write("a/invoice1.pdf", first),
        in.write("b/invoice1.pdf", first),  // the same invoice again: the same name
        in.write("c/invoice2.pdf", second),
        in.write("d/blank.pdf", PdfBuilder().page(595, 397, "no code here").bytes()),
    };
    out.write("2025-06-11_87654321_110.50.pdf", "kept");
    std::vector<std::string> args = {"export", "--template", "{日期}_{号码}_{价税合计}", "-o", out.str()};
    args.insert(args.end(), paths.begin(), paths.end());
    CliRun run = runCli(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected = {"2025-06-11_87654321_110.50 (2).pdf", "2025-06-11_87654321_110.50 (3).pdf",
                                         "2025-06-12_87654322_120.50.pdf", "blank.pdf"};  // the unread one keeps its own name
    std::string lines;
    for (const auto& name : expected) lines += (out.path() / name).string() + "\n";
    EXPECT_EQ(run.out, lines);
    EXPECT_EQ(*readWholeFile((out.path() / "2025-06-11_87654321_110.50.pdf").string()), "kept");
    EXPECT_EQ(*readWholeFile((out.path() / expected[0]).string()), first);
    EXPECT_EQ(*readWholeFile((out.path() / expected[2]).string()), second);

    CliRun missing = runCli({"export", paths[0]});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("缺少目标文件夹"), std::string::npos) << missing.err;
}

TEST(CliCompose, AFailedCompositionWritesNothingAndLeavesAnExistingFileAlone) {
    TempDir in;
    std::string crashing = in.write("crash/damaged.pdf", crashingPdf());
    std::string notPdf = in.write("fake/scan.pdf", encodeImage(makeSealImage(), "PNG"));
    std::string textOnly = in.write("none/notes.txt", "no invoices here");
    Batch fake;
    fake.add("scan", *readWholeFile(notPdf));
    struct Case {
        std::string folder;
        std::string message;
    };
    in.write("mixed/a.pdf", invoicePdf(1));
    in.write("mixed/b_damaged.pdf", crashingPdf());
    in.write("mixed/c.pdf", invoicePdf(2));
    const std::vector<Case> cases = {
        // The worker that composed it crashed, the tool reports it and names the file.
        {(in.path() / "crash").string(), std::string("damaged.pdf: 生成PDF失败: ") + WorkerPool::kCrashed},
        {(in.path() / "fake").string(), "scan.pdf: " + compose(fake, "dual").error()},
        // Among good ones, the file that fails on its own is named.
        {(in.path() / "mixed").string(), std::string("b_damaged.pdf: 生成PDF失败: ") + WorkerPool::kCrashed},
        // Nothing loaded: the composer's own message for an empty list.
        {(in.path() / "none").string(), compose(Batch{}, "dual").error()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_FALSE(c.message.empty());
        for (bool existing : {false, true}) {
            TempDir out;
            fs::path target = out.path() / "out.pdf";
            if (existing) writeWholeFile(target.string(), "the previous print");
            CliRun run = runCli({"compose", c.folder, "-o", target.string()});
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.lastErrLine(), c.message);
            EXPECT_EQ(run.out, "");
            if (existing) {
                EXPECT_EQ(*readWholeFile(target.string()), "the previous print");
                EXPECT_EQ(filesIn(out.path()), std::vector<std::string>{"out.pdf"});
            } else {
                EXPECT_TRUE(fs::is_empty(out.path()));
            }
        }
    }
}

TEST(CliCompose, AnOutputPlaceThatCannotTakeTheFileFailsWithTheSaveMessage) {
    TempDir in, out;
    in.write("invoice.pdf", invoicePdf(1));
    fs::create_directory(out.path() / "folder.pdf");
    for (const fs::path& target : {out.path() / "missing" / "out.pdf", out.path() / "folder.pdf"}) {
        SCOPED_TRACE(target.string());
        CliRun run = runCli({"compose", in.str(), "-o", target.string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.lastErrLine().rfind("保存PDF失败: ", 0), 0u) << run.err;
        EXPECT_EQ(filesIn(out.path()), std::vector<std::string>{"folder.pdf"});
    }
}

// The print ledger where the program keeps it for a home folder, with a few
// entries; the bytes of the file as written.
std::string ledgerIn(const TempDir& home) {
    return (home.path() / ".config" / "xh_kova" / kPrintLedgerFileName).string();
}

LedgerInvoice paperInvoice(int i) {
    LedgerInvoice invoice;
    invoice.record.InvoiceType = "10";
    invoice.record.InvoiceCode = "04403190011" + std::to_string(i);
    invoice.record.InvoiceNumber = std::to_string(87654320 + i);
    invoice.record.InvoiceDate = "2025-06-1" + std::to_string(i);
    invoice.record.InvoiceAmount = 100.5;
    invoice.record.InvoiceCheckCode = "8899" + std::to_string(i);
    invoice.fileName = "第" + std::to_string(i) + "张.pdf";
    return invoice;
}

void fillLedger(const TempDir& home) {
    auto ledger = PrintLedger::open(ledgerIn(home), "x");
    ASSERT_TRUE(ledger.ok()) << ledger.error();
    ASSERT_TRUE((*ledger)->record({paperInvoice(1), paperInvoice(2)}, LedgerAction::Print, "2026-01-05 08:00:00",
                                  "/tmp/kova_print_20260105_080000.pdf"));
    ASSERT_TRUE((*ledger)->record({paperInvoice(2)}, LedgerAction::Download, "2026-02-10 09:30:00",
                                  "/home/u/Downloads/二月.pdf"));
}

TEST(CliHistory, PrintsTheLedgerOldestFirstFilteredByNumberAndDayWithoutTouchingIt) {
    TempDir home;
    EXPECT_EQ(runCli({"history"}, &home).out, "") << "no ledger yet: nothing printed, nothing created";
    fillLedger(home);

    const struct {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> lines;  // number and action of each line
    } cases[] = {
        {{"history"}, {{"87654321", "print"}, {"87654322", "print"}, {"87654322", "download"}}},
        {{"history", "--number", "4322"}, {{"87654322", "print"}, {"87654322", "download"}}},
        {{"history", "--since", "2026-02-01"}, {{"87654322", "download"}}},
        {{"history", "--since=2026-03-01"}, {}},
        {{"history", "--number", "1' OR '1'='1"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        CliRun run = runCli(c.args, &home);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        auto lines = run.outLines();
        ASSERT_EQ(lines.size(), c.lines.size()) << run.out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            Json line = Json::parse(lines[i]);
            EXPECT_EQ(line["invoiceNumber"], c.lines[i].first);
            EXPECT_EQ(line["action"], c.lines[i].second);
        }
    }
    Json first = Json::parse(runCli({"history"}, &home).outLines().front());
    std::vector<std::string> keys;
    for (auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "invoiceType", "invoiceCode", "invoiceNumber", "invoiceDate",
                                              "invoiceAmount", "invoiceCheckCode", "fileName", "action", "recordedAt",
                                              "outputPath"}));
    EXPECT_EQ(first["fileName"], "第1张.pdf");
    EXPECT_EQ(first["recordedAt"], "2026-01-05 08:00:00");
    EXPECT_EQ(first["outputPath"], "/tmp/kova_print_20260105_080000.pdf");
}

TEST(CliHistory, ADamagedLedgerIsAFailureAndStaysAsItIs) {
    TempDir home;
    home.write(".config/xh_kova/print_ledger.db", std::string(8192, 'x'));
    CliRun history = runCli({"history"}, &home);
    EXPECT_EQ(history.exitCode, 1);
    EXPECT_EQ(history.out, "");
    EXPECT_NE(history.lastErrLine().find("打开打印记录失败"), std::string::npos) << history.err;

    // Recognition goes on without the ledger and says why once.
    TempDir dir;
    dir.write("a.pdf", invoicePdf(1));
    CliRun recognize = runCli({"recognize", dir.str()}, &home);
    EXPECT_EQ(recognize.exitCode, 0);
    ASSERT_EQ(recognize.outLines().size(), 1u);
    EXPECT_FALSE(Json::parse(recognize.outLines()[0]).contains("printedBefore"));
    EXPECT_NE(recognize.err.find("打开打印记录失败"), std::string::npos) << recognize.err;
}

TEST(CliRecognize, AnInvoiceInTheLedgerCarriesTheDayItWasLastPrintedAndComposeRecordsNothing) {
    TempDir home;
    fillLedger(home);
    TempDir dir;
    dir.write("a.pdf", invoicePdf(1));
    dir.write("b.pdf", invoicePdf(2));
    dir.write("c.pdf", invoicePdf(3));
    CliRun run = runCli({"recognize", dir.str()}, &home);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    auto lines = run.outLines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    std::vector<std::string> printed;
    for (const auto& text : lines) {
        Json line = Json::parse(text);
        printed.push_back(line.value("printedBefore", std::string("-")));
    }
    EXPECT_EQ(printed, (std::vector<std::string>{"2026-01-05", "2026-02-10", "-"}));
    EXPECT_EQ(Json::parse(lines[0]).items().begin().key(), "name");

    // compose is not the program printing: the ledger (checked by runCli) stays as it was.
    CliRun composed = runCli({"compose", dir.str(), "-o", (dir.path() / "out.pdf").string()}, &home);
    EXPECT_EQ(composed.exitCode, 0) << composed.err;
    EXPECT_NE(runCli({"compose", "--help"}).out.find("compose does not record"), std::string::npos);
}

// One line per file with its signatures' verdict; images are unsigned, a file
// whose check could not run or that could not be loaded says why, and only a
// modified or invalid signature (or nothing loaded) fails the run.
TEST(CliVerify, EachFileGetsItsVerdictInLoadOrder) {
    TempDir dir;
    std::string pdf = dir.write("a.pdf", invoicePdf(1));
    std::string png = dir.write("b.png", encodeImage(makeQRImage(invoiceText(2), 4), "PNG"));
    std::string crashing = dir.write("c.pdf", crashingPdf());
    std::string missing = (dir.path() / "missing.pdf").string();

    CliRun run = runCli({"verify", pdf, png, missing, crashing});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    auto lines = run.outLines();
    ASSERT_EQ(lines.size(), 4u) << run.out;
    const Json expectedPdf = {{"path", pdf}, {"signature", toJson(recognizeSignedInvoiceFile(pdf).Signatures->overall())}};
    EXPECT_EQ(Json::parse(lines[0]), expectedPdf);
    EXPECT_EQ(Json::parse(lines[1]), (Json{{"path", png}, {"signature", {{"status", "unsigned"}}}}));
    Json failedLoad = Json::parse(lines[2]);
    EXPECT_EQ(failedLoad.value("name", ""), "missing.pdf");
    EXPECT_EQ(failedLoad.value("error", "").rfind("读取文件信息失败", 0), 0u) << lines[2];
    EXPECT_EQ(Json::parse(lines[3]), (Json{{"path", crashing}, {"error", std::string("发票文件解析失败: ") + WorkerPool::kCrashed}}));

    CliRun nothing = runCli({"verify", missing});
    EXPECT_EQ(nothing.exitCode, 1) << "nothing loaded: the run failed";
    EXPECT_EQ(nothing.outLines().size(), 1u);

    // A signed file is valid; the same file changed after signing fails the run.
    const TestSigner signer = makeSigner(KeyKind::Rsa, "测试开票单位");
    const std::string signedBytes = signPdf(invoicePdf(3), signer).bytes;
    std::string valid = dir.write("signed.pdf", signedBytes);
    PdfLayout layout = pdfLayout(signedBytes);
    std::string tampered = dir.write(
        "tampered.pdf", appendUpdate(signedBytes, {{layout.firstPageContents, streamBody("", layout.firstPageContentData + "\n0 0 10 10 re f\n")}}));
    CliRun good = runCli({"verify", valid, pdf});
    EXPECT_EQ(good.exitCode, 0) << good.out;
    ASSERT_EQ(good.outLines().size(), 2u);
    EXPECT_EQ(Json::parse(good.outLines()[0])["signature"]["status"], "valid");
    EXPECT_EQ(Json::parse(good.outLines()[0])["signature"]["signer"], "测试开票单位");
    CliRun bad = runCli({"verify", valid, tampered});
    EXPECT_EQ(bad.exitCode, 1) << bad.out;
    ASSERT_EQ(bad.outLines().size(), 2u);
    EXPECT_EQ(Json::parse(bad.outLines()[1])["signature"]["status"], "modified");
}

TEST(CliUsage, HelpGoesToStandardOutputAndBadCommandLinesExitWithTwo) {
    TempDir dir;
    std::string target = (dir.path() / "out.pdf").string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"recognize", "--help"}, {"compose", dir.str(), "-h"}, {"history", "--help"},
             {"verify", "--help"}}) {
        CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 0) << args[0];
        EXPECT_NE(run.out.find("Usage"), std::string::npos) << args[0];
        EXPECT_EQ(run.err, "");
    }

    struct Case {
        std::vector<std::string> args;
        std::string named;  // the part of the command line the message points at
    };
    const std::vector<Case> cases = {
        {{}, "Usage"},
        {{"print", dir.str()}, "print"},
        {{"--verbose"}, "--verbose"},
        {{"recognize", "--bogus", dir.str()}, "--bogus"},
        {{"recognize"}, "recognize --help"},
        {{"recognize", dir.str(), "--jobs"}, "--jobs"},
        {{"recognize", "--jobs", "0", dir.str()}, "\"0\""},
        {{"recognize", "--jobs=four", dir.str()}, "\"four\""},
        {{"verify"}, "verify --help"},
        {{"verify", "--jobs", "99", dir.str()}, "\"99\""},
        {{"compose", dir.str()}, "-o"},
        {{"compose", dir.str(), "-o", target, "--layout", "triple"}, "triple"},
        {{"compose", dir.str(), "-o", target, "--kind-layout", "railway=nine"}, "railway=nine"},
        {{"compose", dir.str(), "-o", target, "--kind-layout", "boats=dual"}, "boats=dual"},
        {{"compose", dir.str(), "-o", target, "--kind-layout", "air"}, "\"air\""},
        {{"compose", dir.str(), "-o", target, "--scale", "abc"}, "abc"},
        {{"compose", dir.str(), "-o", target, "--scale", "nan"}, "nan"},
        {{"compose", dir.str(), "-o", target, "--no-divider=yes"}, "--no-divider"},
        {{"history", dir.str()}, dir.str()},
        {{"history", "--number"}, "--number"},
        {{"history", "--since", "2026-02-30"}, "2026-02-30"},
        {{"history", "--since", "26-1-1"}, "26-1-1"},
        {{"history", "--jobs", "2"}, "--jobs"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace xh::test
