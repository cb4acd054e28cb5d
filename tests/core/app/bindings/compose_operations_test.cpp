// The bindings of the outputs: the page's XLSX save and the arguments of
// the composing operations.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "app/bindings/output_places.h"
#include "base/base64.h"
#include "base/fileio.h"
#include "core/compose/compose_support.h"
#include "core/compose/output_places_support.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"

namespace xh::test {
namespace {

namespace fs = std::filesystem;

TEST(PdfOutputs, SavedFileNamesStayInsideTheDownloadDirectory) {
    Outputs out;
    const std::pair<std::string, std::string> names[] = {
        {"岫禾发票打印助手-数据导出-2026-01-03_090507.xlsx", "岫禾发票打印助手-数据导出-2026-01-03_090507.xlsx"},
        {"../../outside.xlsx", "outside.xlsx"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\win.xlsx", "win.xlsx"},
        {"C:evil.xlsx", "evil.xlsx"},
    };
    for (const auto& [given, stored] : names) {
        SCOPED_TRACE(given);
        auto saved = saveGeneratedFile(given, "bytes of " + stored, out.places);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(*saved, out.places.downloadDir + "/" + stored);
        EXPECT_EQ(*readWholeFile(*saved), "bytes of " + stored);
        EXPECT_EQ(out.shown.back(), *saved);
    }
    for (const char* refused : {"", ".", "..", "a/..", "dir/"}) {
        SCOPED_TRACE(refused);
        auto saved = saveGeneratedFile(refused, "x", out.places);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), "保存文件失败: 文件名无效");
    }
    EXPECT_EQ(out.shown.size(), std::size(names));
}

TEST(PdfOutputs, BoundOperationsDecodeTheirArguments) {
    TempDir home;
    App app(std::make_shared<FileCache>());
    app.setDirEnvironmentForTesting(DirEnvironment{home.str(), home.str(), home.str()});

    for (const char* op : {"GeneratePdfFile", "PrintPdfFile"}) {
        SCOPED_TRACE(op);
        auto empty = app.call(op, Json::array({Json::object()}));
        ASSERT_FALSE(empty.ok);
        EXPECT_EQ(empty.error, "文件列表不能为空");
        auto nulls = app.call(op, Json::parse(R"([{"fileIds": null, "layoutMode": null}])"));
        EXPECT_EQ(nulls.error, "文件列表不能为空");
        auto missing = app.call(op, Json::parse(R"([{"fileIds": ["x"], "layoutMode": "dual", "showDivider": true,
                                                     "contentScale": 0.8}])"));
        EXPECT_EQ(missing.error, "文件缓存不存在: x");
        auto mistyped = app.call(op, Json::parse(R"([{"fileIds": ["x"], "contentScale": "0.8"}])"));
        EXPECT_EQ(mistyped.error.rfind("参数无效", 0), 0u) << mistyped.error;
    }
    EXPECT_FALSE(fs::exists(home.path() / "Downloads"));

    auto badBase64 = app.call("SaveGeneratedFile", Json::array({"a.xlsx", "not base64!", "xlsx"}));
    EXPECT_EQ(badBase64.error.rfind("参数无效", 0), 0u) << badBase64.error;
    auto refused = app.call("SaveGeneratedFile", Json::array({"..", base64Encode("x"), "xlsx"}));
    EXPECT_EQ(refused.error, "保存文件失败: 文件名无效");

    auto preview = app.call("PrintPreviewWindow", Json::array());
    EXPECT_TRUE(preview.ok);
    EXPECT_TRUE(preview.value.is_null());
}

}  // namespace
}  // namespace xh::test
