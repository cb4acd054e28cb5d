#include "recognition/page_preview.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

#include "recognition/pdf_images.h"

namespace xh {
namespace {

// Sharp enough that small print stays legible until the page's own drawing
// replaces the picture, a few kilobytes for an invoice cell.
constexpr int kJpegQuality = 90;

}  // namespace

Result<std::string> renderPagePreview(std::string_view pdf, int page, int width, int height) {
    if (width < 1 || height < 1 || width > kPagePreviewMaxSide || height > kPagePreviewMaxSide) {
        return Error{"预览尺寸无效"};
    }
    // What qpdf cannot read never reaches the renderer, as in recognition:
    // Qt's PDF module leaks part of a document it fails to load.
    if (!pdfBytesWithinLimits(pdf, 0)) return Error{"无法打开PDF文件"};
    // Read in place: the bytes outlive the document, which is closed below.
    QByteArray data = QByteArray::fromRawData(pdf.data(), static_cast<qsizetype>(pdf.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) {
        return Error{"无法打开PDF文件"};
    }
    if (page < 1 || page > document.pageCount()) return Error{"PDF中没有第 " + std::to_string(page) + " 页"};
    // The renderer inflates whatever it draws in full: the pages up to this
    // one are counted first, as for recognition.
    if (!pdfBytesWithinLimits(pdf, page)) return Error{"页面数据超出上限"};

    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    QImage drawn = document.render(page - 1, QSize(width, height), options);
    document.close();
    if (drawn.isNull()) return Error{"页面无法绘制"};

    // What the renderer leaves transparent is paper.
    QImage paper(width, height, QImage::Format_RGB32);
    paper.fill(Qt::white);
    {
        QPainter painter(&paper);
        painter.drawImage(QRect(0, 0, width, height), drawn);
    }
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    if (!paper.save(&out, "JPEG", kJpegQuality)) return Error{"页面无法编码"};
    return std::string(jpeg.constData(), static_cast<std::size_t>(jpeg.size()));
}

}  // namespace xh
