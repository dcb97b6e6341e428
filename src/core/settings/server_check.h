#pragma once

#include "share/public_link.h"

#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class VentraNative;

// What a check of a server address found.
struct ServerCheckResult
{
    bool reachable = false;
    PublicReason reason = PublicReason::None; // why not, when not
    QString address; // the address the reason is about
    qint64 roundTripMs = -1; // of /ping
    int version = 0; // the relay protocol of its welcome; 0 when the library cannot tell
};

// The "Check" of the server address: asks the relay's web front for /ping (timed), then lets
// the tunnel library say hello on the tunnel port. Everything runs off the UI thread or on
// its event loop; the whole check ends within the time limit. A check can be cancelled, and
// destroying the object cancels it: no result comes after that.
class ServerCheck : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        std::chrono::milliseconds timeout{8000};
        std::optional<QSslConfiguration> tls; // the system's trust store when absent
    };

    ServerCheck(VentraNative &tunnel, Options options, QObject *parent = nullptr);
    explicit ServerCheck(VentraNative &tunnel, QObject *parent = nullptr);
    ~ServerCheck() override;

    // Starts a check of `host` (as the setting holds it), cancelling one that runs.
    void start(const QString &host);
    void cancel();
    bool running() const { return _running; }

signals:
    void finished(const ServerCheckResult &result);

private:
    void _pinged(QNetworkReply *reply, qint64 elapsedMs);
    void _finish(ServerCheckResult result);

    VentraNative &_tunnel;
    Options _options;
    std::unique_ptr<QNetworkAccessManager> _nam;
    QString _host;
    quint64 _run = 0; // bumped by every start and cancel, so late answers are dropped
    bool _running = false;
    std::chrono::steady_clock::time_point _deadline;
};

Q_DECLARE_METATYPE(ServerCheckResult)
