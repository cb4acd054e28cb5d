#include "ofd/ses_seal.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace xh::ofd {
namespace {

// Seal files are a few kilobytes to a few hundred; anything far beyond is not one.
constexpr std::size_t kMaxInputBytes = 64u << 20;
// Real structures nest about eight levels; a wrapper or two more is plausible.
constexpr int kMaxDepth = 32;
// Bounds the work on hostile input made of many tiny elements.
constexpr std::size_t kMaxElements = 200'000;

constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagOctetString = 0x04;
constexpr unsigned char kTagUtf8String = 0x0c;
constexpr unsigned char kTagPrintableString = 0x13;
constexpr unsigned char kTagIa5String = 0x16;
constexpr unsigned char kTagSequence = 0x30;

const char* const kTruncated = "印章数据已截断或长度错误";
const char* const kNotDer = "印章数据不是有效的 DER 结构";
const char* const kTooDeep = "印章数据嵌套过深";
const char* const kTooComplex = "印章数据元素过多";

// One DER element: its identifier octet (low-tag-number form; a high tag
// number keeps 0x1f in `tag`) and where its contents lie in the input.
struct Element {
    unsigned char tag = 0;
    std::size_t contentBegin = 0;
    std::size_t contentEnd = 0;
    bool constructed() const { return (tag & 0x20) != 0; }
};

class DerReader {
public:
    explicit DerReader(std::string_view data) : data_(data) {}

    // Reads the element starting at `pos`, which must end by `end`.
    std::optional<Element> read(std::size_t pos, std::size_t end, const char*& error) {
        if (++elements_ > kMaxElements) {
            error = kTooComplex;
            return std::nullopt;
        }
        if (pos >= end) {
            error = kTruncated;
            return std::nullopt;
        }
        Element element;
        element.tag = byte(pos++);
        if ((element.tag & 0x1f) == 0x1f) {
            // High tag number: base-128 digits, the last without the top bit.
            int digits = 0;
            while (true) {
                if (pos >= end) {
                    error = kTruncated;
                    return std::nullopt;
                }
                unsigned char b = byte(pos++);
                if (++digits > 4) {
                    error = kNotDer;
                    return std::nullopt;
                }
                if ((b & 0x80) == 0) break;
            }
        }
        if (pos >= end) {
            error = kTruncated;
            return std::nullopt;
        }
        unsigned char first = byte(pos++);
        std::uint64_t length = 0;
        if (first < 0x80) {
            length = first;
        } else {
            int count = first & 0x7f;
            // 0x80 is BER's indefinite length, which DER forbids; more than
            // four length octets cannot describe anything we would accept.
            if (count == 0 || count > 4) {
                error = count == 0 ? kNotDer : kTruncated;
                return std::nullopt;
            }
            if (end - pos < static_cast<std::size_t>(count)) {
                error = kTruncated;
                return std::nullopt;
            }
            for (int i = 0; i < count; ++i) length = (length << 8) | byte(pos++);
        }
        if (length > end - pos) {
            error = kTruncated;
            return std::nullopt;
        }
        element.contentBegin = pos;
        element.contentEnd = pos + static_cast<std::size_t>(length);
        return element;
    }

    // The children of a constructed element, in order.
    std::optional<std::vector<Element>> children(const Element& parent, const char*& error) {
        std::vector<Element> out;
        std::size_t pos = parent.contentBegin;
        while (pos < parent.contentEnd) {
            auto child = read(pos, parent.contentEnd, error);
            if (!child) return std::nullopt;
            out.push_back(*child);
            pos = child->contentEnd;
        }
        return out;
    }

    std::string_view contents(const Element& e) const {
        return data_.substr(e.contentBegin, e.contentEnd - e.contentBegin);
    }

private:
    unsigned char byte(std::size_t pos) const { return static_cast<unsigned char>(data_[pos]); }

    std::string_view data_;
    std::size_t elements_ = 0;
};

bool isTextString(unsigned char tag) {
    return tag == kTagIa5String || tag == kTagUtf8String || tag == kTagPrintableString;
}

// SES_ESPictrueInfo: a type text, the picture's bytes, its width and height.
bool looksLikePictureInfo(const std::vector<Element>& c) {
    return c.size() == 4 && isTextString(c[0].tag) && c[1].tag == kTagOctetString &&
           c[2].tag == kTagInteger && c[3].tag == kTagInteger;
}

struct Found {
    std::string declaredType;
    std::string_view data;
};

// Depth-first search in file order; the first picture found is the seal's
// (certificates and extensions come after it in both versions).
class PictureSearch {
public:
    explicit PictureSearch(std::string_view data) : der_(data) {}

    // Returns true when the search is finished (found or failed).
    bool visit(const Element& element, int depth) {
        if (depth > kMaxDepth) {
            error = kTooDeep;
            return true;
        }
        if (element.constructed()) {
            auto kids = der_.children(element, error);
            if (!kids) return true;
            if (element.tag == kTagSequence && looksLikePictureInfo(*kids)) {
                found = Found{std::string(der_.contents((*kids)[0])), der_.contents((*kids)[1])};
                return true;
            }
            for (const Element& kid : *kids) {
                if (visit(kid, depth + 1)) return true;
            }
            return false;
        }
        if (element.tag == kTagOctetString) return visitWrapped(element, depth);
        return false;
    }

    DerReader der_;
    std::optional<Found> found;
    const char* error = nullptr;

private:
    // Some producers carry the seal as DER inside an OCTET STRING. Contents
    // that are not exactly one well-formed sequence are plain bytes (a
    // certificate's inner parts, a hash) and are skipped without complaint.
    bool visitWrapped(const Element& element, int depth) {
        std::string_view bytes = der_.contents(element);
        if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != kTagSequence) return false;
        const char* probeError = nullptr;
        auto inner = der_.read(element.contentBegin, element.contentEnd, probeError);
        if (!inner || inner->contentEnd != element.contentEnd) return false;
        if (!wellFormed(*inner, depth + 1)) return false;
        return visit(*inner, depth + 1);
    }

    bool wellFormed(const Element& element, int depth) {
        if (depth > kMaxDepth) return false;
        if (!element.constructed()) return true;
        const char* probeError = nullptr;
        auto kids = der_.children(element, probeError);
        if (!kids) return false;
        for (const Element& kid : *kids) {
            if (!wellFormed(kid, depth + 1)) return false;
        }
        return true;
    }
};

bool startsWith(std::string_view data, std::string_view prefix) {
    return data.size() >= prefix.size() && data.substr(0, prefix.size()) == prefix;
}

std::string typeFromMagic(std::string_view data) {
    if (startsWith(data, "\x89PNG\r\n\x1a\n")) return "png";
    if (startsWith(data, "\xff\xd8\xff")) return "jpg";
    if (startsWith(data, "GIF87a") || startsWith(data, "GIF89a")) return "gif";
    if (startsWith(data, "BM") && data.size() > 14) return "bmp";
    // An OFD seal is a ZIP package.
    if (startsWith(data, std::string_view("PK\x03\x04", 4))) return "ofd";
    return {};
}

}  // namespace

Result<SealPicture> extractSealPicture(std::string_view bytes) {
    if (bytes.empty()) return Error{"印章数据为空"};
    if (bytes.size() > kMaxInputBytes) return Error{"印章数据过大"};
    if (static_cast<unsigned char>(bytes[0]) != kTagSequence) return Error{kNotDer};

    PictureSearch search(bytes);
    const char* error = nullptr;
    auto top = search.der_.read(0, bytes.size(), error);
    if (!top) return Error{error};
    search.visit(*top, 0);
    if (!search.found) return Error{search.error ? search.error : "印章数据中未找到印章图片"};

    const Found& found = *search.found;
    if (found.data.empty()) return Error{"印章图片数据为空"};
    std::string type = typeFromMagic(found.data);
    if (type.empty()) {
        // The declared type is untrusted bytes: show only plain ASCII of it.
        std::string declared;
        for (char c : found.declaredType) {
            if (c >= 0x20 && c < 0x7f && declared.size() < 16) declared += c;
        }
        return Error{"印章图片格式无法识别 (" + (declared.empty() ? std::string("未声明") : declared) + ")"};
    }
    return SealPicture{std::move(type), std::string(found.data)};
}

}  // namespace xh::ofd
