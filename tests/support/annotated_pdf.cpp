#include "support/annotated_pdf.h"

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "support/number_text.h"

namespace xh::test {
namespace {

QPDFObjectHandle sealResources(QPDF& pdf) {
    // 2 × 2 pixels of pure red.
    auto image = QPDFObjectHandle::newStream(&pdf, std::string("\xFF\x00\x00\xFF\x00\x00\xFF\x00\x00\xFF\x00\x00", 12));
    image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(2));
    image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(2));
    image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    auto font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    auto resources = QPDFObjectHandle::parse("<< /XObject << >> /Font << >> >>");
    resources.getKey("/XObject").replaceKey("/Im1", image);
    resources.getKey("/Font").replaceKey("/F1", font);
    return resources;
}

QPDFObjectHandle formStream(QPDF& pdf, const AppearanceForm& form) {
    auto stream = QPDFObjectHandle::newStream(&pdf, form.content);
    auto dict = stream.getDict();
    dict.replaceKey("/BBox", QPDFObjectHandle::parse(form.bbox));
    if (!form.matrix.empty()) dict.replaceKey("/Matrix", QPDFObjectHandle::parse(form.matrix));
    if (form.sealResources) dict.replaceKey("/Resources", sealResources(pdf));
    return stream;
}

}  // namespace

std::string sealDrawing(double side) {
    return "q " + numberText(side) + " 0 0 " + numberText(side) + " 0 0 cm /Im1 Do Q\nBT /F1 " + numberText(side / 8) +
           " Tf 0 0 0 rg 2 2 Td (SEAL) Tj ET\n";
}

std::string annotatedPdf(const AnnotatedPage& described) {
    QPDF pdf;
    pdf.emptyPDF();
    auto page = QPDFObjectHandle::parse("<< /Type /Page /Resources << >> >>");
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + numberText(described.width) + " " +
                                                         numberText(described.height) + "]"));
    if (described.rotate != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(described.rotate));
    if (described.content) page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, *described.content));
    auto annots = QPDFObjectHandle::newArray();
    auto fields = QPDFObjectHandle::newArray();
    for (const auto& a : described.annotations) {
        auto dict = QPDFObjectHandle::parse(a.dict);
        if (!a.states.empty()) {
            auto states = QPDFObjectHandle::newDictionary();
            for (const auto& [name, form] : a.states) states.replaceKey("/" + name, formStream(pdf, form));
            auto ap = QPDFObjectHandle::newDictionary();
            ap.replaceKey("/N", states);
            dict.replaceKey("/AP", ap);
        } else if (!a.appearance.empty()) {
            auto ap = QPDFObjectHandle::newDictionary();
            ap.replaceKey("/N", formStream(pdf, {a.appearance, a.bbox, a.matrix, a.sealResources}));
            dict.replaceKey("/AP", ap);
        }
        auto annotation = a.direct ? dict : pdf.makeIndirectObject(dict);
        if (!a.field.empty()) {
            auto field = pdf.makeIndirectObject(QPDFObjectHandle::parse(a.field));
            field.replaceKey("/Kids", QPDFObjectHandle::newArray({annotation}));
            annotation.replaceKey("/Parent", field);
            fields.appendItem(field);
        }
        annots.appendItem(annotation);
    }
    if (!described.annotations.empty()) page.replaceKey("/Annots", annots);
    if (fields.getArrayNItems() > 0 || !described.form.empty()) {
        auto form = QPDFObjectHandle::parse("<< " + described.form + " >>");
        form.replaceKey("/Fields", fields);
        pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(form));
    }
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    std::string out;
    Pl_String sink("annotated", nullptr, out);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    writer.write();
    return out;
}

}  // namespace xh::test
