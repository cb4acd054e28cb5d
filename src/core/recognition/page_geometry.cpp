#include "recognition/page_geometry.h"

#include <QImageIOHandler>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "base/file_types.h"
#include "base/fileio.h"
#include "ofd/ofd_document.h"
#include "ofd/ofd_render.h"

namespace xh {
namespace {

struct Rect {
    double llx, lly, urx, ury;
    double width() const { return urx - llx; }
    double height() const { return ury - lly; }
};

// A box with a positive area, corners put in order; nothing otherwise.
std::optional<Rect> usableBox(QPDFObjectHandle box) {
    if (!box.isRectangle()) return std::nullopt;
    auto r = box.getArrayAsRectangle();
    Rect out{std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx), std::max(r.lly, r.ury)};
    if (!(out.width() > 0 && out.height() > 0) || !std::isfinite(out.width()) || !std::isfinite(out.height())) {
        return std::nullopt;
    }
    return out;
}

std::optional<PageGeometry> pdfGeometry(const std::string& path) {
    auto bytes = readWholeFile(path);
    if (!bytes) return std::nullopt;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile(path.c_str(), bytes->data(), bytes->size());
        auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
        if (pages.empty()) return std::nullopt;
        auto& first = pages.front();
        // The box a viewer shows: the crop box clipped to the media box.
        Rect view = usableBox(first.getAttribute("/MediaBox", false)).value_or(Rect{0, 0, 612, 792});
        if (auto crop = usableBox(first.getAttribute("/CropBox", false))) {
            Rect clipped{std::max(crop->llx, view.llx), std::max(crop->lly, view.lly), std::min(crop->urx, view.urx),
                         std::min(crop->ury, view.ury)};
            if (clipped.width() > 0 && clipped.height() > 0) view = clipped;
        }
        int rotation = 0;
        auto rotate = first.getAttribute("/Rotate", false);
        if (rotate.isNumber()) {
            double degrees = rotate.getNumericValue();
            // Anything but a multiple of 90 is ignored, as viewers do.
            if (std::isfinite(degrees) && degrees == std::trunc(degrees) && std::fmod(degrees, 90) == 0) {
                rotation = static_cast<int>(((std::fmod(degrees, 360) + 360)));
                rotation %= 360;
            }
        }
        return PageGeometry{static_cast<int>(pages.size()), view.width(), view.height(), rotation};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<PageGeometry> imageGeometry(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    reader.setDecideFormatFromContent(true);
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    // The page draws the picture upright, as its EXIF orientation asks.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
    return PageGeometry{1, double(size.width()), double(size.height()), 0};
}

std::optional<PageGeometry> ofdGeometry(ofd::OfdDocument& document) {
    const auto& pages = document.pages();
    if (pages.empty()) return std::nullopt;
    auto bytes = document.package().read(pages.front().entry);
    if (!bytes) return std::nullopt;
    auto root = ofd::parseXml(*bytes, true);
    if (!root) return std::nullopt;
    QSizeF points = ofd::renderedPageSizePoints(ofd::renderedPageBox(*root, document.pageArea()));
    return PageGeometry{static_cast<int>(pages.size()), points.width(), points.height(), 0};
}

std::optional<PageGeometry> ofdGeometry(const std::string& path) {
    auto document = ofd::OfdDocument::open(path);
    if (!document) return std::nullopt;
    return ofdGeometry(**document);
}

}  // namespace

std::optional<PageGeometry> readPageGeometry(const std::string& path) {
    try {
        FileType type = fileTypeOf(path);
        if (type == FileType::Pdf) return pdfGeometry(path);
        if (isImageType(type)) return imageGeometry(path);
        if (type == FileType::Ofd) return ofdGeometry(path);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<PageGeometry> readPageGeometry(ofd::OfdDocument& document) {
    try {
        return ofdGeometry(document);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace xh
