#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

// An HTTP server on 127.0.0.1 that answers every request with the same bytes (or with nothing,
// holding the connection open), records each request's first line, and counts the connections
// that have closed.
class ScriptedHttp : public QTcpServer
{
public:
    explicit ScriptedHttp(QByteArray answer)
        : _answer(std::move(answer))
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    _pending[socket] += socket->readAll();
                    if (!_pending[socket].contains("\r\n\r\n"))
                        return;
                    requests.append(_pending[socket].left(_pending[socket].indexOf("\r\n")));
                    _pending.remove(socket);
                    if (_answer.isEmpty())
                        return; // says nothing, closes nothing
                    socket->write(_answer);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++closed; });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString host() const { return QStringLiteral("127.0.0.1:") + QString::number(serverPort()); }

    static QByteArray answer(int status, const QByteArray &body, const QByteArray &type = "text/plain")
    {
        return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + type
            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    QList<QByteArray> requests;
    int closed = 0;

private:
    QByteArray _answer;
    QHash<QTcpSocket *, QByteArray> _pending;
};
