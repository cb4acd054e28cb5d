#pragma once
// JBIG2 images as OFD packages store them (the JBIG2 file format of ITU-T
// T.88 Annex D: a file header, then segments in sequential or random-access
// organisation), turned into what a PDF /JBIG2Decode image stream holds, and
// decoded to pixels through Qt PDF for reading QR codes.
#include <QImage>
#include <string>
#include <string_view>

#include "base/result.h"

namespace xh::ofd {

struct Jbig2Image {
    int width = 0;   // the page's width and height from its page information segment
    int height = 0;
    // The first page's segments in the embedded organisation: no file header,
    // no end-of-page or end-of-file segments, page association 1.
    std::string pdfStream;
    // The global segments (page association 0), for /JBIG2Globals; empty when
    // there are none.
    std::string globals;
};

// Also accepts a bare sequential segment stream without the file header.
// Fails with a Chinese message on truncated or malformed data, on a file
// without a page information segment and on an image too large to decode.
Result<Jbig2Image> jbig2ForPdf(std::string_view fileBytes);

// The first page's pixels (white background, black ink) as
// QImage::Format_Grayscale8, width x height of the page.
Result<QImage> decodeJbig2(std::string_view fileBytes);

}  // namespace xh::ofd
