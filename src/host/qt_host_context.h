#pragma once
#include <QPointer>
#include <atomic>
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
    void emitEvent(const std::string& name, const Json& payload) override;
    void quit() override;

    // After this, dialogs are refused: the GUI thread no longer serves them.
    void markClosing() { closing_ = true; }

private:
    QPointer<QWidget> window_;
    HostBridge& bridge_;
    std::mutex dialogMutex_;  // one open dialog at a time; later requests wait their turn
    std::atomic<bool> closing_ = false;
};

// "name (p1 p2 ...)" as Qt's file dialogs expect; the name is shown as given.
QString qtNameFilter(const std::string& filterName, const std::vector<std::string>& patterns);

}  // namespace xh::host
