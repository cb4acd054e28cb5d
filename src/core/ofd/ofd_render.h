#pragma once
#include <QSizeF>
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

// The millimetre box a page of the rendered PDF gets: the page's physical
// box, else the document's page area; A4 where that is empty or absurd.
Box renderedPageBox(const XmlNode& pageRoot, const Box& documentArea);
// That box's size as the PDF's media box states it, in points.
QSizeF renderedPageSizePoints(const Box& box);

}  // namespace xh::ofd
