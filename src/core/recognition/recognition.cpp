#include "recognition/recognition.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "base/file_types.h"
#include "base/fileio.h"
#include "recognition/image_decode.h"
#include "recognition/invoice_fields.h"
#include "recognition/invoice_text.h"
#include "ofd/ofd_document.h"
#include "ofd/ofd_render.h"
#include "recognition/ofd_recognition.h"
#include "recognition/page_geometry.h"
#include "recognition/pdf_images.h"
#include "recognition/pdf_pages.h"
#include "recognition/qr_decode.h"
#include "recognition/qr_image.h"
#include "recognition/qr_photo.h"
#include "recognition/toll_fields.h"

namespace xh {

Result<QRMeta> extractQRFromFile(const std::string& path) {
    FileType type = fileTypeOf(path);
    if (type == FileType::Pdf) return extractQRFromPDF(path);
    if (isImageType(type)) return extractQRFromImage(path);
    if (type == FileType::Ofd) return extractQRFromOFD(path);
    std::string ext = lowerExtension(path);
    return Error{"不支持的文件格式: " + (ext.empty() ? ext : ext.substr(1))};
}

namespace {

// A ticket's QR code gives its number, date and amount; the passenger, the
// train or flight and the journey are only printed. Only tickets pay for
// reading the text layer.
QRMeta withTicketText(const std::string& path, QRMeta meta) {
    InvoiceKind kind = meta.kind();
    if (kind != InvoiceKind::Railway && kind != InvoiceKind::Air) return meta;
    if (!pdfPagesWithinLimits(path, 1)) return meta;
    PdfPages pages(path);
    completeTicketFields(pages.text(1), meta);
    return meta;
}

// The code gives number, date and one amount; the amounts by what they are,
// the parties, the first item, the issuer and the remark are only printed.
// The code's own amount stays: it is what the tax office's code says.
QRMeta withPrintedFields(const std::string& path, QRMeta meta) {
    readInvoiceFieldsFromPdf(path, meta);
    return meta;
}

}  // namespace

Result<QRMeta> extractQRFromPDF(const std::string& path, std::size_t keptImageBytes) {
    // Images are decoded one at a time and each walk stops at the first QR
    // code, so a long scanned PDF never holds all its pages in memory.
    //
    // The first walk gives every image one quick reading. An invoice's own
    // code is nearly always a clean, upright image that this reads at once,
    // and a seal or a logo before it then costs a fraction of the full series
    // of readings, which only the images of a file that the quick look
    // missed get. Images are kept from the first walk for the second; past
    // the budget the file is walked again instead.
    std::vector<QImage> kept;
    std::size_t keptBytes = 0;
    bool keptAll = true;
    std::optional<QRMeta> found;
    // A code that reads but is no invoice's (a web address, a shop's code)
    // is passed over like an unreadable one; its reason is kept for the message.
    std::optional<Error> notInvoice;
    const auto invoiceFrom = [&](const std::string& text) {
        auto meta = parseInvoiceQRText(text);
        if (meta) {
            found = std::move(*meta);
            return true;
        }
        notInvoice = Error{meta.error()};
        return false;
    };
    std::string oversized;
    int images = forEachPDFImage(
        path,
        [&](const QImage& image) {
            if (auto text = quickDecodeQR(image)) {
                if (invoiceFrom(*text)) return false;
            }
            keptBytes += static_cast<std::size_t>(image.sizeInBytes());
            if (keptAll && keptBytes <= keptImageBytes) {
                kept.push_back(image);
            } else {
                keptAll = false;
                kept.clear();
            }
            return true;
        },
        &oversized);
    if (found) return withPrintedFields(path, withTicketText(path, std::move(*found)));

    std::optional<Result<std::string>> last;
    const auto thorough = [&](const QImage& image) {
        last = decodeQRFromImage(image);
        return !(last->ok() && invoiceFrom(**last));
    };
    if (keptAll) {
        for (const QImage& image : kept) {
            if (!thorough(image)) break;
        }
        kept.clear();
    } else if (images > 0) {
        forEachPDFImage(path, thorough);
    }
    if (found) return withPrintedFields(path, withTicketText(path, std::move(*found)));

    // No image holds a readable code: look at the pages as a person does.
    // An image too large to decode is reported as such, since "no image"
    // would send the user looking for a fault in the wrong place.
    Error failure = images == 0 ? Error{oversized.empty() ? "PDF 中未找到嵌入图片" : oversized}
                  : notInvoice ? *notInvoice
                                 : wrapError("未从 PDF 图片中识别到二维码",
                                             last && !last->ok() ? last->error() : std::string("未找到二维码"));
    // A renderer inflates everything it draws in full: a file whose streams
    // would burst their bounds (the image walk stops those at their limits)
    // never reaches it.
    if (!pdfPagesWithinLimits(path, std::max(kQRRenderPages, kInvoiceTextPages))) return failure;
    PdfPages pages(path);
    if (auto drawn = pages.findQRText()) {
        auto meta = parseInvoiceQRText(*drawn);
        if (meta) {
            completeTicketFields(pages.text(1), *meta);
            readInvoiceFieldsFromPdf(path, *meta);
            return meta;
        }
    }
    if (auto read = parseInvoiceText(pages.text(kInvoiceTextPages))) {
        read->QrError = failure.message;
        readInvoiceFieldsFromPdf(path, *read);
        return *read;
    }
    return failure;
}

Result<QRMeta> extractQRFromImage(const std::string& path) {
    auto bytes = readWholeFile(path);
    if (!bytes) return wrapError("打开图片文件失败", bytes.error());
    auto image = decodeImageBytes(*bytes);
    if (!image) return wrapError("解码图片失败", image.error());
    auto text = decodeQRFromImage(*image);
    if (text) return parseInvoiceQRText(*text);
    // An image file is often a photo taken with a phone: slanted, shaded,
    // blurred, the code small in it. Those readings cost more, so only an
    // image the plain readings miss gets them.
    if (auto photo = readPhotoQR(readerLuminance(*image))) return parseInvoiceQRText(*photo);
    return wrapError("未从图片中识别到二维码", text.error());
}

QRMeta recognizeInvoiceFile(const std::string& path) {
    try {
        auto meta = extractQRFromFile(path);
        if (!meta) return QRMeta::failure(meta.error());
        // Whether it is a toll shows only once its code and first item are read.
        if (fileTypeOf(path) == FileType::Pdf) {
            settleToll(*meta, [&] { return readPdfGlyphsFromFile(path, 1); });
        } else {
            settleToll(*meta);
        }
        return *meta;
    } catch (const std::exception& e) {
        return QRMeta::failure(std::string("识别发票失败: ") + e.what());
    }
}

Result<OfdInvoice> readOfdInvoice(const std::string& path) {
    auto document = ofd::OfdDocument::open(path);
    if (!document) return Error{document.error()};
    auto pdf = ofd::renderDocumentToPdf(**document);
    if (!pdf) return Error{pdf.error()};
    // The reading below reads some entries the rendering already inflated
    // (the images); it is bounded on its own, as when it opened the file.
    (*document)->package().restartInflatedCount();
    OfdInvoice out{std::move(*pdf), {}};
    try {
        auto meta = extractQRFromOFD(**document);
        out.meta = meta ? std::move(*meta) : QRMeta::failure(meta.error());
        settleToll(out.meta, [&] { return readPdfGlyphs(out.pdf, 1); });
    } catch (const std::exception& e) {
        out.meta = QRMeta::failure(std::string("识别发票失败: ") + e.what());
    }
    out.meta.Pages = readPageGeometry(**document);
    return out;
}

void primeRecognition() {
    QImage blank(96, 96, QImage::Format_Grayscale8);
    blank.fill(255);
    for (const char* format : {"JPEG", "PNG"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!blank.save(&buffer, format)) continue;
        auto decoded = decodeImageBytes(bytes.toStdString());
        if (decoded) (void)quickDecodeQR(*decoded);
    }
    (void)tryDecodeQR(blank);
}

}  // namespace xh
