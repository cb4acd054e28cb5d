#pragma once
#include <QWidget>

namespace xh::host {

// An invisible strip on an edge or corner of a frameless window: shows the
// resize cursor and hands a press to the window manager's own resize.
class ResizeGrip : public QWidget {
    Q_OBJECT
public:
    ResizeGrip(Qt::Edges edges, QWidget* parent);
    Qt::Edges edges() const { return edges_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    Qt::Edges edges_;
};

}  // namespace xh::host
