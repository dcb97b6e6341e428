// ferrybox-share: serves the given files on the LAN until interrupted.
#include "lan/http_response.h"
#include "lan/http_share.h"
#include "platform/termination_signals.h"
#include "share/share_code.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace {

QString urlHost(const QString &address)
{
    return address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']') : address;
}

// Measures how late a 5 ms timer fires on the main loop; benchmarks read it to see
// whether transfers make the loop (and so a window) stutter.
class LoopProbe
{
public:
    explicit LoopProbe(const QString &path)
        : _path(path)
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            if (_last >= 0)
                _lateness.push_back(std::max<qint64>(0, now - _last - 5'000'000));
            _last = now;
        });
        _clock.start();
        _timer.start();
    }

    ~LoopProbe()
    {
        QFile f(_path);
        if (_lateness.empty() || !f.open(QIODevice::WriteOnly))
            return;
        std::sort(_lateness.begin(), _lateness.end());
        const auto at = [&](double q) { return _lateness[static_cast<size_t>(q * (_lateness.size() - 1))] / 1e6; };
        f.write(QByteArray("p50_ms ") + QByteArray::number(at(0.5), 'f', 3) + " p99_ms " + QByteArray::number(at(0.99), 'f', 3)
                + " max_ms " + QByteArray::number(at(1.0), 'f', 3) + " samples " + QByteArray::number(qint64(_lateness.size())) + '\n');
    }

private:
    QString _path;
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = -1;
    std::vector<qint64> _lateness;
};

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

    std::unique_ptr<LoopProbe> probe;
    if (const QString path = qEnvironmentVariable("FERRYBOX_LOOP_PROBE"); !path.isEmpty())
        probe = std::make_unique<LoopProbe>(path);

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, &app, [&] {
        server.stop();
        out << "Stopped." << Qt::endl;
        app.quit();
    });
    return app.exec();
}
