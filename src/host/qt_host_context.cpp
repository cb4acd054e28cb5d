/*
 * Carries backend requests to the window: dialogs and printing return a result to the caller,
 * while events and quitting are passed on without one. File and folder dialogs run on the window's
 * thread, and a caller on another thread blocks until the dialog closes. One mutex is shared by
 * the dialogs and the print path, and the closing flag turns new requests away once the host is
 * shutting down.
 */
#include "qt_host_context.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include "base/json_text.h"
#include "base/log.h"
#include "host_bridge.h"
#include "host_printing.h"

namespace xh::host {

QString qtNameFilter(const std::string& filterName, const std::vector<std::string>& patterns) {
    QStringList list;
    for (const auto& pattern : patterns) list.push_back(QString::fromStdString(pattern));
    // Qt reads the patterns from the last parenthesised group, separated by
    // spaces; the name itself may carry its own "(*.pdf, ...)" for display.
    return QStringLiteral("%1 (%2)").arg(QString::fromStdString(filterName), list.join(' '));
}

QtHostContext::QtHostContext(QWidget* window, HostBridge& bridge) : window_(window), bridge_(bridge) {}

Result<std::vector<std::string>> QtHostContext::openFilesDialog(const std::string& title,
                                                               const std::string& filterName,
                                                               const std::vector<std::string>& patterns) {
    std::lock_guard lock(dialogMutex_);
    QWidget* window = window_.data();
    // Checked after the lock is taken, so a request that waited behind another dialog still
    // notices that the window closed meanwhile.
    if (closing_ || window == nullptr) return Error{"窗口已关闭"};

    QStringList chosen;
    auto show = [&] {
        chosen = QFileDialog::getOpenFileNames(window, QString::fromStdString(title), QString(),
                                               qtNameFilter(filterName, patterns), nullptr,
                                               QFileDialog::HideNameFilterDetails);
    };
    // A blocking queued call to the caller's own thread would deadlock, so that case runs the
    // dialog directly. The lambda may capture locals by reference because this function does not
    // return before it has run.
    if (QThread::currentThread() == window->thread()) {
        show();
    } else if (!QMetaObject::invokeMethod(window, show, Qt::BlockingQueuedConnection)) {
        return Error{"无法在界面线程上打开对话框"};
    }

    std::vector<std::string> paths;
    // A cancelled dialog leaves the list empty, which is returned as a success with no paths and
    // not as an error.
    for (const QString& path : chosen) paths.push_back(path.toStdString());
    return paths;
}

Result<PrintAnswer> QtHostContext::printPdf(const PrintJob& job) {
    if (closing_) return Error{"窗口已关闭"};
    // The mutex is passed on without being locked here; it is not recursive, so holding it across
    // this call would block any lock taken inside on the same thread.
    return printWithDialog(window_.data(), dialogMutex_, job);
}

Result<std::string> QtHostContext::chooseFolderDialog(const std::string& title) {
    std::lock_guard lock(dialogMutex_);
    QWidget* window = window_.data();
    if (closing_ || window == nullptr) return Error{"窗口已关闭"};

    QString chosen;
    auto show = [&] { chosen = QFileDialog::getExistingDirectory(window, QString::fromStdString(title)); };
    if (QThread::currentThread() == window->thread()) {
        show();
    } else if (!QMetaObject::invokeMethod(window, show, Qt::BlockingQueuedConnection)) {
        return Error{"无法在界面线程上打开对话框"};
    }
    return chosen.toStdString();
}

void QtHostContext::emitEvent(const std::string& name, const Json& payload) {
    bridge_.sendEvent(QString::fromStdString(name),
                      QString::fromStdString(jsonText(payload)));
}

void QtHostContext::quit() {
    QWidget* window = window_.data();
    if (window == nullptr) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    }
    // Queued, so the caller returns before the window closes. Should the window be destroyed
    // first, Qt discards the pending call.
    QMetaObject::invokeMethod(window, [window] { window->close(); }, Qt::QueuedConnection);
}

void QtHostContext::yieldToNewVersion() {
    if (!yield_) return;
    yield_();
    log::info("新版本即将启动: 之后的启动不再交给本窗口");
}

}  // namespace xh::host
