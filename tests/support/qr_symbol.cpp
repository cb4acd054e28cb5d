#include "support/qr_symbol.h"

#include <QBuffer>
#include <QPainter>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

namespace xh::test {
namespace {

ZXing::BitMatrix encodeSymbol(const std::string& text, int margin) {
    return ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
        .setEncoding(ZXing::CharacterSet::UTF8)
        .setMargin(margin)
        .encode(text, 0, 0);
}

QImage drawSymbol(const std::string& text, int moduleSize, int margin, QImage::Format format, QRgb dark, QRgb light) {
    auto matrix = encodeSymbol(text, margin);
    QImage image(matrix.width() * moduleSize, matrix.height() * moduleSize, format);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) row[x] = matrix.get(x / moduleSize, y / moduleSize) ? dark : light;
    }
    return image;
}

}  // namespace

QImage makeQRImage(const std::string& text, int moduleSize, int margin, QColor dark, QColor light) {
    return drawSymbol(text, moduleSize, margin, QImage::Format_RGB32, dark.rgb(), light.rgb());
}

QImage makeTransparentQRImage(const std::string& text, int moduleSize, int margin) {
    return drawSymbol(text, moduleSize, margin, QImage::Format_ARGB32, qRgba(0, 0, 0, 255), qRgba(0, 0, 0, 0));
}

QImage makeSealImage(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(220, 30, 30), side / 20.0));
    painter.drawEllipse(QRectF(side * 0.05, side * 0.05, side * 0.9, side * 0.9));
    painter.drawLine(QPointF(side * 0.3, side * 0.5), QPointF(side * 0.7, side * 0.5));
    painter.drawLine(QPointF(side * 0.5, side * 0.3), QPointF(side * 0.5, side * 0.7));
    return image;
}

std::string encodeImage(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes.toStdString();
}

}  // namespace xh::test
