#include "ofd/jbig2.h"

#include <QBuffer>
#include <QByteArray>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <cstdint>
#include <optional>
#include <vector>

namespace xh::ofd {
namespace {

constexpr std::string_view kFileId("\x97JB2\r\n\x1a\n", 8);
constexpr std::size_t kMaxInputBytes = 64u << 20;
constexpr std::size_t kMaxSegments = 100'000;
// The same bound as any other decoded image: width x height x 4 bytes.
constexpr long long kMaxPixels = 536'870'912LL / 4;
constexpr std::uint32_t kUnknownLength = 0xffffffffu;

enum SegmentType : unsigned {
    kImmediateGenericRegion = 38,
    kImmediateLosslessGenericRegion = 39,
    kPageInformation = 48,
    kEndOfPage = 49,
    kEndOfStripe = 50,
    kEndOfFile = 51,
};

const char* const kTruncated = "JBIG2 数据已截断";
const char* const kMalformed = "JBIG2 数据格式错误";

std::uint32_t be32(std::string_view s, std::size_t pos) {
    return (std::uint32_t(std::uint8_t(s[pos])) << 24) | (std::uint32_t(std::uint8_t(s[pos + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[pos + 2])) << 8) | std::uint32_t(std::uint8_t(s[pos + 3]));
}

void putBe32(std::string& s, std::size_t pos, std::uint32_t v) {
    s[pos] = char(v >> 24);
    s[pos + 1] = char(v >> 16);
    s[pos + 2] = char(v >> 8);
    s[pos + 3] = char(v);
}

struct Segment {
    std::uint32_t number = 0;
    unsigned type = 0;
    std::uint32_t page = 0;
    std::string_view header;           // the whole segment header as in the file
    std::size_t pageFieldOffset = 0;   // within `header`
    std::size_t pageFieldSize = 1;
    std::uint32_t declaredLength = 0;  // kUnknownLength allowed for immediate generic regions
    std::string_view data;
};

class SegmentParser {
public:
    explicit SegmentParser(std::string_view bytes) : in_(bytes) {}

    // T.88 7.2: number, flags, referred-to segments with retention flags,
    // page association, data length.
    std::optional<Segment> header(std::size_t& pos, const char*& error) {
        std::size_t start = pos;
        auto need = [&](std::size_t n) {
            if (in_.size() - pos < n) {
                error = kTruncated;
                return false;
            }
            return true;
        };
        if (!need(6)) return std::nullopt;
        Segment s;
        s.number = be32(in_, pos);
        std::uint8_t flags = std::uint8_t(in_[pos + 4]);
        s.type = flags & 0x3f;
        s.pageFieldSize = (flags & 0x40) ? 4 : 1;
        std::uint8_t countByte = std::uint8_t(in_[pos + 5]);
        std::uint64_t referred = countByte >> 5;
        pos += 5;
        if (referred == 7) {
            if (!need(4)) return std::nullopt;
            referred = be32(in_, pos) & 0x1fffffffu;
            std::uint64_t retentionBytes = (referred + 8) / 8;
            if (in_.size() - pos < 4 || retentionBytes > in_.size() - pos - 4) {
                error = kTruncated;
                return std::nullopt;
            }
            pos += 4 + retentionBytes;
        } else if (referred > 4) {
            error = kMalformed;
            return std::nullopt;
        } else {
            pos += 1;
        }
        std::uint64_t referenceSize = s.number <= 256 ? 1 : s.number <= 65536 ? 2 : 4;
        if (referred > (in_.size() - pos) / referenceSize) {
            error = kTruncated;
            return std::nullopt;
        }
        pos += referred * referenceSize;
        if (!need(s.pageFieldSize + 4)) return std::nullopt;
        s.pageFieldOffset = pos - start;
        s.page = s.pageFieldSize == 4 ? be32(in_, pos) : std::uint8_t(in_[pos]);
        pos += s.pageFieldSize;
        s.declaredLength = be32(in_, pos);
        pos += 4;
        s.header = in_.substr(start, pos - start);
        return s;
    }

    // The data of `s` starting at `pos`; an unknown length (only legal for an
    // immediate generic region) is found from the coded data's end marker.
    bool data(Segment& s, std::size_t& pos, const char*& error) {
        std::size_t length = s.declaredLength;
        if (s.declaredLength == kUnknownLength) {
            auto found = unknownLength(s, pos);
            if (!found) {
                error = kTruncated;
                return false;
            }
            length = *found;
        } else if (length > in_.size() - pos) {
            error = kTruncated;
            return false;
        }
        s.data = in_.substr(pos, length);
        pos += length;
        return true;
    }

private:
    // T.88 7.2.7: region information (17 bytes), generic region flags, AT
    // pixels, then coded data ending in 0xFFAC (arithmetic) or 0x0000 (MMR)
    // followed by the four-byte row count.
    std::optional<std::size_t> unknownLength(const Segment& s, std::size_t pos) const {
        if (s.type != kImmediateGenericRegion && s.type != kImmediateLosslessGenericRegion) return std::nullopt;
        if (in_.size() - pos < 18) return std::nullopt;
        std::uint8_t flags = std::uint8_t(in_[pos + 17]);
        bool mmr = flags & 1;
        int gbTemplate = (flags >> 1) & 3;
        std::size_t at = mmr ? 0 : gbTemplate == 0 ? 8 : 2;
        std::size_t i = pos + 18 + at;
        std::string_view marker = mmr ? std::string_view("\x00\x00", 2) : std::string_view("\xff\xac", 2);
        for (; i + 6 <= in_.size(); ++i) {
            if (in_.substr(i, 2) == marker) return i + 6 - pos;
        }
        return std::nullopt;
    }

    std::string_view in_;
};

Result<std::vector<Segment>> readSegments(std::string_view bytes) {
    std::size_t pos = 0;
    bool sequential = true;
    if (bytes.substr(0, kFileId.size()) == kFileId) {
        if (bytes.size() < 9) return Error{kTruncated};
        std::uint8_t flags = std::uint8_t(bytes[8]);
        sequential = flags & 1;
        pos = (flags & 2) ? 9 : 13;
        if (bytes.size() < pos) return Error{kTruncated};
    }
    SegmentParser parser(bytes);
    std::vector<Segment> segments;
    const char* error = nullptr;
    if (sequential) {
        while (pos < bytes.size()) {
            if (segments.size() >= kMaxSegments) return Error{"JBIG2 段过多"};
            auto s = parser.header(pos, error);
            if (!s || !parser.data(*s, pos, error)) return Error{error};
            segments.push_back(*s);
            if (s->type == kEndOfFile) break;
        }
    } else {
        // Random access: every header first, up to the end-of-file segment's,
        // then the data parts in the same order.
        while (true) {
            if (pos >= bytes.size()) return Error{kTruncated};
            if (segments.size() >= kMaxSegments) return Error{"JBIG2 段过多"};
            auto s = parser.header(pos, error);
            if (!s) return Error{error};
            if (s->declaredLength == kUnknownLength) return Error{kMalformed};
            segments.push_back(*s);
            if (s->type == kEndOfFile) break;
        }
        for (Segment& s : segments) {
            if (!parser.data(s, pos, error)) return Error{error};
        }
    }
    return segments;
}

// Region segments start with the region information field: width, height, x, y.
bool isRegion(unsigned type) {
    switch (type) {
        case 6: case 7: case 22: case 23: case 38: case 39: case 42: case 43:
            return true;
        default:
            return false;
    }
}

void appendSegment(std::string& out, const Segment& s, bool asPageOne) {
    std::size_t at = out.size();
    out.append(s.header);
    if (asPageOne) {
        std::size_t field = at + s.pageFieldOffset;
        if (s.pageFieldSize == 4) {
            putBe32(out, field, 1);
        } else {
            out[field] = 1;
        }
    }
    if (s.declaredLength == kUnknownLength) putBe32(out, at + s.header.size() - 4, std::uint32_t(s.data.size()));
    out.append(s.data);
}

std::string number(long long v) { return std::to_string(v); }

// A one-page PDF whose page is the image, one point per pixel.
QByteArray singleImagePdf(const Jbig2Image& image) {
    QByteArray pdf("%PDF-1.5\n%\xe2\xe3\xcf\xd3\n");
    std::vector<qsizetype> offsets;
    auto object = [&](const std::string& dictionary, const std::string* stream = nullptr) {
        offsets.push_back(pdf.size());
        pdf += QByteArray::fromStdString(number(offsets.size()) + " 0 obj\n" + dictionary);
        if (stream) {
            pdf += "\nstream\n";
            pdf += QByteArray::fromStdString(*stream);
            pdf += "\nendstream";
        }
        pdf += "\nendobj\n";
    };
    const std::string w = number(image.width), h = number(image.height);
    const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
           "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
    object("<< /Length " + number(content.size()) + " >>", &content);
    std::string parms = image.globals.empty() ? "" : " /DecodeParms << /JBIG2Globals 6 0 R >>";
    object("<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
               " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode" + parms + " /Length " +
               number(image.pdfStream.size()) + " >>",
           &image.pdfStream);
    if (!image.globals.empty()) object("<< /Length " + number(image.globals.size()) + " >>", &image.globals);
    qsizetype xref = pdf.size();
    pdf += QByteArray::fromStdString("xref\n0 " + number(offsets.size() + 1) + "\n0000000000 65535 f \n");
    for (qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += QByteArray::fromStdString("trailer\n<< /Size " + number(offsets.size() + 1) +
                                     " /Root 1 0 R >>\nstartxref\n" + number(xref) + "\n%%EOF\n");
    return pdf;
}

}  // namespace

Result<Jbig2Image> jbig2ForPdf(std::string_view bytes) {
    if (bytes.empty()) return Error{"JBIG2 数据为空"};
    if (bytes.size() > kMaxInputBytes) return Error{"JBIG2 数据过大"};
    auto segments = readSegments(bytes);
    if (!segments) return Error{segments.error()};

    const Segment* pageInfo = nullptr;
    for (const Segment& s : *segments) {
        if (s.type == kPageInformation && s.page != 0) {
            pageInfo = &s;
            break;
        }
    }
    if (!pageInfo) return Error{"JBIG2 数据中没有页面信息"};
    if (pageInfo->data.size() < 19) return Error{kMalformed};
    const std::uint32_t page = pageInfo->page;
    long long width = be32(pageInfo->data, 0);
    long long height = be32(pageInfo->data, 4);
    if (height == kUnknownLength) {
        // A striped page of unknown height ends at its last stripe or region.
        height = 0;
        for (const Segment& s : *segments) {
            if (s.page != page) continue;
            if (s.type == kEndOfStripe && s.data.size() >= 4) height = std::max<long long>(height, be32(s.data, 0) + 1LL);
            if (isRegion(s.type) && s.data.size() >= 16)
                height = std::max<long long>(height, (long long)be32(s.data, 12) + be32(s.data, 4));
        }
    }
    if (width <= 0 || height <= 0) return Error{"JBIG2 图像尺寸无效"};
    if (width > kMaxPixels / height)
        return Error{"JBIG2 图像尺寸过大 (" + number(width) + "x" + number(height) + ")"};

    Jbig2Image image;
    image.width = int(width);
    image.height = int(height);
    for (const Segment& s : *segments) {
        if (s.type == kEndOfPage || s.type == kEndOfFile) continue;
        if (s.page == 0) {
            appendSegment(image.globals, s, false);
        } else if (s.page == page) {
            appendSegment(image.pdfStream, s, true);
        }
    }
    return image;
}

Result<QImage> decodeJbig2(std::string_view bytes) {
    auto image = jbig2ForPdf(bytes);
    if (!image) return Error{image.error()};
    QByteArray pdf = singleImagePdf(*image);
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() != 1)
        return Error{"JBIG2 图像解码失败"};
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::ImageAliased);
    QImage rendered = document.render(0, QSize(image->width, image->height), options);
    if (rendered.isNull() || rendered.size() != QSize(image->width, image->height))
        return Error{"JBIG2 图像解码失败"};
    // Whatever the renderer left transparent is paper.
    QImage page(rendered.size(), QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        painter.drawImage(0, 0, rendered);
    }
    return page.convertToFormat(QImage::Format_Grayscale8);
}

}  // namespace xh::ofd
