#pragma once
// "一键打印" on the host's side: the system's print dialog on the GUI
// thread, then the job sent from the calling (background) thread.
#include <mutex>

#include "app/host_context.h"

class QWidget;

namespace xh::host {

// Shows the print dialog (the job's preferred printer chosen when it is
// still there) and, on OK, hands the PDF to the chosen printer: as PDF to
// CUPS where the system takes it, else drawn sheet by sheet on the printer.
// `dialogMutex` is held only while the dialog is open.
Result<PrintAnswer> printWithDialog(QWidget* window, std::mutex& dialogMutex, const PrintJob& job);

}  // namespace xh::host
