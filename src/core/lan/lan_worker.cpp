#include "lan/lan_worker.h"

#include "lan/download_page.h"
#include "lan/lan_connection.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Hands accepted descriptors on instead of making sockets on the listening thread.
class HandOffServer : public QTcpServer
{
public:
    explicit HandOffServer(std::function<void(qintptr)> handOff)
        : _handOff(std::move(handOff))
    { }

protected:
    void incomingConnection(qintptr descriptor) override { _handOff(descriptor); }

private:
    std::function<void(qintptr)> _handOff;
};

// Connections beyond the cap that are still being told 503; past this they are just closed.
constexpr int refusedCap = 32;
// How long to stop accepting when the system has no descriptor left for a new connection.
constexpr int acceptPauseMs = 200;

} // namespace

LanShared::Files LanShared::files() const
{
    QMutexLocker lock(&_lock);
    return _files;
}

void LanShared::setFiles(Files files)
{
    // Outside the lock: reading the files' sizes and times must not hold up the connections.
    std::shared_ptr<const ZipArchive> archive =
        ZipArchive::snapshot(*files, this->archive().get(), _checksums, QStringLiteral("ferrybox-") + code);
    QMutexLocker lock(&_lock);
    _files = std::move(files);
    _archive = std::move(archive);
}

std::shared_ptr<const ZipArchive> LanShared::archive() const
{
    QMutexLocker lock(&_lock);
    return _archive;
}

QByteArray LanShared::page(const Files &files)
{
    QMutexLocker lock(&_pageLock);
    // Held, not just compared, so a new list can never be taken for an old one at the same address.
    if (_pageFor != files) {
        _page = DownloadPage::buildDownloadPage(*files);
        _pageFor = files;
    }
    return _page;
}

void LanShared::report(const Piece &piece)
{
    bool first = false;
    {
        QMutexLocker lock(&_lock);
        first = _reports.isEmpty();
        _reports.append(piece);
    }
    if (first && wake)
        wake();
}

QList<LanShared::Piece> LanShared::takeReports()
{
    QMutexLocker lock(&_lock);
    return std::exchange(_reports, {});
}

LanWorker::LanWorker(std::shared_ptr<LanShared> shared)
    : _shared(std::move(shared))
{ }

LanWorker::~LanWorker()
{
    closeListeners();
    abortAll();
}

int LanWorker::listen(int port, const QList<LanWorker *> &workers, QString *error)
{
    closeListeners();
    _workers = workers;
    const auto handOff = [this](qintptr d) { _dispatch(d); };
    auto v4 = std::make_unique<HandOffServer>(handOff);
    const QString &named = _shared->limits.listenAddress;
    const QHostAddress address = named.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(named);
    if (!v4->listen(address, static_cast<quint16>(port))) {
        if (error)
            *error = v4->errorString();
        return 0;
    }
    const quint16 bound = v4->serverPort();
    // IPv6 on the same port when the system has it; a LAN link may name an IPv6 address.
    std::unique_ptr<QTcpServer> v6 = std::make_unique<HandOffServer>(handOff);
    if (!named.isEmpty() || !v6->listen(QHostAddress::AnyIPv6, bound))
        v6.reset();

    for (QTcpServer *server : {static_cast<QTcpServer *>(v4.get()), v6.get()}) {
        if (!server)
            continue;
        connect(server, &QTcpServer::acceptError, this, [this, server] { _onAcceptError(server); });
    }
    _v4 = std::move(v4);
    _v6 = std::move(v6);
    return bound;
}

void LanWorker::_onAcceptError(QTcpServer *server)
{
    // Only a listener that died is given up. Descriptor exhaustion is passing: wait a moment
    // instead of retrying at once, which would spin on the same error.
    if (!server->isListening()) {
        closeListeners();
        return;
    }
    server->pauseAccepting();
    QTimer::singleShot(acceptPauseMs, server, [server] { server->resumeAccepting(); });
}

bool LanWorker::isListening() const { return _v4 && _v4->isListening(); }

void LanWorker::closeListeners()
{
    for (auto *server : {&_v4, &_v6}) {
        if (*server) {
            (*server)->disconnect(this);
            (*server)->close();
            server->reset();
        }
    }
}

void LanWorker::_dispatch(qintptr descriptor)
{
    if (_shared->admitted.fetch_add(1) >= _shared->limits.maxConnections) {
        _shared->admitted.fetch_sub(1);
        if (_shared->refused.fetch_add(1) < refusedCap) {
            adopt(descriptor, false);
        } else {
            _shared->refused.fetch_sub(1);
            QTcpSocket closer;
            if (closer.setSocketDescriptor(descriptor))
                closer.abort();
        }
        return;
    }
    if (_workers.isEmpty()) {
        adopt(descriptor);
        return;
    }
    LanWorker *target = _workers[_next++ % _workers.size()];
    if (target == this)
        adopt(descriptor);
    else
        QMetaObject::invokeMethod(
            target, [target, descriptor] { target->adopt(descriptor); }, Qt::QueuedConnection);
}

void LanWorker::adoptRelayed(qintptr descriptor, const QByteArray &request)
{
    if (_shared->admitted.fetch_add(1) < _shared->limits.maxConnections) {
        adopt(descriptor, true, request);
        return;
    }
    _shared->admitted.fetch_sub(1);
    // The relay waits for an answer on this connection, so it gets one even past the cap.
    _shared->refused.fetch_add(1);
    adopt(descriptor, false, request);
}

void LanWorker::adopt(qintptr descriptor, bool admitted, const QByteArray &relayedRequest)
{
    // A plain unbuffered TCP socket (QTcpSocket always buffers its reads, and reading end of
    // input closes it): we read only when ready for a request, see LanConnection::_readInput.
    auto *socket = new QAbstractSocket(QAbstractSocket::TcpSocket, nullptr);
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        delete socket;
        release(admitted);
        return;
    }
    auto *connection = new LanConnection(socket, this, admitted);
    if (!relayedRequest.isNull())
        connection->takeRelayed(relayedRequest);
    _connections.insert(connection);
    connection->start();
}

void LanWorker::release(bool admitted) { (admitted ? _shared->admitted : _shared->refused).fetch_sub(1); }

void LanWorker::abortAll()
{
    const QSet<LanConnection *> open = std::exchange(_connections, {});
    for (LanConnection *c : open) {
        c->abortNow();
        delete c;
    }
}

void LanWorker::forget(LanConnection *connection) { _connections.remove(connection); }
