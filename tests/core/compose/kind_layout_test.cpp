// Six and eight small tickets a sheet, and batches laid out by kind: the
// composed sheets (read back with qpdf) against placements worked out by hand
// and against the planner the preview is answered from.
#include <gtest/gtest.h>

#include <sstream>

#include "compose/sheet_geometry.h"
#include "core/compose/compose_support.h"
#include "core/compose/sheet_support.h"
#include "support/sheet_fixtures.h"

namespace xh::test {
namespace {

// Composes small batches into sheets, reads the finished PDF back and compares the drawn
// rectangles with hand-computed numbers and with the planner's answer for the same pages. The
// first two tests fix where a ticket lands within a cell and how cells and guides divide a sheet.
// The later tests group files by kind: printOrder turns the queue into an order and runs, and
// planRuns must then predict the sheets that generatePdfBytes composed. Composer and planner are
// reached by separate calls, so a change to the layout arithmetic in one of them shows up here as
// a mismatch.
TEST(SmallTicketLayouts, WorkedPlacementsInTheFirstCell) {
    struct Row {
        const char* mode;
        double width, height;
        bool turned;
        std::array<double, 4> drawn;  // left, bottom, width, height
    };
    // Both layouts have two columns of 297.5 and keep 10 points clear on each side of a cell. For
    // "six" the cell is 842 / 3 = 280.67 high, so 400x250 scales by min(277.5 / 400, 260.67 / 250)
    // = 0.69375 to 277.5 x 173.44, and centring gives a bottom of 561.33 + (280.67 - 173.44) / 2 =
    // 614.95. For "eight" the cell is 210.5 high, so the turned 842x595 page is limited by height
    // instead: 190.5 / 595 = 0.3202, which leaves a width of 269.58 and a left edge of 13.96.
    const Row rows[] = {
        {"six", 400, 250, false, {10, 614.95, 277.5, 173.44}},
        {"six", 595, 842, true, {10, 603.62, 277.5, 196.10}},
        {"eight", 400, 250, false, {10, 650.03, 277.5, 173.44}},
        {"eight", 595, 842, true, {13.96, 641.5, 269.58, 190.5}},
        {"eight", 200, 120, false, {48.75, 676.75, 200, 120}},  // small enough: never enlarged
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + std::to_string(row.width) + "x" + std::to_string(row.height));
        Batch batch;
        batch.add("a", makePdf({markedPage(row.width, row.height, "A")}));
        auto sheets = composedSheets(batch, row.mode);
        ASSERT_EQ(sheets.size(), 1u);
        EXPECT_EQ(sheets[0].mediaBox, (Numbers{0, 0, 595, 842}));
        ASSERT_EQ(sheets[0].placements.size(), 1u);
        const auto& placed = sheets[0].placements[0];
        expectRect(drawnRect(placed), row.drawn);
        // Turned counter-clockwise, the page's top-left corner is the drawn lower left.
        auto topLeft = sheetPoint(placed, 0, row.height);
        // The rectangle alone can't tell a quarter turn one way from the other, so the corner's
        // height is checked too. In the "six" rows it is 614.95 + 173.44 = 788.39 for the upright
        // page and 603.62 for the turned one.
        EXPECT_NEAR(topLeft[1], row.turned ? row.drawn[1] : row.drawn[1] + row.drawn[3], kSheetTolerance);
        // Asks the planner about the same single page, so both sources are held to one set of
        // hand-worked numbers.
        auto plan = compose::planPlacements(parseLayoutMode(row.mode), 0, {{row.width, row.height, 0}});
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_EQ(plan[0].turned, row.turned);
        expectRect({plan[0].box.x0, plan[0].box.y0, plan[0].box.width(), plan[0].box.height()}, row.drawn);
    }
}

TEST(SmallTicketLayouts, CellsInReadingOrderWithGuidesBetweenAll) {
    // Builds the exact operators of one guide, with coordinates passed as text so that the
    // two-decimal rounding is part of the expectation.
    auto line = [](const char* from, const char* to) {
        return std::string("q 0.816 0.835 0.867 RG [4 4] 0 d 0.75 w ") + from + " m " + to + " l S Q\n";
    };
    struct Case {
        const char* mode;
        int rows;
        std::string guides;
    };
    // Horizontal guides come first, from the top down, and the vertical one last. With three rows
    // they lie at 842 x 2 / 3 = 561.33 and 842 / 3 = 280.67.
    const Case cases[] = {
        {"six", 3,
         line("0.00 561.33", "595.00 561.33") + line("0.00 280.67", "595.00 280.67") +
             line("297.50 0.00", "297.50 842.00")},
        {"eight", 4,
         line("0.00 631.50", "595.00 631.50") + line("0.00 421.00", "595.00 421.00") +
             line("0.00 210.50", "595.00 210.50") + line("297.50 0.00", "297.50 842.00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const int cells = 2 * c.rows;
        const double cellHeight = 842.0 / c.rows;
        Batch batch;
        // The bound is inclusive on purpose: it adds cells + 1 tickets, seven for "six" and nine
        // for "eight", which forces a second sheet.
        for (int i = 0; i <= cells; ++i) batch.add("T" + std::to_string(i), makePdf({markedPage(200, 120, "T" + std::to_string(i))}));
        auto sheets = composedSheets(batch, c.mode, true);
        ASSERT_EQ(sheets.size(), 2u);  // one page more than a sheet holds
        ASSERT_EQ(sheets[0].placements.size(), static_cast<std::size_t>(cells));
        for (int i = 0; i < cells; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(markOf(sheets[0].placements[i]), "T" + std::to_string(i));
            // Tickets of 200 x 120 fit at natural size, so the position depends on centring alone:
            // (297.5 - 200) / 2 = 48.75 from the cell's left edge. Odd indexes fall in the right
            // column, at 346.25.
            double left = (i % 2) * 297.5 + 48.75;
            // PDF coordinates rise from the bottom while rows are counted from the top, hence the
            // subtraction. Ticket 2 of "six" is in the second row: 842 - 2 x 280.67 + (280.67 -
            // 120) / 2 = 361.
            double bottom = 842 - (i / 2 + 1) * cellHeight + (cellHeight - 120) / 2;
            expectRect(drawnRect(sheets[0].placements[i]), {left, bottom, 200, 120});
        }
        ASSERT_EQ(sheets[1].placements.size(), 1u);
        EXPECT_EQ(markOf(sheets[1].placements[0]), "T" + std::to_string(cells));
        // The second sheet holds one ticket and must still carry the full set of guides.
        for (const auto& sheet : sheets) {
            // Without this check a shorter content stream would make the unsigned subtraction
            // below wrap round and substr throw.
            ASSERT_GE(sheet.content.size(), c.guides.size());
            // Comparing the tail of the stream also proves that the guides are drawn after the
            // tickets.
            EXPECT_EQ(sheet.content.substr(sheet.content.size() - c.guides.size()), c.guides);
        }
    }
}

// One queued file of a by-kind case. The tag serves both as the file's ID and as the mark on its
// page; a file with several pages gets "p1", "p2" and so on appended, so its pages can be told
// apart.
struct Item {
    std::string tag;
    KindGroup group;
    double width, height;
    int pages = 1;
};

// "595x842:A,B": a sheet's size and the marks it draws in cell order.
std::string sheetText(const PageView& sheet) {
    std::ostringstream text;
    // The box's right and top edges stand for the size, which holds for boxes starting at 0, 0.
    // Streaming the doubles prints 842 without decimals, as the expected strings need.
    text << sheet.mediaBox[2] << "x" << sheet.mediaBox[3] << ":";
    for (std::size_t i = 0; i < sheet.placements.size(); ++i) text << (i ? "," : "") << markOf(sheet.placements[i]);
    return text.str();
}

// Checks that groups come out as invoices, railway, air, photos, other, whatever the queue order,
// and that files keep their queue order inside a group. A new group starts a new sheet even when
// the previous one has free cells: in the first case rail1 and rail2 leave two quad cells empty,
// yet air1 goes to the next sheet.
TEST(ByKindLayout, GroupsStartNewSheetsInFixedOrderWithTheirOwnLayouts) {
    using G = KindGroup;
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::vector<std::pair<G, LayoutMode>> layouts;  // changed from the defaults
        std::vector<std::string> sheets;
    };
    const Case cases[] = {
        {"defaults: invoices 2, tickets 4, photos and the rest 1",
         {{"rail1", G::Railway, 400, 250}, {"inv1", G::Invoices, 600, 400}, {"other1", G::Other, 600, 400},
          {"air1", G::Air, 595, 842}, {"photo1", G::Photos, 300, 200}, {"inv2", G::Invoices, 595, 842},
          {"rail2", G::Railway, 400, 250}, {"inv3", G::Invoices, 600, 400}},
         {},
         {"595x842:inv1,inv2", "595x842:inv3", "842x595:rail1,rail2", "842x595:air1", "595x842:photo1",
          "595x842:other1"}},
        {"chosen layouts; a two-page file stays in its group",
         {{"inv1", G::Invoices, 600, 400, 2}, {"r1", G::Railway, 400, 250}, {"r2", G::Railway, 400, 250},
          {"r3", G::Railway, 400, 250}, {"a1", G::Air, 400, 250}, {"a2", G::Air, 400, 250}},
         {{G::Invoices, LayoutMode::Single}, {G::Railway, LayoutMode::Eight}, {G::Air, LayoutMode::Six}},
         {"595x842:inv1p1", "595x842:inv1p2", "595x842:r1,r2,r3", "595x842:a1,a2"}},
        {"one group only",
         {{"x1", G::Other, 300, 200}, {"x2", G::Other, 300, 200}, {"x3", G::Other, 300, 200}},
         {{G::Other, LayoutMode::Quad}},
         {"842x595:x1,x2,x3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Batch batch;
        GeneratePdfRequest request;
        std::vector<KindGroup> groups;
        for (const auto& item : c.items) {
            std::vector<TestPage> pages;
            for (int p = 1; p <= item.pages; ++p) {
                pages.push_back(markedPage(item.width, item.height, item.pages > 1 ? item.tag + "p" + std::to_string(p) : item.tag));
            }
            batch.add(item.tag, makePdf(pages));
            // Groups are matched to files by position, so this list must grow in step with the
            // batch.
            groups.push_back(item.group);
        }
        // The "dual" given here gives way to the layouts of the groups once ByKind is set: the
        // second case expects one invoice page a sheet.
        request = batch.request("dual", true);
        request.options.ByKind = true;
        request.FileGroups = groups;
        for (auto [group, layout] : c.layouts) request.options.Kinds.set(group, layout);
        auto composed = generatePdfBytes(request, batch.lookup(), fixedClock());
        ASSERT_TRUE(composed.ok()) << composed.error();
        auto sheets = readPages(composed->bytes);
        std::vector<std::string> got;
        for (const auto& sheet : sheets) got.push_back(sheetText(sheet));
        EXPECT_EQ(got, c.sheets);

        // The planner the preview asks gives the same sheets and boxes.
        auto grouped = printOrder(request);
        std::vector<compose::PlannedRun> runs;
        // A run is a slice of the printing order, and the order holds indexes into the queue. In
        // the first case the order is 1, 5, 7, 0, 6, 3, 4, 2, so the railway run starts at
        // position 3 and covers two files.
        for (const auto& run : grouped.runs) {
            compose::PlannedRun planned{run.layout, {}};
            for (std::size_t k = run.first; k < run.first + run.count; ++k) {
                const auto& item = c.items[grouped.order[k]];
                // The planner counts pages, not files, so a two-page file contributes two entries
                // to its run.
                for (int p = 0; p < item.pages; ++p) planned.pages.push_back({item.width, item.height, 0});
            }
            runs.push_back(planned);
        }
        auto plan = compose::planRuns(0, runs);
        ASSERT_EQ(plan.sheets.size(), sheets.size());
        // Counts the placements already matched on each sheet. The plan is one flat list, so this
        // pairs its next box for a sheet with the next page drawn there.
        std::vector<std::size_t> used(sheets.size(), 0);
        for (const auto& p : plan.placements) {
            ASSERT_LT(static_cast<std::size_t>(p.sheet), sheets.size());
            auto size = compose::sheetSize(plan.sheets[p.sheet]);
            EXPECT_EQ(sheets[p.sheet].mediaBox, (Numbers{0, 0, size.width, size.height}));
            ASSERT_LT(used[p.sheet], sheets[p.sheet].placements.size());
            expectRect(drawnRect(sheets[p.sheet].placements[used[p.sheet]++]),
                       {p.box.x0, p.box.y0, p.box.width(), p.box.height()});
        }
    }
}

// Works through the order by hand: "c" is an invoice, "b" is air, and "a" and "d" share the last
// group in queue order, which gives 2, 1, 0, 3. Groups without files produce no run, so three runs
// remain.
TEST(ByKindLayout, SummaryListsFilesInGroupedOrderAndMissingGroupsAreOther) {
    GeneratePdfRequest request;
    request.FileIDs = {"a", "b", "c", "d"};
    request.FileGroups = {KindGroup::Other, KindGroup::Air, KindGroup::Invoices};  // "d" has none
    // The groups are already filled in at this point, which shows that they have no effect until
    // ByKind is set.
    EXPECT_EQ(printOrder(request).order, (std::vector<std::size_t>{0, 1, 2, 3})) << "not by kind: queue order";
    request.options.ByKind = true;
    auto grouped = printOrder(request);
    EXPECT_EQ(grouped.order, (std::vector<std::size_t>{2, 1, 0, 3}));
    ASSERT_EQ(grouped.runs.size(), 3u);
    EXPECT_EQ(grouped.runs[0].layout, LayoutMode::Dual);
    EXPECT_EQ(grouped.runs[1].layout, LayoutMode::Quad);
    EXPECT_EQ(grouped.runs[2].count, 2u);
    EXPECT_EQ(grouped.runs[2].layout, LayoutMode::Single);

    // Image files are photos whatever they show; the kinds fall into their groups.
    EXPECT_EQ(kindGroupOf(InvoiceKind::Railway, true), KindGroup::Photos);
    const std::pair<InvoiceKind, KindGroup> kinds[] = {
        {InvoiceKind::VatSpecial, KindGroup::Invoices}, {InvoiceKind::DigitalNormal, KindGroup::Invoices},
        {InvoiceKind::Toll, KindGroup::Invoices},       {InvoiceKind::Vehicle, KindGroup::Invoices},
        {InvoiceKind::Railway, KindGroup::Railway},     {InvoiceKind::Air, KindGroup::Air},
        {InvoiceKind::Other, KindGroup::Other}};
    for (auto [kind, group] : kinds) EXPECT_EQ(kindGroupOf(kind, false), group) << invoiceKindWireName(kind);
}

}  // namespace
}  // namespace xh::test
