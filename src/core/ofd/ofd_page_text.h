#pragma once
// The text an OFD page prints, each character where it stands: the text
// objects of its templates and of its own content (page blocks and
// composite units included), placed as the renderer places them (boundary,
// CTM, TextCode X/Y, DeltaX/DeltaY), without loading any font. An invoice's
// fields are told apart by where they are printed, so the field reader
// needs the positions, not only the characters.
#include <cstddef>
#include <string>
#include <vector>

#include <QString>

#include "ofd/ofd_document.h"

namespace xh::ofd {

struct PageChar {
    QString text;      // one character (a surrogate pair for one outside the BMP)
    double x = 0;      // origin on the baseline, millimetres from the page box's top left
    double y = 0;
    double width = 0;  // advance along the baseline: DeltaX where given, else an estimate from the size
    double size = 0;   // the font size on the page
};

struct PageText {
    std::vector<PageChar> chars;  // in drawing order
    double width = 0, height = 0;  // the page box, millimetres
    // The package entries whose text objects gave characters (the page's
    // Content.xml, its templates' files): what a signature must cover for
    // the text to count as signed.
    std::vector<std::string> entries;
};

// More characters than any invoice page prints: past this the page is read no further.
inline constexpr std::size_t kMaxPageTextChars = 20000;

// Objects marked invisible are left out, as the renderer leaves them out.
// A page or template file that cannot be read gives no characters; never throws.
PageText readPageText(OfdDocument& document, const PageRef& page, std::size_t maxChars = kMaxPageTextChars);

}  // namespace xh::ofd
