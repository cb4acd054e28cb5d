// OFD files enter the queue as one PDF record each, rendered in the worker
// processes, recognised through their own path, in the order they were given.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <filesystem>
#include <functional>

#include "app/app.h"
#include "base/fileio.h"
#include "intake/invoice_files.h"
#include "isolation/worker_pool.h"
#include "support/ofd_builder.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

using namespace xh::test;

std::string invoiceQR(int n) { return "01,32,,2544200000000000" + std::to_string(1000 + n) + ",10.00,20250101,,X"; }

// A two-page OFD whose first page shows the invoice's QR code.
void writeInvoiceOfd(const std::string& path, int n) {
    OfdBuilder b;
    b.image("50", "qrcode.png", encodeImage(makeQRImage(invoiceQR(n), 3), "PNG"));
    b.page(layer(imageObject("9", "10 10 25 25", "25 0 0 25 0 0", "50")));
    b.page(layer(pathObject("10", "0 0 50 50", "M 0 0 L 50 50 C")));
    b.write(path);
}

std::size_t pageCount(const std::string& pdf) {
    QPDF doc;
    doc.processMemoryFile("rendered", pdf.data(), pdf.size());
    return QPDFPageDocumentHelper(doc).getAllPages().size();
}

class OfdLoadTest : public ::testing::Test {
protected:
    Json load(const std::vector<std::string>& paths) {
        auto result = app.call("LoadInvoiceFiles", Json::array({paths}));
        EXPECT_TRUE(result.ok) << result.error;
        return result.value;
    }
    TempDir temp;
    App app{std::make_shared<FileCache>()};
};

TEST_F(OfdLoadTest, AnOfdBecomesOneRecognisablePdfRecordAmongTheFolder) {
    temp.write("in/a.pdf", "%PDF-a");
    writeInvoiceOfd((temp.path() / "in" / "b 发票.OFD").string(), 1);
    temp.write("in/c.ofd", "not a zip at all");  // named with its reason, the rest still loads
    temp.write("in/d.png", "png");

    Json records = load({(temp.path() / "in").string()});
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0]["name"], "a.pdf");
    EXPECT_EQ(records[1]["name"], "b 发票.OFD");
    EXPECT_EQ(records[2]["name"], "c.ofd");
    EXPECT_FALSE(records[2].contains("id"));
    EXPECT_EQ(records[2]["error"].get<std::string>().rfind("OFD解析失败: 无法解压OFD文件: ", 0), 0u) << records[2];
    EXPECT_EQ(records[3]["name"], "d.png");
    EXPECT_EQ(records[1]["mimeType"], "application/pdf");

    std::string id = records[1]["id"];
    auto cached = app.files().get(id);
    ASSERT_TRUE(cached);
    EXPECT_FALSE(records[1].contains("content")) << "the bytes stay in the backend";
    EXPECT_EQ(cached->data->rfind("%PDF-", 0), 0u);
    EXPECT_EQ(pageCount(*cached->data), 2u);
    EXPECT_EQ(app.filePathCache().get(id), (temp.path() / "in" / "b 发票.OFD").string());

    auto meta = app.call("ParseInvoiceMeta", Json::array({id}));
    ASSERT_TRUE(meta.ok);
    EXPECT_EQ(meta.value["qrRawText"], invoiceQR(1));
    EXPECT_FALSE(meta.value.contains("error"));
    EXPECT_EQ(meta.value["pageInfo"]["count"], 2) << "the pages of the PDF the page draws";
}

TEST_F(OfdLoadTest, SeveralOfdsRenderSideBySideYetKeepTheirOrder) {
    std::vector<std::string> paths;
    for (int n = 0; n < 6; ++n) {
        paths.push_back((temp.path() / ("f" + std::to_string(n) + ".ofd")).string());
        writeInvoiceOfd(paths.back(), n);
    }
    paths.insert(paths.begin() + 3, temp.write("middle.pdf", "%PDF-m"));
    Json records = load(paths);
    ASSERT_EQ(records.size(), 7u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["name"], std::filesystem::path(paths[i]).filename().string());
    }
    for (int n = 0; n < 6; ++n) {
        auto& record = records[n < 3 ? n : n + 1];
        auto meta = app.call("ParseInvoiceMeta", Json::array({record["id"]}));
        EXPECT_EQ(meta.value["qrRawText"], invoiceQR(n)) << record["name"];
    }
}

// The worker that renders an OFD reads its invoice and pages from the same
// opening, and the load keeps them: recognition answers as it did when it
// opened the file once more (the same record, the same pages), also once the
// file is gone, until the cache lets the file go.
TEST_F(OfdLoadTest, TheRecordReadWithTheRenderingAnswersWithoutOpeningTheFileAgain) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> write;
    };
    const Case cases[] = {
        {"二维码.ofd", [](const std::string& path) { writeInvoiceOfd(path, 7); }},
        {"数据.ofd",
         [](const std::string& path) {
             OfdBuilder()
                 .customData("发票号码", "25442000000000000888")
                 .customData("开票日期", "2025年06月05日")
                 .customData("价税合计", "318.00")
                 .page(layer(""), "0 0 240 140")
                 .write(path);
         }},
        {"无发票.ofd", [](const std::string& path) { OfdBuilder().page(layer(""), "0 0 210 297").write(path); }},
    };
    std::vector<std::string> paths;
    Json expected = Json::array();
    for (const auto& c : cases) {
        paths.push_back((temp.path() / c.name).string());
        c.write(paths.back());
        // ParseInvoiceMeta's answer when its worker opened the file itself.
        QRMeta meta = app.workers()->recognize(paths.back());
        Json record = toJson(meta);
        ASSERT_TRUE(meta.Pages) << c.name;
        record["pageInfo"] = toJson(*meta.Pages);
        expected.push_back(std::move(record));
    }

    Json loaded = load(paths);
    ASSERT_EQ(loaded.size(), paths.size());
    Json ids = Json::array();
    for (const auto& record : loaded) ids.push_back(record["id"]);
    for (const auto& path : paths) std::filesystem::remove(path);

    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto meta = app.call("ParseInvoiceMeta", Json::array({ids[i]}));
        ASSERT_TRUE(meta.ok);
        EXPECT_EQ(meta.value, expected[i]) << cases[i].name;
    }
    auto batch = app.call("ParseInvoiceMetas", Json::array({ids}));
    ASSERT_TRUE(batch.ok);
    EXPECT_EQ(batch.value, expected);

    // Released or cleared, the record goes with the bytes; the file itself
    // would then be read again, and it is gone.
    ASSERT_TRUE(app.call("ReleaseInvoiceFiles", Json::array({Json::array({ids[0]})})).ok);
    auto released = app.call("ParseInvoiceMeta", Json::array({ids[0]}));
    EXPECT_TRUE(released.value.contains("error")) << released.value;
    EXPECT_EQ(app.call("ParseInvoiceMeta", Json::array({ids[1]})).value, expected[1]);
    ASSERT_TRUE(app.call("ClearFileCache", Json::array()).ok);
    EXPECT_EQ(app.readRecords().size(), 0u);
    for (std::size_t i = 1; i < paths.size(); ++i) {
        auto cleared = app.call("ParseInvoiceMeta", Json::array({ids[i]}));
        EXPECT_TRUE(cleared.value.contains("error")) << cleared.value;
        EXPECT_NE(cleared.value, expected[i]);
    }
}

// The window's load names each OFD that cannot be rendered in its place and
// loads the rest; the strict load (a composition from the command line)
// fails with the first failure in input order.
TEST_F(OfdLoadTest, AnOfdGivenDirectlyThatCannotRenderIsNamedAndTheOthersLoad) {
    std::string ok = temp.write("ok.pdf", "%PDF");
    std::string broken = temp.write("坏的.ofd", "not a zip at all");
    std::string noPage = (temp.path() / "无页.ofd").string();
    OfdBuilder().page(layer("")).dropEntry("Doc_0/Pages/Page_0/Content.xml").write(noPage);
    std::string missing = (temp.path() / "missing.pdf").string();

    Json answer = load({noPage, ok, broken, missing});
    ASSERT_EQ(answer.size(), 4u);
    EXPECT_EQ(answer[0]["name"], "无页.ofd");
    EXPECT_EQ(answer[0]["error"].get<std::string>().rfind("OFD解析失败: ", 0), 0u) << answer[0];
    EXPECT_EQ(answer[1]["name"], "ok.pdf");
    ASSERT_TRUE(answer[1].contains("id"));
    EXPECT_TRUE(app.files().get(answer[1]["id"].get<std::string>()));
    EXPECT_EQ(answer[2]["error"].get<std::string>().rfind("OFD解析失败: 无法解压OFD文件: ", 0), 0u) << answer[2];
    EXPECT_EQ(answer[3]["error"].get<std::string>().rfind("读取文件信息失败: stat " + missing, 0), 0u) << answer[3];
    EXPECT_EQ(app.files().size(), 1u);

    struct Case {
        std::vector<std::string> paths;
        std::string error;  // how the strict load's message begins
    };
    const Case strict[] = {
        {{ok, broken}, "OFD解析失败 (坏的.ofd): 无法解压OFD文件: "},
        {{noPage}, "OFD解析失败 (无页.ofd): "},
        // The OFD comes first, so its failure is the one reported, though the
        // missing file is met before the rendering ends.
        {{broken, missing}, "OFD解析失败 (坏的.ofd): "},
        {{missing, broken}, "读取文件信息失败: stat " + missing},
    };
    for (const auto& c : strict) {
        auto loaded = loadInvoiceFileRecords(c.paths, app.ofdRenderer());
        ASSERT_FALSE(loaded) << c.error;
        EXPECT_EQ(loaded.error().rfind(c.error, 0), 0u) << loaded.error();
    }
}

}  // namespace
}  // namespace xh
