#pragma once

#include "lan/http_share.h"
#include "lan/miss_limiter.h"
#include "lan/transfer_meter.h"
#include "lan/zip_archive.h"
#include "receive/receive_desk.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>

#include <atomic>
#include <functional>
#include <memory>

class QTcpServer;
class LanConnection;

// What every worker thread of one share sees: the code, the limits, the current item list
// and the queue of progress reports bound for the UI thread.
class LanShared
{
public:
    using Files = std::shared_ptr<const SharedFileList>;
    struct Piece
    {
        qint32 id;
        qint64 offset;
        qint64 length;
    };

    LanShared(const QString &code, const HttpShare::Limits &limits)
        : code(code)
        , limits(limits)
        , misses(limits.missBurst, limits.missRefillMs)
    { }

    Files files() const;
    // Also takes the archive's snapshot of the new items (their sizes and times, read now).
    void setFiles(Files files);
    // The archive of every item, as the items were when they joined the share.
    std::shared_ptr<const ZipArchive> archive() const;
    // The download page of this item list, rendered once and shared by every connection.
    QByteArray page(const Files &files);

    // Queues a report; the UI thread is woken once per batch, not once per piece.
    void report(const Piece &piece);
    QList<Piece> takeReports();
    std::function<void()> wake; // set before any worker runs

    const QString code;
    const HttpShare::Limits limits; // maxConnections already resolved
    MissLimiter misses;
    std::atomic<int> admitted{0}; // connections counted against maxConnections
    std::atomic<int> refused{0}; // connections being answered 503
    TransferMeter meter; // the running item answers, for the live progress
    // Set before the first worker runs when this server receives files instead of sharing them.
    std::shared_ptr<ReceiveDesk> receiver;

private:
    mutable QMutex _lock;
    Files _files = std::make_shared<const SharedFileList>();
    std::shared_ptr<const ZipArchive> _archive;
    std::shared_ptr<ZipChecksums> _checksums = std::make_shared<ZipChecksums>();
    QList<Piece> _reports;
    QMutex _pageLock;
    Files _pageFor;
    QByteArray _page;
};

// The connections of one worker thread; the first worker also owns the listening sockets and
// hands new connections to the workers in turn.
class LanWorker : public QObject
{
    Q_OBJECT
public:
    explicit LanWorker(std::shared_ptr<LanShared> shared);
    ~LanWorker() override;

    LanShared &shared() const { return *_shared; }

    // Listener side (first worker only). Returns the bound port, or 0 with error set.
    int listen(int port, const QList<LanWorker *> &workers, QString *error);
    bool isListening() const;
    void closeListeners();

    // relayedRequest: a request the relay passed on, already read, and the relay as the peer.
    void adopt(qintptr descriptor, bool admitted = true, const QByteArray &relayedRequest = {});
    // A relayed connection, counted like an accepted one: past the cap it gets the same 503.
    void adoptRelayed(qintptr descriptor, const QByteArray &request);
    void abortAll();
    int connectionCount() const { return static_cast<int>(_connections.size()); }
    void forget(LanConnection *connection);
    // A connection has ended; its place is free again.
    void release(bool admitted);

private:
    void _dispatch(qintptr descriptor);
    void _onAcceptError(QTcpServer *server);

    std::shared_ptr<LanShared> _shared;
    std::unique_ptr<QTcpServer> _v4;
    std::unique_ptr<QTcpServer> _v6;
    QList<LanWorker *> _workers;
    qsizetype _next = 0;
    QSet<LanConnection *> _connections;
};
