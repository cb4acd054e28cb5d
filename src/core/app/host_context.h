#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace xh {

// A composed PDF to be printed, as the core hands it to the host.
struct PrintJob {
    std::string pdfPath;
    std::string title;             // the job's name in the printer's queue
    std::string preferredPrinter;  // chosen in the dialog unless gone; empty: the system's default
    // Sheets handed over so far of all; called from the printing thread.
    std::function<void(int done, int total)> progress;
};

// How a print ended when it did not fail: handed to the printer, or the
// dialog was cancelled. `printer` is the one the user chose (empty after a cancel).
struct PrintAnswer {
    bool printed = false;
    std::string printer;
};

// What the backend needs from the desktop host once it is running: system
// dialogs and events to the page. The Qt host implements it; tests fake it.
class HostContext {
public:
    virtual ~HostContext() = default;

    // Shows the system's multi-select open dialog. An empty list means the
    // user cancelled; an error means the dialog itself failed.
    virtual Result<std::vector<std::string>> openFilesDialog(const std::string& title,
                                                            const std::string& filterName,
                                                            const std::vector<std::string>& patterns) = 0;

    // Shows the system's print dialog for the job, then sends the PDF to the
    // chosen printer at its true size. Never prints without the dialog. An
    // error is the Chinese reason the job was not printed.
    virtual Result<PrintAnswer> printPdf(const PrintJob&) { return Error{"没有可用的打印机"}; }

    // Shows the system's folder dialog; an empty path means the user
    // cancelled. A host without one answers an error.
    virtual Result<std::string> chooseFolderDialog(const std::string& title) {
        (void)title;
        return Error{"无法选择文件夹"};
    }

    // Sends a named event with a JSON payload to the page's listeners.
    virtual void emitEvent(const std::string& name, const Json& payload) = 0;

    // Ends the application (used after a successful update).
    virtual void quit() = 0;

    // Called just before an update starts the new version while this one
    // still runs: the host stops taking over later starts of the program, so
    // the new version opens its own window instead of handing over to this one.
    virtual void yieldToNewVersion() {}
};

}  // namespace xh
