#pragma once
#include <string>

#include "base/result.h"
#include "ofd/ofd_document.h"

namespace xh::ofd {

// Renders every page of the package's first document, in page order, into a
// vector PDF: one PDF page per OFD page (media box = the page's physical box),
// text kept as text with its real characters, paths as paths, images, the
// annotations' appearances and the seal pictures of the signatures (shown,
// never verified). A damaged object is left out; a missing page file or a
// package without OFD.xml fails with a short Chinese reason.
// Needs a QGuiApplication in the process (the offscreen platform will do).
Result<std::string> renderOfdToPdf(const std::string& ofdPath);

// The same for a document already opened.
Result<std::string> renderDocumentToPdf(OfdDocument& document);

}  // namespace xh::ofd
