#include "support/invoice_photos.h"

#include <QBuffer>
#include <QPainter>
#include <QPolygonF>
#include <QRadialGradient>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "support/qr_symbol.h"

namespace xh::test {
namespace {

constexpr int kPageWidth = 1400, kPageHeight = 820;
const QColor kPaper(236, 232, 224);

QColor printColour(double contrast) {
    auto c = [&](int v) { return static_cast<int>(std::lround(v * (1 - contrast))); };
    return QColor(c(kPaper.red()), c(kPaper.green()), c(kPaper.blue()));
}

// The invoice as printed: a frame, ruled boxes, lines of print and the code.
QImage invoicePage(const std::string& qrText, const InvoiceShot& shot) {
    QImage page(kPageWidth, kPageHeight, QImage::Format_RGB32);
    page.fill(kPaper);
    const QColor ink = printColour(shot.printContrast);
    QPainter painter(&page);
    painter.drawImage(60, 50, makeQRImage(qrText, 4, 2, ink, kPaper));
    painter.setPen(QPen(ink, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(50, 260, kPageWidth - 100, kPageHeight - 320);
    for (int y : {360, 560, 640}) painter.drawLine(50, y, kPageWidth - 50, y);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    std::uint32_t state = 4242;
    auto next = [&state](int range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(range));
    };
    painter.drawRect(520, 70, 360, 34);  // the title
    for (int row = 0; row < 24; ++row) {
        painter.drawRect(80 + next(40) + (row % 2) * 640, 280 + (row / 2) * 40, 120 + next(360), 12 + next(8));
    }
    return page;
}

// Where the page's corners land when it is tilted by `tilt` about its
// horizontal middle, seen by a pinhole camera at 1.4 page heights, then
// turned in the picture by `turn`; centred in a picture of `size`.
QPolygonF projectedCorners(double tilt, double turn, QSizeF size) {
    const double pi = std::acos(-1.0);
    const double t = tilt * pi / 180, r = turn * pi / 180;
    const double distance = 1.4 * kPageHeight, focal = 0.95 * distance;
    QPolygonF corners;
    for (QPointF p : {QPointF(0, 0), QPointF(kPageWidth, 0), QPointF(kPageWidth, kPageHeight), QPointF(0, kPageHeight)}) {
        const double x = p.x() - kPageWidth / 2.0, y = p.y() - kPageHeight / 2.0;
        // The top edge goes away from the camera.
        const double depth = distance - y * std::sin(t);
        const double px = focal * x / depth, py = focal * y * std::cos(t) / depth;
        corners << QPointF(size.width() / 2 + px * std::cos(r) - py * std::sin(r),
                           size.height() / 2 + px * std::sin(r) + py * std::cos(r));
    }
    return corners;
}

void boxBlur(QImage& grey, int radius) {
    const int w = grey.width(), h = grey.height();
    std::vector<int> line;
    for (int pass = 0; pass < 2; ++pass) {
        const bool rows = pass == 0;
        const int lines = rows ? h : w, length = rows ? w : h;
        line.resize(length);
        for (int i = 0; i < lines; ++i) {
            auto at = [&](int k) -> uchar& { return rows ? grey.scanLine(i)[k] : grey.scanLine(k)[i]; };
            for (int k = 0; k < length; ++k) line[k] = at(k);
            for (int k = 0; k < length; ++k) {
                int sum = 0;
                for (int d = -radius; d <= radius; ++d) sum += line[std::clamp(k + d, 0, length - 1)];
                at(k) = static_cast<uchar>(sum / (2 * radius + 1));
            }
        }
    }
}

}  // namespace

QImage makeInvoicePhoto(const std::string& qrText, const InvoiceShot& shot) {
    const QImage sheet = invoicePage(qrText, shot);
    QImage photo(1600, 1200, QImage::Format_RGB32);
    photo.fill(QColor(92, 84, 76));  // the desk
    {
        QPainter painter(&photo);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        QTransform warp;
        const QPolygonF page4({QPointF(0, 0), QPointF(kPageWidth, 0), QPointF(kPageWidth, kPageHeight), QPointF(0, kPageHeight)});
        QTransform::quadToQuad(page4,
                               projectedCorners(shot.tiltDegrees, shot.turnDegrees, photo.size()), warp);
        painter.setTransform(warp);
        painter.drawImage(0, 0, sheet);
        if (shot.glare) {
            // Over the code's lower right half: bright at the middle, fading out.
            QRadialGradient lamp(QPointF(200, 190), 110);
            lamp.setColorAt(0, QColor(255, 255, 255, 215));
            lamp.setColorAt(0.6, QColor(255, 255, 255, 150));
            lamp.setColorAt(1, QColor(255, 255, 255, 0));
            painter.setPen(Qt::NoPen);
            painter.setBrush(lamp);
            painter.drawEllipse(QPointF(200, 190), 110, 110);
        }
    }
    QImage grey = photo.convertToFormat(QImage::Format_Grayscale8);
    if (shot.blurRadius > 0) boxBlur(grey, shot.blurRadius);
    if (shot.noise > 0) {
        std::uint32_t state = 99;
        for (int y = 0; y < grey.height(); ++y) {
            uchar* row = grey.scanLine(y);
            for (int x = 0; x < grey.width(); ++x) {
                state = state * 1664525u + 1013904223u;
                const int delta = static_cast<int>((state >> 8) % static_cast<std::uint32_t>(2 * shot.noise + 1)) - shot.noise;
                row[x] = static_cast<uchar>(std::clamp(row[x] + delta, 0, 255));
            }
        }
    }
    if (shot.jpegQuality > 0) {
        QImage decoded;
        decoded.loadFromData(QByteArray::fromStdString(encodeImage(grey, "JPG", shot.jpegQuality)), "JPG");
        return decoded;
    }
    return grey;
}

}  // namespace xh::test
