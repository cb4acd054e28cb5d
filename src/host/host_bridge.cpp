/*
 * Connects the page's web channel to the application and its window. A call is parsed and run on
 * the thread pool, and its outcome is posted back to the bridge's own thread, where the signal is
 * emitted; events and file drops take the same queued route. Large results are parked in the
 * result store and only their token is sent. Paths to open are held back until the page accepts
 * them, while window requests go straight to the window.
 */
#include "host_bridge.h"

#include <QThread>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "app/app.h"
#include "base/json_text.h"
#include "base/log.h"
#include "host_window.h"
#include "platform/platform.h"
#include "result_store.h"

namespace xh::host {

HostBridge::HostBridge(App& app, ResultStore& results, HostWindow& window, QObject* parent)
    : QObject(parent),
      app_(app),
      results_(results),
      window_(window),
      testHooks_(qEnvironmentVariable("XH_TEST_HOOKS") == QLatin1String("1")) {
    for (const auto& name : app_.operationNames()) operations_.push_back(QString::fromStdString(name));
    // Recognition alone keeps four calls in flight while loads and saves
    // arrive; most calls wait on the disk, so the pool is not tied to the cores.
    pool_.setMaxThreadCount(std::max(32, QThread::idealThreadCount()));
    connect(&window_, &HostWindow::maximisedChanged, this, &HostBridge::maximisedChanged);
}

void HostBridge::runInBackground(std::function<void()> work) { pool_.start(std::move(work)); }

bool HostBridge::waitForBackgroundWork(int msecs) { return pool_.waitForDone(msecs); }

void HostBridge::call(int callId, const QString& name, const QString& argsJson) {
    // Name and arguments are copied because the references may end before the work runs. `this` is
    // a bare pointer, so the bridge has to outlive the work.
    runInBackground([this, callId, name = name.toStdString(), argsText = argsJson.toStdString()] {
        // With exceptions turned off, broken JSON comes back as a discarded value; it and a
        // non-array such as {} fail with the same message.
        Json args = Json::parse(argsText, nullptr, false);
        OperationResult result = args.is_discarded() || !args.is_array()
                                     ? OperationResult::failure("参数无效: 参数不是JSON数组")
                                     : app_.call(name, args);
        QString payload;
        QString token;
        if (!result.ok) {
            payload = QString::fromStdString(result.error);
        } else {
            // Invalid UTF-8 (a file name from disk) becomes U+FFFD rather than a failed call.
            std::string text = jsonText(result.value);
            // Counted in UTF-8 bytes: 65536 still travel in the payload, 65537 go to the store.
            // The text is parked before the signal is queued, so the token is usable once the page
            // sees it.
            if (qsizetype(text.size()) > kChannelResultLimit) {
                token = results_.put(std::move(text));
            } else {
                payload = QString::fromStdString(text);
            }
        }
        // Posted calls keep their order, so an event queued through sendEvent before the operation
        // returns is emitted ahead of its callFinished.
        QMetaObject::invokeMethod(
            this,
            [this, callId, ok = result.ok, payload = std::move(payload), token = std::move(token)] {
                emit callFinished(callId, ok, payload, token);
            },
            Qt::QueuedConnection);
    });
}

void HostBridge::sendEvent(const QString& name, const QString& payloadJson) {
    QMetaObject::invokeMethod(
        this, [this, name, payloadJson] { emit backendEvent(name, payloadJson); }, Qt::QueuedConnection);
}

void HostBridge::sendFileDrop(double x, double y, const QStringList& paths) {
    QMetaObject::invokeMethod(
        this, [this, x, y, paths] { emit filesDropped(x, y, paths); }, Qt::QueuedConnection);
}

void HostBridge::openPaths(const QStringList& paths) {
    if (pageTakesPaths_) {
        emit pathsOpened(paths);
    } else {
        waitingPaths_.push_back(paths);
    }
}

void HostBridge::acceptOpenedPaths() {
    // The exchange empties the list, so a repeated call sends nothing twice.
    pageTakesPaths_ = true;
    // Each start's paths stay one load, as each drop is.
    for (const QStringList& paths : std::exchange(waitingPaths_, {})) emit pathsOpened(paths);
}

void HostBridge::setAlwaysOnTop(bool on) { window_.setAlwaysOnTop(on); }

void HostBridge::toggleMaximise() { window_.toggleMaximise(); }

bool HostBridge::isMaximised() const { return window_.isMaximized(); }

void HostBridge::minimiseWindow() { window_.showMinimized(); }

bool HostBridge::startWindowDrag() { return window_.startMove(); }

bool HostBridge::openExternalUrl(const QString& url) {
    // Only web addresses leave the program; anything else could start a
    // local program through the system's URL handlers.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // The host check also refuses texts like "https:" that name no site; "HTTPS" passes because
    // the scheme was lowered above.
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != "http" && scheme != "https")) {
        log::error("拒绝打开非网页地址: " + url.toStdString());
        return false;
    }
    auto status = platform::openUrlInBrowser(parsed.toString(QUrl::FullyEncoded).toStdString());
    if (!status) log::error("打开浏览器失败: " + status.error());
    return bool(status);
}

// Goes through the window's close event rather than ending the process directly.
void HostBridge::quitApp() { window_.close(); }

}  // namespace xh::host
