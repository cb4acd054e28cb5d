#include "recognition/text_layer.h"

#include <QString>
#include <algorithm>

namespace xh {

TextLayer::TextLayer(const std::vector<PdfGlyph>& glyphs) : glyphs_(glyphs.size()) {
    int pageCount = 0;
    for (const PdfGlyph& g : glyphs) pageCount = std::max(pageCount, g.page + 1);
    std::vector<std::vector<PdfGlyph>> byPage(static_cast<std::size_t>(pageCount));
    for (const PdfGlyph& g : glyphs) {
        if (g.page >= 0) byPage[static_cast<std::size_t>(g.page)].push_back(g);
        if (g.text == QStringView(u"\uFFFD")) ++unknown_;
    }
    pages_.resize(byPage.size());
    for (std::size_t i = 0; i < byPage.size(); ++i) {
        pages_[i].glyphs = byPage[i].size();
        pages_[i].chars = fieldtext::foldedChars(byPage[i]);
        pages_[i].lines = fieldtext::linesOf(pages_[i].chars);
    }
}

std::string TextLayer::plainText(int pages) const {
    QString out;
    for (std::size_t p = 0; p < pages_.size() && p < static_cast<std::size_t>(std::max(pages, 0)); ++p) {
        for (const fieldtext::Line& line : pages_[p].lines) {
            for (std::size_t i = 0; i < line.chars.size(); ++i) {
                if (i > 0 && fieldtext::apart(line, line.chars[i - 1], line.chars[i], 0.2)) out += u' ';
                out += line.chars[i].c;
            }
            out += u'\n';
        }
    }
    return out.toStdString();
}

}  // namespace xh
