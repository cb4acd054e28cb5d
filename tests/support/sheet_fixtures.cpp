#include "support/sheet_fixtures.h"

#include <gtest/gtest.h>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <map>
#include <sstream>

#include "support/number_text.h"

namespace xh::test {
namespace {

Numbers numbersOf(QPDFObjectHandle array) {
    Numbers out;
    if (!array.isArray()) return out;
    for (auto& item : array.getArrayAsVector()) out.push_back(item.getNumericValue());
    return out;
}

std::string decoded(QPDFObjectHandle stream) {
    auto buffer = stream.getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// (x, y) through the matrix [a b c d e f].
std::array<double, 2> apply(const Numbers& m, double x, double y) {
    return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

}  // namespace

std::string makePdf(const std::vector<TestPage>& pages, const std::string& version, bool objectStreams) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    for (const auto& pageSpec : pages) {
        auto page = QPDFObjectHandle::parse("<< /Type /Page /Resources << >> >>");
        page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + numberText(pageSpec.width) + " " +
                                                             numberText(pageSpec.height) + "]"));
        if (pageSpec.cropBox) {
            const auto& c = *pageSpec.cropBox;
            page.replaceKey("/CropBox", QPDFObjectHandle::parse("[" + numberText(c[0]) + " " + numberText(c[1]) + " " +
                                                                numberText(c[2]) + " " + numberText(c[3]) + "]"));
        }
        if (pageSpec.rotate != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(pageSpec.rotate));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, pageSpec.content));
        helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    std::string out;
    Pl_String sink("test pdf", nullptr, out);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    writer.forcePDFVersion(version);
    if (objectStreams) writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    return out;
}

std::string encryptPdf(const std::string& bytes, const char* userPassword, const char* ownerPassword) {
    QPDF pdf;
    pdf.processMemoryFile("plain", bytes.data(), bytes.size());
    std::string out;
    Pl_String sink("encrypted", nullptr, out);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    writer.setR6EncryptionParameters(userPassword, ownerPassword, true, false, false, false, false, false,
                                     qpdf_r3p_full, true);
    writer.write();
    return out;
}

TestPage markedPage(double width, double height, const std::string& tag, const std::string& rgb) {
    TestPage page;
    page.width = width;
    page.height = height;
    page.content = "% mark " + tag + "\n" + rgb + " rg 0 0 " + numberText(width) + " " + numberText(height) + " re f\n";
    return page;
}

std::string makeImage(int width, int height, unsigned argb, const char* format) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(argb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes.toStdString();
}

std::vector<PageView> readPages(const std::string& bytes) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("composed", bytes.data(), bytes.size());
    std::vector<PageView> views;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        auto dict = page.getObjectHandle();
        PageView view;
        view.mediaBox = numbersOf(dict.getKey("/MediaBox"));
        view.hasCropBox = dict.hasKey("/CropBox");
        view.hasRotate = dict.hasKey("/Rotate");
        if (dict.getKey("/Annots").isArray()) view.annotationCount = dict.getKey("/Annots").getArrayNItems();
        for (auto& stream : page.getPageContents()) view.content += decoded(stream);

        auto xobjects = dict.getKey("/Resources").getKey("/XObject");
        std::istringstream lines(view.content);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string q;
            Placement placement;
            placement.cm.resize(6);
            std::string cm;
            std::string name;
            std::string op;
            if (!(words >> q) || q != "q") continue;
            for (auto& v : placement.cm) words >> v;
            if (!(words >> cm >> name >> op) || cm != "cm" || op != "Do") continue;
            auto form = xobjects.getKey(name);
            placement.form.bbox = numbersOf(form.getDict().getKey("/BBox"));
            placement.form.matrix = numbersOf(form.getDict().getKey("/Matrix"));
            if (placement.form.matrix.size() != 6) placement.form.matrix = {1, 0, 0, 1, 0, 0};
            placement.form.content = decoded(form);
            auto formResources = form.getDict().getKey("/Resources");
            auto inner = formResources.isDictionary() ? formResources.getKey("/XObject") : QPDFObjectHandle::newNull();
            for (auto& [innerName, object] : inner.isDictionary() ? inner.getDictAsMap()
                                                                   : std::map<std::string, QPDFObjectHandle>{}) {
                if (!object.isStream() || object.getDict().getKey("/Subtype").unparse() != "/Form") continue;
                InnerForm view{innerName, numbersOf(object.getDict().getKey("/BBox")),
                               numbersOf(object.getDict().getKey("/Matrix")), decoded(object), {}};
                auto resources = object.getDict().getKey("/Resources");
                for (auto& [category, entries] : resources.isDictionary() ? resources.getDictAsMap()
                                                                          : std::map<std::string, QPDFObjectHandle>{}) {
                    if (!entries.isDictionary()) continue;
                    for (auto& key : entries.getKeys()) view.resources.push_back(category + key);
                }
                placement.form.forms.push_back(std::move(view));
            }
            view.placements.push_back(std::move(placement));
        }
        views.push_back(std::move(view));
    }
    // qpdf repairs what it can; anything it had to repair is a fault of ours.
    for (const auto& warning : pdf.getWarnings()) ADD_FAILURE() << "qpdf: " << warning.what();
    return views;
}

std::array<double, 2> sheetPoint(const Placement& placement, double x, double y) {
    auto inForm = apply(placement.form.matrix, x, y);
    return apply(placement.cm, inForm[0], inForm[1]);
}

std::array<double, 4> drawnRect(const Placement& placement) {
    const auto& b = placement.form.bbox;
    std::array<std::array<double, 2>, 4> corners = {sheetPoint(placement, b[0], b[1]), sheetPoint(placement, b[2], b[1]),
                                                    sheetPoint(placement, b[0], b[3]), sheetPoint(placement, b[2], b[3])};
    double x0 = corners[0][0], x1 = x0, y0 = corners[0][1], y1 = y0;
    for (const auto& c : corners) {
        x0 = std::min(x0, c[0]);
        x1 = std::max(x1, c[0]);
        y0 = std::min(y0, c[1]);
        y1 = std::max(y1, c[1]);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace xh::test
