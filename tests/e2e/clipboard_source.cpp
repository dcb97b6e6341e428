// Holds the X clipboard as a program does after the user copied something, and keeps it until it
// is stopped (the owner of the X clipboard serves its data on request).
//   clipboard_source files PATH...   files, as a file manager copies them: text/uri-list,
//                                    x-special/gnome-copied-files, and the paths as text
//   clipboard_source text TEXT       plain text (UTF-8), as an editor copies it
// Prints "ready" once it owns the clipboard.
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || (args[1] != QLatin1String("files") && args[1] != QLatin1String("text"))) {
        std::fputs("usage: clipboard_source files PATH... | text TEXT\n", stderr);
        return 2;
    }
    auto *mime = new QMimeData;
    if (args[1] == QLatin1String("files")) {
        QList<QUrl> urls;
        QByteArray gnome("copy");
        QStringList paths;
        for (const QString &path : args.mid(2)) {
            const QString absolute = QDir(path).absolutePath();
            urls.append(QUrl::fromLocalFile(absolute));
            gnome += '\n' + urls.last().toEncoded();
            paths.append(absolute);
        }
        mime->setUrls(urls);
        mime->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
        mime->setText(paths.join(QLatin1Char('\n')));
    } else {
        mime->setText(args[2]);
    }
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    // Owning the selection takes a round trip to the X server.
    auto *poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, &app, [poll] {
        if (!QGuiApplication::clipboard()->ownsClipboard())
            return;
        poll->stop();
        std::puts("ready");
        std::fflush(stdout);
    });
    poll->start(20);
    return app.exec();
}
