#include "lan/lan_worker.h"

#include "lan/lan_connection.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Hands accepted descriptors on instead of making sockets on the listening thread.
class HandOffServer : public QTcpServer
{
public:
    explicit HandOffServer(std::function<void(qintptr)> handOff)
        : _handOff(std::move(handOff))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { _handOff(descriptor); }

private:
    std::function<void(qintptr)> _handOff;
};

} // namespace

LanShared::Files LanShared::files() const
{
    QMutexLocker lock(&_lock);
    return _files;
}

void LanShared::setFiles(Files files)
{
    QMutexLocker lock(&_lock);
    _files = std::move(files);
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
{
}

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
        connect(server, &QTcpServer::acceptError, this, [this, server] {
            // Descriptor exhaustion is passing; only a listener that died is given up.
            if (!server->isListening())
                closeListeners();
        });
    }
    _v4 = std::move(v4);
    _v6 = std::move(v6);
    return bound;
}

bool LanWorker::isListening() const
{
    return _v4 && _v4->isListening();
}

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
    if (_workers.isEmpty()) {
        adopt(descriptor);
        return;
    }
    LanWorker *target = _workers[_next++ % _workers.size()];
    if (target == this)
        adopt(descriptor);
    else
        QMetaObject::invokeMethod(target, [target, descriptor] { target->adopt(descriptor); }, Qt::QueuedConnection);
}

void LanWorker::adopt(qintptr descriptor)
{
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    _connections.insert(new LanConnection(socket, this));
}

void LanWorker::abortAll()
{
    const QSet<LanConnection *> open = std::exchange(_connections, {});
    for (LanConnection *c : open) {
        c->abortNow();
        delete c;
    }
}

void LanWorker::forget(LanConnection *connection)
{
    _connections.remove(connection);
}
