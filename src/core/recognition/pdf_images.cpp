#include "recognition/pdf_images.h"

#include <exception>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "base/fileio.h"
#include "recognition/pdf_image_decode.h"

namespace xh {
namespace {

// Thrown out of qpdf's walk once the visitor has what it wants.
struct StopWalk {};

bool tooSmall(QPDFObjectHandle image) {
    auto dict = image.getDict();
    auto width = dict.getKey("/Width"), height = dict.getKey("/Height");
    return width.isInteger() && height.isInteger() &&
           (width.getIntValue() < kMinQRImageSide || height.getIntValue() < kMinQRImageSide);
}

}  // namespace

int forEachPDFImage(const std::string& path, const std::function<bool(const QImage&)>& visit,
                    std::string* oversized) {
    auto bytes = readWholeFile(path);
    if (!bytes) return 0;
    int handed = 0;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile(path.c_str(), bytes->data(), bytes->size());
        std::set<QPDFObjGen> seen;
        auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
        // forEachImage would leave out stencil masks, a common way to draw a QR code.
        auto isImage = [](QPDFObjectHandle object) { return object.isImage(false); };
        auto visitNew = [&](QPDFObjectHandle& image, QPDFObjectHandle&, std::string const&) {
            if (image.isIndirect() && !seen.insert(image.getObjGen()).second) return;
            if (tooSmall(image)) return;
            std::optional<QImage> pixels;
            try {
                pixels = decodePdfImage(image);
            } catch (const PdfImageTooLarge& tooLarge) {
                if (oversized && oversized->empty()) *oversized = tooLarge.message();
                return;
            } catch (const std::exception&) {
                return;  // one damaged image does not hide the others
            }
            if (!pixels || pixels->width() < kMinQRImageSide || pixels->height() < kMinQRImageSide) return;
            ++handed;
            if (!visit(*pixels)) throw StopWalk{};
        };
        for (auto& page : pages) page.forEachXObject(true, visitNew, isImage);
        // Inline images (BI ... ID ... EI in a content stream) become image
        // XObjects of this call's own copy of the document, so they are decoded
        // and limited exactly like the others. They come second: finding them
        // means reading every content stream, which the usual invoice, whose
        // QR code is an XObject, never needs.
        for (auto& page : pages) {
            try {
                page.externalizeInlineImages(0, false);
            } catch (const std::exception&) {
                continue;  // a damaged content stream keeps its inline images
            }
            page.forEachXObject(true, visitNew, isImage);
        }
    } catch (const StopWalk&) {
    } catch (const std::exception&) {
        // Unreadable or damaged part-way: keep what was handed over.
    }
    return handed;
}

std::vector<QImage> scanPDFImages(const std::string& path) {
    std::vector<QImage> images;
    forEachPDFImage(path, [&](const QImage& image) {
        images.push_back(image);
        return true;
    });
    return images;
}

}  // namespace xh
