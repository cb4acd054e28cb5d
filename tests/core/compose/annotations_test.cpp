// Annotation flattening, seen through the composer: which annotations are
// drawn into the printed invoice, with which operators and forms; and the
// composed sheet as a renderer shows it, where a seal must come out red in
// its place, on upright and turned pages, with nothing missing for the renderer.
#include <gtest/gtest.h>

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QColor>
#include <algorithm>
#include <array>
#include <optional>
#include <ostream>

#include "core/compose/compose_support.h"
#include "support/annotated_pdf.h"
#include "support/pdf_render.h"
#include "support/sheet_fixtures.h"

namespace xh::test {
namespace {

const std::string kPageContent = "0 0 0 rg 10 10 20 20 re f\n";
// The page's own content, kept apart from what the annotations draw after it.
const std::string kWrapped = "q\n" + kPageContent + "\nQ\n";

struct Invoice {
    std::string content;
    std::vector<InnerForm> forms;
};

// The invoice as the composer places it on a single sheet: the page's
// content with the drawn annotations, and the forms it draws; no annotation
// survives on the sheet itself.
Invoice composedInvoice(const std::string& pdf) {
    Batch batch;
    batch.add("a", pdf);
    auto composed = compose(batch, "single");
    EXPECT_TRUE(composed.ok()) << (composed.ok() ? "" : composed.error());
    if (!composed.ok()) return {};
    auto sheets = readPages(composed->bytes);
    EXPECT_EQ(sheets.size(), 1u);
    if (sheets.size() != 1 || sheets[0].placements.size() != 1) return {};
    EXPECT_EQ(sheets[0].annotationCount, -1);
    const auto& form = sheets[0].placements[0].form;
    return {form.content, form.forms};
}

std::string pageWith(const std::vector<Annotation>& annotations,
                     const std::optional<std::string>& content = kPageContent, const std::string& form = "",
                     int rotate = 0) {
    return annotatedPdf(AnnotatedPage{600, 400, rotate, content, annotations, form});
}

const std::string kStamp = "<< /Type /Annot /Subtype /Stamp /F 4 /Rect [200 300 300 350] >>";
const std::string kStampDrawing = "0 0 1 rg 0 0 100 50 re f";
const std::string kStampLines = "q 1 0 0 1 200 300 cm /XhAnnot1 Do Q\n";
const std::string kSquare = "<< /Type /Annot /Subtype /Square /Rect [50 60 150 110] ";
const std::string kWidget = "<< /Type /Annot /Subtype /Widget /Rect [200 300 300 350] ";
const std::string kSignature = "<< /FT /Sig /T (seal) >>";

TEST(Annotations, DrawnIntoTheInvoiceAsPrinted) {
    struct Case {
        const char* what;
        std::vector<Annotation> annotations;
        std::string drawn;               // appended to the wrapped page content; "" for untouched
        std::vector<std::string> forms;  // the contents of /XhAnnot1, /XhAnnot2, ...
        std::string form = "";           // entries of the interactive form
        int rotate = 0;
    };
    const Case cases[] = {
        {"printable stamp with appearance", {{kStamp, kStampDrawing}}, kStampLines, {kStampDrawing}},
        {"stamp without print flag", {{"<< /Subtype /Stamp /F 0 /Rect [200 300 300 350] >>", kStampDrawing}}, ""},
        {"hidden stamp", {{"<< /Subtype /Stamp /F 6 /Rect [200 300 300 350] >>", kStampDrawing}}, ""},
        {"stamp not for the screen", {{"<< /Subtype /Stamp /F 36 /Rect [200 300 300 350] >>", kStampDrawing}}, ""},
        {"no flags count as printable",
         {{"<< /Subtype /Stamp /Rect [200 300 300 350] >>", kStampDrawing}},
         kStampLines,
         {kStampDrawing}},
        {"no subtype goes on", {{"<< /F 4 /Rect [200 300 300 350] >>", kStampDrawing}}, kStampLines, {kStampDrawing}},
        {"links and pop-ups never drawn",
         {{"<< /Subtype /Link /F 4 /Rect [0 0 10 10] >>", kStampDrawing},
          {"<< /Subtype /Popup /F 4 /Rect [0 0 10 10] >>", kStampDrawing}},
         ""},
        {"appearance scaled into the rectangle",
         {{"<< /Subtype /FreeText /F 4 /Rect [10 20 110 70] >>", "BT ET", "[5 5 55 30]"}},
         "q 2 0 0 2 0 10 cm /XhAnnot1 Do Q\n",
         {"BT ET"}},
        // The box turned by the matrix is 40 × 80 at x -40, fitted to 30 × 60.
        {"appearance turned by its own matrix",
         {{"<< /Subtype /Stamp /F 4 /Rect [200 50 230 110] >>", "0 g", "[0 0 80 40]", false, "[0 1 -1 0 0 0]"}},
         "q 0.75 0 0 0.75 230 50 cm /XhAnnot1 Do Q\n",
         {"0 g"}},
        {"rectangle given corner first the other way",
         {{"<< /Subtype /Stamp /F 4 /Rect [300 350 200 300] >>", kStampDrawing}},
         kStampLines,
         {kStampDrawing}},
        {"matrix that flattens the box", {{kStamp, kStampDrawing, "[0 0 100 50]", false, "[1 0 0 0 0 0]"}}, ""},
        {"rectangle of three numbers", {{"<< /Subtype /Stamp /F 4 /Rect [1 2 3] >>", kStampDrawing}}, ""},
        {"empty appearance box", {{kStamp, kStampDrawing, "[0 0 0 50]"}}, ""},
        {"state named by /AS",
         {{"<< /Subtype /Stamp /F 4 /AS /On /Rect [200 300 300 350] >>", "", "", false, "", false,
           {{"Off", {"0 0 1 rg"}}, {"On", {"1 0 0 rg"}}}}},
         kStampLines,
         {"1 0 0 rg"}},
        {"/AS naming no state",
         {{"<< /Subtype /Stamp /F 4 /AS /Maybe /Rect [200 300 300 350] >>", "", "", false, "", false,
           {{"On", {"1 0 0 rg"}}}}},
         ""},
        {"states without /AS",
         {{"<< /Subtype /Stamp /F 4 /Rect [200 300 300 350] >>", "", "", false, "", false, {{"On", {"1 0 0 rg"}}}}},
         ""},
        {"printable signature field", {{kWidget + "/F 4 >>", kStampDrawing, "[0 0 100 50]", false, "", false, {}, kSignature}},
         kStampLines,
         {kStampDrawing}},
        {"signature field type on the widget itself",
         {{kWidget + "/FT /Sig /F 4 >>", kStampDrawing}},
         kStampLines,
         {kStampDrawing}},
        {"signature without flags does not print",
         {{kWidget + ">>", kStampDrawing, "[0 0 100 50]", false, "", false, {}, kSignature}},
         ""},
        {"hidden signature", {{kWidget + "/F 6 >>", kStampDrawing, "[0 0 100 50]", false, "", false, {}, kSignature}}, ""},
        {"signature not for the screen",
         {{kWidget + "/F 36 >>", kStampDrawing, "[0 0 100 50]", false, "", false, {}, kSignature}},
         ""},
        {"signature with print cleared",
         {{kWidget + "/F 0 >>", kStampDrawing, "[0 0 100 50]", false, "", false, {}, kSignature}},
         ""},
        {"printable text field", {{kWidget + "/F 4 >>", "0 g", "[0 0 100 50]", false, "", false, {}, "<< /FT /Tx >>"}},
         kStampLines,
         {"0 g"}},
        {"fields to be redrawn: the seal prints, the text field does not",
         {{kWidget + "/F 4 >>", "0 g", "[0 0 100 50]", false, "", false, {}, "<< /FT /Tx >>"},
          {kWidget + "/F 4 >>", kStampDrawing, "[0 0 100 50]", false, "", false, {}, kSignature}},
         kStampLines,
         {kStampDrawing},
         "/NeedAppearances true"},
        // Turned back about the rectangle's upper-left corner (200, 350).
        {"upright on a turned page",
         {{"<< /Subtype /Stamp /F 20 /Rect [200 300 300 350] >>", kStampDrawing}},
         "q 0 1 -1 0 250 350 cm /XhAnnot1 Do Q\n",
         {kStampDrawing},
         "",
         90},
        {"turned with an upright page", {{"<< /Subtype /Stamp /F 20 /Rect [200 300 300 350] >>", kStampDrawing}},
         kStampLines,
         {kStampDrawing}},
        {"square in red, border 2",
         {{kSquare + "/C [1 0 0] /Border [0 0 2] >>"}},
         "q 1.000 0.000 0.000 RG 2.00 w\n50.00 60.00 100.00 50.00 re S\nQ\n"},
        {"square border 0 becomes 1",
         {{kSquare + "/C [0 0.5 1] /Border [0 0 0] >>"}},
         "q 0.000 0.500 1.000 RG 1.00 w\n50.00 60.00 100.00 50.00 re S\nQ\n"},
        {"square without colour is black",
         {{kSquare + "/Border [0 0 3] >>"}},
         "q 0.000 0.000 0.000 RG 3.00 w\n50.00 60.00 100.00 50.00 re S\nQ\n"},
        {"border style width wins over Border",
         {{kSquare + "/C [0 0 1 0.5] /BS << /W 1.5 >> /Border [0 0 4] >>"}},
         "q 0.000 0.000 1.000 RG 1.50 w\n50.00 60.00 100.00 50.00 re S\nQ\n"},
        {"border style without width is 1",
         {{kSquare + "/C [1 1 0] /BS << /S /D >> >>"}},
         "q 1.000 1.000 0.000 RG 1.00 w\n50.00 60.00 100.00 50.00 re S\nQ\n"},
        {"non-numbers count as 0",
         {{kSquare + "/C [/x 1 (y)] /Border [0 0 /z] >>"}},
         "q 0.000 1.000 0.000 RG 1.00 w\n50.00 60.00 100.00 50.00 re S\nQ\n"},
        {"square with appearance uses the appearance",
         {{kSquare + "/C [1 0 0] >>", "0 g", "[0 0 100 50]"}},
         "q 1 0 0 1 50 60 cm /XhAnnot1 Do Q\n",
         {"0 g"}},
        {"drawn and kept in one array",
         {{kStamp, kStampDrawing}, {"<< /Subtype /Link /Rect [0 0 10 10] >>"}},
         kStampLines,
         {kStampDrawing}},
        {"two stamps, two forms",
         {{kStamp, kStampDrawing}, {"<< /Subtype /Stamp /F 4 /Rect [0 0 50 25] >>", "0 g"}},
         kStampLines + "q 0.5 0 0 0.5 0 0 cm /XhAnnot2 Do Q\n",
         {kStampDrawing, "0 g"}},
        {"entry without a reference is dropped undrawn", {{kStamp, kStampDrawing, "[0 0 100 50]", true}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto invoice = composedInvoice(pageWith(c.annotations, kPageContent, c.form, c.rotate));
        EXPECT_EQ(invoice.content, c.drawn.empty() ? kPageContent : kWrapped + c.drawn);
        ASSERT_EQ(invoice.forms.size(), c.forms.size());
        for (std::size_t i = 0; i < c.forms.size(); ++i) {
            EXPECT_EQ(invoice.forms[i].name, "/XhAnnot" + std::to_string(i + 1));
            EXPECT_EQ(invoice.forms[i].content, c.forms[i]);
        }
    }
}

TEST(Annotations, AppearancesKeepTheirOwnResourcesMatrixAndBox) {
    auto seal = composedInvoice(pageWith({{kStamp, sealDrawing(60), "[0 0 60 60]", false, "[0 1 -1 0 0 0]", true}}));
    ASSERT_EQ(seal.forms.size(), 1u);
    EXPECT_EQ(seal.forms[0].content, sealDrawing(60));
    EXPECT_EQ(seal.forms[0].bbox, (Numbers{0, 0, 60, 60}));
    EXPECT_EQ(seal.forms[0].matrix, (Numbers{0, 1, -1, 0, 0, 0}));
    EXPECT_EQ(seal.forms[0].resources, (std::vector<std::string>{"/Font/F1", "/XObject/Im1"}));

    // A field's appearance finds what it does not hold itself among the
    // form's default resources.
    auto field = composedInvoice(pageWith({{kWidget + "/F 4 >>", "BT /Helv 9 Tf ET", "[0 0 100 50]", false, "", true, {},
                                            "<< /FT /Tx >>"}},
                                          kPageContent,
                                          "/DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
                                          "/F1 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >>"));
    ASSERT_EQ(field.forms.size(), 1u);
    EXPECT_EQ(field.forms[0].resources, (std::vector<std::string>{"/Font/F1", "/Font/Helv", "/XObject/Im1"}));
}

TEST(Annotations, PagesWithoutAnnotationsOrContent) {
    EXPECT_EQ(composedInvoice(pageWith({})).content, kPageContent);

    // No content stream: the drawing becomes the page's content.
    EXPECT_EQ(composedInvoice(pageWith({{kStamp, kStampDrawing}}, std::nullopt)).content, kStampLines);

    // A last line without its line feed may be a comment: what follows
    // starts on a line of its own rather than inside the comment.
    EXPECT_EQ(composedInvoice(pageWith({{kStamp, kStampDrawing}}, "0 g\n% trailing comment")).content,
              "q\n0 g\n% trailing comment\nQ\n" + kStampLines);
}

TEST(Annotations, OnlyTheStampedPageChangesWhenPagesShareContentAndResources) {
    // Two pages drawing one content stream with one resources dictionary,
    // as generators write repeated pages; only the first carries a stamp.
    QPDF pdf;
    pdf.emptyPDF();
    auto content = QPDFObjectHandle::newStream(&pdf, kPageContent);
    auto resources = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /ProcSet [/PDF] >>"));
    for (int i = 0; i < 2; ++i) {
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 600 400] >>");
        page.replaceKey("/Contents", content);
        page.replaceKey("/Resources", resources);
        if (i == 0) {
            auto stamp = QPDFObjectHandle::parse(kStamp);
            auto normal = QPDFObjectHandle::newStream(&pdf, kStampDrawing);
            normal.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 50]"));
            stamp.replaceKey("/AP", QPDFObjectHandle::newDictionary());
            stamp.getKey("/AP").replaceKey("/N", normal);
            page.replaceKey("/Annots", QPDFObjectHandle::newArray({pdf.makeIndirectObject(stamp)}));
        }
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    std::string bytes;
    Pl_String sink("shared", nullptr, bytes);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    writer.write();

    Batch batch;
    batch.add("a", bytes);
    auto composed = compose(batch, "dual");
    ASSERT_TRUE(composed.ok()) << composed.error();
    auto sheets = readPages(composed->bytes);
    ASSERT_EQ(sheets.size(), 1u);
    ASSERT_EQ(sheets[0].placements.size(), 2u);
    EXPECT_EQ(sheets[0].placements[0].form.content, kWrapped + kStampLines);
    EXPECT_EQ(sheets[0].placements[0].form.forms.size(), 1u);
    EXPECT_EQ(sheets[0].placements[1].form.content, kPageContent);
    EXPECT_EQ(sheets[0].placements[1].form.forms.size(), 0u);
}

// What a probe of the render finds.
enum class Ink { White, Red, Blue, Other };

std::ostream& operator<<(std::ostream& out, Ink ink) {
    const char* names[] = {"white", "red", "blue", "other"};
    return out << names[static_cast<int>(ink)];
}

Ink inkOf(QColor c) {
    if (c.red() > 180 && c.green() < 80 && c.blue() < 80) return Ink::Red;
    if (c.blue() > 180 && c.red() < 80 && c.green() < 80) return Ink::Blue;
    if (c.red() > 230 && c.green() > 230 && c.blue() > 230) return Ink::White;
    return Ink::Other;
}

// A rectangle of the invoice page (x0, y0, x1, y1, in its own points) and
// the ink a viewer shows there.
struct Region {
    std::array<double, 4> rect;
    Ink ink;
};

// A 300 × 200 page is printed at its natural size in "single", centred on
// the sheet; turned by 90 degrees it shows as 200 × 300, its point (x, y)
// at (y, 300 − x).
std::array<double, 2> onSheet(double x, double y, int rotate) {
    if (rotate == 90) return {197.5 + y, 271 + (300 - x)};
    return {147.5 + x, 321 + y};
}

TEST(Annotations, SealsPrintWhereViewersShowThem) {
    if (!havePdftoppm()) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    const std::array<double, 4> seal = {180, 100, 240, 160};
    const std::string sealRect = "/Rect [180 100 240 160]";
    const std::string widget = "<< /Type /Annot /Subtype /Widget ";
    const std::string twoColours = "1 0 0 rg 0 0 40 40 re f 0 0 1 rg 40 0 40 40 re f";
    struct Case {
        const char* what;
        Annotation annotation;
        std::vector<Region> regions;
        std::vector<Region> turned = {};  // on the turned page where it differs
    };
    const Case cases[] = {
        {"stamp drawing an image and a word from its own resources",
         {"<< /Type /Annot /Subtype /Stamp /F 4 " + sealRect + " >>", sealDrawing(60), "[0 0 60 60]", false, "", true},
         {{seal, Ink::Red}}},
        // Left half red, right half blue in its box; turned a quarter
        // counter-clockwise by its matrix, red ends below blue.
        {"appearance turned by its own matrix",
         {"<< /Subtype /Stamp /F 4 /Rect [200 50 230 110] >>", twoColours, "[0 0 80 40]", false, "[0 1 -1 0 0 0]"},
         {{{200, 50, 230, 80}, Ink::Red}, {{200, 80, 230, 110}, Ink::Blue}}},
        {"visible signature with a seal",
         {widget + "/F 4 " + sealRect + " >>", sealDrawing(60), "[0 0 60 60]", false, "", true, {}, kSignature},
         {{seal, Ink::Red}}},
        {"hidden signature",
         {widget + "/F 6 " + sealRect + " >>", sealDrawing(60), "[0 0 60 60]", false, "", true, {}, kSignature},
         {{seal, Ink::White}}},
        {"signature that does not print",
         {widget + "/F 0 " + sealRect + " >>", sealDrawing(60), "[0 0 60 60]", false, "", true, {}, kSignature},
         {{seal, Ink::White}}},
        {"state named by /AS",
         {"<< /Subtype /Stamp /F 4 /AS /Approved " + sealRect + " >>", "", "", false, "", false,
          {{"Approved", {sealDrawing(60), "[0 0 60 60]", "", true}}, {"Draft", {"0 0 1 rg 0 0 60 60 re f", "[0 0 60 60]"}}}},
         {{seal, Ink::Red}}},
        // Kept upright on the turned page, hanging from (180, 130).
        {"upright whatever the page's turn",
         {"<< /Subtype /Stamp /F 20 /Rect [180 100 240 130] >>", "1 0 0 rg 0 0 30 30 re f 0 0 1 rg 30 0 30 30 re f",
          "[0 0 60 30]"},
         {{{180, 100, 210, 130}, Ink::Red}, {{210, 100, 240, 130}, Ink::Blue}},
         {{{180, 130, 210, 160}, Ink::Red}, {{180, 160, 210, 190}, Ink::Blue}}},
    };
    for (const auto& c : cases) {
        for (int rotate : {0, 90}) {
            SCOPED_TRACE(std::string(c.what) + (rotate ? ", page turned by 90" : ", upright page"));
            Batch batch;
            batch.add("a", annotatedPdf(AnnotatedPage{300, 200, rotate, "0 0 0 RG 10 10 m 60 10 l S\n", {c.annotation}}));
            auto composed = compose(batch, "single");
            ASSERT_TRUE(composed.ok()) << composed.error();
            if (haveQpdfCommand()) EXPECT_EQ(qpdfCheckProblems(composed->bytes), "");
            auto render = renderFirstPage(composed->bytes, 72);  // one pixel a point
            ASSERT_TRUE(render);
            EXPECT_EQ(render->log, "");
            auto inkAt = [&](double x, double y) {
                return inkOf(render->image.pixelColor(static_cast<int>(x), static_cast<int>(842 - y)));
            };
            for (const auto& region : rotate && !c.turned.empty() ? c.turned : c.regions) {
                auto a = onSheet(region.rect[0], region.rect[1], rotate);
                auto b = onSheet(region.rect[2], region.rect[3], rotate);
                double x0 = std::min(a[0], b[0]), x1 = std::max(a[0], b[0]);
                double y0 = std::min(a[1], b[1]), y1 = std::max(a[1], b[1]);
                double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
                EXPECT_EQ(inkAt(cx, cy), region.ink) << "centre (" << cx << ", " << cy << ")";
                if (region.ink == Ink::White) continue;
                // Three points beyond each edge the ink has stopped.
                const std::array<double, 2> beyond[] = {{x0 - 3, cy}, {x1 + 3, cy}, {cx, y0 - 3}, {cx, y1 + 3}};
                for (const auto& p : beyond) EXPECT_NE(inkAt(p[0], p[1]), region.ink) << "at (" << p[0] << ", " << p[1] << ")";
            }
        }
    }
}

}  // namespace
}  // namespace xh::test
