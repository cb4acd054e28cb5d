#pragma once
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class QDropEvent;
class QWebEngineView;

namespace xh::host {

class HostBridge;

// Watches the web view and its inner widget for file drops and hands the
// dropped files' absolute paths, with the drop position in page pixels, to
// the page. The events still go on to the page (its drag overlay needs them);
// the view itself never navigates to a dropped file because navigate-on-drop
// is off.
class DropFilter : public QObject {
    Q_OBJECT
public:
    DropFilter(QWebEngineView* view, HostBridge& bridge);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);
    void handleDrop(QObject* watched, const QDropEvent* drop);

    QWebEngineView* view_;
    HostBridge& bridge_;
    // A drop bubbling from the inner widget to the view counts once; reset by
    // the next drag's enter.
    const QDropEvent* lastDrop_ = nullptr;
};

// Pure helper: absolute local paths of the dropped URLs, in drop order.
QStringList localPathsOf(const QList<QUrl>& urls);

}  // namespace xh::host
