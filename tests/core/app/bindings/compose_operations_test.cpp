// The bindings of the outputs: the page's XLSX save, the arguments of the
// composing operations, and the sheet layout the preview draws, checked
// against the sheets the composer writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "app/app.h"
#include "app/bindings/output_places.h"
#include "base/base64.h"
#include "base/fileio.h"
#include "core/compose/compose_support.h"
#include "core/compose/sheet_support.h"
#include "core/compose/output_places_support.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"

namespace xh::test {
namespace {

namespace fs = std::filesystem;

constexpr double kTolerance = kSheetTolerance;

std::string fixed2(const Json& value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value.get<double>());
    return text;
}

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

struct Shape {
    const char* name;
    double width, height;
    int rotate;
    std::optional<std::array<double, 4>> cropBox;
};

// The stored corner of a page that a viewer shows at its top left, for each /Rotate.
std::array<double, 2> viewerTopLeft(const Shape& s) {
    double x0 = s.cropBox ? (*s.cropBox)[0] : 0, y0 = s.cropBox ? (*s.cropBox)[1] : 0;
    double x1 = s.cropBox ? (*s.cropBox)[2] : s.width, y1 = s.cropBox ? (*s.cropBox)[3] : s.height;
    switch (((s.rotate % 360) + 360) % 360) {
        case 90: return {x0, y0};
        case 180: return {x1, y0};
        case 270: return {x1, y1};
        default: return {x0, y1};
    }
}

TEST(SheetLayoutOperation, BoxesAreWhereTheComposerPlacesEachPage) {
    const Shape shapes[] = {
        {"portrait", 595, 842, 0, {}},      {"landscape", 680, 396, 0, {}},
        {"oversized", 1400, 2000, 0, {}},   {"tiny", 120, 70, 0, {}},
        {"turned by /Rotate", 842, 595, 90, {}}, {"upside down, cropped", 600, 400, 180, std::array<double, 4>{50, 40, 550, 390}},
        {"square", 900, 900, 270, {}},
    };
    // The shapes twice with one page between, so each lands in two different cells.
    std::vector<Shape> order(std::begin(shapes), std::end(shapes));
    order.push_back({"tiny again", 100, 100, 0, {}});
    order.insert(order.end(), std::begin(shapes), std::end(shapes));

    App app(std::make_shared<FileCache>());
    for (const char* mode : {"dual", "single", "quad", "six", "eight"}) {
        for (double scale : {0.0, 0.7}) {
            SCOPED_TRACE(std::string(mode) + " scale " + std::to_string(scale));
            Batch batch;
            Json pages = Json::array();
            for (std::size_t i = 0; i < order.size(); ++i) {
                auto page = markedPage(order[i].width, order[i].height, std::to_string(i));
                page.rotate = order[i].rotate;
                page.cropBox = order[i].cropBox;
                batch.add("p" + std::to_string(i), makePdf({page}));
                double w = order[i].cropBox ? (*order[i].cropBox)[2] - (*order[i].cropBox)[0] : order[i].width;
                double h = order[i].cropBox ? (*order[i].cropBox)[3] - (*order[i].cropBox)[1] : order[i].height;
                pages.push_back({{"width", w}, {"height", h}, {"rotation", order[i].rotate}});
            }
            auto sheets = composedSheets(batch, mode, true, scale);
            auto layout = app.call("GetSheetLayout", Json::array({Json{{"layoutMode", mode}, {"showDivider", true},
                                                                          {"contentScale", scale}, {"pages", pages}}}));
            ASSERT_TRUE(layout.ok) << layout.error;
            const Json& v = layout.value;
            ASSERT_EQ(v["sheetCount"].get<std::size_t>(), sheets.size());
            for (const auto& sheet : sheets) {
                EXPECT_EQ(sheet.mediaBox, (Numbers{0, 0, v["sheetWidth"].get<double>(), v["sheetHeight"].get<double>()}));
            }
            ASSERT_EQ(v["placements"].size(), order.size());
            for (std::size_t i = 0; i < order.size(); ++i) {
                SCOPED_TRACE(std::string(order[i].name) + " at " + std::to_string(i));
                const Json& p = v["placements"][i];
                auto sheet = p["sheet"].get<std::size_t>();
                auto cell = p["cell"].get<std::size_t>();
                EXPECT_EQ(sheet * v["cellsPerSheet"].get<std::size_t>() + cell, i);
                ASSERT_LT(sheet, sheets.size());
                ASSERT_LT(cell, sheets[sheet].placements.size());
                const Placement& placed = sheets[sheet].placements[cell];
                EXPECT_EQ(markOf(placed), std::to_string(i));
                const Json& box = p["box"];
                expectRect(drawnRect(placed), {box["x"].get<double>(), box["y"].get<double>(), box["width"].get<double>(),
                                               box["height"].get<double>()});
                // Where the top left of the page as a viewer shows it went: the box's
                // lower left when turned counter-clockwise, its upper left otherwise.
                // The content is measured on the composed page the same way.
                double left = box["x"].get<double>(), bottom = box["y"].get<double>(), top = bottom + box["height"].get<double>();
                bool turned = p["turn"].get<int>() == 90;
                auto shown = viewerTopLeft(order[i]);
                if (scale == 0) {
                    auto corner = sheetPoint(placed, shown[0], shown[1]);
                    EXPECT_NEAR(corner[0], left, kTolerance);
                    EXPECT_NEAR(corner[1], turned ? bottom : top, kTolerance);
                }
                double x0 = order[i].cropBox ? (*order[i].cropBox)[0] : 0, y0 = order[i].cropBox ? (*order[i].cropBox)[1] : 0;
                double x1 = order[i].cropBox ? (*order[i].cropBox)[2] : order[i].width;
                double y1 = order[i].cropBox ? (*order[i].cropBox)[3] : order[i].height;
                auto a = sheetPoint(placed, x0, y0);
                auto b = sheetPoint(placed, x1, y1);
                const Json& content = p["content"];
                expectRect({std::min(a[0], b[0]), std::min(a[1], b[1]), std::abs(b[0] - a[0]), std::abs(b[1] - a[1])},
                           {content["x"].get<double>(), content["y"].get<double>(), content["width"].get<double>(),
                            content["height"].get<double>()});
            }
            // The guides are the lines the composer draws on every sheet.
            for (const auto& line : v["dividers"]) {
                auto text = "0.75 w " + fixed2(line[0]) + " " + fixed2(line[1]) + " m " + fixed2(line[2]) + " " + fixed2(line[3]) + " l S Q";
                for (const auto& sheet : sheets) EXPECT_NE(sheet.content.find(text), std::string::npos) << text;
            }
            const std::map<std::string, std::size_t> guides{{"single", 0}, {"dual", 1}, {"quad", 2}, {"six", 3}, {"eight", 4}};
            EXPECT_EQ(v["dividers"].size(), guides.at(mode));
        }
    }
}

TEST(SheetLayoutOperation, ByKindAnswersEachSheetsSizeAndThePagesInTheOrderAsked) {
    App app(std::make_shared<FileCache>());
    // Queue order: a railway ticket, an invoice, an air itinerary, a photo, an
    // invoice, one with no group; air chosen as "eight".
    auto layout = app.call("GetSheetLayout", Json::parse(R"([{"layoutMode": "by-kind", "showDivider": true,
        "kindLayouts": {"air": "eight", "unknown": "quad"},
        "pages": [{"width": 400, "height": 250, "group": "railway"}, {"width": 600, "height": 400, "group": "invoices"},
                  {"width": 400, "height": 250, "group": "air"}, {"width": 300, "height": 200, "group": "photos"},
                  {"width": 600, "height": 400, "group": "invoices"}, {"width": 300, "height": 200}]}])"));
    ASSERT_TRUE(layout.ok) << layout.error;
    const Json& v = layout.value;
    EXPECT_EQ(v["layoutMode"], "by-kind");
    EXPECT_EQ(v["sheetCount"], 5);
    // invoices dual, railway quad, air eight, photos single, other single
    const std::vector<std::tuple<std::string, double, double, std::size_t>> sheets = {
        {"dual", 595, 842, 1}, {"quad", 842, 595, 2}, {"eight", 595, 842, 4}, {"single", 595, 842, 0}, {"single", 595, 842, 0}};
    ASSERT_EQ(v["sheets"].size(), sheets.size());
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& sheet = v["sheets"][i];
        EXPECT_EQ(sheet["layoutMode"], std::get<0>(sheets[i]));
        EXPECT_EQ(sheet["width"], std::get<1>(sheets[i]));
        EXPECT_EQ(sheet["height"], std::get<2>(sheets[i]));
        EXPECT_EQ(sheet["dividers"].size(), std::get<3>(sheets[i]));
    }
    const std::pair<int, int> where[] = {{1, 0}, {0, 0}, {2, 0}, {3, 0}, {0, 1}, {4, 0}};  // sheet, cell per page asked
    ASSERT_EQ(v["placements"].size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(v["placements"][i]["sheet"], where[i].first) << i;
        EXPECT_EQ(v["placements"][i]["cell"], where[i].second) << i;
    }
    // The railway ticket in the landscape sheet's first cell, unshrunk.
    EXPECT_EQ(v["placements"][0]["box"]["x"], 10.5);
    for (const char* bad : {R"([{"layoutMode": "by-kind", "kindLayouts": []}])",
                            R"([{"layoutMode": "by-kind", "kindLayouts": {"air": 8}}])",
                            R"([{"layoutMode": "by-kind", "pages": [{"group": 3}]}])"}) {
        EXPECT_FALSE(app.call("GetSheetLayout", Json::parse(bad)).ok) << bad;
    }
}

TEST(SummaryPreviewOperation, TheSummaryIsKeptAsAFileTheNewestOnly) {
    App app(std::make_shared<FileCache>());
    Json request{{"fileIds", Json::array({"a", "b"})},
                 {"layoutMode", "by-kind"},
                 {"fileGroups", Json::array({"air", "invoices"})},
                 {"invoices", Json::array({Json{{"fileId", "a"}, {"invoiceNumber", "24310000000000002001"}},
                                           Json{{"fileId", "b"}, {"invoiceNumber", "24442000000000002002"}}})}};
    auto first = app.call("RenderSummarySheets", Json::array({request}));
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.value["sheets"], 1);
    auto firstId = first.value["fileId"].get<std::string>();
    auto cached = app.files().get(firstId);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->mimeType, "application/pdf");
    EXPECT_EQ(cached->data->rfind("%PDF", 0), 0u);

    auto second = app.call("RenderSummarySheets", Json::array({request}));
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_NE(second.value["fileId"], first.value["fileId"]);
    EXPECT_FALSE(app.files().get(firstId).has_value()) << "the older summary is dropped";
    EXPECT_TRUE(app.files().get(second.value["fileId"].get<std::string>()).has_value());
    EXPECT_FALSE(app.call("RenderSummarySheets", Json::parse(R"([{"fileGroups": "air"}])")).ok);
}

TEST(SheetLayoutOperation, TheSummarySheetsComeFirstWhenTheRowsAreCounted) {
    App app(std::make_shared<FileCache>());
    struct Case {
        Json rows;
        std::size_t sheets;
    };
    const Case cases[] = {{Json(), 0}, {Json(0), 1}, {Json(1), 1}, {Json(compose::kSummaryRowsPerSheet), 1},
                          {Json(compose::kSummaryRowsPerSheet + 1), 2}, {Json(3 * compose::kSummaryRowsPerSheet), 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows.dump());
        Json request{{"layoutMode", "dual"}, {"pages", Json::array({Json{{"width", 600}, {"height", 400}}})}};
        if (!c.rows.is_null()) request["summaryRows"] = c.rows;
        auto layout = app.call("GetSheetLayout", Json::array({request}));
        ASSERT_TRUE(layout.ok) << layout.error;
        EXPECT_EQ(layout.value["summarySheets"], c.sheets);
        EXPECT_EQ(layout.value["sheetCount"], 1);  // the invoices' sheets alone
    }
    // Grouped by category, each subtotal takes a row too.
    Json grouped{{"layoutMode", "dual"},
                 {"pages", Json::array({Json{{"width", 600}, {"height", 400}}})},
                 {"summaryRows", compose::kSummaryRowsPerSheet - 1},
                 {"summaryGroups", 2}};
    EXPECT_EQ(app.call("GetSheetLayout", Json::array({grouped})).value["summarySheets"], 2);
    for (const char* bad : {R"([{"summaryRows": -1}])", R"([{"summaryRows": "3"}])", R"([{"summaryRows": 1.5}])",
                            R"([{"summaryRows": 3, "summaryGroups": "2"}])"}) {
        auto refused = app.call("GetSheetLayout", Json::parse(bad));
        EXPECT_FALSE(refused.ok) << bad;
    }
}

TEST(SheetLayoutOperation, UnknownSizesKeepTheirCellBlankAndBadRequestsFail) {
    App app(std::make_shared<FileCache>());
    auto layout = app.call("GetSheetLayout", Json::parse(R"([{"layoutMode": "quad", "pages": [
        {"width": 0, "height": 0}, {"width": "wide", "height": 10}, {}, {"width": 300, "height": 200}, {"width": 300, "height": 200}]}])"));
    ASSERT_TRUE(layout.ok) << layout.error;
    const Json& placements = layout.value["placements"];
    ASSERT_EQ(placements.size(), 5u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(placements[i]["box"].is_null()) << i;
    EXPECT_EQ(placements[3]["cell"], 3);
    EXPECT_EQ(placements[4]["sheet"], 1);
    EXPECT_EQ(placements[4]["cell"], 0);
    EXPECT_EQ(layout.value["sheetCount"], 2);
    EXPECT_TRUE(layout.value["dividers"].empty()) << "no guides unless asked for";

    auto unknownMode = app.call("GetSheetLayout", Json::parse(R"([{"layoutMode": "QUAD", "showDivider": true, "pages": []}])"));
    ASSERT_TRUE(unknownMode.ok);
    EXPECT_EQ(unknownMode.value["layoutMode"], "single");
    EXPECT_EQ(unknownMode.value["sheetCount"], 0);
    EXPECT_TRUE(unknownMode.value["dividers"].empty());

    for (const char* bad : {R"([{"pages": {}}])", R"([{"pages": [1]}])", R"([{"layoutMode": 4}])", R"([[]])", R"([])"}) {
        SCOPED_TRACE(bad);
        auto refused = app.call("GetSheetLayout", Json::parse(bad));
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error.rfind("参数无效", 0), 0u) << refused.error;
    }
}

}  // namespace
}  // namespace xh::test
