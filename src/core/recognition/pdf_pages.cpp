#include "recognition/pdf_pages.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QPdfSelection>
#include <QString>
#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "recognition/qr_image.h"
#include "recognition/zxing_adapter.h"

namespace xh {
namespace {

// A rectangle of a luminance image, as its own image.
LuminanceImage crop(const LuminanceImage& image, int x, int y, int width, int height) {
    LuminanceImage out{width, height, {}};
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        const auto* from = image.pixels.data() + static_cast<std::size_t>(y + row) * image.width + x;
        std::copy(from, from + width, out.pixels.data() + static_cast<std::size_t>(row) * width);
    }
    return out;
}

std::optional<std::string> readText(const LuminanceImage& image) {
    auto text = readQRCode(image.pixels.data(), image.width, image.height);
    if (!text) return std::nullopt;
    std::string trimmed = trimUnicodeSpace(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The top-left and top-right regions, overlapping in the middle so that a
// code on the boundary is whole in one of them, then the whole page.
std::optional<std::string> readPage(const LuminanceImage& page) {
    const int w = page.width, h = page.height;
    const int regionWidth = w * 55 / 100, regionHeight = h / 2;
    if (regionWidth > 0 && regionHeight > 0) {
        if (auto text = readText(crop(page, 0, 0, regionWidth, regionHeight))) return text;
        if (auto text = readText(crop(page, w - regionWidth, 0, regionWidth, regionHeight))) return text;
    }
    return readText(page);
}

}  // namespace

PdfPages::PdfPages(const std::string& path) : document_(std::make_unique<QPdfDocument>()) {
    if (document_->load(QString::fromStdString(path)) != QPdfDocument::Error::None) document_.reset();
}

PdfPages::PdfPages(Bytes pdf) : document_(std::make_unique<QPdfDocument>()) {
    // The buffer reads the caller's bytes in place.
    buffer_ = std::make_unique<QBuffer>();
    buffer_->setData(QByteArray::fromRawData(pdf.bytes.data(), static_cast<qsizetype>(pdf.bytes.size())));
    if (!buffer_->open(QIODevice::ReadOnly)) {
        document_.reset();
        return;
    }
    document_->load(buffer_.get());
    if (document_->status() != QPdfDocument::Status::Ready) document_.reset();
}

PdfPages::~PdfPages() = default;

int PdfPages::pageCount() const { return document_ ? document_->pageCount() : 0; }

std::optional<std::string> PdfPages::findQRText() {
    const int pages = std::min(pageCount(), kQRRenderPages);
    for (int page = 0; page < pages; ++page) {
        QSizeF points = document_->pagePointSize(page);
        if (!(points.width() > 0) || !(points.height() > 0)) continue;
        double scale = kQRRenderDpi / 72;
        scale = std::min(scale, kQRRenderMaxSide / std::max(points.width(), points.height()));
        QSize size(std::max(1, static_cast<int>(std::lround(points.width() * scale))),
                   std::max(1, static_cast<int>(std::lround(points.height() * scale))));
        QImage render = document_->render(page, size);
        if (render.isNull()) continue;
        // What the renderer leaves transparent is paper: the luminance lays
        // the colours over white.
        if (auto text = readPage(readerLuminance(render))) return text;
    }
    return std::nullopt;
}

std::string PdfPages::text(int pages) {
    std::string out;
    pages = std::min(pageCount(), pages);
    for (int page = 0; page < pages; ++page) {
        out += document_->getAllText(page).text().toStdString();
        out += '\n';
    }
    return out;
}

}  // namespace xh
