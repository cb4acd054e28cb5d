#include "support/photo_fixtures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QTransform>
#include <algorithm>
#include <cstdint>

#include "support/qr_symbol.h"

namespace xh::test {
namespace {

// Paper that is not quite white, with a darker desk around it.
QImage paper(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(214, 208, 198));
    return image;
}

// A small deterministic generator: the same picture on every run.
struct Lcg {
    std::uint32_t state;
    int next(int range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(range));
    }
};

QImage boxBlur(const QImage& source, int radius) {
    QImage image = source.convertToFormat(QImage::Format_Grayscale8);
    QImage out = image;
    const int w = image.width(), h = image.height();
    for (int pass = 0; pass < 2; ++pass) {
        const bool horizontal = pass == 0;
        const QImage from = pass == 0 ? image : out;
        QImage to(w, h, QImage::Format_Grayscale8);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int sum = 0, n = 0;
                for (int d = -radius; d <= radius; ++d) {
                    int xx = horizontal ? std::clamp(x + d, 0, w - 1) : x;
                    int yy = horizontal ? y : std::clamp(y + d, 0, h - 1);
                    sum += from.constScanLine(yy)[xx];
                    ++n;
                }
                to.scanLine(y)[x] = static_cast<uchar>(sum / n);
            }
        }
        out = to;
    }
    return out;
}

}  // namespace

QImage makePhotoLikeQR(const std::string& text, PhotoEffect effect) {
    const QImage symbol = makeQRImage(text, 6, 4, QColor(40, 40, 44), QColor(236, 232, 224));
    switch (effect) {
    case PhotoEffect::Perspective: {
        QImage photo = paper(900, 760);
        QPainter painter(&photo);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPolygonF square(QRectF(0, 0, symbol.width(), symbol.height()));
        // The far edge a third narrower than the near one, and tilted.
        QPolygonF slanted({QPointF(250, 120), QPointF(610, 150), QPointF(700, 640), QPointF(140, 600)});
        QTransform warp;
        QTransform::quadToQuad(square, slanted, warp);
        painter.setTransform(warp);
        painter.drawImage(0, 0, symbol);
        return photo;
    }
    case PhotoEffect::Shadow: {
        QImage photo = paper(symbol.width() + 200, symbol.height() + 200);
        QPainter painter(&photo);
        painter.drawImage(100, 100, symbol);
        QLinearGradient shade(0, 0, photo.width(), photo.height() * 0.4);
        shade.setColorAt(0.3, QColor(255, 255, 255));
        shade.setColorAt(0.7, QColor(80, 80, 80));
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.fillRect(photo.rect(), shade);
        return photo;
    }
    case PhotoEffect::Blur: {
        QImage photo = paper(symbol.width() + 160, symbol.height() + 160);
        QPainter(&photo).drawImage(80, 80, symbol);
        return boxBlur(photo, 3);
    }
    case PhotoEffect::Noise: {
        QImage photo = paper(symbol.width() + 160, symbol.height() + 160);
        QPainter(&photo).drawImage(80, 80, symbol);
        photo = photo.convertToFormat(QImage::Format_Grayscale8);
        Lcg random{12345};
        for (int y = 0; y < photo.height(); ++y) {
            uchar* row = photo.scanLine(y);
            for (int x = 0; x < photo.width(); ++x) row[x] = static_cast<uchar>(std::clamp(row[x] + random.next(161) - 80, 0, 255));
        }
        return photo;
    }
    case PhotoEffect::LowResolution: {
        QImage photo = paper(symbol.width() + 60, symbol.height() + 60);
        QPainter(&photo).drawImage(30, 30, symbol);
        // Six pixels a module become 1.7.
        return photo.scaled(photo.width() * 10 / 35, photo.height() * 10 / 35, Qt::IgnoreAspectRatio,
                            Qt::SmoothTransformation);
    }
    case PhotoEffect::SmallInLarge: {
        QImage photo = paper(3000, 2250);
        QPainter painter(&photo);
        // Lines of print around the code, as on an invoice.
        Lcg random{777};
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 400; ++i) {
            painter.setBrush(QColor(60 + random.next(60), 60 + random.next(60), 70 + random.next(60)));
            painter.drawRect(random.next(2900), random.next(2200), 20 + random.next(180), 6 + random.next(14));
        }
        painter.setBrush(QColor(214, 208, 198));
        painter.drawRect(1800, 300, symbol.width() + 80, symbol.height() + 80);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(1840 + symbol.width() / 2.0, 340 + symbol.height() / 2.0);
        painter.rotate(12);
        painter.drawImage(QPointF(-symbol.width() / 2.0, -symbol.height() / 2.0), symbol);
        return photo;
    }
    }
    return symbol;
}

}  // namespace xh::test
