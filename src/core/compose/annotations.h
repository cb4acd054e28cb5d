#pragma once
// Annotation flattening: what a viewer prints of an invoice's annotations
// (stamps, signatures, drawn marks) becomes part of the page's content.
#include <string>

#include "compose/pdf_support.h"

namespace xh::compose {

// Appends the drawing of one annotation dictionary to `buffer` and says
// whether it drew anything. A damaged annotation draws nothing; it never throws.
bool appendAnnotationContent(QPDF& pdf, std::string& buffer, QPDFObjectHandle annotation);

// Draws every printable annotation into its page and drops it from "Annots";
// annotations left undrawn stay listed. Throws only on document-level failures.
void flattenPdfAnnotations(QPDF& pdf);

}  // namespace xh::compose
