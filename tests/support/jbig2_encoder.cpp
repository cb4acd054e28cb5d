#include "support/jbig2_encoder.h"

namespace xh::test {
namespace {

// The MQ arithmetic coder's probability estimation table (T.88 Table E.1):
// Qe, next index after MPS, next index after LPS, whether an LPS switches the MPS.
struct QeEntry {
    std::uint32_t qe;
    std::uint8_t nmps, nlps, swtch;
};
constexpr QeEntry kQe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// The encoder of T.88 Annex E.2 (INITENC, ENCODE, RENORME, BYTEOUT, FLUSH).
class MqEncoder {
public:
    explicit MqEncoder(std::size_t contexts) : index_(contexts, 0), mps_(contexts, 0) {
        out_.push_back(0);  // the byte before the first one written, never emitted
    }

    void encode(std::size_t cx, int d) {
        const QeEntry& e = kQe[index_[cx]];
        a_ -= e.qe;
        if (d == mps_[cx]) {
            if ((a_ & 0x8000) == 0) {
                if (a_ < e.qe) {
                    a_ = e.qe;
                } else {
                    c_ += e.qe;
                }
                index_[cx] = e.nmps;
                renormalise();
            } else {
                c_ += e.qe;
            }
        } else {
            if (a_ < e.qe) {
                c_ += e.qe;
            } else {
                a_ = e.qe;
            }
            if (e.swtch) mps_[cx] = 1 - mps_[cx];
            index_[cx] = e.nlps;
            renormalise();
        }
    }

    std::string finish() {
        std::uint32_t tempc = c_ + a_;
        c_ |= 0xffff;
        if (c_ >= tempc) c_ -= 0x8000;
        c_ <<= ct_;
        byteOut();
        c_ <<= ct_;
        byteOut();
        if (out_.back() != 0xff) out_.push_back(0xff);
        out_.push_back(0xac);
        return std::string(out_.begin() + 1, out_.end());
    }

private:
    void renormalise() {
        do {
            a_ <<= 1;
            c_ <<= 1;
            if (--ct_ == 0) byteOut();
        } while ((a_ & 0x8000) == 0);
    }

    void byteOut() {
        if (out_.back() == 0xff) {
            emitHigh();
        } else if (c_ < 0x8000000) {
            emitLow();
        } else {
            ++out_.back();
            if (out_.back() == 0xff) {
                c_ &= 0x7ffffff;
                emitHigh();
            } else {
                emitLow();
            }
        }
    }
    void emitHigh() {
        out_.push_back(std::uint8_t(c_ >> 20));
        c_ &= 0xfffff;
        ct_ = 7;
    }
    void emitLow() {
        out_.push_back(std::uint8_t(c_ >> 19));
        c_ &= 0x7ffff;
        ct_ = 8;
    }

    std::vector<std::uint8_t> index_, mps_;
    std::vector<std::uint8_t> out_;
    std::uint32_t a_ = 0x8000, c_ = 0;
    int ct_ = 12;
};

void appendBe32(std::string& s, std::uint32_t v) {
    s += char(v >> 24);
    s += char(v >> 16);
    s += char(v >> 8);
    s += char(v);
}

}  // namespace

Bitmap bitmapFromImage(const QImage& image) {
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    Bitmap b{grey.width(), grey.height(), {}};
    b.pixels.resize(std::size_t(b.width) * b.height);
    for (int y = 0; y < b.height; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < b.width; ++x) b.pixels[std::size_t(y) * b.width + x] = row[x] < 128 ? 1 : 0;
    }
    return b;
}

std::string encodeGenericRegionData(const Bitmap& b) {
    // Template 0 context (T.88 6.2.5.3), adaptive pixels at their nominal
    // places: A1 (3,-1), A2 (-3,-1), A3 (2,-2), A4 (-2,-2).
    MqEncoder coder(1 << 16);
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            std::size_t cx = 0;
            cx |= std::size_t(b.at(x - 1, y)) << 0;
            cx |= std::size_t(b.at(x - 2, y)) << 1;
            cx |= std::size_t(b.at(x - 3, y)) << 2;
            cx |= std::size_t(b.at(x - 4, y)) << 3;
            cx |= std::size_t(b.at(x + 3, y - 1)) << 4;
            cx |= std::size_t(b.at(x + 2, y - 1)) << 5;
            cx |= std::size_t(b.at(x + 1, y - 1)) << 6;
            cx |= std::size_t(b.at(x, y - 1)) << 7;
            cx |= std::size_t(b.at(x - 1, y - 1)) << 8;
            cx |= std::size_t(b.at(x - 2, y - 1)) << 9;
            cx |= std::size_t(b.at(x - 3, y - 1)) << 10;
            cx |= std::size_t(b.at(x + 2, y - 2)) << 11;
            cx |= std::size_t(b.at(x + 1, y - 2)) << 12;
            cx |= std::size_t(b.at(x, y - 2)) << 13;
            cx |= std::size_t(b.at(x - 1, y - 2)) << 14;
            cx |= std::size_t(b.at(x - 2, y - 2)) << 15;
            coder.encode(cx, b.at(x, y) ? 1 : 0);
        }
    }
    return coder.finish();
}

std::string pageInformationData(int width, int height) {
    std::string d;
    appendBe32(d, std::uint32_t(width));
    appendBe32(d, std::uint32_t(height));
    appendBe32(d, 0);  // resolutions unknown
    appendBe32(d, 0);
    d += char(0x01);   // eventually lossless
    d += std::string(2, '\0');  // not striped
    return d;
}

std::string immediateGenericRegionData(const Bitmap& bitmap, int x, int y) {
    std::string d;
    appendBe32(d, std::uint32_t(bitmap.width));
    appendBe32(d, std::uint32_t(bitmap.height));
    appendBe32(d, std::uint32_t(x));
    appendBe32(d, std::uint32_t(y));
    d += char(0x00);  // combination operator OR
    d += char(0x00);  // arithmetic, template 0, no typical prediction
    d += std::string("\x03\xff\xfd\xff\x02\xfe\xfe\xfe", 8);
    d += encodeGenericRegionData(bitmap);
    return d;
}

std::string commentExtensionData(const std::string& name, const std::string& value) {
    std::string d;
    appendBe32(d, 0x20000000u);  // ASCII comment, not necessary for decoding
    d += name + '\0' + value + '\0' + '\0';
    return d;
}

std::string segmentHeader(const Jbig2Segment& s) {
    std::string h;
    appendBe32(h, s.number);
    h += char((s.type & 0x3f) | (s.longPageField ? 0x40 : 0));
    if (s.referredTo.size() <= 4) {
        h += char(s.referredTo.size() << 5);
    } else {
        appendBe32(h, 0xe0000000u | std::uint32_t(s.referredTo.size()));
        h += std::string((s.referredTo.size() + 8) / 8, '\0');
    }
    for (std::uint32_t r : s.referredTo) {
        if (s.number <= 256) {
            h += char(r);
        } else if (s.number <= 65536) {
            h += char(r >> 8);
            h += char(r);
        } else {
            appendBe32(h, r);
        }
    }
    if (s.longPageField) {
        appendBe32(h, s.page);
    } else {
        h += char(s.page);
    }
    appendBe32(h, s.unknownLength ? 0xffffffffu : std::uint32_t(s.data.size()));
    return h;
}

std::string jbig2File(const std::vector<Jbig2Segment>& segments, Jbig2Organisation organisation,
                      bool pageCountKnown) {
    std::string f("\x97JB2\r\n\x1a\n", 8);
    f += char((organisation == Jbig2Organisation::Sequential ? 1 : 0) | (pageCountKnown ? 0 : 2));
    if (pageCountKnown) appendBe32(f, 1);
    if (organisation == Jbig2Organisation::Sequential) {
        for (const auto& s : segments) f += segmentHeader(s) + s.data;
    } else {
        for (const auto& s : segments) f += segmentHeader(s);
        for (const auto& s : segments) f += s.data;
    }
    return f;
}

std::vector<Jbig2Segment> singlePageSegments(const Bitmap& bitmap) {
    return {
        {0, 48, 1, pageInformationData(bitmap.width, bitmap.height)},
        {1, 38, 1, immediateGenericRegionData(bitmap)},
        {2, 49, 1, {}},
        {3, 51, 0, {}},
    };
}

std::string encodeJbig2File(const Bitmap& bitmap, Jbig2Organisation organisation) {
    return jbig2File(singlePageSegments(bitmap), organisation);
}

}  // namespace xh::test
