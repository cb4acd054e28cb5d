#pragma once
#include <QPointer>
#include <atomic>
#include <functional>
#include <mutex>

#include "app/host_context.h"

class QWidget;

namespace xh::host {

class HostBridge;

// The backend's view of the running host. Called from the bridge's worker
// threads; whatever needs the GUI hops to the GUI thread and back.
class QtHostContext : public HostContext {
public:
    QtHostContext(QWidget* window, HostBridge& bridge);

    Result<std::vector<std::string>> openFilesDialog(const std::string& title, const std::string& filterName,
                                                    const std::vector<std::string>& patterns) override;
    Result<PrintAnswer> printPdf(const PrintJob& job) override;
    Result<std::string> chooseFolderDialog(const std::string& title) override;
    void emitEvent(const std::string& name, const Json& payload) override;
    void quit() override;
    void yieldToNewVersion() override;

    // What yieldToNewVersion does; set before start-up runs, called from any thread.
    void setYield(std::function<void()> yield) { yield_ = std::move(yield); }

    // After this, dialogs are refused: the GUI thread no longer serves them.
    void markClosing() { closing_ = true; }

private:
    QPointer<QWidget> window_;
    HostBridge& bridge_;
    std::mutex dialogMutex_;  // one open dialog at a time; later requests wait their turn
    std::atomic<bool> closing_ = false;
    std::function<void()> yield_;
};

// "name (p1 p2 ...)" as Qt's file dialogs expect; the name is shown as given.
QString qtNameFilter(const std::string& filterName, const std::vector<std::string>& patterns);

}  // namespace xh::host
