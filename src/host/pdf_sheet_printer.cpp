#include "pdf_sheet_printer.h"

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPrinter>
#include <algorithm>
#include <cmath>

namespace xh::host {
namespace {

QPageLayout a4Layout(QSizeF pagePoints) {
    auto orientation = pagePoints.width() > pagePoints.height() ? QPageLayout::Landscape : QPageLayout::Portrait;
    return QPageLayout(QPageSize(QPageSize::A4), orientation, QMarginsF(0, 0, 0, 0));
}

}  // namespace

Status paintPdfOnPrinter(const QString& pdfPath, QPrinter& printer,
                         const std::function<void(int done, int total)>& progress) {
    QPdfDocument document;
    document.load(pdfPath);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) {
        return Error{"无法读取打印文件"};
    }
    const int pages = document.pageCount();
    // The paper's corner is the painter's origin: no printable-area margin
    // moves the sheet.
    printer.setFullPage(true);
    if (!printer.setPageLayout(a4Layout(document.pagePointSize(0)))) return Error{"打印机不支持A4纸"};

    QPainter painter;
    if (!painter.begin(&printer)) return Error{"无法开始打印"};
    for (int page = 0; page < pages; ++page) {
        const QSizeF points = document.pagePointSize(page);
        if (page > 0) {
            // A new layout takes effect with the next sheet.
            printer.setPageLayout(a4Layout(points));
            if (!printer.newPage()) {
                painter.end();
                return Error{"打印中断"};
            }
        }
        // The sheet in device pixels, and the picture at the printer's
        // resolution or the cap. Qt PDF's clipped rendering (for bands) shifts
        // each band by a pixel, so the page is rendered whole.
        const double dpi = printer.resolution();
        const QRectF sheet(0, 0, points.width() * dpi / 72.0, points.height() * dpi / 72.0);
        const double renderDpi = std::min<double>(dpi, kMaxPrintDpi);
        const QSize size(std::lround(points.width() * renderDpi / 72.0), std::lround(points.height() * renderDpi / 72.0));
        if (size.isEmpty()) continue;
        const QImage picture = document.render(page, size);
        if (picture.isNull()) {
            painter.end();
            return Error{"无法绘制第 " + std::to_string(page + 1) + " 页"};
        }
        painter.drawImage(sheet, picture);
        if (progress) progress(page + 1, pages);
    }
    if (!painter.end()) return Error{"打印中断"};
    return {};
}

}  // namespace xh::host
