#include "ofd/ofd_fonts.h"

#include <QFont>
#include <QFontDatabase>

#include "base/text.h"

namespace xh::ofd {
namespace {

bool has(const std::string& haystack, const char* needle) { return haystack.find(needle) != std::string::npos; }

QString mapped(const std::string& name) {
    std::string n = asciiLower(name);
    // 仿宋 before 宋: the name contains both.
    if (has(n, "仿宋") || has(n, "fangsong")) return QStringLiteral("Noto Serif CJK SC");
    if (has(n, "楷") || has(n, "kai")) return QStringLiteral("AR PL UKai CN");
    if (has(n, "黑") || has(n, "hei") || has(n, "雅黑") || has(n, "yahei") || has(n, "等线") || has(n, "dengxian"))
        return QStringLiteral("Noto Sans CJK SC");
    if (has(n, "宋") || has(n, "song")) return QStringLiteral("Noto Serif CJK SC");
    if (has(n, "courier") || has(n, "mono") || has(n, "consolas")) return QStringLiteral("Liberation Mono");
    if (has(n, "arial") || has(n, "helvetica") || has(n, "calibri") || has(n, "verdana")) return QStringLiteral("Liberation Sans");
    if (has(n, "times")) return QStringLiteral("Liberation Serif");
    return {};
}

}  // namespace

QString substituteFamily(const std::string& fontName, const std::string& familyName) {
    thread_local std::map<std::string, QString> chosen;
    std::string key = fontName + '\n' + familyName;
    if (auto it = chosen.find(key); it != chosen.end()) return it->second;
    QString result = QStringLiteral("Noto Serif CJK SC");
    for (const std::string* name : {&familyName, &fontName}) {
        if (name->empty()) continue;
        QString family = QString::fromStdString(*name);
        // Where the named family is really installed (Windows), it is the best match.
        if (QFontDatabase::hasFamily(family)) {
            result = family;
            break;
        }
        if (QString m = mapped(*name); !m.isEmpty() && QFontDatabase::hasFamily(m)) {
            result = m;
            break;
        }
    }
    chosen.emplace(key, result);
    return result;
}

FontCache::~FontCache() {
    for (int id : registered_) QFontDatabase::removeApplicationFont(id);
}

std::unordered_map<quint32, char32_t> radicalGlyphsOf(const QRawFont& raw) {
    QString chars;
    for (char32_t c = 0x2E80; c <= 0x2FDF; ++c) chars += QChar(static_cast<char16_t>(c));
    std::unordered_map<quint32, char32_t> byGlyph;
    QList<quint32> glyphs = raw.glyphIndexesForString(chars);
    for (qsizetype i = 0; i < glyphs.size(); ++i)
        if (glyphs[i] != 0) byGlyph.emplace(glyphs[i], static_cast<char32_t>(0x2E80 + i));
    return byGlyph;
}

const LoadedFont& FontCache::installed(const QString& family, bool bold, bool italic) {
    // Installed fonts outlive a rendering: looking them up through fontconfig
    // and loading them is most of the cost of a small invoice, and they do not
    // change while the process runs. One cache per thread, as QRawFont is not
    // to be shared between threads.
    thread_local std::map<std::string, std::unique_ptr<LoadedFont>> cache;
    std::string key = family.toStdString() + (bold ? "|b" : "|") + (italic ? "i" : "");
    auto it = cache.find(key);
    if (it != cache.end()) return *it->second;
    QFont qfont(family);
    qfont.setPixelSize(static_cast<int>(kPixelSize));
    qfont.setWeight(bold ? QFont::Bold : QFont::Normal);
    qfont.setItalic(italic);
    qfont.setStyleStrategy(QFont::NoFontMerging);
    // Positions come from the document; hinting would only cost time.
    qfont.setHintingPreference(QFont::PreferNoHinting);
    auto loaded = std::make_unique<LoadedFont>();
    loaded->raw = QRawFont::fromFont(qfont);
    loaded->raw.setPixelSize(kPixelSize);
    loaded->radicalGlyphs = radicalGlyphsOf(loaded->raw);
    return *cache.emplace(key, std::move(loaded)).first->second;
}

const LoadedFont& FontCache::fallback(bool bold) { return installed(QStringLiteral("Noto Serif CJK SC"), bold, false); }

const LoadedFont& FontCache::fontFor(const FontResource& font, bool bold, bool italic) {
    if (!font.fontFileEntry.empty()) {
        auto it = embedded_.find(font.fontFileEntry);
        if (it == embedded_.end()) {
            std::unique_ptr<LoadedFont> loaded;
            if (auto bytes = package_.read(font.fontFileEntry)) {
                // Qt's PDF writer embeds only fonts it knows by family: a raw
                // font made from bytes draws nothing there. Registered for this
                // rendering, the file is used through its family name.
                int id = QFontDatabase::addApplicationFontFromData(
                    QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
                if (id >= 0) {
                    registered_.push_back(id);
                    QStringList families = QFontDatabase::applicationFontFamilies(id);
                    if (!families.isEmpty()) {
                        QFont qfont(families.front());
                        qfont.setPixelSize(static_cast<int>(kPixelSize));
                        qfont.setStyleStrategy(QFont::NoFontMerging);
                        qfont.setHintingPreference(QFont::PreferNoHinting);
                        QRawFont raw = QRawFont::fromFont(qfont);
                        if (raw.isValid() && raw.familyName() == families.front()) {
                            raw.setPixelSize(kPixelSize);
                            loaded = std::make_unique<LoadedFont>();
                            loaded->raw = raw;
                            loaded->radicalGlyphs = radicalGlyphsOf(loaded->raw);
                        }
                    }
                }
            }
            it = embedded_.emplace(font.fontFileEntry, std::move(loaded)).first;
        }
        if (it->second) return *it->second;
    }
    return installed(substituteFamily(font.fontName, font.familyName), bold || font.bold, italic || font.italic);
}

}  // namespace xh::ofd
