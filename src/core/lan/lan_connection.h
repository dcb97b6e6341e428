#pragma once

#include "lan/request_head.h"
#include "selection/shared_file.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <memory>

class QSocketNotifier;

class LanWorker;
class QTcpSocket;
class HttpResponseHead;

// One client connection: reads request heads, answers them strictly in order, streams files.
class LanConnection : public QObject
{
    Q_OBJECT
public:
    LanConnection(QTcpSocket *socket, LanWorker *worker);
    ~LanConnection() override;

    // Drops the connection at once with a reset, as when the share stops.
    void abortNow();

private:
    enum class State { Reading, Sending, Lingering, Closed };

    void _onReadyRead();
    void _processBuffer();
    void _handle(const RequestHead &head);
    void _serveFile(const RequestHead &head, const SharedFile &item);
    void _sendSimple(HttpResponseHead &head, const QByteArray &body, bool headOnly);
    void _sendHead(HttpResponseHead &head, const QByteArray &body);
    void _sendPiece();
    bool _sendZeroCopy();
    void _onBytesWritten();
    void _finishResponse();
    void _closeGracefully();
    void _reportPending();
    void _close();
    void _armIdle();

    QTcpSocket *_socket;
    LanWorker *_worker;
    RequestHeadParser _parser;
    QByteArray _in;
    State _state = State::Reading;
    bool _closeAfter = false;
    bool _http10 = false;
    QByteArray _head; // response head waiting to go out with the first piece

    // The transfer under way.
    QFile _file;
    QByteArray _text;  // text items are sent from memory
    bool _fromText = false;
    qint32 _itemId = -1;
    qint64 _offset = 0;
    qint64 _remaining = 0;
    qint64 _pendingOffset = -1; // the piece handed to the socket, reported once it left
    qint64 _pendingLength = 0;

    bool _zeroCopy = true; // until the platform says it cannot
    std::unique_ptr<QSocketNotifier> _writable; // while the kernel buffer is full during zero-copy sends

    QTimer _idle;
    QTimer _headDeadline;
    QTimer _linger;
};
