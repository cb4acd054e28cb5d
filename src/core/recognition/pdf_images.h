#pragma once
// The raster images of a PDF, found with qpdf.
#include <QImage>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QPDF;

namespace xh {

// Images below this size on either side (icons, rules, seal fragments) are
// never QR candidates.
inline constexpr int kMinQRImageSide = 50;

// Hands every decodable image XObject that the pages use (directly or inside
// form XObjects they draw), in page order, to `visit` until it returns false;
// then, in page order again, the inline images of the pages and their forms.
// Stencil masks count as images (painted samples black on white).
// Images under kMinQRImageSide and images in encodings we do not read are
// skipped; an image object shared by several pages is handed over once.
// A file that cannot be read or parsed hands over nothing; damage found
// part-way ends the walk quietly. Returns how many images were handed over.
// An image skipped for being too large to decode is described in
// `oversized` (the first such one), when given.
int forEachPDFImage(const std::string& path, const std::function<bool(const QImage&)>& visit,
                    std::string* oversized = nullptr);
// The same over a document already opened. Its inline images are made
// XObjects of it on the way (the walk changes the document in memory).
int forEachPDFImage(QPDF& pdf, const std::function<bool(const QImage&)>& visit, std::string* oversized = nullptr);

// Whether every stream the first `pages` pages reach (contents, forms,
// images, fonts...) decodes within bounds: an image no larger than its
// dimensions say and within kMaxDecodedImageBytes, anything else within
// 64 MiB, all of them within 256 MiB. A renderer inflates whatever it draws
// in full, so a file that fails this is never handed to one. Decoded data is
// counted, not kept. False for a file that cannot be read.
bool pdfPagesWithinLimits(const std::string& path, int pages);
// The same for a PDF in memory; `name` only names it in qpdf's messages.
bool pdfBytesWithinLimits(std::string_view bytes, int pages, const std::string& name = "invoice.pdf");

// Every image forEachPDFImage would hand over, in the same order. Never fails.
std::vector<QImage> scanPDFImages(const std::string& path);

}  // namespace xh
