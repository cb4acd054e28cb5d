// A ZIP archive dropped on the window loads like a folder of its entries:
// each invoice one row named "<archive> › <entry>" (its PDF, the OFD and XML
// beside it noted), each refused entry named with its reason, the files
// unpacked for the workers gone with their rows.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "base/fileio.h"
#include "support/ofd_builder.h"
#include "support/pdf_builder.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace xh {
namespace {

namespace fs = std::filesystem;
using namespace xh::test;

std::string invoiceQR(int n) { return "01,32,,2544200000000000" + std::to_string(1000 + n) + ",10.00,20250101,,X"; }

std::string invoicePdf(int n) {
    return PdfBuilder().page(595, 397, "Invoice").image(flateRgbImage(makeQRImage(invoiceQR(n), 3))).bytes();
}

std::string invoiceOfd(int n) {
    TempDir temp;
    std::string path = (temp.path() / "x.ofd").string();
    OfdBuilder()
        .image("50", "qr.png", encodeImage(makeQRImage(invoiceQR(n), 3), "PNG"))
        .page(layer(imageObject("9", "10 10 25 25", "25 0 0 25 0 0", "50")))
        .write(path);
    return *readWholeFile(path);
}

// A host whose folder dialog answers with one folder.
class FolderHost : public HostContext {
public:
    explicit FolderHost(std::string folder) : folder_(std::move(folder)) {}
    Result<std::vector<std::string>> openFilesDialog(const std::string&, const std::string&,
                                                     const std::vector<std::string>&) override {
        return std::vector<std::string>{};
    }
    Result<std::string> chooseFolderDialog(const std::string&) override { return folder_; }
    void emitEvent(const std::string&, const Json&) override {}
    void quit() override {}

private:
    std::string folder_;
};

class ZipLoadTest : public ::testing::Test {
protected:
    Json load(const std::vector<std::string>& paths) {
        auto result = app.call("LoadInvoiceFiles", Json::array({paths}));
        EXPECT_TRUE(result.ok) << result.error;
        return result.value;
    }
    // Name -> "id" for a row, the error for a failure.
    static std::map<std::string, std::string> byName(const Json& answer) {
        std::map<std::string, std::string> out;
        for (const auto& entry : answer) out[entry["name"]] = entry.value("id", "!" + entry.value("error", std::string()));
        return out;
    }
    std::string unpackedPath(const std::string& id) { return app.filePathCache().get(id).value_or(""); }

    TempDir temp;
    App app{std::make_shared<FileCache>()};
};

TEST_F(ZipLoadTest, OneRowPerInvoiceTheRefusedNamedAndTheRestOfTheDropLoaded) {
    std::string zip = (temp.path() / "发票.zip").string();
    writeZipFiles(zip, {
                           {"2025/001.pdf", invoicePdf(1)},
                           {"2025/001.ofd", invoiceOfd(1)},
                           {"2025/001.xml", "<EInvoice/>"},
                           {"002.ofd", invoiceOfd(2)},
                           {"readme.txt", "not an invoice"},
                           {"scan.pdf", PdfBuilder().page(595, 397, "Not an invoice").bytes()},
                           {"../evil.pdf", invoicePdf(3)},
                           {"only.xml", "<EInvoice/>"},
                           {"a/b/deep.pdf", invoicePdf(4)},
                           {"locked.pdf", invoicePdf(5), true},
                       });
    Json answer = load({zip, temp.write("loose.pdf", invoicePdf(6)), temp.write("broken.zip", "PK\x03\x04 torn")});

    std::vector<std::string> order;
    for (const auto& entry : answer) order.push_back(entry["name"]);
    EXPECT_EQ(order, (std::vector<std::string>{"发票.zip › ../evil.pdf", "发票.zip › 002.ofd",
                                               "发票.zip › 2025/001.pdf", "发票.zip › a/b/deep.pdf",
                                               "发票.zip › locked.pdf", "发票.zip › only.xml", "发票.zip › scan.pdf",
                                               "loose.pdf", "broken.zip"}));
    auto named = byName(answer);
    EXPECT_EQ(named["发票.zip › ../evil.pdf"], "!压缩包内的文件名不安全");
    EXPECT_EQ(named["发票.zip › a/b/deep.pdf"], "!只读取压缩包内第一层文件夹");
    EXPECT_EQ(named["发票.zip › locked.pdf"], "!文件已加密");
    EXPECT_EQ(named["发票.zip › only.xml"], "!只有发票数据XML，没有同名的PDF或OFD，未导入");
    EXPECT_EQ(named["broken.zip"], "!无法打开压缩包: 不是ZIP格式");
    EXPECT_FALSE(fs::exists(temp.path() / "evil.pdf"));

    // The PDF stands for its OFD and XML; the OFD alone arrives rendered.
    for (const auto& entry : answer) {
        if (entry["name"] == "发票.zip › 2025/001.pdf") {
            EXPECT_EQ(entry["otherFormats"], Json::array({"OFD", "XML"}));
        } else {
            EXPECT_FALSE(entry.contains("otherFormats")) << entry;
        }
        if (entry["name"] == "发票.zip › 002.ofd") {
            EXPECT_EQ(entry["mimeType"], "application/pdf");
        }
    }
    // Each is read like any file, through the worker, from its unpacked copy.
    const std::pair<const char*, std::string> read[] = {
        {"发票.zip › 2025/001.pdf", invoiceQR(1)}, {"发票.zip › 002.ofd", invoiceQR(2)}, {"loose.pdf", invoiceQR(6)}};
    for (const auto& [name, qr] : read) {
        auto meta = app.call("ParseInvoiceMeta", Json::array({named[name]}));
        ASSERT_TRUE(meta.ok) << meta.error;
        EXPECT_EQ(meta.value["qrRawText"], qr) << name;
    }
    auto scan = app.call("ParseInvoiceMeta", Json::array({named["发票.zip › scan.pdf"]}));
    ASSERT_TRUE(scan.ok) << scan.error;
    EXPECT_EQ(scan.value.value("invoiceNumber", ""), "") << "a PDF that is no invoice loads and stays unrecognised";
}

TEST_F(ZipLoadTest, UnpackedFilesGoWithTheirRowsAndTheFolderAtShutdown) {
    std::string zip = (temp.path() / "a.zip").string();
    writeZipFiles(zip, {{"1.pdf", invoicePdf(1)}, {"2.pdf", invoicePdf(2)}, {"3.png", "png"}});
    auto named = byName(load({zip}));
    ASSERT_EQ(named.size(), 3u);
    std::string one = unpackedPath(named["a.zip › 1.pdf"]);
    std::string two = unpackedPath(named["a.zip › 2.pdf"]);
    std::string folder = app.archiveScratch().folder();
    EXPECT_EQ(fs::path(one).parent_path(), fs::path(folder));
    EXPECT_EQ((fs::status(folder).permissions() & fs::perms::all), fs::perms::owner_all);
    EXPECT_EQ(*readWholeFile(one), invoicePdf(1));

    // "导出文件" copies the unpacked bytes, named after the entry when the template has nothing to say.
    fs::path out = temp.path() / "out";
    fs::create_directory(out);
    app.setContextForTesting(std::make_shared<FolderHost>(out.string()));
    Json entries = Json::array({Json{{"fileId", named["a.zip › 1.pdf"]}, {"name", "a.zip › 1.pdf"}}});
    auto exported = app.call("ExportRenamedFiles", Json::array({entries, "{号码}"}));
    ASSERT_TRUE(exported.ok) << exported.error;
    EXPECT_EQ(exported.value["exported"], Json::array({(out / "1.pdf").string()}));
    EXPECT_EQ(*readWholeFile((out / "1.pdf").string()), invoicePdf(1));

    ASSERT_TRUE(app.call("ReleaseInvoiceFiles", Json::array({Json::array({named["a.zip › 1.pdf"]})})).ok);
    EXPECT_FALSE(fs::exists(one));
    EXPECT_TRUE(fs::exists(two));
    ASSERT_TRUE(app.call("ClearFileCache", Json::array()).ok);
    EXPECT_FALSE(fs::exists(two));
    EXPECT_TRUE(fs::exists(folder));
    app.shutdown();
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace xh
