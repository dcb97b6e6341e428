#pragma once

#include "lan/download_progress.h"
#include "selection/shared_file.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

class NetworkInterfaces;
enum class InterfaceKind;
class LanShared;
class LanWorker;
class QThread;
class QTimer;
class ReceiveDesk;

class HttpShareError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The LAN server of one running share. Sockets live on a worker thread with its own event
// loop; this object is driven from the UI thread and hands the worker immutable item lists.
class HttpShare : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        int idleMs = 60'000; // a connection with no traffic at all is closed
        // A relayed answer on a connection handed over from the relay: the relay cuts a receiver
        // that takes nothing for 120 s, so this side waits longer and never cuts first.
        int relayedIdleMs = 150'000;
        int headMs = 30'000; // a request head must be complete this soon after it begins
        int lingerMs = 2'000; // how long a closing connection may drain what the client still sends
        qint64 pieceSize = 256 * 1024;
        int workers = 0; // threads serving connections; 0: one per core, at most four
        // Open connections at once; 0: derived from the descriptor limit. The excess gets 503.
        int maxConnections = 0;
        // Wrong share codes per client address (IPv6 by /64): a burst, then one per refill period.
        int missBurst = 10;
        int missRefillMs = 1'000;
        // All IPv4 interfaces (and IPv6 beside them); tests name an address that cannot be bound.
        QString listenAddress;
    };

    HttpShare(const SharedFileList &files, const QString &code, QObject *parent = nullptr);
    HttpShare(const SharedFileList &files, const QString &code, const Limits &limits, QObject *parent = nullptr);
    ~HttpShare() override;

    const QString &code() const { return _code; }
    SharedFileList files() const;

    // Makes this server take uploads under its code into desk instead of serving items; before start().
    void setReceiver(std::shared_ptr<ReceiveDesk> desk);

    // Binds, preferring the last port; throws HttpShareError when no port can be had.
    void start();
    // The port to try first on the first bind (a resumed share's old port), so links sent before
    // a restart keep working when it is still free.
    void preferPort(int port)
    {
        if (_port == 0 && port > 0 && port < 65536)
            _port = port;
    }
    int port() const;
    void updateFiles(const SharedFileList &items);
    // Rebinds when the listening socket has gone; failures wait for the next call.
    void ensureRunning();
    // Drops every connection at once, downloads included.
    void stop();

    // The address to publish for the LAN link, as the system writes it.
    static std::optional<QString> lanIp();
    static std::optional<QString> lanIp(const NetworkInterfaces &interfaces);
    static int _lanScore(const QString &interfaceName, const QString &address);
    // With what the system says the adapter is, for names it localises or that tell nothing.
    static int _lanScore(const QString &interfaceName, const QString &address, InterfaceKind kind);

    // What the downloads running now have done; renewed a few times a second while any runs.
    std::shared_ptr<const DownloadProgress> progress() const { return _progress; }

    // A connection to the relay with the relayed request to answer on it, served as a LAN
    // client's. Any thread (the tunnel library's): the socket goes to a worker, which then owns
    // the descriptor. False when it was not taken.
    bool adoptRelayed(qintptr descriptor, const QByteArray &request);

    // Open client connections; for tests and diagnostics.
    int connectionCount() const;
    // As if the system closed the listening socket.
    void simulateListenerLoss();

signals:
    // Emitted on this object's thread, in the order the pieces left.
    void pieceSent(qint32 id, qint64 offset, qint64 length);
    // progress() has changed; on this object's thread.
    void progressChanged();

private:
    void _bind();
    void _drainReports();
    void _startMeter();
    void _measure();
    template<typename Fn> void _onWorker(LanWorker *worker, Fn &&fn) const;

    QString _code;
    std::shared_ptr<LanShared> _shared;
    // One worker per core; the first also listens. Each lives on its own thread.
    QList<QThread *> _threads;
    QList<LanWorker *> _workers;
    std::atomic<unsigned> _relayedTurn{0};
    bool _stopped = false;
    int _port = 0;
    QTimer *_meterTimer;
    std::shared_ptr<const DownloadProgress> _progress = std::make_shared<const DownloadProgress>();
};
