#pragma once

#include "lan/http_share.h"

#include <QMutex>
#include <QObject>
#include <QSet>

#include <memory>

class QTcpServer;
class LanConnection;

// The socket side of HttpShare; every method runs on the worker thread.
class LanWorker : public QObject
{
    Q_OBJECT
public:
    using Files = std::shared_ptr<const SharedFileList>;

    LanWorker(const QString &code, const HttpShare::Limits &limits);
    ~LanWorker() override;

    Files files() const;
    void setFiles(Files files);
    const QString &code() const { return _code; }
    const HttpShare::Limits &limits() const { return _limits; }

    // Returns the bound port, or 0 with error set.
    int listen(int port, QString *error);
    bool isListening() const;
    void closeListeners();
    void abortAll();
    int connectionCount() const { return static_cast<int>(_connections.size()); }

    void forget(LanConnection *connection);

signals:
    void pieceSent(qint32 id, qint64 offset, qint64 length);

private:
    void _accept(QTcpServer *server);

    QString _code;
    HttpShare::Limits _limits;
    mutable QMutex _filesLock;
    Files _files;
    std::unique_ptr<QTcpServer> _v4;
    std::unique_ptr<QTcpServer> _v6;
    QSet<LanConnection *> _connections;
};
