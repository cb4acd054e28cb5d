// A guard qpdf 11.3 needs: it resolves an object stream that is itself listed
// as stored inside another object stream by recursing into that one, and a
// chain of them overflows the stack and ends the process. Such a file breaks
// the PDF rules anyway (object streams are never compressed), so it is found
// by reading the cross-reference streams before qpdf opens the file.
#include <cstdint>
#include <set>

#include "compose/pdf_support.h"

namespace xh::compose {
namespace {

constexpr std::size_t kXrefDecodeLimit = 64 * 1024 * 1024;

bool isDelimiterOrSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0' || c == '/' || c == '<' ||
           c == '>' || c == '[' || c == ']' || c == '(' || c == ')' || c == '%';
}

std::uint64_t field(const std::string& row, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(row[at + i]);
    return value;
}

// Reads one cross-reference stream whose "/XRef" type name starts at `at`,
// adding its compressed entries as object number -> object stream number.
void readXrefStream(std::string_view bytes, std::size_t at, QPDF& scratch,
                    std::vector<std::pair<std::uint64_t, std::uint64_t>>& compressed) {
    std::size_t objKeyword = bytes.rfind("obj", at);
    if (objKeyword == std::string_view::npos || at - objKeyword > 4096) return;
    std::size_t dictStart = bytes.find("<<", objKeyword);
    std::size_t streamKeyword = bytes.find("stream", at);
    if (dictStart == std::string_view::npos || streamKeyword == std::string_view::npos || dictStart > at ||
        streamKeyword - dictStart > 65536) {
        return;
    }
    auto dict = QPDFObjectHandle::parse(&scratch, std::string(bytes.substr(dictStart, streamKeyword - dictStart)));
    if (!dict.isDictionary()) return;

    std::size_t dataStart = streamKeyword + 6;
    if (dataStart < bytes.size() && bytes[dataStart] == '\r') ++dataStart;
    if (dataStart < bytes.size() && bytes[dataStart] == '\n') ++dataStart;
    std::size_t dataEnd = bytes.find("endstream", dataStart);
    if (dataEnd == std::string_view::npos) dataEnd = bytes.size();
    auto length = dict.getKey("/Length");
    if (length.isInteger() && length.getIntValue() >= 0 &&
        static_cast<std::uint64_t>(length.getIntValue()) <= dataEnd - dataStart) {
        dataEnd = dataStart + static_cast<std::size_t>(length.getIntValue());
    }
    auto stream = QPDFObjectHandle::newStream(&scratch, std::string(bytes.substr(dataStart, dataEnd - dataStart)));
    stream.getDict().replaceKey("/Filter", dict.getKey("/Filter"));
    stream.getDict().replaceKey("/DecodeParms", dict.getKey("/DecodeParms"));
    auto rows = decodeStream(stream, kXrefDecodeLimit);
    if (!rows) return;  // qpdf cannot read it either

    auto w = dict.getKey("/W");
    if (!w.isArray() || w.getArrayNItems() != 3) return;
    int widths[3];
    for (int i = 0; i < 3; ++i) {
        auto item = w.getArrayItem(i);
        if (!item.isInteger() || item.getIntValue() < 0 || item.getIntValue() > 8) return;
        widths[i] = static_cast<int>(item.getIntValue());
    }
    std::size_t rowSize = static_cast<std::size_t>(widths[0] + widths[1] + widths[2]);
    if (rowSize == 0) return;

    std::vector<std::uint64_t> index;
    auto indexArray = dict.getKey("/Index");
    if (indexArray.isArray()) {
        for (auto& item : indexArray.getArrayAsVector()) {
            if (!item.isInteger() || item.getIntValue() < 0) return;
            index.push_back(static_cast<std::uint64_t>(item.getIntValue()));
        }
    } else {
        auto size = dict.getKey("/Size");
        if (!size.isInteger() || size.getIntValue() < 0) return;
        index = {0, static_cast<std::uint64_t>(size.getIntValue())};
    }

    std::size_t row = 0;
    for (std::size_t i = 0; i + 1 < index.size(); i += 2) {
        for (std::uint64_t n = 0; n < index[i + 1] && (row + 1) * rowSize <= rows->size(); ++n, ++row) {
            std::size_t base = row * rowSize;
            std::uint64_t type = widths[0] == 0 ? 1 : field(*rows, base, widths[0]);
            if (type == 2) compressed.emplace_back(index[i] + n, field(*rows, base + widths[0], widths[1]));
        }
    }
}

}  // namespace

bool hasNestedObjectStreams(std::string_view bytes) {
    QPDF scratch;
    scratch.setSuppressWarnings(true);
    scratch.emptyPDF();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> compressed;
    for (std::size_t at = bytes.find("/XRef"); at != std::string_view::npos; at = bytes.find("/XRef", at + 5)) {
        if (at + 5 < bytes.size() && !isDelimiterOrSpace(bytes[at + 5])) continue;  // "/XRefStm" and the like
        try {
            readXrefStream(bytes, at, scratch, compressed);
        } catch (...) {
            // An unreadable cross-reference stream is qpdf's to repair or refuse.
        }
    }
    std::set<std::uint64_t> compressedObjects;
    for (const auto& entry : compressed) compressedObjects.insert(entry.first);
    for (const auto& entry : compressed) {
        if (compressedObjects.count(entry.second) != 0) return true;
    }
    return false;
}

}  // namespace xh::compose
