#pragma once
// Invoice recognition: the QR code of a PDF or image invoice on disk, read
// into a QRMeta. Pure functions of the file: no state survives a call, and
// calls may run side by side.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "recognition/qr_text.h"

namespace xh {

// By extension, in any case: "pdf" -> extractQRFromPDF; "png", "jpg",
// "jpeg" -> extractQRFromImage; "ofd" -> extractQRFromOFD (ofd_recognition.h);
// anything else fails with
// "不支持的文件格式: <extension>".
Result<QRMeta> extractQRFromFile(const std::string& path);

// How much of a PDF's decoded images the quick first look keeps for the
// thorough second one; beyond it the file is walked and decoded again.
inline constexpr std::size_t kKeptImageBytes = std::size_t{64} << 20;

// The first QR code among the PDF's embedded images (inline ones included):
// every image gets one quick reading first, then, when none of them gave a
// text, the full series of readings in the same order. When no image holds
// a readable code, the first pages are rendered and
// searched (a code drawn with vector paths); when that finds no invoice QR
// code either, the text layer's labelled fields (source "text"). Fails with
// the image walk's message when all of these come up empty.
// The file is read once and parsed once for the image walk and the text layer.
Result<QRMeta> extractQRFromPDF(const std::string& path, std::size_t keptImageBytes = kKeptImageBytes);
// The same for a PDF whose bytes the caller has read already (and may use
// for something else too); `path` only names it in messages.
Result<QRMeta> extractQRFromPDFBytes(const std::string& path, std::string_view bytes,
                                     std::size_t keptImageBytes = kKeptImageBytes);

// The QR code of an image file, decoded by content whatever its name says.
Result<QRMeta> extractQRFromImage(const std::string& path);

// The same for an image file's bytes already read.
Result<QRMeta> extractQRFromImageBytes(std::string_view bytes);

// extractQRFromFile with every failure, expected or not, inside the record.
QRMeta recognizeInvoiceFile(const std::string& path);
// The same for a file whose bytes the caller has read already: a PDF or an
// image is read from them (the file is not opened again), an OFD from its
// path. The type is told by `path`'s extension, as for the file.
QRMeta recognizeInvoiceBytes(const std::string& path, std::string_view bytes);

// An OFD invoice as the loader takes it: the PDF its pages render into, and
// the record recognition reads with its pages' facts.
struct OfdInvoice {
    std::string pdf;
    QRMeta meta;  // as recognizeInvoiceFile gives it, with Pages where the first page could be read
};

// Opens the OFD once and gives, from that one opening, renderOfdToPdf's PDF,
// recognizeInvoiceFile's record and readPageGeometry's pages: a drop then
// reads each OFD file once instead of once per question. Fails as
// renderOfdToPdf does when the document cannot be opened or rendered (the
// file is then not loaded, so its record is never asked for). Needs a
// QGuiApplication in the process, as the rendering does.
Result<OfdInvoice> readOfdInvoice(const std::string& path);

// Runs the image decoders (Qt's JPEG plugin among them) and the QR reader
// once on a small blank image, so that the first file a fresh process reads
// does not pay for loading them: that costs more than reading several
// invoices. Touches no file.
void primeRecognition();

}  // namespace xh
