#include "signature/der_reader.h"

#include <charconv>
#include <vector>

namespace xh::sig {

bool DerReader::next(DerElement& out) {
    if (failed_ || at_ >= bytes_.size()) return false;
    const std::size_t start = at_;
    const std::size_t size = bytes_.size();
    unsigned char tag = static_cast<unsigned char>(bytes_[at_++]);
    // High tag numbers (0x1F) appear in none of the structures read here.
    if ((tag & 0x1F) == 0x1F || at_ >= size) {
        failed_ = true;
        return false;
    }
    unsigned char first = static_cast<unsigned char>(bytes_[at_++]);
    std::size_t length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        int count = first & 0x7F;
        // 0x80 is BER's indefinite length; more than 4 length bytes is never a sane size here.
        if (count == 0 || count > 4 || size - at_ < static_cast<std::size_t>(count)) {
            failed_ = true;
            return false;
        }
        for (int i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(bytes_[at_++]);
    }
    if (length > size - at_) {
        failed_ = true;
        return false;
    }
    out.tag = tag;
    out.content = bytes_.substr(at_, length);
    at_ += length;
    out.whole = bytes_.substr(start, at_ - start);
    return true;
}

bool DerReader::nextIf(unsigned char tag, DerElement& out) {
    if (failed_ || at_ >= bytes_.size() || static_cast<unsigned char>(bytes_[at_]) != tag) return false;
    return next(out);
}

bool readDerElement(std::string_view bytes, DerElement& out) {
    DerReader reader(bytes);
    return reader.next(out);
}

std::string oidText(std::string_view content) {
    if (content.empty() || content.size() > 64) return "";
    std::string out;
    std::uint64_t value = 0;
    bool firstArc = true;
    for (std::size_t i = 0; i < content.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(content[i]);
        if (value == 0 && byte == 0x80) return "";  // non-minimal encoding
        if (value > (UINT64_MAX >> 7)) return "";
        value = (value << 7) | (byte & 0x7F);
        if (byte & 0x80) {
            if (i + 1 == content.size()) return "";
            continue;
        }
        if (firstArc) {
            std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
            out = std::to_string(top) + "." + std::to_string(value - top * 40);
            firstArc = false;
        } else {
            out += "." + std::to_string(value);
        }
        value = 0;
    }
    return out;
}

std::string encodeOid(std::string_view dotted) {
    std::vector<std::uint64_t> arcs;
    while (!dotted.empty()) {
        std::size_t dot = dotted.find('.');
        std::string_view part = dotted.substr(0, dot);
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (ec != std::errc() || end != part.data() + part.size() || part.empty()) return "";
        arcs.push_back(value);
        if (dot == std::string_view::npos) break;
        dotted.remove_prefix(dot + 1);
    }
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return "";
    std::string content;
    auto put = [&](std::uint64_t value) {
        char groups[10];
        int n = 0;
        do {
            groups[n++] = static_cast<char>(value & 0x7F);
            value >>= 7;
        } while (value != 0);
        while (n > 1) content.push_back(static_cast<char>(groups[--n] | 0x80));
        content.push_back(groups[0]);
    };
    put(arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
    return derEncode(der::kOid, content);
}

std::string derEncode(unsigned char tag, std::string_view content) {
    std::string out(1, static_cast<char>(tag));
    std::size_t length = content.size();
    if (length < 0x80) {
        out.push_back(static_cast<char>(length));
    } else {
        std::string bytes;
        for (std::size_t l = length; l != 0; l >>= 8) bytes.insert(bytes.begin(), static_cast<char>(l & 0xFF));
        out.push_back(static_cast<char>(0x80 | bytes.size()));
        out += bytes;
    }
    out += content;
    return out;
}

}  // namespace xh::sig
