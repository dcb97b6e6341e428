#include "lan/lan_worker.h"

#include "lan/lan_connection.h"

#include <QTcpServer>
#include <QTcpSocket>

LanWorker::LanWorker(const QString &code, const HttpShare::Limits &limits)
    : _code(code)
    , _limits(limits)
    , _files(std::make_shared<const SharedFileList>())
{
}

LanWorker::~LanWorker()
{
    abortAll();
}

LanWorker::Files LanWorker::files() const
{
    QMutexLocker lock(&_filesLock);
    return _files;
}

void LanWorker::setFiles(Files files)
{
    QMutexLocker lock(&_filesLock);
    _files = std::move(files);
}

int LanWorker::listen(int port, QString *error)
{
    closeListeners();
    auto v4 = std::make_unique<QTcpServer>();
    if (!v4->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port))) {
        if (error)
            *error = v4->errorString();
        return 0;
    }
    const quint16 bound = v4->serverPort();
    // IPv6 on the same port when the system has it; a LAN link may name an IPv6 address.
    auto v6 = std::make_unique<QTcpServer>();
    if (!v6->listen(QHostAddress::AnyIPv6, bound))
        v6.reset();

    for (QTcpServer *server : {v4.get(), v6.get()}) {
        if (!server)
            continue;
        connect(server, &QTcpServer::newConnection, this, [this, server] { _accept(server); });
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

void LanWorker::_accept(QTcpServer *server)
{
    while (QTcpSocket *socket = server->nextPendingConnection())
        _connections.insert(new LanConnection(socket, this));
}
