#include "ofd/ofd_image_passthrough.h"

#include <cstdint>

namespace xh::ofd {

// A PNG whose compressed rows a PDF can carry as they are (FlateDecode with
// PNG predictors): grey, RGB or palette, up to 8 bits, not interlaced, no
// transparency. Anything else is decoded and re-encoded by the painter.
std::optional<ImageSwap> pngForPdf(const std::string& bytes) {
    static const char kSignature[] = "\x89PNG\r\n\x1A\n";
    if (bytes.size() < 33 || bytes.compare(0, 8, kSignature, 8) != 0) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
    };
    ImageSwap swap;
    int colourType = -1;
    bool ended = false;
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        std::uint32_t length = be32(at);
        if (length > bytes.size() - at - 12) return std::nullopt;
        std::string type = bytes.substr(at + 4, 4);
        const char* data = bytes.data() + at + 8;
        if (type == "IHDR") {
            if (length != 13) return std::nullopt;
            swap.width = static_cast<int>(be32(at + 8));
            swap.height = static_cast<int>(be32(at + 12));
            swap.bitsPerComponent = static_cast<unsigned char>(data[8]);
            colourType = static_cast<unsigned char>(data[9]);
            if (data[10] != 0 || data[11] != 0 || data[12] != 0) return std::nullopt;  // interlaced or unknown methods
        } else if (type == "PLTE") {
            swap.palette.assign(data, length);
        } else if (type == "tRNS") {
            return std::nullopt;
        } else if (type == "IDAT") {
            swap.stream.append(data, length);
        } else if (type == "IEND") {
            ended = true;
            break;
        }
        at += 12 + length;
    }
    if (!ended || swap.stream.empty()) return std::nullopt;
    if (swap.width <= 0 || swap.height <= 0 || swap.width > 20000 || swap.height > 20000) return std::nullopt;
    int bits = swap.bitsPerComponent;
    if (colourType == 0 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
        swap.colorSpace = "/DeviceGray";
        swap.pngColors = 1;
        swap.palette.clear();
    } else if (colourType == 2 && bits == 8) {
        swap.colorSpace = "/DeviceRGB";
        swap.pngColors = 3;
        swap.palette.clear();
    } else if (colourType == 3 && (bits == 1 || bits == 2 || bits == 4 || bits == 8) && !swap.palette.empty() &&
               swap.palette.size() % 3 == 0 && swap.palette.size() <= 768) {
        swap.pngColors = 1;
    } else {
        return std::nullopt;
    }
    swap.filter = "/FlateDecode";
    return swap;
}

// A JPEG with 8-bit grey or YCbCr/RGB samples goes into the PDF as it is
// (DCTDecode): decoding and encoding it again would only lose quality. CMYK
// and other layouts are left to the painter.
std::optional<ImageSwap> jpegForPdf(const std::string& bytes) {
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF) return std::nullopt;
        unsigned marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        std::size_t length = (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
                             static_cast<unsigned char>(bytes[at + 3]);
        if (length < 2 || at + 2 + length > bytes.size()) return std::nullopt;
        // Start of frame: baseline, extended or progressive Huffman coding.
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            if (length < 8) return std::nullopt;
            const unsigned char* f = reinterpret_cast<const unsigned char*>(bytes.data() + at + 4);
            int precision = f[0];
            int height = (f[1] << 8) | f[2];
            int width = (f[3] << 8) | f[4];
            int components = f[5];
            if (precision != 8 || width <= 0 || height <= 0 || (components != 1 && components != 3)) return std::nullopt;
            ImageSwap swap;
            swap.width = width;
            swap.height = height;
            swap.bitsPerComponent = 8;
            swap.colorSpace = components == 1 ? "/DeviceGray" : "/DeviceRGB";
            swap.filter = "/DCTDecode";
            swap.stream = bytes;
            return swap;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan data before any frame header
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace xh::ofd
