#pragma once
// A PDF page drawn by Qt PDF (PDFium) into a small picture: the preview's
// first view of an invoice, which takes 10 to 30 ms for most invoices where
// the page's own renderer needs a tenth of a second or more per document.
#include <string>
#include <string_view>

#include "base/result.h"

namespace xh {

// The longest side a preview picture may have: far more than a preview cell
// takes on any screen, and a bound on what one request can make a worker
// allocate.
inline constexpr int kPagePreviewMaxSide = 2048;

// Page `page` (1 for the first) of the PDF in `pdf`, as a viewer shows it
// (its /Rotate applied) and with the annotations a viewer shows, stretched to
// `width` × `height` pixels over white paper, as JPEG bytes. Fails with a
// Chinese reason for a file Qt PDF cannot open, a page it does not have, or
// a size outside 1..kPagePreviewMaxSide.
Result<std::string> renderPagePreview(std::string_view pdf, int page, int width, int height);

}  // namespace xh
