/*
 * Turns file drops on a web view into absolute native paths plus a position and passes both to the
 * bridge. The constructor installs the filter on the view and its present child widgets; child
 * events on the view add later ones. A drop is then checked for repetition, reduced to local files
 * and mapped to the view.
 */
#include "drop_filter.h"

#include <QChildEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWebEngineView>

#include "host_bridge.h"

namespace xh::host {

QStringList localPathsOf(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) {
        // Web links are skipped, so a drop of links alone gives an empty list, which handleDrop
        // ignores.
        if (!url.isLocalFile()) continue;
        const QString local = url.toLocalFile();
        if (local.isEmpty()) continue;
        paths.push_back(QDir::toNativeSeparators(QFileInfo(local).absoluteFilePath()));
    }
    return paths;
}

DropFilter::DropFilter(QWebEngineView* view, HostBridge& bridge) : QObject(view), view_(view), bridge_(bridge) {
    watch(view_);
    for (QObject* child : view_->children()) watch(child);
}

void DropFilter::watch(QObject* object) {
    if (object->isWidgetType()) object->installEventFilter(this);
}

bool DropFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
        // The engine creates its inner widget only once the page starts to render.
        if (watched == view_) watch(static_cast<QChildEvent*>(event)->child());
        break;
    case QEvent::DragEnter:
        // A new event may reuse an old one's address, so a stale pointer could make a fresh drop
        // look like a repeat.
        lastDrop_ = nullptr;
        break;
    case QEvent::Drop:
        handleDrop(watched, static_cast<QDropEvent*>(event));
        break;
    default:
        break;
    }
    return false;
}

void DropFilter::handleDrop(QObject* watched, const QDropEvent* drop) {
    if (drop == lastDrop_) return;
    lastDrop_ = drop;
    if (drop->mimeData() == nullptr || !drop->mimeData()->hasUrls()) return;
    const QStringList paths = localPathsOf(drop->mimeData()->urls());
    if (paths.isEmpty()) return;

    QPointF position = drop->position();
    if (watched != view_) {
        // A child at (0, 40) with a drop at (10, 10) gives (10, 50) in the view, sent as (5, 25)
        // at zoom 2.
        position = static_cast<QWidget*>(watched)->mapTo(view_, position);
    }
    // Page pixels: the page's zoom factor is fixed, but divide anyway so the
    // position stays right if it ever changes.
    const qreal zoom = view_->zoomFactor() > 0 ? view_->zoomFactor() : 1.0;
    bridge_.sendFileDrop(position.x() / zoom, position.y() / zoom, paths);
}

}  // namespace xh::host
