#include "cli/receive_command.h"

#include "cli/terminal_qr.h"
#include "lan/http_share.h"
#include "platform/termination_signals.h"
#include "receive/receive_desk.h"
#include "share/share_code.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QSet>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define STDOUT_FILENO 1
#else
#include <unistd.h>
#endif

namespace {

// As the LAN server gives the desk its times: the wall clock, which a restart keeps.
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace

int runReceive(const QStringList &args)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    QString dir;
    bool acceptAll = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--receive") && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == QLatin1String("--accept-all"))
            acceptAll = true;
        else {
            err << "ferrybox-share: --receive takes a folder and --accept-all only, not " << args[i] << '\n';
            return 2;
        }
    }
    if (dir.isEmpty()) {
        err << "ferrybox-share: --receive needs a folder\n";
        return 2;
    }

    auto folder = std::make_shared<ReceiveFolder>(QDir(dir).absolutePath(), ReceiveLimits{});
    QString why;
    if (!folder->open(&why)) {
        err << "ferrybox-share: the folder " << dir << ' ' << why << '\n';
        return 1;
    }
    ReceiveDesk::Options options;
    options.askFirst = !acceptAll;
    auto desk = std::make_shared<ReceiveDesk>(folder, options);

    const QString code = ShareCode::random();
    HttpShare server(SharedFileList{}, code);
    server.setReceiver(desk);
    try {
        server.start();
    } catch (const std::exception &e) {
        err << "ferrybox-share: the receiver could not start: " << e.what() << '\n';
        return 1;
    }

    const bool colours = isatty(STDOUT_FILENO);
    out << "Receiving into " << folder->dir() << " under code " << code << '\n';
    std::optional<QString> lan;
    try {
        lan = HttpShare::lanIp();
    } catch (const std::exception &) { }
    if (lan) {
        const QString link = QStringLiteral("http://%1:%2/%3/").arg(*lan).arg(server.port()).arg(code);
        out << "LAN link: " << link << '\n' << terminalQr(link, colours);
    }
    out << "Local link: " << QStringLiteral("http://127.0.0.1:%1/%2/").arg(server.port()).arg(code) << '\n';
    out << "Press Ctrl+C to stop." << Qt::endl;

    // Questions go one sender at a time; the answer is read from the terminal off the loop.
    QList<QByteArray> askQueue;
    QByteArray asking;
    auto askNext = [&] {
        if (!asking.isEmpty() || askQueue.isEmpty())
            return;
        asking = askQueue.takeFirst();
        QStringList lines;
        QString device;
        for (const ReceiveDesk::Offer &o : desk->offers()) {
            if (o.sender == asking && o.state == ReceiveDesk::State::Waiting) {
                lines << QStringLiteral("  %1 (%2 bytes)").arg(o.name).arg(o.size);
                device = o.deviceHint;
            }
        }
        if (lines.isEmpty()) {
            asking.clear();
            return;
        }
        out << (device.isEmpty() ? QStringLiteral("A device") : device) << " wants to send:\n"
            << lines.join(u'\n') << "\nAccept? [y/N] " << Qt::flush;
        const QByteArray sender = asking;
        std::thread([&, sender] {
            std::string line;
            const bool got = static_cast<bool>(std::getline(std::cin, line));
            const bool yes = got && (line == "y" || line == "Y" || line == "yes");
            QMetaObject::invokeMethod(qApp, [&, sender, yes] {
                desk->decide(sender, yes, nowMs());
                out << (yes ? "Accepted." : "Declined.") << Qt::endl;
                asking.clear();
            });
        }).detach();
    };
    desk->onOffer = [&](const ReceiveDesk::Offer &o) {
        if (o.state != ReceiveDesk::State::Waiting)
            return;
        const QByteArray sender = o.sender;
        // Announced on a server thread: the question belongs on the loop.
        QMetaObject::invokeMethod(qApp, [&, sender] {
            if (sender != asking && !askQueue.contains(sender))
                askQueue.append(sender);
            // Several files come in a burst: ask once they are all there.
            QTimer::singleShot(400, qApp, askNext);
        });
    };

    QSet<QString> told;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, qApp, [&] {
        for (const ReceiveFolder::Upload &u : folder->uploads()) {
            if (u.complete() && !told.contains(u.id)) {
                told.insert(u.id);
                out << "Received " << QDir(folder->dir()).relativeFilePath(u.finalPath) << " ("
                    << QLocale::c().formattedDataSize(u.size) << ")" << Qt::endl;
            }
        }
        askNext();
    });
    poll.start(500);

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, qApp, [&] {
        server.stop();
        out << "Stopped." << Qt::endl;
        qApp->quit();
    });
    return QCoreApplication::exec();
}
