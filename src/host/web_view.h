#pragma once
#include <QWebEnginePage>

class QWebEngineView;
class QWidget;

namespace xh::host {

class HostBridge;

// The page object: stays on the app scheme, sends web links to the system
// browser and reloads itself if its renderer dies.
class HostPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit HostPage(QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    int rendererRestarts_ = 0;
};

// Builds the web view with the page, the channel carrying the bridge, the
// scheme handler and the input rules (no context menu, no zoom by keys or
// wheel, no navigation on drop).
QWebEngineView* createWebView(QWidget* parent, HostBridge& bridge, QObject* schemeHandler);

}  // namespace xh::host
