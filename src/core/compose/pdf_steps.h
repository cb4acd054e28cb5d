#pragma once
// The composition steps, each a whole document in and a new one out. Errors
// carry the library's own text; the composer wraps them in its messages.
// generatePdfBytes (composition.h) runs the same steps on each parsed source
// in turn instead of rewriting the whole batch between them.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace xh::compose {

// One page per image, the image drawn over a page of its own size (one pixel
// = one point). PNG, JPEG, TIFF (every image of the file) and WebP; anything
// else is refused. JPEG data is embedded unchanged.
Result<std::string> imageToPdfBytes(const std::string& imageBytes);

// All pages of all documents, in list order. A single document comes back
// byte for byte without being parsed; more are merged in runs of 16, pass
// after pass. The result declares PDF 1.7.
Result<std::string> mergePdfReaders(const std::vector<std::string_view>& documents);

// Draws every printable annotation it can into its page's content and drops
// it from "Annots"; links, pop-ups and widgets are never drawn.
Result<std::string> flattenAnnotations(const std::string& document);

// Shrinks every page's content by s about the page centre, page size kept,
// rotation folded into the content. Outside 0 < s < 1 the input comes back.
Result<std::string> scaleInvoicePages(const std::string& document, double s);

// Dashed cutting guides between the cells of "dual" and "quad" sheets. Any
// other mode, or the flag off, gives the input back untouched.
Result<std::string> drawDividers(const std::string& document, const std::string& layoutMode, bool showDivider);

}  // namespace xh::compose
