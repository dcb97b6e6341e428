// ferrybox-share: shares the given files on the LAN (and through the relay) until interrupted.
#include "cli/command_settings.h"
#include "cli/receive_command.h"
#include "cli/terminal_qr.h"
#include "l10n/app_localizations.h"
#include "l10n/language_resolution.h"
#include "l10n/public_link_texts.h"
#include "platform/native_path_aliases.h"
#include "platform/path_names.h"
#include "platform/settings_preference_store.h"
#include "platform/termination_signals.h"
#include "platform/wake_lock.h"
#include "relay/config.h"
#include "relay/node_selector.h"
#include "relay/ventra_native.h"
#include "selection/selected_files_provider.h"
#include "settings/preference_keys.h"
#include "settings/server_address.h"
#include "settings/server_check.h"
#include "share/keepalive.h"
#include "share/share_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#ifdef Q_OS_WIN
#include <io.h>
// The Windows C runtime spells isatty with an underscore; stdout is descriptor 1 there too.
#define isatty _isatty
#define STDOUT_FILENO 1
#else
#include <unistd.h>
#endif

namespace {

// Measures how late a 5 ms timer fires on the main loop; benchmarks read it to see
// whether transfers make the loop (and so a window) stutter.
class LoopProbe
{
public:
    explicit LoopProbe(const QString &path)
        : _path(path)
    {
        // A precise timer keeps Qt from coarsening the 5 ms interval, so the measured lateness
        // comes from the loop and not from timer slack.
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            // Lateness is the gap since the last tick beyond the 5 ms interval, clamped at zero:
            // ticks 7.2 ms apart record 2.2 ms. The first tick only sets the starting point.
            const qint64 now = _clock.nsecsElapsed();
            if (_last >= 0)
                _lateness.push_back(std::max<qint64>(0, now - _last - 5'000'000));
            _last = now;
        });
        _clock.start();
        _timer.start();
    }

    // Written once, when the probe is destroyed at the end of main; nothing is written when there
    // are no samples or the file cannot be opened.
    ~LoopProbe()
    {
        QFile f(_path);
        if (_lateness.empty() || !f.open(QIODevice::WriteOnly))
            return;
        std::sort(_lateness.begin(), _lateness.end());
        // Percentiles use the nearest lower rank: with 101 sorted samples, p50 reads index 50 and
        // p99 reads index 99, and q = 1.0 gives the last one, the maximum. Nanoseconds are divided
        // down to milliseconds.
        const auto at = [&](double q) { return _lateness[static_cast<size_t>(q * (_lateness.size() - 1))] / 1e6; };
        f.write(QByteArray("p50_ms ") + QByteArray::number(at(0.5), 'f', 3) + " p99_ms "
                + QByteArray::number(at(0.99), 'f', 3) + " max_ms " + QByteArray::number(at(1.0), 'f', 3) + " samples "
                + QByteArray::number(qint64(_lateness.size())) + '\n');
    }

private:
    QString _path;
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = -1;
    std::vector<qint64> _lateness;
};

// The check of the settings page's "Check" button: 0 when the server answered as a relay.
int checkServer(const QString &host, const AppLocalizations &t, QTextStream &out)
{
    VentraNative tunnel;
    ServerCheck check(tunnel, ServerCheck::Options{std::chrono::milliseconds(8000), std::nullopt});
    ServerCheckResult result;
    // A nested event loop blocks here until the check reports, so the command can print the result
    // and exit before the application loop ever runs.
    QEventLoop loop;
    QObject::connect(&check, &ServerCheck::finished, &loop, [&](const ServerCheckResult &r) {
        result = r;
        loop.quit();
    });
    check.start(host);
    loop.exec();
    // An empty host prints as (none).
    const QString shown = host.isEmpty() ? QStringLiteral("(none)") : host;
    if (!result.reachable) {
        out << "Server " << shown << ": " << PublicLinkTexts::reason(t, result.reason, result.address) << Qt::endl;
        return 1;
    }
    out << "Server " << shown << ": "
        << t.settingsCheckReachable(QString::number(result.roundTripMs) + QStringLiteral(" ms"));
    // The version is printed only when the answer carried one above zero.
    if (result.version > 0)
        out << "; " << t.settingsCheckVersion(QString::number(result.version));
    out << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ferrybox"));
    QCoreApplication::setApplicationName(QStringLiteral("Ferrybox"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    // QR codes get ANSI colours only when stdout is a terminal; redirected output gets plain
    // blocks.
    const bool colours = isatty(STDOUT_FILENO);

    const QStringList args = app.arguments().mid(1);
    // Giving no arguments, or asking for help first, prints the usage and exits with 2, the same
    // code used for every bad argument.
    if (args.isEmpty() || args.front() == QLatin1String("--help") || args.front() == QLatin1String("-h")) {
        err << "usage: ferrybox-share [--server HOST] FILE...\n"
               "       ferrybox-share [--server HOST] --check-server\n"
               "       ferrybox-share [--server HOST] --receive DIR [--accept-all]\n"
               "Shares the files with any device that has a web browser, until Ctrl+C.\n"
               "  --server HOST   the relay server for this run (as in the settings: host or IP:port)\n"
               "  --check-server  asks the server (its /ping and a tunnel hello) and exits 0 when it\n"
               "                  answers as a Ferrybox server, 1 with the reason when not\n"
               "  --receive DIR   takes files that browsers send into DIR, on the LAN and through the\n"
               "                  server, asking on the terminal first unless --accept-all\n";
        return 2;
    }
    // --receive anywhere on the line hands all the arguments to the receive command, which does
    // its own parsing.
    if (args.contains(QStringLiteral("--receive")))
        return runReceive(args);
    // The interface texts are resolved from the system locale.
    const AppLocalizations &texts = lookupAppLocalizations(resolveAppLocale(systemLocaleCandidate()));
    const bool checkOnly = args.contains(QStringLiteral("--check-server"));

    // The same rules as files picked or dropped in the application.
    SelectedFilesNotifier selection;
    NativePathAliases aliases;
    std::optional<QString> server;
    // args drops the program name, so args[i - 1] and argv[i] are the same argument: the decoded
    // text for messages and the raw bytes for the alias lookup. The bound on argc keeps argv in
    // range.
    for (int i = 1; i < argc && i <= args.size(); ++i) {
        const QString &arg = args[i - 1];
        if (arg == QLatin1String("--server")) {
            // Here i is one past the current argument, so args[i] is the host; i >= args.size()
            // means --server came last.
            if (i >= args.size()) {
                err << "ferrybox-share: --server needs a host\n";
                return 2;
            }
            // The cleaned host is checked with the settings page's rules, and args[i++] steps past
            // the host so the loop does not take it for a file.
            server = ServerAddress::clean(args[i++]);
            if (const auto problem = ServerAddress::check(*server); problem != ServerAddress::Problem::None) {
                err << "ferrybox-share: --server " << args[i - 1] << ": " << addressProblem(texts, problem) << '\n';
                return 2;
            }
            continue;
        }
        if (arg == QLatin1String("--check-server"))
            continue;
        const QFileInfo given(arg);
        if (given.isDir()) {
            err << "skipped " << arg << ": a folder\n";
            continue;
        }
        // A name that is not UTF-8 is shared through a readable alias.
        const std::optional<QString> openable = aliases.openable(arg, QByteArray(argv[i]));
        if (!openable) {
            err << "skipped " << arg << ": its name cannot be shared\n";
            continue;
        }
        const QFileInfo info(*openable);
        const QString path = info.absoluteFilePath();
        // A file given twice, even under different relative paths, is added once and without a
        // message.
        if (selection.containsPath(path))
            continue;
        if (!info.exists()) {
            err << "skipped " << arg << ": no such file\n";
            continue;
        }
        if (!info.isFile()) {
            // Devices, pipes and sockets have no length to offer and may never end.
            err << "skipped " << arg << ": not a regular file\n";
            continue;
        }
        if (!info.isReadable()) {
            err << "skipped " << arg << ": not readable\n";
            continue;
        }
        selection.add(PathNames::itemName(path), info.size(), QStringLiteral("file"), path);
    }
    err.flush();
    // A check takes the host from --server, else from the saved setting, else from the built-in
    // default; any files listed alongside are gathered and then ignored.
    if (checkOnly) {
        SettingsPreferenceStore settings;
        const QString host =
            server ? *server : PreferenceKeys::serverHost.read(settings).value_or(AppConfig::defaultHost());
        return checkServer(host, texts, out);
    }
    if (selection.files().isEmpty()) {
        err << "ferrybox-share: nothing to share: give at least one readable file\n";
        return 2;
    }

    SettingsPreferenceStore settings;
    // Wrapping the saved settings keeps this run's session and its --server host out of them.
    SessionlessStore prefs(settings, server);
    const std::unique_ptr<WakeLock> wakeLock = createSystemWakeLock();
    KeepAliveService keepAlive(*wakeLock);
    NodeSelector::Options nodeOptions;
    nodeOptions.prefs = &prefs;
    NodeSelector nodes(std::move(nodeOptions));
    VentraNative tunnel;
    ShareController::Environment env;
    env.prefs = &prefs;
    env.keepAlive = &keepAlive;
    env.tunnel = &tunnel;
    env.nodes = &nodes;
    ShareController controller(std::move(env));

    std::unique_ptr<LoopProbe> probe;
    // Setting FERRYBOX_LOOP_PROBE to a file path turns on the probe; the unique_ptr destroys it at
    // the end of main, and that writes the figures.
    if (const QString path = qEnvironmentVariable("FERRYBOX_LOOP_PROBE"); !path.isEmpty())
        probe = std::make_unique<LoopProbe>(path);

    // Report what changes, as it changes.
    bool announced = false;
    bool publicDone = false;
    QString publicSaid; // the last reason or check printed about the public link
    QMap<qint64, qint64> counts;
    QObject::connect(&controller, &ShareController::changed, &app, [&] {
        const ShareController::State s = controller.state();
        // Every change before the share is ready is ignored; the first ready state prints the
        // code, the links and the file list once.
        if (!s->ready)
            return;
        if (!announced) {
            announced = true;
            const qsizetype n = s->files.size();
            out << "Sharing " << n << (n == 1 ? " file" : " files") << " under code " << controller.code() << '\n';
            const QString local =
                QStringLiteral("http://127.0.0.1:%1/%2/").arg(controller.server()->port()).arg(controller.code());
            if (s->lanUrl) {
                out << "LAN link: " << *s->lanUrl << '\n' << terminalQr(*s->lanUrl, colours);
            } else {
                out << "No LAN address found; other devices on the network cannot reach this computer.\n";
            }
            out << "Local link: " << local << '\n';
            for (const SharedFile &f : s->files)
                out << "  " << f.name << "  " << s->lanFileUrl(f.id).value_or(local + QStringLiteral("f/%1").arg(f.id))
                    << '\n';
            out << "Press Ctrl+C to stop." << Qt::endl;
        }
        // The public link is printed once, the first time a tried attempt has a URL.
        if (s->publicTried && !publicDone && s->shareUrl) {
            publicDone = true;
            out << "Public link: " << *s->shareUrl << '\n' << terminalQr(*s->shareUrl, colours) << Qt::flush;
        }
        // Why there is none, or whether the one made opens from outside; again when it changes.
        QString said;
        if (s->publicTried && !s->shareUrl && s->publicReason != PublicReason::None) {
            said = noPublicLinkText(texts, s->publicReason, s->publicAddress)
                + QStringLiteral("\nThe share works on this network only.");
        } else if (s->publicTried && !s->shareUrl) {
            said = QStringLiteral("No public link could be made; the share works on this network only.");
        } else if (s->shareUrl && s->publicReach == ShareState::Reach::Verified) {
            said = texts.publicVerified();
        } else if (s->shareUrl && s->publicReach == ShareState::Reach::Unreachable) {
            said = texts.publicUnverified(s->publicReachDetail);
        }
        // Change notifications come often, so a status line prints only when its text differs from
        // the last one printed; a reason that flips back is printed again.
        if (!said.isEmpty() && said != publicSaid) {
            publicSaid = said;
            out << said << Qt::endl;
        }
        for (const SharedFile &f : s->files) {
            // A file with no completions reads as 0, the same as its missing entry in counts, so
            // nothing prints until its first download finishes.
            const qint64 n = s->completions.value(f.id);
            if (n != counts.value(f.id)) {
                counts.insert(f.id, n);
                out << "Downloads of " << f.name << ": " << n << Qt::endl;
            }
        }
    });

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, &app, [&] {
        // Ctrl+C or a termination signal stops the share before the loop quits.
        controller.stop();
        out << "Stopped." << Qt::endl;
        app.quit();
    });

    int exitCode = 0;
    // A start that throws reports the error and sets exitCode to 1, which main then returns in
    // place of exec's result.
    [](ShareController &c, SharedFileList items, int &exitCode, QTextStream &err) -> QCoro::Task<> {
        try {
            co_await c.start(std::move(items));
        } catch (const std::exception &e) {
            err << "ferrybox-share: the share could not start: " << e.what() << Qt::endl;
            exitCode = 1;
            QCoreApplication::exit(1);
        }
    }(controller, selection.files(), exitCode, err);

    const int code = app.exec();
    return exitCode ? exitCode : code;
}
