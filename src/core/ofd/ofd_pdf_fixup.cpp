#include "ofd/ofd_pdf_fixup.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstring>
#include <exception>
#include <optional>

namespace xh::ofd {
namespace {

std::string hexOf(const std::u16string& units) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out = "<";
    for (char16_t u : units) {
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
    }
    return out + ">";
}

std::u16string utf16Of(char32_t c) {
    if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
    c -= 0x10000;
    return {static_cast<char16_t>(0xD800 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

// The code point a ToUnicode destination names, when it names exactly one.
std::optional<char32_t> singleCodePoint(const std::string& hex) {
    std::u16string units;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    if (digits.empty() || digits.size() % 4) return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); i += 4)
        units.push_back(static_cast<char16_t>(std::stoul(digits.substr(i, 4), nullptr, 16)));
    if (units.size() == 1) return units[0];
    if (units.size() == 2 && units[0] >= 0xD800 && units[0] < 0xDC00)
        return 0x10000 + ((static_cast<char32_t>(units[0]) - 0xD800) << 10) + (units[1] - 0xDC00);
    return std::nullopt;
}

unsigned long hexValue(const std::string& hex) {
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    return digits.empty() ? 0 : std::stoul(digits, nullptr, 16);
}

std::string fixedDestination(const std::string& hex, const std::map<char32_t, char32_t>& fixes) {
    auto cp = singleCodePoint(hex);
    if (!cp) return hex;
    auto it = fixes.find(*cp);
    return it == fixes.end() ? hex : hexOf(utf16Of(it->second));
}

// Rewrites the destinations of a ToUnicode CMap's bfchar and bfrange entries.
// Everything else is copied as it is.
std::string rewriteCMap(const std::string& cmap, const std::map<char32_t, char32_t>& fixes, bool& changed) {
    std::string out;
    out.reserve(cmap.size() + 64);
    enum class Section { None, Char, Range } section = Section::None;
    std::vector<std::string> pending;  // hex tokens of the entry being read
    bool inArray = false;              // inside "<lo> <hi> [<dst> ...]"
    std::size_t i = 0;
    auto keywordAt = [&](const char* kw) { return cmap.compare(i, std::strlen(kw), kw) == 0; };
    while (i < cmap.size()) {
        if (keywordAt("beginbfchar")) {
            section = Section::Char;
        } else if (keywordAt("beginbfrange")) {
            section = Section::Range;
        } else if (keywordAt("endbfchar") || keywordAt("endbfrange")) {
            section = Section::None;
            pending.clear();
            inArray = false;
        }
        char c = cmap[i];
        if (section == Section::Range && c == '[') inArray = true;
        if (section == Section::Range && c == ']') {
            inArray = false;
            pending.clear();
        }
        if (section != Section::None && c == '<') {
            std::size_t end = cmap.find('>', i);
            if (end == std::string::npos) break;
            std::string token = cmap.substr(i, end - i + 1);
            i = end + 1;
            if (inArray) {
                std::string fixed = fixedDestination(token, fixes);
                changed |= fixed != token;
                out += fixed;
                continue;
            }
            pending.push_back(token);
            if (section == Section::Char && pending.size() == 2) {
                std::string fixed = fixedDestination(token, fixes);
                changed |= fixed != token;
                out += fixed;
                pending.clear();
            } else if (section == Section::Range && pending.size() == 3) {
                // "<lo> <hi> <dst>": consecutive destinations; spelled out as an
                // array when one of them needs fixing.
                unsigned long lo = hexValue(pending[0]), hi = hexValue(pending[1]);
                auto first = singleCodePoint(token);
                bool touches = false;
                if (first && hi >= lo && hi - lo < 65536)
                    for (unsigned long k = 0; k <= hi - lo; ++k)
                        touches |= fixes.count(*first + static_cast<char32_t>(k)) != 0;
                if (touches) {
                    std::string array = "[";
                    for (unsigned long k = 0; k <= hi - lo; ++k) {
                        char32_t cp = *first + static_cast<char32_t>(k);
                        auto it = fixes.find(cp);
                        array += hexOf(utf16Of(it == fixes.end() ? cp : it->second));
                    }
                    out += array + "]";
                    changed = true;
                } else {
                    out += token;
                }
                pending.clear();
            } else {
                out += token;
            }
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

Result<std::string> fixUpPdf(const std::string& pdf, const std::map<char32_t, char32_t>& unicodeFixes,
                             const std::vector<ImageSwap>& swaps) {
    try {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processMemoryFile("rendered.pdf", pdf.data(), pdf.size());
        for (QPDFObjectHandle object : qpdf.getAllObjects()) {
            if (!object.isStream()) continue;
            QPDFObjectHandle dict = object.getDict();
            if (dict.getKey("/Subtype").isNameAndEquals("/Image") && !swaps.empty()) {
                auto width = dict.getKey("/Width");
                auto height = dict.getKey("/Height");
                if (!width.isInteger() || !height.isInteger() || height.getIntValue() != 1) continue;
                std::shared_ptr<Buffer> data = object.getStreamData(qpdf_dl_all);
                std::string samples(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
                // Qt may write the grey stand-in as RGB: one grey per three samples.
                if (samples.size() == 3 * static_cast<std::size_t>(width.getIntValue())) {
                    std::string grey;
                    for (std::size_t i = 0; i < samples.size(); i += 3) grey += samples[i];
                    samples = grey;
                }
                for (const ImageSwap& swap : swaps) {
                    if (samples != swap.marker) continue;
                    QPDFObjectHandle parms = QPDFObjectHandle::newNull();
                    if (!swap.globals.empty()) {
                        QPDFObjectHandle globals = QPDFObjectHandle::newStream(&qpdf, swap.globals);
                        parms = QPDFObjectHandle::newDictionary();
                        parms.replaceKey("/JBIG2Globals", globals);
                    } else if (swap.pngColors > 0) {
                        parms = QPDFObjectHandle::newDictionary();
                        parms.replaceKey("/Predictor", QPDFObjectHandle::newInteger(15));
                        parms.replaceKey("/Colors", QPDFObjectHandle::newInteger(swap.pngColors));
                        parms.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(swap.bitsPerComponent));
                        parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(swap.width));
                    }
                    object.replaceStreamData(swap.stream, QPDFObjectHandle::newName(swap.filter), parms);
                    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(swap.width));
                    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(swap.height));
                    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(swap.bitsPerComponent));
                    if (swap.palette.empty()) {
                        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(swap.colorSpace));
                    } else {
                        QPDFObjectHandle indexed = QPDFObjectHandle::newArray();
                        indexed.appendItem(QPDFObjectHandle::newName("/Indexed"));
                        indexed.appendItem(QPDFObjectHandle::newName("/DeviceRGB"));
                        indexed.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(swap.palette.size() / 3) - 1));
                        indexed.appendItem(QPDFObjectHandle::newString(swap.palette));
                        dict.replaceKey("/ColorSpace", indexed);
                    }
                    dict.removeKey("/SMask");
                    dict.removeKey("/Decode");
                    break;
                }
                continue;
            }
        }
        if (!unicodeFixes.empty()) {
            for (QPDFObjectHandle object : qpdf.getAllObjects()) {
                if (!object.isDictionary() || object.isStream()) continue;
                QPDFObjectHandle toUnicode = object.getKey("/ToUnicode");
                if (!toUnicode.isStream()) continue;
                std::shared_ptr<Buffer> data = toUnicode.getStreamData(qpdf_dl_generalized);
                std::string cmap(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
                bool changed = false;
                std::string fixed = rewriteCMap(cmap, unicodeFixes, changed);
                if (changed)
                    toUnicode.replaceStreamData(fixed, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
            }
        }
        QPDFWriter writer(qpdf);
        writer.setOutputMemory();
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(true);
        writer.write();
        std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
    } catch (const std::exception& e) {
        return wrapError("无法生成PDF", e.what());
    }
}

}  // namespace xh::ofd
