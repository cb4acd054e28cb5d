// Drags files onto another window the way a file manager does, for the
// end-to-end drop test: shows a small window titled "xh-drag-source" at the
// top-left corner; a mouse press there starts a drag of the files named on
// the command line. When the drag ends it prints "accepted" or "refused" and
// keeps running until killed: the receiving program fetches the dropped data
// from this process after the drop, so it must not go away early.
//   drag_source <file>...
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {}

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls(urls_);
        drag->setMimeData(mime);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::fputs(action == Qt::CopyAction ? "accepted\n" : "refused\n", stdout);
        std::fflush(stdout);
    }

private:
    QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) urls.push_back(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
    DragSource source(urls);
    source.setWindowTitle(QStringLiteral("xh-drag-source"));
    source.setGeometry(0, 0, 150, 150);
    source.show();
    return app.exec();
}
