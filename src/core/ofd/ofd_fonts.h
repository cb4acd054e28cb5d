#pragma once
#include <QRawFont>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ofd/ofd_document.h"

namespace xh::ofd {

// The installed family that stands in for an OFD font family where the
// package carries no font file. Invoices name Windows families (宋体, 楷体,
// 黑体, 仿宋, Courier New ...); where those are installed they are used as
// named, elsewhere they map to the CJK and Latin faces the set-up installs,
// and anything unknown falls back to the CJK serif.
QString substituteFamily(const std::string& fontName, const std::string& familyName);

// A font ready for glyph runs, with what the PDF text layer needs to know:
// which code points the font's reverse character map would report for a glyph
// instead of the character drawn (CJK radicals that share the glyph).
struct LoadedFont {
    QRawFont raw;
    // glyph index -> radical code point mapped to that glyph by this font
    std::unordered_map<quint32, char32_t> radicalGlyphs;
};

// Glyph index -> the radical (Kangxi radicals, CJK radicals supplement) the
// font maps to that glyph. Common CJK fonts share these glyphs with unified
// ideographs, and a PDF writer that derives the text layer from the glyph
// picks the radical.
std::unordered_map<quint32, char32_t> radicalGlyphsOf(const QRawFont& raw);

// Loads every font once per rendering: embedded font files by entry, installed
// families by name and style.
class FontCache {
public:
    // Glyph outlines are taken at this pixel size; glyph runs are scaled to the
    // OFD size by the painter's transform.
    static constexpr double kPixelSize = 64.0;

    explicit FontCache(OfdPackage& package) : package_(package) {}
    // Unregisters the package's font files: they belong to one rendering.
    ~FontCache();
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;
    // The font for a resource: its embedded file when that loads, else the
    // substitute family.
    const LoadedFont& fontFor(const FontResource& font, bool bold, bool italic);
    // The CJK serif fallback, for characters the chosen font lacks.
    const LoadedFont& fallback(bool bold);

private:
    const LoadedFont& installed(const QString& family, bool bold, bool italic);
    OfdPackage& package_;
    std::map<std::string, std::unique_ptr<LoadedFont>> embedded_;
    std::vector<int> registered_;  // application font ids of the package's font files
};

}  // namespace xh::ofd
