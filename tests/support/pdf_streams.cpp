// The stream encoders and sample packers of the test PDFs (pdf_builder.h).
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <string>

#include "support/pdf_builder.h"
#include "support/qr_symbol.h"

namespace xh::test {
namespace {

// Packs one row of samples at `bpc` bits, most significant bit first.
class BitWriter {
public:
    void put(unsigned value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            current_ = static_cast<std::uint8_t>((current_ << 1) | ((value >> i) & 1));
            if (++filled_ == 8) flush();
        }
    }
    void padToByte() {
        if (filled_ == 0) return;
        current_ = static_cast<std::uint8_t>(current_ << (8 - filled_));
        flush();
    }
    std::string take() {
        padToByte();
        return std::move(out_);
    }

private:
    void flush() {
        out_ += static_cast<char>(current_);
        current_ = 0;
        filled_ = 0;
    }
    std::string out_;
    std::uint8_t current_ = 0;
    int filled_ = 0;
};

template <typename PerPixel>
std::string packRows(const QImage& source, PerPixel perPixel) {
    QImage image = source.convertToFormat(QImage::Format_RGB32);
    BitWriter writer;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) perPixel(writer, row[x]);
        writer.padToByte();
    }
    return writer.take();
}

unsigned scaleSample(int value255, int bpc) {
    unsigned maxSample = (1u << bpc) - 1;
    return (static_cast<unsigned>(value255) * maxSample + 127) / 255;
}

}  // namespace

std::string flateEncode(const std::string& data) {
    Pl_Buffer sink("flate-out");
    Pl_Flate flate("flate", &sink, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    flate.finish();
    auto buffer = sink.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string asciiHexEncode(const std::string& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

std::string ascii85Encode(const std::string& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::size_t n = std::min<std::size_t>(4, data.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) group = (group << 8) | (j < n ? static_cast<unsigned char>(data[i + j]) : 0);
        if (n == 4 && group == 0) {
            out += 'z';
            continue;
        }
        char chars[5];
        for (int j = 4; j >= 0; --j) {
            chars[j] = static_cast<char>('!' + group % 85);
            group /= 85;
        }
        out.append(chars, n + 1);
    }
    return out + "~>";
}

std::string runLengthEncode(const std::string& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size();) {
        // Runs of three or more equal bytes are packed; the rest is copied.
        std::size_t run = 1;
        while (i + run < data.size() && run < 128 && data[i + run] == data[i]) ++run;
        if (run >= 3) {
            out += static_cast<char>(257 - run);
            out += data[i];
            i += run;
            continue;
        }
        std::size_t literal = std::min<std::size_t>(128, data.size() - i);
        for (std::size_t j = 1; j < literal; ++j) {
            if (i + j + 2 < data.size() && data[i + j] == data[i + j + 1] && data[i + j] == data[i + j + 2]) {
                literal = j;
                break;
            }
        }
        out += static_cast<char>(literal - 1);
        out.append(data, i, literal);
        i += literal;
    }
    return out + static_cast<char>(128);
}

std::string lzwEncode(const std::string& data) {
    // Literal codes only, with a clear code before the table would outgrow
    // 9-bit codes: valid LZW that any decoder reads.
    BitWriter writer;
    writer.put(256, 9);
    int sinceClear = 0;
    for (unsigned char c : data) {
        if (sinceClear == 250) {
            writer.put(256, 9);
            sinceClear = 0;
        }
        writer.put(c, 9);
        ++sinceClear;
    }
    writer.put(257, 9);
    return writer.take();
}

std::string greySamples(const QImage& image, int bpc, bool inverted) {
    return packRows(image, [&](BitWriter& w, QRgb p) {
        unsigned maxSample = (1u << bpc) - 1;
        unsigned s = bpc == 16 ? qGray(p) * 257u : scaleSample(qGray(p), bpc);
        w.put(inverted ? maxSample - s : s, bpc);
    });
}

std::string rgbSamples(const QImage& image, int bpc) {
    return packRows(image, [&](BitWriter& w, QRgb p) {
        for (int c : {qRed(p), qGreen(p), qBlue(p)}) w.put(bpc == 16 ? c * 257u : scaleSample(c, bpc), bpc);
    });
}

std::string cmykSamples(const QImage& image) {
    return packRows(image, [&](BitWriter& w, QRgb p) {
        int c = 255 - qRed(p), m = 255 - qGreen(p), y = 255 - qBlue(p);
        int k = std::min({c, m, y});
        for (int v : {c - k, m - k, y - k, k}) w.put(static_cast<unsigned>(v), 8);
    });
}

std::string darkBits(const QImage& image) {
    return packRows(image, [&](BitWriter& w, QRgb p) { w.put(qGray(p) < 128 ? 1 : 0, 1); });
}

PdfImage flateRgbImage(const QImage& image) {
    return {image.width(), image.height(), "/ColorSpace /DeviceRGB /BitsPerComponent 8", flateEncode(rgbSamples(image)),
            "/FlateDecode", "", 0};
}

PdfImage jpegImage(const QImage& image) {
    bool grey = image.format() == QImage::Format_Grayscale8;
    return {image.width(), image.height(),
            std::string("/ColorSpace ") + (grey ? "/DeviceGray" : "/DeviceRGB") + " /BitsPerComponent 8",
            encodeImage(image, "JPG", 90), "/DCTDecode", "", 0};
}

}  // namespace xh::test
