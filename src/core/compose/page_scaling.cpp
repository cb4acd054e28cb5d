// The content scale of a print request: every page's content shrinks toward
// the page centre while the page keeps its size.
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <stdexcept>

#include "compose/pdf_steps.h"
#include "compose/pdf_support.h"

namespace xh::compose {
namespace {

std::string fiveDecimals(const Matrix& m) {
    return fixed(m.a, 5) + " " + fixed(m.b, 5) + " " + fixed(m.c, 5) + " " + fixed(m.d, 5) + " " + fixed(m.e, 5) +
           " " + fixed(m.f, 5) + " cm\n";
}

void scalePage(QPDF& pdf, QPDFPageObjectHelper& page, double s) {
    auto dict = page.getObjectHandle();
    auto streams = contentStreams(dict);
    if (streams.empty()) return;

    Rect box = sourceRect(page);
    int rotation = pageRotation(page);
    double w = 0;
    double h = 0;
    viewerSize(box, rotation, w, h);
    Rect turned{box.x0, box.y0, box.x0 + w, box.y0 + h};

    std::string old;
    for (auto& stream : streams) {
        auto decoded = decodeStream(stream);
        if (!decoded) throw std::runtime_error("无法解码页面内容");
        if (!old.empty()) old += "\n";
        old += *decoded;
    }

    // Scaling about the box centre (rather than about the origin) keeps the
    // content inside boxes that do not start at (0, 0); for boxes that do,
    // the translation is the plain margin ((w − s·w)/2, (h − s·h)/2).
    Matrix shrink = then(translation(-box.x0, -box.y0), then(contentScaleMatrix(s, w, h), translation(box.x0, box.y0)));
    std::string content = "q\n" + fiveDecimals(shrink);
    if (rotation != 0) {
        // Turned about the box corner, so a box away from the origin stays in place.
        Matrix turn = then(viewerMatrix(box, rotation), translation(box.x0, box.y0));
        content += "q\n" + fiveDecimals(turn) + old + "\nQ\n";
    } else {
        content += old + "\n";
    }
    content += "Q\n";

    dict.replaceKey("/Contents", newContentStream(pdf, content));
    dict.replaceKey("/MediaBox", QPDFObjectHandle::parse("[" + compact(turned.x0) + " " + compact(turned.y0) + " " +
                                                         compact(turned.x1) + " " + compact(turned.y1) + "]"));
    dict.removeKey("/CropBox");
    dict.removeKey("/Rotate");
}

}  // namespace

Result<std::string> scaleInvoicePages(const std::string& document, double s) {
    if (!contentScaleApplies(s)) return document;
    try {
        auto pdf = openPdf(document, "PDF");
        QPDFPageDocumentHelper(*pdf).pushInheritedAttributesToPage();
        for (auto& page : pagesOf(*pdf)) scalePage(*pdf, page, s);
        return writePdf(*pdf);
    } catch (...) {
        return Error{currentExceptionText()};
    }
}

}  // namespace xh::compose
