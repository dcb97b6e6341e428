// A window that drags the files named on its command line, as a file manager does: the drag
// starts when a mouse button goes down in it. It prints "ready" once shown, "accepted" when a
// target accepts the drag, and "result N" (the Qt::DropAction) when the drag ends; it keeps
// running, as a file manager does, until it is told to stop.
//   drag_source X Y FILE...
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class Source : public QWidget
{
public:
    explicit Source(QList<QUrl> urls)
        : _urls(std::move(urls))
    {
        setWindowTitle(QStringLiteral("drag source"));
        resize(160, 160);
    }

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        auto *drag = new QDrag(this);
        auto *mime = new QMimeData;
        mime->setUrls(_urls);
        drag->setMimeData(mime);
        connect(drag, &QDrag::actionChanged, this, [](Qt::DropAction action) {
            if (action != Qt::IgnoreAction) {
                std::puts("accepted");
                std::fflush(stdout);
            }
        });
        const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        std::printf("result %d\n", int(result));
        std::fflush(stdout);
        // Stay: the target fetches the dropped data from us after the drag has ended here.
    }

    void showEvent(QShowEvent *) override
    {
        QTimer::singleShot(0, this, [] {
            std::puts("ready");
            std::fflush(stdout);
        });
    }

private:
    QList<QUrl> _urls;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fputs("usage: drag_source X Y FILE...\n", stderr);
        return 2;
    }
    QList<QUrl> urls;
    for (const QString &path : args.mid(3))
        urls.append(QUrl::fromLocalFile(path));
    Source source(urls);
    source.move(args[1].toInt(), args[2].toInt());
    source.show();
    return app.exec();
}
