/*
 * Turns a left press on a strip into a resize run by the window system, along the edges the strip
 * was built with. The same edges choose the cursor.
 */
#include "resize_grip.h"

#include <QMouseEvent>
#include <QWindow>

namespace xh::host {
namespace {

Qt::CursorShape cursorFor(Qt::Edges edges) {
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        // Top left and bottom right share the "\" cursor, the other two corners the "/" one.
        const bool mainDiagonal = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
        return mainDiagonal ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

}  // namespace

ResizeGrip::ResizeGrip(Qt::Edges edges, QWidget* parent) : QWidget(parent), edges_(edges) {
    setCursor(cursorFor(edges));
}

void ResizeGrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr) {
        // The native handle belongs to the top-level window, not to this child widget.
        window()->windowHandle()->startSystemResize(edges_);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

}  // namespace xh::host
