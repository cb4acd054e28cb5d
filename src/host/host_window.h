#pragma once
#include <QWidget>
#include <array>

class QWebEngineView;

namespace xh::host {

class ResizeGrip;

// The one frameless window. The page draws its own title bar and asks the
// window to move, maximise, minimise and close; thin grips along the edges
// keep it resizable without a system frame.
class HostWindow : public QWidget {
    Q_OBJECT
public:
    explicit HostWindow(const QString& title);

    // Puts the view in as the window's whole content.
    void setView(QWebEngineView* view);

    void toggleMaximise();
    // Shows the window in front of the others (restored if it was minimised).
    void bringToFront();
    void setAlwaysOnTop(bool on);
    // Hands the move to the window manager while the mouse button is down.
    bool startMove();

signals:
    void maximisedChanged(bool maximised);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeGrips();

    std::array<ResizeGrip*, 8> grips_{};
    bool lastMaximised_ = false;
};

}  // namespace xh::host
