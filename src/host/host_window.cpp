/*
 * Builds a frameless window whose layout holds the web view, with eight grips lying over its
 * border for resizing. The constructor makes the grips, setView puts the view in beneath them, and
 * every resize event lays them out again. State changes arrive through changeEvent, which hides
 * the grips while the window is maximised or full screen and signals when the maximised state
 * flips. Moving and staying on top go through the native handle, which is null until the native
 * window exists.
 */
#include "host_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>

#include "resize_grip.h"

namespace xh::host {
namespace {

constexpr int kGripWidth = 5;
const QColor kBackground(0xE8, 0xEF, 0xFD);

}  // namespace

HostWindow::HostWindow(const QString& title) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(title);
    setMinimumSize(800, 600);
    resize(1024, 768);

    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBackground);
    setPalette(palette);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const std::array<Qt::Edges, 8> edges = {
        Qt::TopEdge,  Qt::BottomEdge, Qt::LeftEdge, Qt::RightEdge,
        Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
        Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge,
    };
    // The window owns the grips as their parent. A hidden widget gets its resize event when it is
    // shown, so the resize above does not reach placeGrips before this array is filled.
    for (std::size_t i = 0; i < edges.size(); ++i) grips_[i] = new ResizeGrip(edges[i], this);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void HostWindow::setView(QWebEngineView* view) {
    layout()->addWidget(view);
    // A child added later stacks above earlier ones, so without this the view would cover the
    // grips and take their mouse presses.
    for (auto* grip : grips_) grip->raise();
}

void HostWindow::toggleMaximise() {
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
}

void HostWindow::bringToFront() {
    // Clears only the minimised bit: a window minimised while maximised comes back maximised.
    if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void HostWindow::setAlwaysOnTop(bool on) {
    // Changing the flag on the native window avoids the hide/show that
    // QWidget::setWindowFlag would cause.
    if (QWindow* handle = windowHandle()) {
        handle->setFlag(Qt::WindowStaysOnTopHint, on);
    }
}

bool HostWindow::startMove() {
    QWindow* handle = windowHandle();
    return handle != nullptr && !isMaximized() && handle->startSystemMove();
}

void HostWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const bool maximised = isMaximized();
    for (auto* grip : grips_) grip->setVisible(!maximised && !isFullScreen());
    // Minimising and activating change the state too, so the signal is sent only when the
    // maximised flag differs from the last one seen.
    if (maximised != lastMaximised_) {
        lastMaximised_ = maximised;
        emit maximisedChanged(maximised);
    }
}

void HostWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeGrips();
}

void HostWindow::placeGrips() {
    const int w = width();
    const int h = height();
    const int g = kGripWidth;
    const int c = 2 * kGripWidth;  // corners are a little larger to be easy to hit
    for (auto* grip : grips_) {
        const Qt::Edges e = grip->edges();
        QRect r;
        // At 1024 x 768 the top strip is (10, 0, 1004, 5) and the top left corner (0, 0, 10, 10),
        // so strips and corners meet without overlapping.
        if (e == Qt::TopEdge) r = QRect(c, 0, w - 2 * c, g);
        else if (e == Qt::BottomEdge) r = QRect(c, h - g, w - 2 * c, g);
        else if (e == Qt::LeftEdge) r = QRect(0, c, g, h - 2 * c);
        else if (e == Qt::RightEdge) r = QRect(w - g, c, g, h - 2 * c);
        else if (e == (Qt::TopEdge | Qt::LeftEdge)) r = QRect(0, 0, c, c);
        else if (e == (Qt::TopEdge | Qt::RightEdge)) r = QRect(w - c, 0, c, c);
        else if (e == (Qt::BottomEdge | Qt::LeftEdge)) r = QRect(0, h - c, c, c);
        else r = QRect(w - c, h - c, c, c);
        grip->setGeometry(r);
        grip->raise();
    }
}

}  // namespace xh::host
