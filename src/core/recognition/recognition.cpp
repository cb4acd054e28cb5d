#include "recognition/recognition.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>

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
#include "recognition/signed_invoice.h"
#include "recognition/text_layer.h"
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

// Below this share of glyphs our fonts can name, the text layer is taken
// from Qt PDF instead (a font without any map to Unicode that PDFium reads
// from the embedded font itself).
bool mostlyUnknown(const TextLayer& text) { return text.unknownGlyphs() * 2 > text.glyphs(); }

// What the page prints of number and date beside its amounts, for holding
// the code against it. The labelled reading of the text costs more than the
// rest of a page's reading, so it runs only when the code's own number or
// date is not on the page as printed.
QRMeta withPrintedNumberAndDate(const TextLayer& text, const QRMeta& fromCode, QRMeta printed) {
    const std::string lines = text.plainText(kInvoiceTextPages);
    std::string plain = lines;
    std::erase_if(plain, [](char c) { return c == ' ' || c == '\n'; });
    const std::string& date = fromCode.InvoiceDate;
    const std::string printedDate =
        date.size() == 10 ? date.substr(0, 4) + "年" + date.substr(5, 2) + "月" + date.substr(8, 2) + "日" : date;
    const bool numberShown = fromCode.InvoiceNumber.empty() || plain.find(fromCode.InvoiceNumber) != std::string::npos;
    const bool dateShown = date.empty() || plain.find(printedDate) != std::string::npos ||
                           plain.find(date) != std::string::npos;
    if (numberShown && dateShown) return printed;
    if (auto labelled = parseInvoiceText(lines)) {
        if (!numberShown) printed.InvoiceNumber = labelled->InvoiceNumber;
        if (!dateShown) printed.InvoiceDate = labelled->InvoiceDate;
        if (!printed.TotalAmount) printed.TotalAmount = labelled->TotalAmount;
    }
    return printed;
}

// A ticket's QR code gives its number, date and amount; the passenger, the
// train or flight and the journey are only printed. The code gives number,
// date and one amount; the amounts by what they are, the parties, the first
// item, the issuer and the remark are only printed. The code's own amount
// stays: it is what the tax office's code says. Both come from the one text
// layer read with the file.
QRMeta withPrintedText(std::string_view bytes, const TextLayer& text, QRMeta meta, PdfPages* opened = nullptr) {
    const InvoiceKind kind = meta.kind();
    if (kind == InvoiceKind::Railway || kind == InvoiceKind::Air) {
        if (!mostlyUnknown(text)) {
            completeTicketFields(text.plainText(1), meta);
        } else if (opened) {
            completeTicketFields(opened->text(1), meta);
        } else if (pdfBytesWithinLimits(bytes, 1)) {
            PdfPages pages(PdfPages::Bytes{bytes});
            completeTicketFields(pages.text(1), meta);
        }
    }
    // The printed fields read on their own, so that the code's values can be
    // held against them; the record then takes what the code left empty.
    QRMeta printed;
    readInvoiceFields(text, printed);
    // A ticket prints its travel date and fare beside the issue date and
    // amount the code states: its text is no second source of these.
    if (kind != InvoiceKind::Railway && kind != InvoiceKind::Air) {
        printed = withPrintedNumberAndDate(text, meta, std::move(printed));
        meta.Mismatches = qrTextMismatches(meta, printed);
    }
    mergeMissing(meta, printed);
    return meta;
}

// qpdf over the file's bytes, opened once for the image walk and the text layer.
class OpenedPdf {
public:
    OpenedPdf(const std::string& name, std::string_view bytes) {
        try {
            pdf_.setSuppressWarnings(true);
            pdf_.processMemoryFile(name.c_str(), bytes.data(), bytes.size());
            open_ = true;
        } catch (const std::exception&) {
            // Not a PDF qpdf can read: no images, no text.
        }
    }
    TextLayer textLayer() { return open_ ? TextLayer(readPdfGlyphs(pdf_, kInvoiceTextPages)) : TextLayer(); }
    int forEachImage(const std::function<bool(const QImage&)>& visit, std::string* oversized = nullptr) {
        return open_ ? forEachPDFImage(pdf_, visit, oversized) : 0;
    }

private:
    QPDF pdf_;
    bool open_ = false;
};

}  // namespace

Result<QRMeta> extractQRFromPDF(const std::string& path, std::size_t keptImageBytes) {
    // A file that cannot be read is read as one without images or text, as
    // the record has always said.
    auto bytes = readWholeFile(path);
    return extractQRFromPDFBytes(path, bytes ? std::string_view(*bytes) : std::string_view(), keptImageBytes);
}

Result<QRMeta> extractQRFromPDFBytes(const std::string& path, std::string_view bytes, std::size_t keptImageBytes) {
    // One parse of the file serves the image walk and the text layer. The
    // text is read first, as the walk makes the inline images XObjects of
    // the document, and every invoice found needs it anyway.
    OpenedPdf pdf(path, bytes);
    const TextLayer text = pdf.textLayer();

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
    const auto invoiceFrom = [&](const std::string& qrText) {
        auto meta = parseInvoiceQRText(qrText);
        if (meta) {
            found = std::move(*meta);
            return true;
        }
        notInvoice = Error{meta.error()};
        return false;
    };
    std::string oversized;
    int images = pdf.forEachImage(
        [&](const QImage& image) {
            if (auto qrText = quickDecodeQR(image)) {
                if (invoiceFrom(*qrText)) return false;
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
    if (found) return withPrintedText(bytes, text, std::move(*found));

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
        // The first walk changed its document: this one walks a fresh parse
        // of the same bytes, in the same order.
        OpenedPdf(path, bytes).forEachImage(thorough);
    }
    if (found) return withPrintedText(bytes, text, std::move(*found));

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
    if (!pdfBytesWithinLimits(bytes, std::max(kQRRenderPages, kInvoiceTextPages), path)) return failure;
    PdfPages pages(PdfPages::Bytes{bytes});
    if (auto drawn = pages.findQRText()) {
        auto meta = parseInvoiceQRText(*drawn);
        if (meta) return withPrintedText(bytes, text, std::move(*meta), &pages);
    }
    // Our text layer first; Qt PDF's where ours could not be read, as the
    // pages are open here anyway.
    auto read = parseInvoiceText(text.plainText(kInvoiceTextPages));
    if (!read) read = parseInvoiceText(pages.text(kInvoiceTextPages));
    if (read) {
        read->QrError = failure.message;
        readInvoiceFields(text, *read);
        return *read;
    }
    return failure;
}

Result<QRMeta> extractQRFromImage(const std::string& path) {
    auto bytes = readWholeFile(path);
    if (!bytes) return wrapError("打开图片文件失败", bytes.error());
    return extractQRFromImageBytes(*bytes);
}

Result<QRMeta> extractQRFromImageBytes(std::string_view bytes) {
    auto image = decodeImageBytes(bytes);
    if (!image) return wrapError("解码图片失败", image.error());
    auto text = decodeQRFromImage(*image);
    if (text) return parseInvoiceQRText(*text);
    // An image file is often a photo taken with a phone: slanted, shaded,
    // blurred, the code small in it. Those readings cost more, so only an
    // image the plain readings miss gets them.
    if (auto photo = readPhotoQR(readerLuminance(*image))) return parseInvoiceQRText(*photo);
    return wrapError("未从图片中识别到二维码", text.error());
}

namespace {

using PageGlyphs = std::function<std::vector<PdfGlyph>()>;

// Whether it is a toll shows only once its code and first item are read; the
// page's glyphs are asked for only for a toll.
void settleTollOf(QRMeta& meta, const PageGlyphs& pageGlyphs) {
    if (!meta.Error.empty()) return;
    try {
        settleToll(meta, pageGlyphs);
    } catch (const std::exception&) {
        // A toll whose page cannot be read again keeps what its code and remark gave.
    }
}

QRMeta recognized(const std::function<Result<QRMeta>()>& read, const PageGlyphs& pageGlyphs) {
    try {
        auto meta = read();
        if (!meta) return QRMeta::failure(meta.error());
        settleTollOf(*meta, pageGlyphs);
        return *meta;
    } catch (const std::exception& e) {
        return QRMeta::failure(std::string("识别发票失败: ") + e.what());
    }
}

// An OFD's record says what its signatures prove, also when no invoice is read from it.
QRMeta recognizedOfd(const std::string& path) {
    QRMeta meta = recognizeOfdFile(path);
    settleTollOf(meta, {});
    return meta;
}

}  // namespace

QRMeta recognizeInvoiceFile(const std::string& path) {
    const FileType type = fileTypeOf(path);
    if (type == FileType::Ofd) return recognizedOfd(path);
    PageGlyphs glyphs;
    if (type == FileType::Pdf) glyphs = [&] { return readPdfGlyphsFromFile(path, 1); };
    return recognized([&] { return extractQRFromFile(path); }, glyphs);
}

QRMeta recognizeInvoiceBytes(const std::string& path, std::string_view bytes) {
    const FileType type = fileTypeOf(path);
    if (type == FileType::Ofd) return recognizedOfd(path);
    PageGlyphs glyphs;
    if (type == FileType::Pdf) glyphs = [&] { return readPdfGlyphs(bytes, 1); };
    return recognized(
        [&]() -> Result<QRMeta> {
            if (type == FileType::Pdf) return extractQRFromPDFBytes(path, bytes);
            if (isImageType(type)) return extractQRFromImageBytes(bytes);
            return extractQRFromFile(path);
        },
        glyphs);
}

Result<OfdInvoice> readOfdInvoice(const std::string& path) {
    auto document = ofd::OfdDocument::open(path);
    if (!document) return Error{document.error()};
    auto pdf = ofd::renderDocumentToPdf(**document);
    if (!pdf) return Error{pdf.error()};
    // The reading below reads some entries the rendering already inflated
    // (the images); it is bounded on its own, as when it opened the file.
    (*document)->package().restartInflatedCount();
    // The signatures are checked once, inside, and kept on the record.
    OfdInvoice out{std::move(*pdf), readOfdRecord(**document)};
    settleTollOf(out.meta, [&] { return readPdfGlyphs(out.pdf, 1); });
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
