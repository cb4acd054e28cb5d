// The text walk: text drawn through form XObjects (where the reader places
// it, the bounds it keeps when forms draw forms) and a font's ToUnicode map.
#include <gtest/gtest.h>

#include <QString>
#include <map>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "recognition/pdf_text_runs.h"

namespace xh {
namespace {

struct Form {
    std::string content;
    std::string matrix;                  // "" for none
    std::vector<std::string> draws;      // the forms its own resources name ("" : no resources of its own)
};

// Pages (each its content) with a Helvetica /F1 (and /F2, the same with the
// ToUnicode map `toUnicode` when given) and the forms, every form
// named /<its name> in the page's resources and in those of the forms that
// draw it. Glyph advances: Helvetica without widths is read at 500/1000.
std::string formPdf(const std::vector<std::string>& pages, const std::map<std::string, Form>& forms,
                    const std::string& toUnicode = "") {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFObjectHandle mapped = pdf.makeIndirectObject(font.shallowCopy());
    if (!toUnicode.empty()) mapped.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&pdf, toUnicode));
    std::map<std::string, QPDFObjectHandle> streams;
    for (const auto& [name, form] : forms) {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, form.content);
        QPDFObjectHandle dict = stream.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        dict.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1000 1000]"));
        if (!form.matrix.empty()) dict.replaceKey("/Matrix", QPDFObjectHandle::parse(form.matrix));
        streams[name] = stream;
    }
    QPDFObjectHandle all = QPDFObjectHandle::newDictionary();
    for (const auto& [name, stream] : streams) all.replaceKey("/" + name, stream);
    for (const auto& [name, form] : forms) {
        if (form.draws.empty()) continue;
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        for (const auto& other : form.draws) xobjects.replaceKey("/" + other, streams.at(other));
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", QPDFObjectHandle::parse("<< >>"));
        resources.getKey("/Font").replaceKey("/F1", font);
        resources.replaceKey("/XObject", xobjects);
        streams[name].getDict().replaceKey("/Resources", resources);
    }
    for (const auto& content : pages) {
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
        resources.getKey("/Font").replaceKey("/F1", font);
        resources.getKey("/Font").replaceKey("/F2", mapped);
        resources.replaceKey("/XObject", all);
        page.replaceKey("/Resources", resources);
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string textOf(const std::vector<PdfGlyph>& glyphs) {
    QString text;
    for (const auto& g : glyphs) text += g.text;
    return text.toStdString();
}

// A form's text stands where its matrix under the current CTM puts it; the
// form's own state changes end with it.
TEST(PdfTextWalk, FormTextIsPlacedByItsMatrixUnderTheCTM) {
    const std::string pdf = formPdf(
        {"q 2 0 0 2 0 0 cm /Fm1 Do Q /Fm1 Do BT /F1 10 Tf 1 1 Td (c) Tj ET"},
        {{"Fm1", {"BT /F1 10 Tf 5 6 Td (ab) Tj ET 5 0 0 5 0 0 cm", "[1 0 0 1 100 200]", {"Fm1"}}}});
    const auto glyphs = readPdfGlyphs(pdf, 1);
    ASSERT_EQ(textOf(glyphs), "abc");  // drawn twice, read once
    EXPECT_DOUBLE_EQ(glyphs[0].x, 2 * (100 + 5));
    EXPECT_DOUBLE_EQ(glyphs[0].y, 2 * (200 + 6));
    EXPECT_DOUBLE_EQ(glyphs[0].size, 20);
    EXPECT_DOUBLE_EQ(glyphs[0].width, 10);
    EXPECT_DOUBLE_EQ(glyphs[1].x, 2 * (100 + 5 + 5));
    // After the form (and its cm) the page's own text is where the page says.
    EXPECT_DOUBLE_EQ(glyphs[2].x, 1);
    EXPECT_DOUBLE_EQ(glyphs[2].y, 1);
    EXPECT_DOUBLE_EQ(glyphs[2].size, 10);
}

// A form without resources of its own uses those of whoever draws it; a
// form that draws itself is read once a page; forms nested deeper than the
// reader follows are left; image XObjects and unknown names are no text.
TEST(PdfTextWalk, FormsAreReadOnceAPageAndNoDeeperThanTheLimit) {
    std::map<std::string, Form> forms;
    forms["Self"] = {"BT /F1 10 Tf (s) Tj ET /Self Do", "", {"Self"}};
    forms["Bare"] = {"BT /F1 10 Tf (b) Tj ET", "", {}};
    for (int i = 0; i < 12; ++i) {
        const std::string next = "N" + std::to_string(i + 1);
        forms["N" + std::to_string(i)] = {"BT /F1 10 Tf (" + std::string(1, char('a' + i)) + ") Tj ET /" + next + " Do",
                                          "[1 0 0 1 1 0]", {next}};
    }
    forms["N12"] = {"BT /F1 10 Tf (z) Tj ET", "", {}};
    const std::string pdf = formPdf({"/Self Do /Self Do /Bare Do /Missing Do /N0 Do", "/Self Do /F1 Do"}, forms);
    const auto glyphs = readPdfGlyphs(pdf, 2);
    // The page walks at depth 0; the forms N0 ... N7 are the eight levels below.
    EXPECT_EQ(textOf(glyphs), "sbabcdefghs");
    ASSERT_EQ(glyphs.size(), 11u);
    EXPECT_DOUBLE_EQ(glyphs[9].x, 8);  // N7: eight forms, each moved one point on
    EXPECT_EQ(glyphs[9].page, 0);
    EXPECT_EQ(glyphs[10].page, 1);
}

// Forms count against the page's content bound (a page whose own content
// takes it whole reads no form) and against the operators of the file.
TEST(PdfTextWalk, FormsShareThePageContentBound) {
    const std::string page = "/Fm1 Do BT /F1 10 Tf (p) Tj ET";
    const std::string pdf = formPdf({page}, {{"Fm1", {"BT /F1 10 Tf (f) Tj ET", "", {}}}});
    EXPECT_EQ(textOf(readPdfGlyphs(pdf, 1)), "fp");
    PdfTextBounds bounds;
    bounds.contentBytes = page.size();
    EXPECT_EQ(textOf(readPdfGlyphs(pdf, 1, bounds)), "p");
    bounds.operators = 3;  // Do, BT, Tf: the form's first operators already count
    EXPECT_EQ(textOf(readPdfGlyphs(pdf, 1, bounds)), "");
}

// Single codes, ranges counting up and ranges with one text a code, the
// strings hex or literal with escapes; codes the map leaves out read as
// the simple font's Latin-1.
TEST(PdfTextWalk, ToUnicodeMapsGiveTheText) {
    const std::string map =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n"
        "2 beginbfchar <41> <4E2D> <42> (\\000\\101) endbfchar\n"
        "2 beginbfrange <43> <44> [<6587> <5B57>] <45> <46> <0031> endbfrange\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    const std::string pdf = formPdf({"BT /F2 10 Tf (ABCDEFG) Tj ET"}, {}, map);
    EXPECT_EQ(textOf(readPdfGlyphs(pdf, 1)), "中A文字12G");
}

}  // namespace
}  // namespace xh
