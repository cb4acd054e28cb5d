// Process entry: version, backend object, then the desktop host until the
// window closes.
#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QWebEngineView>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

#include "app/app.h"
#include "base/log.h"
#include "app/version.h"
#include "isolation/worker_pool.h"
#include "isolation/worker_service.h"
#include "app_scheme.h"
#include "graphics_setup.h"
#include "host_bridge.h"
#include "host_window.h"
#include "platform/platform.h"
#include "qt_host_context.h"
#include "result_store.h"
#include "single_instance.h"
#include "web_view.h"

namespace {

// Until the window is up, a fatal Qt error (no display, no platform plugin)
// is a failed start: reported in one line, and the process ends normally.
std::atomic<bool> starting{true};
QtMessageHandler previousHandler = nullptr;

void reportStartFailure(const char* text) {
    std::fprintf(stderr, "应用启动失败: %s\n", text);
    std::fflush(stderr);
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && starting) {
        reportStartFailure(message.toLocal8Bit().constData());
        std::_Exit(0);
    }
    if (previousHandler != nullptr) previousHandler(type, context, message);
}

void routeBackendLog() {
    xh::log::setSink([](xh::log::Level level, const std::string& text) {
        const QString line = QString::fromStdString(text);
        if (level == xh::log::Level::Error) {
            qWarning().noquote() << line;
        } else {
            qInfo().noquote() << line;
        }
    });
}

void relaxSandboxForRoot() {
    // Chromium's sandbox refuses to run as root; without this the engine aborts.
    if (!xh::platform::runsAsSuperuser() || !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) return;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    std::fprintf(stderr, "以 root 身份运行: 已设置 QTWEBENGINE_DISABLE_SANDBOX=1 (网页引擎沙箱无法在 root 下运行)\n");
}

// Hands the paths to this user's window if one is open (false: this start is
// done), or makes this start the window that later starts hand theirs to.
bool becomeTheWindow(const QStringList& paths, std::unique_ptr<xh::host::InstanceChannel>& channel) {
    using xh::host::HandOff;
    const auto name = xh::platform::instanceChannelName();
    if (!name) {
        xh::log::error("没有只属于当前用户的运行目录，本次启动不与已打开的窗口合并");
        return true;
    }
    if (xh::host::encodeOpenRequest(paths).size() > xh::host::kMaxOpenRequestBytes) {
        xh::log::error("要打开的路径太多，无法交给已打开的窗口，本次启动打开新的窗口");
        return true;
    }
    const QString channelName = QString::fromStdString(*name);
    // A program that is ending closes connections unanswered (an update
    // starting its new version); ask again until it is gone.
    constexpr qint64 kRetryForMs = 10000;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        switch (xh::host::handOffToRunningInstance(channelName, paths)) {
        case HandOff::Delivered:
            return false;
        case HandOff::NoneRunning: {
            channel = std::make_unique<xh::host::InstanceChannel>(channelName);
            QString error;
            if (!channel->listen(&error)) {
                xh::log::error("无法接收之后启动时打开的文件: " + error.toStdString());
                channel.reset();
            }
            return true;
        }
        case HandOff::Refused:
            if (clock.elapsed() < kRetryForMs) {
                QThread::msleep(200);
                continue;
            }
            [[fallthrough]];
        case HandOff::NoAnswer:
            xh::log::error("已打开的窗口没有应答，本次启动打开新的窗口");
            return true;
        }
    }
}

int runHost(int argc, char** argv, xh::App& app) {
    // The engine describes its GL set-up at every start; nobody needs it on stderr.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES")) {
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    }
    xh::host::registerAppScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qtApp(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("xh-invoice-printer"));
    // Files and folders to open, as a file manager's "Open with" passes them.
    const QStringList opened = xh::host::absolutePathsOf(QCoreApplication::arguments().mid(1));
    std::unique_ptr<xh::host::InstanceChannel> channel;
    if (!becomeTheWindow(opened, channel)) return 0;
    if (!xh::host::pageResourcesPresent()) throw std::runtime_error("程序中缺少页面文件");

    xh::host::ResultStore results;
    xh::host::HostWindow window(QStringLiteral("岫禾发票打印助手 %1").arg(QString::fromStdString(xh::currentAppVersion())));
    xh::host::HostBridge bridge(app, results, window);
    auto* schemeHandler = new xh::host::AppSchemeHandler(
        results, [&app](const std::string& id) { return app.files().get(id); }, &qtApp);

    QWebEngineView* view = xh::host::createWebView(&window, bridge, schemeHandler);
    window.setView(view);
    view->setUrl(xh::host::pageEntryUrl());
    window.show();
    starting = false;

    // The page loads these once it listens, as it loads a drop.
    if (!opened.isEmpty()) bridge.openPaths(opened);
    if (channel) {
        QObject::connect(channel.get(), &xh::host::InstanceChannel::pathsArrived, &window,
                         [&bridge, &window](const QStringList& paths) {
                             if (!paths.isEmpty()) bridge.openPaths(paths);
                             window.bringToFront();
                         });
    }

    // Start-up runs beside the page's loading; the page may already call
    // operations that do not need it.
    auto ctx = std::make_shared<xh::host::QtHostContext>(&window, bridge);
    if (channel) ctx->setYield(channel->stopAnswering());
    bridge.runInBackground([&app, ctx] { app.startup(ctx); });
    // File readers are started once the window has settled, as many as a
    // batch reads with at once, so that the first drop does not wait for any:
    // a reader's start costs more than reading a dozen invoices, and started
    // in the middle of an intake it holds up the files given to it.
    QTimer::singleShot(1500, &window, [&bridge, &app] {
        bridge.runInBackground([&app] { app.workers()->warmUp(app.workers()->capacity()); });
    });

    qtApp.exec();
    // The window is gone: a start from now on opens its own.
    channel.reset();

    ctx->markClosing();
    app.shutdown();
    // Let calls that are writing files finish; one stuck on a dialog that can
    // no longer show must not keep the process alive.
    if (!bridge.waitForBackgroundWork(5000)) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Invoice files are parsed in copies of this executable started in worker
    // mode: no window, no web engine, just the requests on the channel.
    if (xh::isolation::isWorkerMode(argc, argv)) return xh::isolation::runWorker(argc, argv);

    xh::currentAppVersion();  // fixes a clock-derived version at the launch time
    auto files = std::make_shared<xh::FileCache>();
    xh::App app(files);

    routeBackendLog();
    relaxSandboxForRoot();
    xh::host::drawWindowLikeTheEngine();
    previousHandler = qInstallMessageHandler(messageHandler);

    try {
        runHost(argc, argv, app);
    } catch (const std::exception& e) {
        reportStartFailure(e.what());
    } catch (...) {
        reportStartFailure("未知错误");
    }
    return 0;
}
