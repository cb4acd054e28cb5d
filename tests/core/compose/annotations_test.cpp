// Annotation flattening, seen through the composer: which annotations are
// drawn into the printed invoice, with which operator lines.
#include <gtest/gtest.h>

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <optional>

#include "core/compose/compose_support.h"
#include "support/sheet_fixtures.h"

namespace xh::test {
namespace {

struct Annotation {
    std::string dict;  // PDF dictionary syntax
    std::string appearance = "";  // normal appearance operators; none when empty
    std::string bbox = "[0 0 100 50]";
    bool direct = false;  // listed in "Annots" without a reference
};

const std::string kPageContent = "0 0 0 rg 10 10 20 20 re f\n";

// One 600 × 400 page with the annotations, in order; no content stream at
// all when `content` is empty.
std::string annotatedPdf(const std::vector<Annotation>& annotations,
                         const std::optional<std::string>& content = kPageContent) {
    QPDF pdf;
    pdf.emptyPDF();
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 600 400] /Resources << >> >>");
    if (content) page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, *content));
    auto annots = QPDFObjectHandle::newArray();
    for (const auto& a : annotations) {
        auto dict = QPDFObjectHandle::parse(a.dict);
        if (!a.appearance.empty()) {
            auto normal = QPDFObjectHandle::newStream(&pdf, a.appearance);
            normal.getDict().replaceKey("/BBox", QPDFObjectHandle::parse(a.bbox));
            auto ap = QPDFObjectHandle::newDictionary();
            ap.replaceKey("/N", normal);
            dict.replaceKey("/AP", ap);
        }
        annots.appendItem(a.direct ? dict : pdf.makeIndirectObject(dict));
    }
    if (!annotations.empty()) page.replaceKey("/Annots", annots);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    std::string out;
    Pl_String sink("annotated", nullptr, out);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    writer.write();
    return out;
}

// The content of the invoice as the composer places it on a single sheet:
// the page's content with the drawn annotations; no annotation survives on
// the sheet itself.
std::string composedInvoice(const std::string& pdf) {
    Batch batch;
    batch.add("a", pdf);
    auto composed = compose(batch, "single");
    EXPECT_TRUE(composed.ok()) << (composed.ok() ? "" : composed.error());
    if (!composed.ok()) return {};
    auto sheets = readPages(composed->bytes);
    EXPECT_EQ(sheets.size(), 1u);
    if (sheets.size() != 1 || sheets[0].placements.size() != 1) return {};
    EXPECT_EQ(sheets[0].annotationCount, -1);
    return sheets[0].placements[0].form.content;
}

const std::string kStamp = "<< /Type /Annot /Subtype /Stamp /F 4 /Rect [200 300 300 350] >>";
const std::string kStampDrawing = "0 0 1 rg 0 0 100 50 re f";
const std::string kStampLines = "q 1.0000 0 0 1.0000 200.0000 300.0000 cm\n" + kStampDrawing + "\nQ\n";
const std::string kSquare = "<< /Type /Annot /Subtype /Square /Rect [50 60 150 110] ";

TEST(Annotations, DrawnIntoTheInvoiceAsPrinted) {
    struct Case {
        const char* what;
        std::vector<Annotation> annotations;
        std::string drawn;  // appended to the page content; "" for untouched
    };
    const Case cases[] = {
        {"printable stamp with appearance", {{kStamp, kStampDrawing}}, kStampLines},
        {"stamp without print flag", {{"<< /Subtype /Stamp /F 0 /Rect [200 300 300 350] >>", kStampDrawing}}, ""},
        {"no flags count as printable",
         {{"<< /Subtype /Stamp /Rect [200 300 300 350] >>", kStampDrawing}},
         kStampLines},
        {"no subtype goes on", {{"<< /F 4 /Rect [200 300 300 350] >>", kStampDrawing}}, kStampLines},
        {"widget never drawn", {{"<< /Subtype /Widget /F 4 /Rect [200 300 300 350] >>", kStampDrawing}}, ""},
        {"links and pop-ups never drawn",
         {{"<< /Subtype /Link /F 4 /Rect [0 0 10 10] >>", kStampDrawing},
          {"<< /Subtype /Popup /F 4 /Rect [0 0 10 10] >>", kStampDrawing}},
         ""},
        {"appearance scaled into the rectangle",
         {{"<< /Subtype /FreeText /F 4 /Rect [10 20 110 70] >>", "BT ET", "[5 5 55 30]"}},
         "q 2.0000 0 0 2.0000 0.0000 10.0000 cm\nBT ET\nQ\n"},
        {"rectangle of three numbers", {{"<< /Subtype /Stamp /F 4 /Rect [1 2 3] >>", kStampDrawing}}, ""},
        {"empty appearance box", {{kStamp, kStampDrawing, "[0 0 0 50]"}}, ""},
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
         "q 1.0000 0 0 1.0000 50.0000 60.0000 cm\n0 g\nQ\n"},
        {"drawn and kept in one array",
         {{kStamp, kStampDrawing}, {"<< /Subtype /Link /Rect [0 0 10 10] >>"}},
         kStampLines},
        {"entry without a reference is dropped undrawn", {{kStamp, kStampDrawing, "[0 0 100 50]", true}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string expected = c.drawn.empty() ? kPageContent : kPageContent + " " + c.drawn;
        EXPECT_EQ(composedInvoice(annotatedPdf(c.annotations)), expected);
    }
}

TEST(Annotations, PagesWithoutAnnotationsOrContent) {
    EXPECT_EQ(composedInvoice(annotatedPdf({})), kPageContent);

    // No content stream: the drawing becomes the page's content.
    EXPECT_EQ(composedInvoice(annotatedPdf({{kStamp, kStampDrawing}}, std::nullopt)), kStampLines);

    // A last line without its line feed may be a comment: the drawing
    // starts on a line of its own rather than inside the comment.
    EXPECT_EQ(composedInvoice(annotatedPdf({{kStamp, kStampDrawing}}, "0 g\n% trailing comment")),
              "0 g\n% trailing comment\n" + kStampLines);
}

}  // namespace
}  // namespace xh::test
