#include "compose/export_names.h"

#include <set>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace xh::compose {
namespace {

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool reservedDeviceName(const std::string& stem) {
    std::string base = lowerAscii(stem.substr(0, stem.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static const std::set<std::string> kNames = {"con", "prn", "aux", "nul"};
    if (kNames.count(base)) return true;
    return base.size() == 4 && (base.rfind("com", 0) == 0 || base.rfind("lpt", 0) == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

// Cuts UTF-8 text to at most `maxBytes` without splitting a character.
std::string cutUtf8(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && s[start] == ' ') ++start;
    return s.substr(start);
}

// Whether the template names a field, other than the list position, that
// this file fills in.
bool describesFile(const std::string& tmpl, const ExportFields& f) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"{日期}", &f.date},     {"{种类}", &f.kind},   {"{类别}", &f.category}, {"{号码}", &f.number},
        {"{销售方}", &f.seller}, {"{金额}", &f.amount}, {"{价税合计}", &f.total},
    };
    for (const auto& [key, value] : fields) {
        if (!value->empty() && tmpl.find(key) != std::string::npos) return true;
    }
    return false;
}

// Literal text between fields that only separates them.
bool onlySeparators(const std::string& text) {
    static const std::string_view kMarks[] = {"_", "-", " ", ".", ",", "~", "、", "，", "·", "—", "　"};
    for (std::size_t i = 0; i < text.size();) {
        bool known = false;
        for (std::string_view mark : kMarks) {
            if (text.compare(i, mark.size(), mark) == 0) {
                i += mark.size();
                known = true;
                break;
            }
        }
        if (!known) return false;
    }
    return !text.empty();
}

}  // namespace

std::string expandTemplate(const std::string& tmpl, const ExportFields& f) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"{序号}", &f.index},    {"{日期}", &f.date},   {"{种类}", &f.kind},      {"{类别}", &f.category},
        {"{号码}", &f.number},   {"{销售方}", &f.seller}, {"{金额}", &f.amount}, {"{价税合计}", &f.total},
    };
    // The template as literal text and fields, in order.
    struct Piece {
        std::string text;
        bool field = false;
    };
    std::vector<Piece> pieces;
    auto literal = [&](char c) {
        if (pieces.empty() || pieces.back().field) pieces.push_back({});
        pieces.back().text += c;
    };
    for (std::size_t i = 0; i < tmpl.size();) {
        bool replaced = false;
        if (tmpl[i] == '{') {
            for (const auto& [key, value] : fields) {
                std::string k(key);
                if (tmpl.compare(i, k.size(), k) == 0) {
                    pieces.push_back({*value, true});
                    i += k.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) literal(tmpl[i++]);
    }
    auto separator = [&](std::size_t at) {
        return at < pieces.size() && !pieces[at].field && onlySeparators(pieces[at].text);
    };
    for (std::size_t i = 0; i < pieces.size();) {
        if (!pieces[i].field || !pieces[i].text.empty()) {
            ++i;
            continue;
        }
        if (i > 0 && separator(i - 1)) {
            pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i - 1), pieces.begin() + static_cast<std::ptrdiff_t>(i + 1));
            --i;
        } else if (separator(i + 1)) {
            pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin() + static_cast<std::ptrdiff_t>(i + 2));
        } else {
            pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    std::string out;
    for (const Piece& piece : pieces) out += piece.text;
    return out;
}

std::string safeStem(const std::string& stem, std::size_t maxBytes) {
    std::string out;
    for (char c : stem) {
        unsigned char u = static_cast<unsigned char>(c);
        bool reserved = u < 0x20 || u == 0x7F || std::string("<>:\"/\\|?*").find(c) != std::string::npos;
        out += reserved ? '_' : c;
    }
    out = trimmed(out);
    if (reservedDeviceName(out)) out = "_" + out;
    out = trimmed(cutUtf8(out, maxBytes));
    return out.empty() ? "发票" : out;
}

std::vector<std::string> exportNames(const std::string& tmpl, const std::vector<ExportFields>& files,
                                     const std::vector<std::string>& extensions,
                                     const std::function<bool(const std::string& name)>& exists) {
    std::vector<std::string> names;
    std::set<std::string> taken;  // lower-cased
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& chosen = tmpl.empty() ? kDefaultExportTemplate : tmpl;
        std::string stem = !describesFile(chosen, files[i]) && !files[i].original.empty()
                               ? safeStem(files[i].original)
                               : safeStem(expandTemplate(chosen, files[i]));
        std::string ext = i < extensions.size() ? extensions[i] : std::string();
        std::string name = stem + ext;
        for (int n = 2; taken.count(lowerAscii(name)) || (exists && exists(name)); ++n)
            name = stem + " (" + std::to_string(n) + ")" + ext;
        taken.insert(lowerAscii(name));
        names.push_back(name);
    }
    return names;
}

}  // namespace xh::compose
