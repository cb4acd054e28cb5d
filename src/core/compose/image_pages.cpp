// Image invoices become PDF pages: one pixel is one point, JPEG data goes in
// unchanged, everything else is decoded and stored Flate-compressed with its
// transparency as a soft mask.
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cstdint>
#include <mutex>

#include "compose/image_pages.h"
#include "compose/pdf_support.h"

namespace xh::compose {
namespace {

constexpr long long kMaxPixels = 104857600;
constexpr long long kMaxDecodedBytes = 536870912;  // width × height × 4

struct JpegInfo {
    int width = 0;
    int height = 0;
    int components = 0;
    int precision = 0;
    bool adobe = false;  // Adobe APP14 marker: CMYK data is stored inverted
};

// Reads the frame header of a JPEG without decoding any pixels.
std::optional<JpegInfo> readJpegInfo(const std::string& bytes) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
    JpegInfo info;
    std::size_t pos = 2;
    while (pos + 4 <= bytes.size()) {
        if (byte(pos) != 0xFF) return std::nullopt;
        unsigned char marker = byte(pos + 1);
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) break;  // end of image or start of scan
        std::size_t length = (static_cast<std::size_t>(byte(pos + 2)) << 8) | byte(pos + 3);
        if (length < 2 || pos + 2 + length > bytes.size()) return std::nullopt;
        std::size_t segment = pos + 4;
        bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame && length >= 8) {
            info.precision = byte(segment);
            info.height = (byte(segment + 1) << 8) | byte(segment + 2);
            info.width = (byte(segment + 3) << 8) | byte(segment + 4);
            info.components = byte(segment + 5);
        } else if (marker == 0xEE && length >= 7 && bytes.compare(segment, 5, "Adobe") == 0) {
            info.adobe = true;
        }
        pos += 2 + length;
    }
    if (info.components == 0) return std::nullopt;
    return info;
}

// Flate-compresses rows as they are produced, so no uncompressed copy of a
// large scan is ever held whole.
class FlateWriter {
public:
    FlateWriter() : sink_("flate output", nullptr, out_), flate_("flate", &sink_, Pl_Flate::a_deflate) {}
    void write(const uchar* data, std::size_t size) { flate_.write(data, size); }
    std::string finish() {
        flate_.finish();
        return std::move(out_);
    }

private:
    std::string out_;
    Pl_String sink_;
    Pl_Flate flate_;
};

QPDFObjectHandle imageStream(QPDF& pdf, std::string data, int width, int height, const char* colorSpace,
                             const char* filter) {
    auto stream = QPDFObjectHandle::newStream(&pdf, data);
    auto dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colorSpace));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dict.replaceKey("/Filter", QPDFObjectHandle::newName(filter));
    return stream;
}

std::optional<QPDFObjectHandle> jpegImage(QPDF& pdf, const std::string& bytes) {
    auto info = readJpegInfo(bytes);
    if (!info || info->precision != 8 || info->width <= 0 || info->height <= 0) return std::nullopt;
    const char* space = info->components == 1   ? "/DeviceGray"
                        : info->components == 3 ? "/DeviceRGB"
                        : info->components == 4 ? "/DeviceCMYK"
                                                : nullptr;
    if (space == nullptr) return std::nullopt;
    auto stream = imageStream(pdf, bytes, info->width, info->height, space, "/DCTDecode");
    if (info->components == 4 && info->adobe) {
        stream.getDict().replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0 1 0]"));
    }
    return stream;
}

// Pixel rows without Qt's 32-bit row padding, `channels` bytes per pixel.
std::string compressedRows(const QImage& image, int channels) {
    FlateWriter flate;
    std::size_t rowBytes = static_cast<std::size_t>(image.width()) * channels;
    for (int y = 0; y < image.height(); ++y) flate.write(image.constScanLine(y), rowBytes);
    return flate.finish();
}

QPDFObjectHandle decodedImage(QPDF& pdf, const QImage& image) {
    int w = image.width();
    int h = image.height();
    if (image.hasAlphaChannel()) {
        QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
        FlateWriter rgb;
        FlateWriter alpha;
        std::vector<uchar> rgbRow(static_cast<std::size_t>(w) * 3);
        std::vector<uchar> alphaRow(static_cast<std::size_t>(w));
        bool opaque = true;
        for (int y = 0; y < h; ++y) {
            const uchar* px = rgba.constScanLine(y);
            for (int x = 0; x < w; ++x, px += 4) {
                rgbRow[3 * x] = px[0];
                rgbRow[3 * x + 1] = px[1];
                rgbRow[3 * x + 2] = px[2];
                alphaRow[x] = px[3];
                opaque = opaque && px[3] == 0xFF;
            }
            rgb.write(rgbRow.data(), rgbRow.size());
            alpha.write(alphaRow.data(), alphaRow.size());
        }
        auto stream = imageStream(pdf, rgb.finish(), w, h, "/DeviceRGB", "/FlateDecode");
        if (!opaque) {
            auto mask = imageStream(pdf, alpha.finish(), w, h, "/DeviceGray", "/FlateDecode");
            stream.getDict().replaceKey("/SMask", mask);
        }
        return stream;
    }
    if (image.isGrayscale()) {
        return imageStream(pdf, compressedRows(image.convertToFormat(QImage::Format_Grayscale8), 1), w, h,
                           "/DeviceGray", "/FlateDecode");
    }
    return imageStream(pdf, compressedRows(image.convertToFormat(QImage::Format_RGB888), 3), w, h, "/DeviceRGB",
                       "/FlateDecode");
}

void addImagePage(QPDF& pdf, QPDFObjectHandle image) {
    auto dict = image.getDict();
    auto w = dict.getKey("/Width").getIntValue();
    auto h = dict.getKey("/Height").getIntValue();
    std::string size = std::to_string(w) + " 0 0 " + std::to_string(h);
    auto resources = QPDFObjectHandle::parse("<< /ProcSet [/PDF /Text /ImageB /ImageC /ImageI] /XObject << >> >>");
    resources.getKey("/XObject").replaceKey("/Im0", image);
    auto page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + std::to_string(w) + " " + std::to_string(h) + "]"));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", newContentStream(pdf, "q " + size + " 0 0 cm /Im0 Do Q\n"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
}

Status checkSize(const QSize& size) {
    long long w = size.width();
    long long h = size.height();
    if (w <= 0 || h <= 0) return Error{"无法读取图片尺寸"};
    if (w * h > kMaxPixels || w * h * 4 > kMaxDecodedBytes) {
        return Error{"图片尺寸过大 (" + std::to_string(w) + "x" + std::to_string(h) + ")"};
    }
    return {};
}

}  // namespace

Result<std::string> imageToPdfBytes(const std::string& imageBytes) {
    // Qt refuses decoded images over 128 MB by default; legal invoice scans
    // go up to the pixel limits above.
    static std::once_flag allocationLimit;
    std::call_once(allocationLimit, [] { QImageReader::setAllocationLimit(kMaxDecodedBytes / (1024 * 1024)); });

    QByteArray data = QByteArray::fromRawData(imageBytes.data(), static_cast<qsizetype>(imageBytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    std::string format = reader.format().toStdString();
    if (format != "png" && format != "jpeg" && format != "tiff" && format != "webp") {
        return Error{format.empty() ? "不支持的图片格式" : "不支持的图片格式: " + format};
    }

    try {
        QPDF pdf;
        pdf.emptyPDF();
        int count = format == "tiff" ? std::max(1, reader.imageCount()) : 1;
        for (int i = 0; i < count; ++i) {
            if (i > 0 && !reader.jumpToNextImage()) return Error{"无法读取第 " + std::to_string(i + 1) + " 张图片"};
            if (auto sized = checkSize(reader.size()); !sized) return Error{sized.error()};
            if (format == "jpeg") {
                if (auto jpeg = jpegImage(pdf, imageBytes)) {
                    addImagePage(pdf, *jpeg);
                    continue;
                }
            }
            QImage image = reader.read();
            if (image.isNull()) return Error{"图片解码失败: " + reader.errorString().toStdString()};
            addImagePage(pdf, decodedImage(pdf, image));
        }
        return writePdf(pdf);
    } catch (...) {
        return Error{currentExceptionText()};
    }
}

}  // namespace xh::compose
