#include "web_view.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWheelEvent>

#include "base/log.h"
#include "app_scheme.h"
#include "drop_filter.h"
#include "host_bridge.h"
#include "platform/platform.h"

namespace xh::host {
namespace {

const QColor kBackground(0xE8, 0xEF, 0xFD);

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https");
}

void openInBrowser(const QUrl& url) {
    if (!isWebAddress(url)) return;
    auto status = platform::openUrlInBrowser(url.toString(QUrl::FullyEncoded).toStdString());
    if (!status) log::error("打开浏览器失败: " + status.error());
}

// window.open and target="_blank" land here: the first address the new
// window would load goes to the browser, and the window never exists.
class ExternalLinkPage : public QWebEnginePage {
public:
    explicit ExternalLinkPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        openInBrowser(url);
        deleteLater();
        return false;
    }
};

// Keeps the page at its designed scale: Ctrl+wheel and the zoom keys are
// swallowed before the engine sees them. Pinch gestures are untouched.
class ZoomGuard : public QObject {
public:
    explicit ZoomGuard(QWebEngineView* view) : QObject(view), view_(view) {
        watch(view);
        for (QObject* child : view->children()) watch(child);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ChildAdded:
            if (watched == view_) watch(static_cast<QChildEvent*>(event)->child());
            return false;
        case QEvent::Wheel:
            return static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier;
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
            return isZoomKey(static_cast<QKeyEvent*>(event));
        default:
            return false;
        }
    }

private:
    void watch(QObject* object) {
        if (object->isWidgetType()) object->installEventFilter(this);
    }
    static bool isZoomKey(const QKeyEvent* key) {
        if (!(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) return false;
        switch (key->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Minus:
        case Qt::Key_Equal:
        case Qt::Key_0:
            return true;
        default:
            return false;
        }
    }
    QWebEngineView* view_;
};

}  // namespace

HostPage::HostPage(QObject* parent) : QWebEnginePage(parent) {
    setBackgroundColor(kBackground);
    connect(this, &QWebEnginePage::renderProcessTerminated, this,
            [this](RenderProcessTerminationStatus status, int exitCode) {
                if (status == NormalTerminationStatus) return;
                log::error("页面进程异常退出 (" + std::to_string(exitCode) + ")");
                // A blank window helps nobody; a fresh page does, unless it keeps dying.
                if (++rendererRestarts_ <= 3) triggerAction(Reload);
            });
}

bool HostPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (url.scheme() == QLatin1String(kSchemeName) && url.host() == QLatin1String(kSchemeHost)) return true;
    if (!isMainFrame) {
        // Frames the page builds itself (printing, previews) may use blank,
        // srcdoc and blob documents of its own origin.
        const QString scheme = url.scheme();
        if (scheme == "about" || scheme == "blob") return true;
    }
    if (type == NavigationTypeLinkClicked && isWebAddress(url)) {
        openInBrowser(url);
    } else {
        log::error("拒绝页面导航: " + url.toString().toStdString());
    }
    return false;
}

QWebEnginePage* HostPage::createWindow(WebWindowType) { return new ExternalLinkPage(profile(), this); }

void HostPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                        const QString& source) {
    log::info("[页面] " + message.toStdString() + " (" + source.section('/', -1).toStdString() + ":" +
              std::to_string(line) + ")");
}

QWebEngineView* createWebView(QWidget* parent, HostBridge& bridge, QObject* schemeHandler) {
    auto* view = new QWebEngineView(parent);
    auto* page = new HostPage(view);

    QWebEngineProfile* profile = page->profile();
    if (profile->urlSchemeHandler(kSchemeName) == nullptr) {
        profile->installUrlSchemeHandler(kSchemeName, static_cast<QWebEngineUrlSchemeHandler*>(schemeHandler));
    }

    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    // The page reads nothing but its own scheme: files reach it only through
    // the bridge, and nothing it loads may come from or go to the network.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);

    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("host"), &bridge);
    page->setWebChannel(channel);

    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setAcceptDrops(true);
    new ZoomGuard(view);
    new DropFilter(view, bridge);
    return view;
}

}  // namespace xh::host
