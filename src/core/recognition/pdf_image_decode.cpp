#include "recognition/pdf_image_decode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include "recognition/image_decode.h"

namespace xh {
namespace {

// Sample colours as the image's pixels carry them: grey, RGB or CMYK
// components, possibly through a palette.
struct ColorSpace {
    int components = 0;         // of a colour: 1, 3 or 4
    bool indexed = false;
    int maxIndex = 0;           // highest palette entry
    std::string palette;        // (maxIndex + 1) * components bytes
    int sampleComponents() const { return indexed ? 1 : components; }
};

// Receives a stream's decoded bytes up to a limit, then stops the decoding:
// a few kilobytes of deflated zeros would otherwise inflate to gigabytes.
// What write() throws ends qpdf's decoding of the stream there.
class BoundedSink : public Pipeline {
public:
    explicit BoundedSink(std::size_t limit) : Pipeline("bounded", nullptr), limit_(limit) {}
    void write(unsigned char const* data, size_t len) override {
        const std::size_t room = limit_ - bytes_.size();
        bytes_.append(reinterpret_cast<const char*>(data), std::min(room, len));
        if (len > room) {
            reachedLimit_ = true;
            throw std::length_error("decoded data beyond its limit");
        }
    }
    void finish() override {}
    std::string& bytes() { return bytes_; }
    bool reachedLimit() const { return reachedLimit_; }

private:
    std::size_t limit_;
    std::string bytes_;
    bool reachedLimit_ = false;
};

// At most `limit` bytes of the stream with its general filters undone (a
// stream holding more is cut there), or nothing when it cannot be decoded.
std::optional<std::string> boundedStreamData(QPDFObjectHandle stream, std::size_t limit) {
    // Without a pipeline qpdf only says whether it can undo the filters; it
    // forgets that once a pipe is cut short, so ask first.
    bool filterable = false;
    stream.pipeStreamData(nullptr, &filterable, 0, qpdf_dl_specialized, true, false);
    if (!filterable) return std::nullopt;
    BoundedSink sink(limit);
    bool complete = false;
    try {
        complete = stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_specialized, true, false);
    } catch (const std::exception&) {
        // Data held in memory (a scratch stream) reaches us without qpdf's catch.
        if (!sink.reachedLimit()) throw;
    }
    if (!complete && !sink.reachedLimit()) return std::nullopt;
    return std::move(sink.bytes());
}

std::optional<int> intValue(QPDFObjectHandle value) {
    if (!value.isInteger()) return std::nullopt;
    long long v = value.getIntValue();
    if (v < 0 || v > 1'000'000'000) return std::nullopt;
    return static_cast<int>(v);
}

// Grey, RGB or CMYK component count of a device-like colour space.
std::optional<int> deviceComponents(QPDFObjectHandle space, int depth = 0) {
    if (depth > 4) return std::nullopt;
    if (space.isName()) {
        std::string name = space.getName();
        if (name == "/DeviceGray" || name == "/G" || name == "/CalGray") return 1;
        if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB") return 3;
        if (name == "/DeviceCMYK" || name == "/CMYK") return 4;
        return std::nullopt;
    }
    if (!space.isArray() || space.getArrayNItems() < 1 || !space.getArrayItem(0).isName()) return std::nullopt;
    std::string family = space.getArrayItem(0).getName();
    if (family == "/ICCBased" && space.getArrayNItems() >= 2 && space.getArrayItem(1).isStream()) {
        auto profile = space.getArrayItem(1).getDict();
        auto n = intValue(profile.getKey("/N"));
        if (n && (*n == 1 || *n == 3 || *n == 4)) return n;
        if (profile.hasKey("/Alternate")) return deviceComponents(profile.getKey("/Alternate"), depth + 1);
        return std::nullopt;
    }
    if (space.getArrayNItems() == 1 || family == "/CalGray" || family == "/CalRGB") {
        return deviceComponents(space.getArrayItem(0), depth + 1);
    }
    return std::nullopt;
}

std::optional<ColorSpace> resolveColorSpace(QPDFObjectHandle space) {
    if (space.isArray() && space.getArrayNItems() == 4 && space.getArrayItem(0).isName() &&
        (space.getArrayItem(0).getName() == "/Indexed" || space.getArrayItem(0).getName() == "/I")) {
        auto base = deviceComponents(space.getArrayItem(1));
        auto maxIndex = intValue(space.getArrayItem(2));
        if (!base || !maxIndex || *maxIndex > 255) return std::nullopt;
        ColorSpace cs;
        cs.components = *base;
        cs.indexed = true;
        cs.maxIndex = *maxIndex;
        auto table = space.getArrayItem(3);
        if (table.isString()) {
            cs.palette = table.getStringValue();
        } else if (table.isStream()) {
            auto data = boundedStreamData(table, static_cast<std::size_t>(cs.maxIndex + 1) * cs.components);
            if (!data) return std::nullopt;
            cs.palette = std::move(*data);
        } else {
            return std::nullopt;
        }
        cs.palette.resize(static_cast<std::size_t>(cs.maxIndex + 1) * cs.components, '\0');
        return cs;
    }
    auto components = deviceComponents(space);
    if (!components) return std::nullopt;
    ColorSpace cs;
    cs.components = *components;
    return cs;
}

std::vector<std::string> filterNames(QPDFObjectHandle dict) {
    std::vector<std::string> names;
    auto filter = dict.getKey("/Filter");
    if (filter.isName()) {
        names.push_back(filter.getName());
    } else if (filter.isArray()) {
        for (auto& item : filter.getArrayAsVector()) names.push_back(item.isName() ? item.getName() : "");
    }
    return names;
}

bool isDct(const std::string& filter) { return filter == "/DCTDecode" || filter == "/DCT"; }

// The stream's bytes with every filter before a final DCT filter undone:
// the JPEG file itself, of at most `limit` bytes.
std::optional<std::string> jpegBytes(QPDFObjectHandle image, std::size_t filterCount, std::size_t limit) {
    auto raw = image.getRawStreamData();
    std::string bytes(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    if (filterCount == 1) return bytes;
    // Undo the leading filters on a scratch copy without the DCT step; the
    // document is this call's own, so adding an object to it is harmless.
    auto dict = image.getDict();
    auto filters = dict.getKey("/Filter");
    auto parms = dict.getKey("/DecodeParms");
    auto leadingFilters = QPDFObjectHandle::newArray();
    auto leadingParms = QPDFObjectHandle::newArray();
    for (std::size_t i = 0; i + 1 < filterCount; ++i) {
        leadingFilters.appendItem(filters.getArrayItem(static_cast<int>(i)));
        leadingParms.appendItem(parms.isArray() && static_cast<int>(i) < parms.getArrayNItems()
                                    ? parms.getArrayItem(static_cast<int>(i))
                                    : QPDFObjectHandle::newNull());
    }
    auto scratch = QPDFObjectHandle::newStream(image.getOwningQPDF());
    scratch.replaceStreamData(bytes, leadingFilters, leadingParms);
    return boundedStreamData(scratch, limit);
}

// [min max] per component, or empty when absent or malformed.
std::vector<double> decodeArray(QPDFObjectHandle dict, int components) {
    auto decode = dict.getKey("/Decode");
    if (!decode.isArray() || decode.getArrayNItems() != 2 * components) return {};
    std::vector<double> values;
    for (auto& item : decode.getArrayAsVector()) {
        if (!item.isNumber()) return {};
        values.push_back(item.getNumericValue());
    }
    return values;
}

// Sample value -> component byte (or palette index), for one component.
// Without a Decode array a sample spans 0..1 (or 0..2^bpc-1 as an index).
std::vector<int> sampleTable(int bpc, const std::vector<double>& decode, int component, bool indexed, int maxIndex) {
    const int maxSample = (1 << bpc) - 1;
    double low = decode.empty() ? 0 : decode[2 * component];
    double high = decode.empty() ? (indexed ? maxSample : 1) : decode[2 * component + 1];
    std::vector<int> table(static_cast<std::size_t>(maxSample) + 1);
    for (int s = 0; s <= maxSample; ++s) {
        double value = low + s * (high - low) / maxSample;
        table[s] = indexed ? std::clamp(static_cast<int>(std::lround(value)), 0, maxIndex)
                           : std::clamp(static_cast<int>(std::lround(value * 255)), 0, 255);
    }
    return table;
}

// The index-th sample of a row packed at bpc bits, big-endian.
inline unsigned sampleAt(const std::uint8_t* row, std::size_t index, int bpc) {
    switch (bpc) {
    case 8: return row[index];
    case 16: return (static_cast<unsigned>(row[2 * index]) << 8) | row[2 * index + 1];
    default: {
        std::size_t bit = index * bpc;
        unsigned shift = 8 - bpc - static_cast<unsigned>(bit & 7);
        return (row[bit >> 3] >> shift) & ((1u << bpc) - 1);
    }
    }
}

QRgb colourOf(const std::uint8_t* c, int components) {
    switch (components) {
    case 1: return qRgb(c[0], c[0], c[0]);
    case 3: return qRgb(c[0], c[1], c[2]);
    default: {
        // A plain CMYK-to-RGB conversion; enough to tell dark from light.
        int k = 255 - c[3];
        return qRgb((255 - c[0]) * k / 255, (255 - c[1]) * k / 255, (255 - c[2]) * k / 255);
    }
    }
}

std::optional<QImage> decodeSamples(const std::string& data, int width, int height, int bpc, const ColorSpace& cs,
                                    const std::vector<double>& decode) {
    const int n = cs.sampleComponents();
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * n * bpc + 7) / 8;
    if (data.size() < rowBytes * height) return std::nullopt;

    std::vector<std::vector<int>> tables;
    if (bpc <= 8) {
        for (int i = 0; i < n; ++i) tables.push_back(sampleTable(bpc, decode, i, cs.indexed, cs.maxIndex));
    }
    auto component = [&](const std::uint8_t* row, std::size_t index, int i) -> int {
        unsigned s = sampleAt(row, index, bpc);
        if (bpc <= 8) return tables[i][s];
        double low = decode.empty() ? 0 : decode[2 * i];
        double high = decode.empty() ? (cs.indexed ? 65535 : 1) : decode[2 * i + 1];
        double value = low + s * (high - low) / 65535;
        return cs.indexed ? std::clamp(static_cast<int>(std::lround(value)), 0, cs.maxIndex)
                          : std::clamp(static_cast<int>(std::lround(value * 255)), 0, 255);
    };

    const bool grey = cs.components == 1;
    QImage out(width, height, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (out.isNull()) return std::nullopt;
    const auto* palette = reinterpret_cast<const std::uint8_t*>(cs.palette.data());
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(data.data()) + rowBytes * y;
        uchar* greyRow = out.scanLine(y);
        auto* rgbRow = reinterpret_cast<QRgb*>(out.scanLine(y));
        std::array<std::uint8_t, 4> c{};
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* colour = c.data();
            if (cs.indexed) {
                colour = palette + static_cast<std::size_t>(component(row, x, 0)) * cs.components;
            } else {
                for (int i = 0; i < n; ++i) c[i] = static_cast<std::uint8_t>(component(row, std::size_t(x) * n + i, i));
            }
            if (grey) greyRow[x] = colour[0];
            else rgbRow[x] = colourOf(colour, cs.components);
        }
    }
    return out;
}

// A 1-bit stencil: painted samples (0, or 1 under Decode [1 0]) black on white.
std::optional<QImage> decodeStencil(const std::string& data, int width, int height, QPDFObjectHandle dict) {
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    if (data.size() < rowBytes * height) return std::nullopt;
    auto decode = decodeArray(dict, 1);
    const unsigned paintedSample = !decode.empty() && decode[0] > decode[1] ? 1 : 0;
    QImage out(width, height, QImage::Format_Grayscale8);
    if (out.isNull()) return std::nullopt;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(data.data()) + rowBytes * y;
        uchar* line = out.scanLine(y);
        for (int x = 0; x < width; ++x) line[x] = sampleAt(row, x, 1) == paintedSample ? 0 : 255;
    }
    return out;
}

std::optional<QImage> decodeImage(QPDFObjectHandle image, bool withSoftMask);

constexpr std::size_t kDecodeMarginBytes = 1024 * 1024;

// Bytes of packed samples: whole bytes per row. Within limits, as the
// dimensions were checked against kMaxDecodedImageBytes first.
std::size_t samplesBytes(int width, int height, int components, int bpc) {
    return (static_cast<std::size_t>(width) * components * bpc + 7) / 8 * static_cast<std::size_t>(height);
}

// The soft mask's grey values as alpha, when it matches the image's size.
QImage withAlpha(const QImage& image, QPDFObjectHandle softMask) {
    std::optional<QImage> mask;
    try {
        if (softMask.isStream()) mask = decodeImage(softMask, false);
    } catch (const std::exception&) {
        return image;  // a damaged mask leaves the colours as they are
    }
    if (!mask || mask->size() != image.size()) return image;
    QImage grey = mask->convertToFormat(QImage::Format_Grayscale8);
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        const uchar* alpha = grey.constScanLine(y);
        for (int x = 0; x < out.width(); ++x) row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), alpha[x]);
    }
    return out;
}

std::optional<QImage> decodeImage(QPDFObjectHandle image, bool withSoftMask) {
    if (!image.isStream()) return std::nullopt;
    auto dict = image.getDict();
    auto width = intValue(dict.getKey("/Width"));
    auto height = intValue(dict.getKey("/Height"));
    if (!width || !height || *width == 0 || *height == 0) return std::nullopt;
    if (static_cast<long long>(*width) * *height * 4 > kMaxDecodedImageBytes) throw PdfImageTooLarge(*width, *height);

    auto filters = filterNames(dict);
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const auto& f = filters[i];
        bool general = f == "/FlateDecode" || f == "/Fl" || f == "/LZWDecode" || f == "/LZW" ||
                       f == "/RunLengthDecode" || f == "/RL" || f == "/ASCIIHexDecode" || f == "/AHx" ||
                       f == "/ASCII85Decode" || f == "/A85";
        if (!general && !(isDct(f) && i + 1 == filters.size())) return std::nullopt;
    }
    const bool stencil = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();

    std::optional<QImage> pixels;
    if (!filters.empty() && isDct(filters.back())) {
        if (stencil) return std::nullopt;  // a stencil is 1-bit data, never a JPEG
        // A JPEG is hardly ever larger than its samples; the margin covers
        // the headers and tables of tiny ones.
        auto jpeg = jpegBytes(image, filters.size(),
                              static_cast<std::size_t>(*width) * *height * 4 + kDecodeMarginBytes);
        if (!jpeg) return std::nullopt;
        auto decoded = decodeImageBytes(*jpeg);
        if (!decoded) return std::nullopt;
        pixels = std::move(*decoded);
        // A Decode array of [1 0] pairs inverts grey or RGB data; CMYK JPEGs
        // are left as Qt reads them.
        auto decode = decodeArray(dict, pixels->isGrayscale() ? 1 : 3);
        bool inverted = !decode.empty();
        for (std::size_t i = 0; i < decode.size(); i += 2) inverted = inverted && decode[i] > decode[i + 1];
        if (inverted) pixels->invertPixels();
    } else {
        // Only as many bytes as the samples take are inflated: whatever a
        // stream holds beyond them is never drawn.
        if (stencil) {
            auto data = boundedStreamData(image, samplesBytes(*width, *height, 1, 1));
            if (!data) return std::nullopt;
            pixels = decodeStencil(*data, *width, *height, dict);
        } else {
            auto cs = resolveColorSpace(dict.getKey("/ColorSpace"));
            auto bpc = intValue(dict.getKey("/BitsPerComponent"));
            if (!cs || !bpc || (*bpc != 1 && *bpc != 2 && *bpc != 4 && *bpc != 8 && *bpc != 16)) return std::nullopt;
            const std::size_t size = samplesBytes(*width, *height, cs->sampleComponents(), *bpc);
            if (size > static_cast<std::size_t>(kMaxDecodedImageBytes)) throw PdfImageTooLarge(*width, *height);
            auto data = boundedStreamData(image, size);
            if (!data) return std::nullopt;
            pixels = decodeSamples(*data, *width, *height, *bpc, *cs, decodeArray(dict, cs->sampleComponents()));
        }
    }
    if (!pixels) return std::nullopt;
    if (withSoftMask && !stencil && dict.hasKey("/SMask")) return withAlpha(*pixels, dict.getKey("/SMask"));
    return pixels;
}

}  // namespace

PdfImageTooLarge::PdfImageTooLarge(long long width, long long height)
    : std::runtime_error("image too large"), width(width), height(height) {}

std::string PdfImageTooLarge::message() const {
    return "图片尺寸过大 (" + std::to_string(width) + "x" + std::to_string(height) + " 像素)，无法解码";
}

std::optional<QImage> decodePdfImage(QPDFObjectHandle image) { return decodeImage(image, true); }

}  // namespace xh
