// A file manager's part in a drag, for the real-window tests: a small window
// at the screen's top left corner that drags the files named on its command
// line (as file:// URLs) once the mouse is pressed and moved on it. Prints
// "ready" when it is on screen and "dropped N" (the drop action) when the
// drag has ended.

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class DragSource : public QWidget {
  public:
    explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
        // Placed exactly, where the test's pointer goes.
        setWindowFlags(Qt::Window | Qt::X11BypassWindowManagerHint);
        setGeometry(0, 0, 160, 120);
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override { pressed_ = event->pos(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) return;
        if ((event->pos() - pressed_).manhattanLength() < QApplication::startDragDistance()) return;
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls(urls_);
        drag->setMimeData(mime);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("dropped %d\n", int(action));
        std::fflush(stdout);
        // The target asks for the data after the drop: the source stays a
        // while, as a file manager does.
        QTimer::singleShot(3000, qApp, &QApplication::quit);
    }
    void showEvent(QShowEvent*) override {
        QTimer::singleShot(200, [] {
            std::printf("ready\n");
            std::fflush(stdout);
        });
    }

  private:
    QList<QUrl> urls_;
    QPoint pressed_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    DragSource source(urls);
    source.show();
    return app.exec();
}
