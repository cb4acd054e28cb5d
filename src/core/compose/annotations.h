#pragma once
// Annotation flattening: what a viewer prints of an invoice's annotations
// (stamps, seals on signature fields, drawn marks) becomes part of the
// page's content.
#include "compose/pdf_support.h"

namespace xh::compose {

// Draws every printable annotation into its page and drops it from "Annots";
// annotations left undrawn stay listed. An appearance is drawn as the form
// XObject it is, with its own resources, matrix and box, fitted to the
// annotation's rectangle; the page's content is wrapped in q/Q first, so
// whatever state it leaves behind cannot move or clip the drawings. Only
// the page's own objects change (its content and a private copy of its
// resources), never an object other pages share. A damaged annotation is
// simply not drawn; throws only on document-level failures.
void flattenPdfAnnotations(QPDF& pdf);

}  // namespace xh::compose
