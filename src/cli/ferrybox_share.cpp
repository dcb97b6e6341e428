// ferrybox-share: serves the given files on the LAN until interrupted.
#include "lan/http_response.h"
#include "lan/http_share.h"
#include "platform/termination_signals.h"
#include "share/share_code.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

namespace {

QString urlHost(const QString &address)
{
    return address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']') : address;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ferrybox-share"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.front() == QLatin1String("--help") || args.front() == QLatin1String("-h")) {
        err << "usage: ferrybox-share FILE...\n"
               "Serves the files on the local network until Ctrl+C.\n";
        return 2;
    }

    SharedFileList files;
    for (const QString &arg : args) {
        const QFileInfo info(arg);
        if (info.isDir()) {
            err << "skipped " << arg << ": a folder\n";
            continue;
        }
        if (!info.isFile() || !info.isReadable()) {
            err << "skipped " << arg << ": " << (info.exists() ? "not readable" : "no such file") << '\n';
            continue;
        }
        files.append(SharedFile{files.size(), info.fileName(), info.size(), info.absoluteFilePath(),
                                QStringLiteral("file"), std::nullopt});
    }
    err.flush();
    if (files.isEmpty()) {
        err << "ferrybox-share: nothing to share: give at least one readable file\n";
        return 2;
    }

    const QString code = ShareCode::random();
    HttpShare server(files, code);
    try {
        server.start();
    } catch (const HttpShareError &e) {
        err << "ferrybox-share: cannot listen: " << e.what() << '\n';
        return 1;
    }

    std::optional<QString> ip;
    try {
        ip = HttpShare::lanIp();
    } catch (const HttpShareError &) {
    }
    const QString port = QString::number(server.port());
    const QString local = QStringLiteral("http://127.0.0.1:") + port + QLatin1Char('/') + code + QLatin1Char('/');
    const QString lan = ip ? QStringLiteral("http://") + urlHost(*ip) + QLatin1Char(':') + port + QLatin1Char('/')
                               + code + QLatin1Char('/')
                           : QString();
    const QString base = ip ? lan : local;

    out << "Sharing " << files.size() << (files.size() == 1 ? " file" : " files") << " under code " << code << '\n';
    if (ip)
        out << "LAN link: " << lan << '\n';
    else
        out << "No LAN address found; other devices cannot reach this computer.\n";
    out << "Local link: " << local << '\n';
    for (const SharedFile &f : files)
        out << "  " << f.name << "  " << base << "f/" << f.id << '/' << QString::fromLatin1(uriComponent(f.name)) << '\n';
    out << "Press Ctrl+C to stop." << Qt::endl;

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, &app, [&] {
        server.stop();
        out << "Stopped." << Qt::endl;
        app.quit();
    });
    return app.exec();
}
