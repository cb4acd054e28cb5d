#include "recognition/qr_image.h"

#include <QRgba64>
#include <algorithm>
#include <cmath>

namespace xh {
namespace {

// Visits every pixel, rows top to bottom and left to right, as 16-bit
// premultiplied channels. Common formats are read in place; the rest are
// converted once, keeping 16 bits where the source has more than 8.
template <typename Fn>
void forEachPixel(const QImage& image, Fn&& fn) {
    const int w = image.width(), h = image.height();
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        for (int y = 0; y < h; ++y) {
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < w; ++x) {
                std::uint32_t v = row[x] * 257u;
                fn(v, v, v, 0xffffu);
            }
        }
        return;
    case QImage::Format_RGBA8888_Premultiplied:
        for (int y = 0; y < h; ++y) {
            const uchar* p = image.constScanLine(y);
            for (int x = 0; x < w; ++x, p += 4) fn(p[0] * 257u, p[1] * 257u, p[2] * 257u, p[3] * 257u);
        }
        return;
    default:
        break;
    }
    if (image.depth() > 32 || image.format() == QImage::Format_Grayscale16) {
        QImage wide = image.convertToFormat(QImage::Format_RGBA64_Premultiplied);
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const QRgba64*>(wide.constScanLine(y));
            for (int x = 0; x < w; ++x) fn(row[x].red(), row[x].green(), row[x].blue(), row[x].alpha());
        }
        return;
    }
    QImage narrow = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied
                        ? image
                        : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(narrow.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            QRgb p = row[x];
            fn(qRed(p) * 257u, qGreen(p) * 257u, qBlue(p) * 257u, qAlpha(p) * 257u);
        }
    }
}

inline std::uint8_t greyOf(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>((19595u * r + 38470u * g + 7471u * b) >> 24);
}

}  // namespace

LuminanceImage readerLuminance(const QImage& image) {
    LuminanceImage out{image.width(), image.height(), {}};
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    std::uint8_t* dst = out.pixels.data();
    forEachPixel(image, [&](std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
        // Premultiplied colour over white: add what the alpha lets through.
        std::uint32_t white = 0xffffu - a;
        *dst++ = greyOf(std::min(r + white, 0xffffu), std::min(g + white, 0xffffu), std::min(b + white, 0xffffu));
    });
    return out;
}

QImage enhanceQRContrast(const QImage& image) {
    QImage out(image.size(), QImage::Format_Grayscale8);
    if (out.isNull()) return out;
    const int w = image.width();
    int x = 0, y = 0;
    uchar* row = out.scanLine(0);
    forEachPixel(image, [&](std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t) {
        row[x] = greyOf(r, g, b);
        if (++x == w && ++y < out.height()) {
            x = 0;
            row = out.scanLine(y);
        }
    });
    return out;
}

QImage normalizeToRGBA(const QImage& image) {
    if (image.format() == QImage::Format_RGBA8888_Premultiplied) return image;
    QImage out(image.size(), QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull()) return out;
    const int w = image.width();
    int x = 0, y = 0;
    uchar* p = out.scanLine(0);
    forEachPixel(image, [&](std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
        p[0] = static_cast<uchar>(r >> 8);
        p[1] = static_cast<uchar>(g >> 8);
        p[2] = static_cast<uchar>(b >> 8);
        p[3] = static_cast<uchar>(a >> 8);
        p += 4;
        if (++x == w && ++y < out.height()) {
            x = 0;
            p = out.scanLine(y);
        }
    });
    return out;
}

std::optional<QSize> upscaledSize(QSize size, int target) {
    const int width = size.width(), height = size.height();
    if (width >= target && height >= target) return std::nullopt;
    if (width <= 0 || height <= 0) return std::nullopt;
    double scale = static_cast<double>(target) / std::max(width, height);
    if (scale < 1) return std::nullopt;
    // The product is rounded up as a double on purpose: 73 * (600 / 73.0)
    // is a hair above 600 and gives 601.
    return QSize(std::max(1, static_cast<int>(std::ceil(width * scale))),
                 std::max(1, static_cast<int>(std::ceil(height * scale))));
}

namespace {

// Nearest-neighbour sampling, rows outer and columns inner: target (x, y)
// takes source column x * width / newWidth and row y * height / newHeight,
// truncated and kept inside the source.
template <typename SourceRow, typename TargetRow>
void sampleNearest(QSize from, QSize to, SourceRow sourceRow, TargetRow targetRow) {
    std::vector<int> columns(to.width());
    for (int x = 0; x < to.width(); ++x) {
        columns[x] = std::min(static_cast<int>(static_cast<long long>(x) * from.width() / to.width()), from.width() - 1);
    }
    for (int y = 0; y < to.height(); ++y) {
        int sy = std::min(static_cast<int>(static_cast<long long>(y) * from.height() / to.height()), from.height() - 1);
        const auto* src = sourceRow(sy);
        auto* dst = targetRow(y);
        for (int x = 0; x < to.width(); ++x) dst[x] = src[columns[x]];
    }
}

}  // namespace

QImage upscaleIfNeeded(const QImage& image, int target) {
    auto size = upscaledSize(image.size(), target);
    if (!size) return image;
    QImage source = normalizeToRGBA(image);
    QImage out(*size, QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull()) return image;
    sampleNearest(
        image.size(), *size,
        [&](int y) { return reinterpret_cast<const std::uint32_t*>(source.constScanLine(y)); },
        [&](int y) { return reinterpret_cast<std::uint32_t*>(out.scanLine(y)); });
    return out;
}

LuminanceImage upscaleLuminance(const LuminanceImage& luminance, QSize size) {
    LuminanceImage out{size.width(), size.height(), {}};
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    sampleNearest(
        QSize(luminance.width, luminance.height), size,
        [&](int y) { return luminance.pixels.data() + static_cast<std::size_t>(y) * luminance.width; },
        [&](int y) { return out.pixels.data() + static_cast<std::size_t>(y) * out.width; });
    return out;
}

}  // namespace xh
