#pragma once
// A document's printed text, read once and shared by every reader of it:
// the fields read by position (invoice_fields), and the plain text that a
// ticket's journey and an invoice without a readable code are read from
// (invoice_text).
#include <cstddef>
#include <string>
#include <vector>

#include "recognition/invoice_text_layout.h"
#include "recognition/pdf_text_runs.h"

namespace xh {

class TextLayer {
public:
    struct Page {
        std::size_t glyphs = 0;
        std::vector<fieldtext::Char> chars;
        std::vector<fieldtext::Line> lines;  // top to bottom
    };

    TextLayer() = default;
    // From glyphs placed in their page's reading frame, whatever gave them.
    explicit TextLayer(const std::vector<PdfGlyph>& glyphs);

    // Page i of the glyphs (pages without any glyph are empty).
    const std::vector<Page>& pages() const { return pages_; }
    bool empty() const { return glyphs_ == 0; }
    // Glyphs whose font does not say what they stand for (U+FFFD).
    std::size_t unknownGlyphs() const { return unknown_; }
    std::size_t glyphs() const { return glyphs_; }

    // The first `pages` pages' text: lines top to bottom, each left to right
    // with a space where characters stand apart, a line break after each.
    std::string plainText(int pages) const;

private:
    std::vector<Page> pages_;
    std::size_t glyphs_ = 0;
    std::size_t unknown_ = 0;
};

}  // namespace xh
