/*
 * Prints a PDF in two stages: the user settles printer and options in a dialog on the window's
 * thread, then the calling thread sends the job. The QPrinter carries the choices from one stage
 * to the other. Depending on output format and platform, the file is handed over as PDF or painted
 * page by page, with progress reported through the job's optional callback.
 */
#include "host_printing.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QThread>
#include <QWidget>

#include "base/log.h"
#include "pdf_sheet_printer.h"
#include "platform/printing.h"

namespace xh::host {
namespace {

platform::Sides sidesOf(QPrinter::DuplexMode mode) {
    switch (mode) {
        case QPrinter::DuplexAuto:
        case QPrinter::DuplexLongSide: return platform::Sides::LongEdge;
        case QPrinter::DuplexShortSide: return platform::Sides::ShortEdge;
        default: return platform::Sides::OneSided;
    }
}

// Gives 0 for a document that does not load; the caller uses the count only for progress, so the
// job still goes ahead.
int sheetCount(const QString& path) {
    QPdfDocument document;
    document.load(path);
    return document.status() == QPdfDocument::Status::Ready ? document.pageCount() : 0;
}

}  // namespace

Result<PrintAnswer> printWithDialog(QWidget* window, std::mutex& dialogMutex, const PrintJob& job) {
    const QStringList printers = QPrinterInfo::availablePrinterNames();
    if (printers.isEmpty()) return Error{"没有可用的打印机"};

    QPrinter printer(QPrinter::HighResolution);
    const QString preferred = QString::fromStdString(job.preferredPrinter);
    // A preferred printer that is gone leaves QPrinter's own default selected in the dialog.
    if (!preferred.isEmpty() && printers.contains(preferred)) printer.setPrinterName(preferred);
    printer.setDocName(QString::fromStdString(job.title));
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    // Together with the zero margins this puts the origin at the paper's corner instead of the
    // printable area's.
    printer.setFullPage(true);

    bool accepted = false;
    {
        std::lock_guard lock(dialogMutex);
        if (window == nullptr) return Error{"窗口已关闭"};
        auto show = [&] {
            QPrintDialog dialog(&printer, window);
            dialog.setWindowTitle(QStringLiteral("打印"));
            // Every sheet goes out: the sheets are the queue as shown.
            dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
            dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
            dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
            accepted = dialog.exec() == QDialog::Accepted;
        };
        // A blocking queued call to the current thread would deadlock, so the dialog is opened
        // directly there. From another thread the call waits for the dialog to finish, which keeps
        // the locals captured by reference alive and `accepted` final before it is read.
        if (QThread::currentThread() == window->thread()) {
            show();
        } else if (!QMetaObject::invokeMethod(window, show, Qt::BlockingQueuedConnection)) {
            return Error{"无法在界面线程上打开打印对话框"};
        }
    }
    // Cancelling is no error: the caller gets a default answer, with no printer name.
    if (!accepted) return PrintAnswer{};

    const std::string printerName = printer.printerName().toStdString();
    const QString path = QString::fromStdString(job.pdfPath);
    const int total = sheetCount(path);
    if (job.progress) job.progress(0, total);
    // Choosing to print into a file changes the output format, so such a job is painted instead of
    // sent to a print queue.
    if (printer.outputFormat() == QPrinter::NativeFormat && platform::printsPdfDirectly()) {
        platform::PdfPrintOptions options;
        options.title = job.title;
        options.copies = printer.copyCount();
        options.sides = sidesOf(printer.duplex());
        auto sent = platform::sendPdfToPrinter(printerName, job.pdfPath, options);
        if (!sent) return wrapError("打印机拒绝了打印任务", sent.error());
        log::info("打印任务 " + std::to_string(*sent) + " 已交给打印机 " + printerName);
        // Progress jumps from 0 to the total here, because the file is handed over whole; it does
        // not mean the paper is out.
        if (job.progress) job.progress(total, total);
    } else {
        auto painted = paintPdfOnPrinter(path, printer, job.progress);
        if (!painted) return wrapError("打印机拒绝了打印任务", painted.error());
    }
    return PrintAnswer{true, printerName};
}

}  // namespace xh::host
