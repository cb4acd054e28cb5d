// GetSheetLayout and the layout settings of the page's requests.
#include "app/bindings/layout_args.h"

#include <cmath>
#include <optional>

#include "compose/sheet_geometry.h"

namespace xh {
namespace {

// More pages than any queue holds; a longer list is a malformed call, not a preview.
constexpr std::size_t kMaxLayoutPages = 100000;
constexpr const char* kByKind = "by-kind";

Json rectJson(const compose::Rect& r) {
    return Json{{"x", r.x0}, {"y", r.y0}, {"width", r.width()}, {"height", r.height()}};
}

Json dividersJson(LayoutMode layout) {
    auto size = compose::sheetSize(layout);
    Json lines = Json::array();
    for (const auto& l : compose::dividerLines(layout, size.width, size.height)) {
        lines.push_back(Json::array({l.x0, l.y0, l.x1, l.y1}));
    }
    return lines;
}

}  // namespace

void readLayoutSettings(const Json& object, ComposeOptions& options, const InvalidKey& invalid) {
    if (auto it = object.find("layoutMode"); it != object.end() && !it->is_null()) {
        if (!it->is_string()) throw invalid("layoutMode");
        const auto& text = it->get_ref<const std::string&>();
        options.ByKind = text == kByKind;
        options.Layout = parseLayoutMode(text);
    }
    if (auto it = object.find("kindLayouts"); it != object.end() && !it->is_null()) {
        if (!it->is_object()) throw invalid("kindLayouts");
        for (const auto& [name, mode] : it->items()) {
            auto group = parseKindGroup(name);
            if (!group) continue;  // a group this program does not have
            if (!mode.is_string()) throw invalid("kindLayouts");
            options.Kinds.set(*group, parseLayoutMode(mode.get<std::string>()));
        }
    }
}

KindGroup groupArg(const Json* name, const std::string& key, const InvalidKey& invalid) {
    if (!name || name->is_null()) return KindGroup::Other;
    if (!name->is_string()) throw invalid(key);
    return parseKindGroup(name->get<std::string>()).value_or(KindGroup::Other);
}

// The sheets the composer would make for pages of these shapes, in points
// with the origin at the sheet's lower left: what the preview draws. With
// "by-kind" every page names its "group"; the placements stay in the order
// of the pages asked about, their sheet numbers those of the grouped order.
Json sheetLayout(const Json& args) {
    const Json& object = objectArg(args, 0);
    InvalidKey invalid = [](const std::string& key) { return ArgumentError("排版请求的 \"" + key + "\" 无效"); };
    auto number = [](const Json& value, double fallback) { return value.is_number() ? value.get<double>() : fallback; };

    ComposeOptions options;
    readLayoutSettings(object, options, invalid);
    bool dividers = false;
    if (auto it = object.find("showDivider"); it != object.end() && !it->is_null()) {
        if (!it->is_boolean()) throw invalid("showDivider");
        dividers = it->get<bool>();
    }
    double contentScale = 0;
    if (auto it = object.find("contentScale"); it != object.end() && !it->is_null()) {
        if (!it->is_number()) throw invalid("contentScale");
        contentScale = it->get<double>();
    }
    std::vector<compose::PageShape> shapes;
    std::vector<KindGroup> groups;
    if (auto it = object.find("pages"); it != object.end() && !it->is_null()) {
        if (!it->is_array() || it->size() > kMaxLayoutPages) throw invalid("pages");
        shapes.reserve(it->size());
        for (const auto& page : *it) {
            if (!page.is_object()) throw invalid("pages");
            // A size that is missing, not a number or not finite is unknown: that
            // page takes its cell, which stays blank.
            compose::PageShape shape;
            shape.width = number(page.value("width", Json()), 0);
            shape.height = number(page.value("height", Json()), 0);
            if (!std::isfinite(shape.width) || !std::isfinite(shape.height)) shape.width = shape.height = 0;
            const Json rotate = page.value("rotation", Json());
            shape.rotate = rotate.is_number_integer() ? rotate.get<long long>() : 0;
            shapes.push_back(shape);
            auto group = page.find("group");
            groups.push_back(groupArg(group == page.end() ? nullptr : &*group, "pages", invalid));
        }
    }

    // The summary's sheets come first; the page says how many rows it will
    // hold and, grouped by category, how many subtotals ("summaryGroups").
    std::size_t summarySheets = 0;
    auto count = [&](const char* key) -> std::optional<std::size_t> {
        auto it = object.find(key);
        if (it == object.end() || it->is_null()) return std::nullopt;
        if (!it->is_number_integer() || it->get<long long>() < 0 ||
            it->get<long long>() > static_cast<long long>(kMaxLayoutPages))
            throw invalid(key);
        return static_cast<std::size_t>(it->get<long long>());
    };
    if (auto rows = count("summaryRows")) summarySheets = compose::summarySheetCount(*rows + count("summaryGroups").value_or(0));

    // The composer's own order: pages of a file stay together, so grouping
    // the pages gives the grouping of the files.
    GroupedOrder grouped =
        options.ByKind ? groupedOrder(groups, options.Kinds) : plainOrder(shapes.size(), options.Layout);
    std::vector<compose::PlannedRun> runs;
    for (const auto& run : grouped.runs) {
        compose::PlannedRun planned{run.layout, {}};
        for (std::size_t k = run.first; k < run.first + run.count; ++k) planned.pages.push_back(shapes[grouped.order[k]]);
        runs.push_back(std::move(planned));
    }
    auto plan = compose::planRuns(contentScale, runs);

    std::vector<Json> byPage(shapes.size());
    for (std::size_t k = 0; k < plan.placements.size(); ++k) {
        const auto& p = plan.placements[k];
        Json entry{{"sheet", p.sheet}, {"cell", p.cell}};
        if (p.placed) {
            entry["box"] = rectJson(p.box);
            entry["turn"] = p.turned ? 90 : 0;
            entry["scale"] = p.scale;
            entry["content"] = rectJson(p.content);
        } else {
            entry["box"] = nullptr;
        }
        byPage[grouped.order[k]] = std::move(entry);
    }
    Json sheets = Json::array();
    for (LayoutMode layout : plan.sheets) {
        auto size = compose::sheetSize(layout);
        sheets.push_back(Json{{"layoutMode", layoutModeName(layout)},
                              {"width", size.width},
                              {"height", size.height},
                              {"cells", size.cells},
                              {"dividers", dividers ? dividersJson(layout) : Json::array()}});
    }
    // The sheet size, cells and guides of the one layout (of the first
    // sheet when laid out by kind), as every sheet had them before.
    LayoutMode head = plan.sheets.empty() ? options.Layout : plan.sheets.front();
    auto size = compose::sheetSize(head);
    return Json{{"layoutMode", options.ByKind ? kByKind : layoutModeName(options.Layout)},
                {"sheetWidth", size.width},
                {"sheetHeight", size.height},
                {"cellsPerSheet", size.cells},
                {"sheetCount", plan.sheets.size()},
                {"summarySheets", summarySheets},
                {"dividers", dividers ? dividersJson(head) : Json::array()},
                {"sheets", std::move(sheets)},
                {"placements", Json(std::move(byPage))}};
}

}  // namespace xh
