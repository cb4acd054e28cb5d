#include "recognition/recognition.h"

#include <algorithm>
#include <exception>

#include "base/file_types.h"
#include "base/fileio.h"
#include "recognition/image_decode.h"
#include "recognition/invoice_text.h"
#include "recognition/ofd_recognition.h"
#include "recognition/pdf_images.h"
#include "recognition/pdf_pages.h"
#include "recognition/qr_decode.h"
#include "recognition/qr_image.h"
#include "recognition/qr_photo.h"

namespace xh {

Result<QRMeta> extractQRFromFile(const std::string& path) {
    FileType type = fileTypeOf(path);
    if (type == FileType::Pdf) return extractQRFromPDF(path);
    if (isImageType(type)) return extractQRFromImage(path);
    if (type == FileType::Ofd) return extractQRFromOFD(path);
    std::string ext = lowerExtension(path);
    return Error{"不支持的文件格式: " + (ext.empty() ? ext : ext.substr(1))};
}

Result<QRMeta> extractQRFromPDF(const std::string& path) {
    // Images are decoded one at a time and the walk stops at the first QR
    // code, so a long scanned PDF never holds all its pages in memory.
    std::optional<Result<std::string>> last;
    std::string oversized;
    int images = forEachPDFImage(
        path,
        [&](const QImage& image) {
            last = decodeQRFromImage(image);
            return !last->ok();
        },
        &oversized);
    if (images > 0 && last->ok()) return parseInvoiceQRText(**last);

    // No image holds a readable code: look at the pages as a person does.
    // An image too large to decode is reported as such, since "no image"
    // would send the user looking for a fault in the wrong place.
    Error failure = images == 0 ? Error{oversized.empty() ? "PDF 中未找到嵌入图片" : oversized}
                                : wrapError("未从 PDF 图片中识别到二维码", last->error());
    // A renderer inflates everything it draws in full: a file whose streams
    // would burst their bounds (the image walk stops those at their limits)
    // never reaches it.
    if (!pdfPagesWithinLimits(path, std::max(kQRRenderPages, kInvoiceTextPages))) return failure;
    PdfPages pages(path);
    if (auto drawn = pages.findQRText()) {
        auto meta = parseInvoiceQRText(*drawn);
        if (meta) return meta;
    }
    if (auto read = parseInvoiceText(pages.text(kInvoiceTextPages))) {
        read->QrError = failure.message;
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
        return *meta;
    } catch (const std::exception& e) {
        return QRMeta::failure(std::string("识别发票失败: ") + e.what());
    }
}

}  // namespace xh
