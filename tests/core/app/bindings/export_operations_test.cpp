// "导出文件" through the bound operation: the folder from the host's dialog,
// each listed file's original copied under its template name, nothing
// overwritten, failures named while the rest is copied.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/app.h"
#include "base/fileio.h"
#include "support/ofd_builder.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

namespace fs = std::filesystem;
using namespace xh::test;

// A host whose folder dialog answers what the test says, counting its showings.
class FolderHost : public HostContext {
public:
    Result<std::vector<std::string>> openFilesDialog(const std::string&, const std::string&,
                                                     const std::vector<std::string>&) override {
        return std::vector<std::string>{};
    }
    Result<std::string> chooseFolderDialog(const std::string&) override {
        ++shown;
        return answer;
    }
    void emitEvent(const std::string&, const Json&) override {}
    void quit() override {}

    Result<std::string> answer = std::string();
    int shown = 0;
};

class ExportFilesTest : public ::testing::Test {
protected:
    ExportFilesTest() { app.setContextForTesting(host); }

    // The loaded files' ids by name.
    std::map<std::string, std::string> load(const std::vector<std::string>& paths) {
        auto loaded = app.call("LoadInvoiceFiles", Json::array({paths}));
        EXPECT_TRUE(loaded.ok) << loaded.error;
        std::map<std::string, std::string> ids;
        for (const auto& entry : loaded.value) {
            if (entry.contains("id")) ids[entry["name"]] = entry["id"];
        }
        return ids;
    }

    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir temp;
    fs::path out = temp.path() / "导出";
    std::shared_ptr<FolderHost> host = std::make_shared<FolderHost>();
    App app{std::make_shared<FileCache>()};
};

TEST_F(ExportFilesTest, CopiesTheOriginalsUnderTheirTemplateNamesAndNeverOverwrites) {
    const std::string pdf = "%PDF-1.7 invoice a";
    const std::string png = "png bytes of b";
    fs::create_directories(temp.path() / "in");
    std::string ofdPath = (temp.path() / "in" / "c.ofd").string();
    OfdBuilder().page(layer(pathObject("1", "0 0 50 50", "M 0 0 L 50 50 C"))).write(ofdPath);
    auto ids = load({temp.write("in/a.pdf", pdf), temp.write("in/b.png", png), ofdPath,
                     temp.write("in/gone.pdf", "%PDF-gone")});
    ASSERT_EQ(ids.size(), 4u);
    fs::remove(temp.path() / "in" / "gone.pdf");  // removed from disk after it was queued
    temp.write("导出/1_甲公司_113.00.pdf", "already there");
    host->answer = out.string();

    Json entries = Json::array({
        Json{{"fileId", ids["a.pdf"]}, {"name", "a.pdf"}, {"sellerName", "甲公司"}, {"totalAmount", 113}},
        Json{{"fileId", ids["gone.pdf"]}, {"name", "gone.pdf"}, {"sellerName", "丁"}},
        Json{{"fileId", ids["b.png"]}, {"name", "b.png"}, {"sellerName", "乙/公司"}, {"invoiceAmount", 1234.5}},
        Json{{"fileId", "not-loaded"}, {"name", "lost.pdf"}},
        Json{{"fileId", ids["c.ofd"]}, {"name", "c.ofd"}, {"sellerName", "丙公司"}, {"invoiceNumber", "0001"}},
    });
    auto result = app.call("ExportRenamedFiles", Json::array({entries, "{序号}_{销售方}_{价税合计}"}));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(host->shown, 1);
    EXPECT_EQ(result.value["folder"], out.string());
    EXPECT_EQ(result.value["exported"], Json::array({(out / "1_甲公司_113.00 (2).pdf").string(),
                                                     (out / "3_乙_公司_1,234.50.png").string(),
                                                     (out / "5_丙公司.ofd").string()}));
    ASSERT_EQ(result.value["failed"].size(), 2u);
    EXPECT_EQ(result.value["failed"][0]["name"], "gone.pdf");
    EXPECT_EQ(result.value["failed"][0]["error"].get<std::string>().rfind("复制文件失败: ", 0), 0u);
    EXPECT_EQ(result.value["failed"][1], (Json{{"name", "lost.pdf"}, {"error", "找不到原文件"}}));

    EXPECT_EQ(*readWholeFile((out / "1_甲公司_113.00.pdf").string()), "already there");
    EXPECT_EQ(*readWholeFile((out / "1_甲公司_113.00 (2).pdf").string()), pdf);
    EXPECT_EQ(*readWholeFile((out / "3_乙_公司_1,234.50.png").string()), png);
    EXPECT_EQ(*readWholeFile((out / "5_丙公司.ofd").string()), *readWholeFile(ofdPath)) << "the OFD, not its PDF";
    EXPECT_EQ(folderNames().size(), 4u) << "nothing half-copied for the failures";

    // The same export again: every name is taken now, so each gets the next number.
    auto again = app.call("ExportRenamedFiles", Json::array({entries, "{序号}_{销售方}_{价税合计}"}));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value["exported"], Json::array({(out / "1_甲公司_113.00 (3).pdf").string(),
                                                    (out / "3_乙_公司_1,234.50 (2).png").string(),
                                                    (out / "5_丙公司 (2).ofd").string()}));
    EXPECT_EQ(folderNames().size(), 7u);
}

TEST_F(ExportFilesTest, ACancelledOrFailedDialogCopiesNothing) {
    auto ids = load({temp.write("a.pdf", "%PDF-a")});
    Json entries = Json::array({Json{{"fileId", ids["a.pdf"]}, {"name", "a.pdf"}}});

    host->answer = std::string();
    auto cancelled = app.call("ExportRenamedFiles", Json::array({entries, "{号码}"}));
    ASSERT_TRUE(cancelled.ok) << cancelled.error;
    EXPECT_EQ(cancelled.value, (Json{{"cancelled", true}}));

    host->answer = Error{"no display"};
    auto failed = app.call("ExportRenamedFiles", Json::array({entries}));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "无法打开选择文件夹对话框: no display");

    // Malformed or empty lists never reach the dialog.
    EXPECT_FALSE(app.call("ExportRenamedFiles", Json::array({"a.pdf"})).ok);
    EXPECT_FALSE(app.call("ExportRenamedFiles", Json::array({Json::array({Json{{"name", "x"}}})})).ok);
    auto empty = app.call("ExportRenamedFiles", Json::array({Json::array()}));
    EXPECT_EQ(empty.error, "没有可导出的文件");
    EXPECT_EQ(host->shown, 2);
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace xh
