/*
 * Runs the receive side of the command. It parses its own arguments, opens the target folder, and
 * serves a share page with no files, whose ReceiveDesk takes the uploads. It prints LAN and
 * loopback links, and a PublicTunnel adds a relay link that is reported as it changes. Offers
 * arrive on server threads and are moved onto the main loop, where they are asked about one sender
 * at a time on the terminal. A 500 ms poll reports finished uploads and moves the question queue
 * on, and Ctrl+C stops the tunnel and the server before the loop quits.
 */
#include "cli/receive_command.h"

#include "cli/command_settings.h"
#include "cli/terminal_qr.h"
#include "l10n/app_localizations.h"
#include "l10n/language_resolution.h"
#include "lan/http_share.h"
#include "platform/device_info.h"
#include "platform/settings_preference_store.h"
#include "platform/termination_signals.h"
#include "receive/receive_desk.h"
#include "relay/config.h"
#include "relay/node_selector.h"
#include "relay/ventra_native.h"
#include "share/public_tunnel.h"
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
// The Windows C runtime spells isatty with an underscore.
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
    const AppLocalizations &texts = lookupAppLocalizations(resolveAppLocale(systemLocaleCandidate()));
    QString dir;
    bool acceptAll = false;
    std::optional<QString> serverHost;
    // args still holds --receive itself, which this loop reads as the option that takes the
    // folder.
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--receive") && i + 1 < args.size()) {
            dir = args[++i];
        } else if (args[i] == QLatin1String("--accept-all")) {
            acceptAll = true;
        } else if (args[i] == QLatin1String("--server") && i + 1 < args.size()) {
            serverHost = ServerAddress::clean(args[++i]);
            if (const auto problem = ServerAddress::check(*serverHost); problem != ServerAddress::Problem::None) {
                err << "ferrybox-share: --server " << args[i] << ": " << addressProblem(texts, problem) << '\n';
                return 2;
            }
        } else {
            err << "ferrybox-share: --receive takes a folder, --server HOST and --accept-all only, not " << args[i]
                << '\n';
            return 2;
        }
    }
    if (dir.isEmpty()) {
        err << "ferrybox-share: --receive needs a folder\n";
        return 2;
    }

    auto folder = std::make_shared<ReceiveFolder>(QDir(dir).absolutePath(), ReceiveLimits{});
    QString why;
    // The folder is opened before anything listens, so a folder that cannot be used ends the
    // command with 1 and the explanation in why.
    if (!folder->open(&why)) {
        err << "ferrybox-share: the folder " << dir << ' ' << why << '\n';
        return 1;
    }
    ReceiveDesk::Options options;
    // Without --accept-all, each sender waits for a yes on the terminal.
    options.askFirst = !acceptAll;
    auto desk = std::make_shared<ReceiveDesk>(folder, options);

    const QString code = ShareCode::random();
    // The file list is empty because the share page exists here only to receive through the desk.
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
    // Finding no LAN address, whether by exception or by an empty result, leaves lanHostPort empty
    // and prints only the local link.
    try {
        lan = HttpShare::lanIp();
    } catch (const std::exception &) { }
    QString lanHostPort;
    if (lan) {
        // IPv6 addresses go in brackets before the port: fe80::1 on port 8080 gives
        // [fe80::1]:8080.
        lanHostPort = (lan->contains(u':') ? u'[' + *lan + u']' : *lan) + u':' + QString::number(server.port());
        const QString link = QStringLiteral("http://%1/%2/").arg(lanHostPort, code);
        out << "LAN link: " << link << '\n' << terminalQr(link, colours);
    }
    out << "Local link: " << QStringLiteral("http://127.0.0.1:%1/%2/").arg(server.port()).arg(code) << '\n';
    out << "Press Ctrl+C to stop." << Qt::endl;

    // The public link, through the server of the settings or of --server, as a share gets it.
    SettingsPreferenceStore settings;
    SessionlessStore prefs(settings, serverHost);
    AppConfig config(prefs, DeviceInfo::system());
    NodeSelector::Options nodeOptions;
    nodeOptions.prefs = &prefs;
    NodeSelector nodes(std::move(nodeOptions));
    VentraNative tunnel(QString(), VentraNative::Role::Receive);
    PublicTunnel::Environment linkEnv;
    linkEnv.tunnel = &tunnel;
    linkEnv.config = &config;
    linkEnv.nodes = &nodes;
    PublicTunnel publicLink(linkEnv);
    QString publicSaid;
    QObject::connect(&publicLink, &PublicTunnel::changed, qApp, [&] {
        const PublicTunnel::Link &link = publicLink.link();
        QString said;
        if (!link.url.isEmpty())
            said = QStringLiteral("Public link: ") + link.url + u'\n' + terminalQr(link.url, colours);
        else if (link.tried && link.reason != PublicReason::None)
            said = noPublicLinkText(texts, link.reason, link.address)
                + QStringLiteral("\nReceiving works on this network only.\n");
        else if (link.tried)
            said = QStringLiteral("No public link could be made; receiving works on this network only.\n");
        // Only a changed message prints, so repeated change signals do not print the same link or
        // reason again.
        if (!said.isEmpty() && said != publicSaid) {
            publicSaid = said;
            out << said << Qt::flush;
        }
    });
    publicLink.start(code, server, lanHostPort);

    // Questions go one sender at a time; the answer is read from the terminal off the loop.
    QList<QByteArray> askQueue;
    QByteArray asking;
    auto askNext = [&] {
        // One question at a time: while a sender's answer is pending, later senders stay queued.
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
        // A sender with no waiting offers left is dropped; the next poll asks the following
        // sender.
        if (lines.isEmpty()) {
            asking.clear();
            return;
        }
        out << (device.isEmpty() ? QStringLiteral("A device") : device) << " wants to send:\n"
            << lines.join(u'\n') << "\nAccept? [y/N] " << Qt::flush;
        const QByteArray sender = asking;
        // std::getline blocks, so it runs on a detached thread and the loop keeps serving; the
        // decision is posted back to the loop, where the desk and the output are used. End of
        // input, or anything but y, Y or yes, declines.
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
            // A sender is queued only if it is neither the one being asked nor already waiting in
            // the queue.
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
            // told keeps each upload from being reported more than once across polls.
            if (u.complete() && !told.contains(u.id)) {
                told.insert(u.id);
                // Sizes are formatted with the C locale, so the output does not change with the
                // system language.
                out << "Received " << QDir(folder->dir()).relativeFilePath(u.finalPath) << " ("
                    << QLocale::c().formattedDataSize(u.size) << ")" << Qt::endl;
            }
        }
        // An answer clears asking without asking the next sender, so the poll is what moves the
        // queue on.
        askNext();
    });
    poll.start(500);

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, qApp, [&] {
        publicLink.stop();
        server.stop();
        out << "Stopped." << Qt::endl;
        qApp->quit();
    });
    return QCoreApplication::exec();
}
