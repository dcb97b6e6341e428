#pragma once

#include "lan/request_head.h"
#include "lan/transfer_meter.h"
#include "lan/zip_stream.h"
#include "receive/receive_folder.h"
#include "selection/shared_file.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <memory>

class QSocketNotifier;

class LanWorker;
class QAbstractSocket;
class HttpResponseHead;

// One client connection: reads request heads, answers them strictly in order, streams files.
class LanConnection : public QObject
{
    Q_OBJECT
public:
    // A connection beyond the server's cap (admitted false) only gets a 503 and is closed.
    LanConnection(QAbstractSocket *socket, LanWorker *worker, bool admitted = true);
    ~LanConnection() override;

    // A connection from the relay whose request was read on the way: answered as if it had come
    // on the socket. The relay is the peer, as when relayed requests came over loopback.
    void takeRelayed(const QByteArray &request);

    // Answers whatever already came; called once the worker holds the connection, which may
    // end inside this call.
    void start();

    // Drops the connection at once with a reset, as when the share stops.
    void abortNow();

private:
    enum class State { Reading, Receiving, Sending, Lingering, Closed };

    void _onReadyRead();
    // Until the next read: input that came during an answer waits in the kernel.
    void _pauseReading();
    void _processBuffer();
    qint64 _readInput();
    void _drainInput();
    void _handle(const RequestHead &head);
    void _serveFile(const RequestHead &head, const SharedFile &item);
    // Uploads into a receive session (lan_connection_receive.cpp).
    void _handleReceive(const RequestHead &head);
    void _receiveBody();
    void _endBody(bool clientGone);
    void _uploadAnswer(int status, const QByteArray &refusal = {}, qint64 offset = -1);
    void _serveArchive(const RequestHead &head);
    // Loads the archive's next part and sends it; false when the archive has no part left.
    bool _nextArchivePart();
    // Answers with body (none when headOnly; Content-Length is the body's either way).
    void _respond(HttpResponseHead &head, const QByteArray &body, bool headOnly);
    // Starts the answer: the head, then text from memory piece by piece.
    void _begin(HttpResponseHead &head, const QByteArray &text);
    void _sendPiece();
    bool _sendZeroCopy();
    bool _write(const char *data, qint64 size);
    void _afterWrite();
    void _pump();
    void _onBytesWritten();
    void _finishResponse();
    void _closeGracefully();
    void _reportPending();
    // Where every piece that went out is reported; an archive first counts it as its own.
    void _report(qint32 id, qint64 offset, qint64 length);
    void _close();
    void _armIdle();

    QAbstractSocket *_socket;
    LanWorker *_worker;
    const bool _admitted;
    QHostAddress _peer;
    bool _pumpPosted = false;
    RequestHeadParser _parser;
    QByteArray _in;
    State _state = State::Reading;
    bool _closeAfter = false;
    bool _http10 = false;
    QByteArray _head; // response head waiting to go out with the first piece

    // The transfer under way.
    QFile _file;
    QByteArray _text; // text items, pages and other answers are sent from memory
    bool _fromText = false;
    qint32 _itemId = -1; // -1: nothing to report
    qint64 _offset = 0;
    qint64 _remaining = 0;
    qint64 _pendingOffset = -1; // the piece handed to the socket, reported once it left
    qint64 _pendingLength = 0;
    TransferMeter::Running _metered;

    bool _zeroCopy = true; // until the platform says it cannot
    std::unique_ptr<QSocketNotifier> _writable; // while the kernel buffer is full during zero-copy sends
    std::unique_ptr<ZipStream> _zip; // the archive under way, sent part after part
    qint64 _zipBase = 0; // archive offset of _offset 0 in the current part

    // The upload body being read.
    std::unique_ptr<ReceiveFolder::Writer> _upload;
    qint64 _bodyLeft = 0;
    ReceiveFolder::Refusal _uploadRefusal = ReceiveFolder::Refusal::None;

    QTimer _idle;
    QTimer _headDeadline;
    QTimer _linger;
};
