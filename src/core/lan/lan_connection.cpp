#include "lan/lan_connection.h"

#include "lan/byte_range.h"
#include "lan/download_page.h"
#include "lan/error_texts.h"
#include "lan/http_response.h"
#include "lan/lan_worker.h"
#include "lan/share_router.h"
#include "platform/socket_options.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <QAbstractSocket>

#include <chrono>
#include <cstring>

namespace {

// The request buffer may hold a little more than one head, for pipelined requests.
constexpr qsizetype inputCap = 2 * RequestHeadParser::headLimit;
// Pages and texts go out in pieces this big, so a client that stops reading holds at most one.
constexpr qint64 memoryPiece = 64 * 1024;

constexpr QByteArrayView htmlType = "text/html; charset=utf-8";

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

LanConnection::LanConnection(QAbstractSocket *socket, LanWorker *worker, bool admitted)
    : _socket(socket)
    , _worker(worker)
    , _admitted(admitted)
    , _peer(socket->peerAddress())
{
    _socket->setParent(this);
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    const HttpShare::Limits &limits = _worker->shared().limits;
    _idle.setSingleShot(true);
    _idle.setInterval(limits.idleMs);
    _headDeadline.setSingleShot(true);
    _headDeadline.setInterval(limits.headMs);
    _linger.setSingleShot(true);
    _linger.setInterval(limits.lingerMs);

    connect(&_idle, &QTimer::timeout, this, &LanConnection::_close);
    connect(&_linger, &QTimer::timeout, this, &LanConnection::_close);
    connect(&_headDeadline, &QTimer::timeout, this, [this] {
        if (_state != State::Reading)
            return;
        HttpResponseHead head(408);
        _closeAfter = true;
        _respond(head, {}, false);
    });
    connect(_socket, &QAbstractSocket::readyRead, this, &LanConnection::_onReadyRead);
    connect(_socket, &QAbstractSocket::bytesWritten, this, &LanConnection::_onBytesWritten);
    connect(_socket, &QAbstractSocket::disconnected, this, &LanConnection::_close);
    connect(_socket, &QAbstractSocket::errorOccurred, this, &LanConnection::_close);
}

void LanConnection::start()
{
    _armIdle();
    if (!_admitted) {
        HttpResponseHead head(503);
        head.set("Retry-After", QByteArrayLiteral("2"));
        _closeAfter = true;
        _respond(head, {}, false);
        return;
    }
    _processBuffer();
}

void LanConnection::takeRelayed(const QByteArray &request)
{
    _in = request;
    _peer = QHostAddress(QHostAddress::LocalHost);
    _idle.setInterval(_worker->shared().limits.relayedIdleMs);
}

LanConnection::~LanConnection() { _worker->release(_admitted); }

void LanConnection::abortNow()
{
    _state = State::Closed;
    _metered.end();
    _writable.reset();
    _idle.stop();
    _headDeadline.stop();
    _linger.stop();
    _file.close();
    _socket->disconnect(this);
    SocketOptions::setResetOnClose(_socket->socketDescriptor());
    _socket->abort();
}

void LanConnection::_armIdle() { _idle.start(); }

void LanConnection::_onReadyRead()
{
    _armIdle();
    switch (_state) {
    case State::Reading: _processBuffer(); break;
    case State::Receiving: _receiveBody(); break;
    case State::Lingering: _drainInput(); break;
    case State::Sending: // unread, it waits in the kernel until the answer is out
        _pauseReading();
        break;
    case State::Closed: break;
    }
}

void LanConnection::_pauseReading()
{
    // Qt on Windows reports a peer's close (FD_CLOSE) again on every turn of the event loop while
    // nobody reads, and that stream of messages starves the thread's queued calls, so no answer
    // here goes on. Its read notifier sleeps until our next read enables it again.
    const auto notifiers = _socket->findChildren<QSocketNotifier *>();
    for (QSocketNotifier *n : notifiers) {
        if (n->type() == QSocketNotifier::Read && n->socket() == _socket->socketDescriptor())
            n->setEnabled(false);
    }
}

// The socket is unbuffered: bytes are taken from the kernel only here, and only while we are
// ready for a request. So a client that half-closes after asking is seen to have ended its input
// only once its answers are out, and Qt does not drop the connection under a running answer.
qint64 LanConnection::_readInput()
{
    const qsizetype room = inputCap - _in.size();
    if (room <= 0)
        return 0;
    const qsizetype at = _in.size();
    _in.resize(at + room);
    const qint64 n = _socket->read(_in.data() + at, room);
    _in.resize(at + std::max<qint64>(n, 0));
    return n;
}

void LanConnection::_drainInput()
{
    char scratch[16 * 1024];
    for (int turn = 0; turn < 16; ++turn) {
        const qint64 n = _socket->read(scratch, sizeof scratch);
        if (n < 0) {
            _close(); // the client is done too
            return;
        }
        if (n == 0)
            return;
    }
}

void LanConnection::_processBuffer()
{
    while (_state == State::Reading) {
        if (!_in.isEmpty()) {
            switch (_parser.feed(_in)) {
            case RequestHeadParser::Status::Done:
                _headDeadline.stop();
                _handle(_parser.head());
                continue;
            case RequestHeadParser::Status::TooLarge: {
                _headDeadline.stop();
                HttpResponseHead head(431);
                _closeAfter = true;
                _respond(head, {}, false);
                return;
            }
            case RequestHeadParser::Status::Bad: {
                _headDeadline.stop();
                HttpResponseHead head(400);
                _closeAfter = true;
                _respond(head, {}, false);
                return;
            }
            case RequestHeadParser::Status::NeedMore:
                if (!_headDeadline.isActive())
                    _headDeadline.start();
                break;
            }
        }
        const qint64 n = _readInput();
        if (n < 0) {
            // End of input is the end of the requests; every answer has already gone out.
            _close();
            return;
        }
        if (n == 0)
            return;
    }
}

void LanConnection::_handle(const RequestHead &request)
{
    if (_worker->shared().receiver) {
        _handleReceive(request);
        return;
    }
    // A body we do not read would be taken for the next request: answer, then close.
    _closeAfter = !request.keepAlive || request.hasBody;
    _http10 = request.version == 10;
    const bool headOnly = request.isHead();
    if (request.method != "GET" && !headOnly) {
        HttpResponseHead head(405);
        head.set("Allow", QByteArrayLiteral("GET, HEAD"));
        _respond(head, {}, false);
        return;
    }
    LanShared &shared = _worker->shared();
    const LanShared::Files files = shared.files();
    const ShareRoute route = routeRequest(request.target, shared.code, *files);

    using Kind = ShareRoute::Kind;
    switch (route.kind) {
    case Kind::File: _serveFile(request, route.item); return;
    case Kind::Archive: _serveArchive(request); return;
    case Kind::Page: {
        HttpResponseHead head(200);
        head.setContentType(htmlType);
        _respond(head, shared.page(files), headOnly);
        return;
    }
    case Kind::Redirect: {
        HttpResponseHead head(301);
        head.set("Location", "/" + uriComponent(shared.code) + "/");
        _respond(head, {}, headOnly);
        return;
    }
    case Kind::NoShare:
        // Someone guessing codes: a few misses, then one now and then.
        if (const int wait = shared.misses.miss(_peer, steadyMs()); wait > 0) {
            HttpResponseHead head(429);
            head.set("Retry-After", QByteArray::number(wait));
            _respond(head, {}, headOnly);
            return;
        }
        [[fallthrough]];
    case Kind::NotFound: {
        HttpResponseHead head(404);
        head.setContentType(htmlType);
        const QByteArray language = ErrorTexts::languageFor(request.acceptLanguage);
        const ErrorTexts::Texts &t = ErrorTexts::texts(language);
        const bool share = route.kind == Kind::NoShare;
        _respond(head,
                 DownloadPage::buildErrorPage(share ? t.shareTitle : t.contentTitle,
                                              share ? t.shareMessage : t.contentMessage, language),
                 headOnly);
        return;
    }
    case Kind::NoItem: {
        HttpResponseHead head(404);
        _respond(head, {}, headOnly);
        return;
    }
    case Kind::BadRequest: {
        HttpResponseHead head(400);
        _closeAfter = true;
        _respond(head, {}, headOnly);
        return;
    }
    }
}

void LanConnection::_serveFile(const RequestHead &request, const SharedFile &item)
{
    qint64 size = 0;
    QDateTime modified;
    QByteArray text;
    const bool fromText = item.isText();
    if (fromText) {
        text = item.text.value_or(QString()).toUtf8();
        size = text.size();
    } else {
        const QFileInfo info(item.path);
        _file.setFileName(item.path);
        if (!info.isFile() || !_file.open(QIODevice::ReadOnly)) {
            // A file that is there but cannot be opened now (no descriptor left) is a passing state.
            const bool passing = info.isFile() && info.isReadable();
            HttpResponseHead head(passing ? 503 : 404);
            if (passing)
                head.set("Retry-After", QByteArrayLiteral("1"));
            _respond(head, {}, request.isHead());
            return;
        }
        size = _file.size();
        modified = info.lastModified();
    }

    const qint64 seconds = modified.isValid() ? modified.toMSecsSinceEpoch() / 1000 : 0;
    const QByteArray etag =
        "W/\"" + QByteArray::number(item.id) + '-' + QByteArray::number(size) + '-' + QByteArray::number(seconds) + '"';
    const QByteArray lastModified = modified.isValid() ? httpDate(modified) : QByteArray();

    // One Range header or none. If-Range compares strongly, so our weak ETag never matches it and
    // only an equal Last-Modified keeps the range; otherwise the client's copy may be stale.
    std::optional<QByteArrayView> rangeHeader;
    if (request.ranges.size() == 1)
        rangeHeader = request.ranges.front();
    if (rangeHeader && request.ifRange && (lastModified.isEmpty() || *request.ifRange != lastModified))
        rangeHeader.reset();

    const std::optional<ByteRange> range = parseRange(rangeHeader, size);
    if (range && range->unsatisfiable()) {
        _file.close();
        HttpResponseHead head(416);
        head.set("Content-Range", "bytes */" + QByteArray::number(size));
        _respond(head, {}, request.isHead());
        return;
    }

    const qint64 start = range ? range->start : 0;
    const qint64 end = range ? range->end : size - 1;
    HttpResponseHead head(range ? 206 : 200);
    if (range) {
        head.set("Content-Range",
                 "bytes " + QByteArray::number(start) + '-' + QByteArray::number(end) + '/' + QByteArray::number(size));
    }
    head.set("Accept-Ranges", QByteArrayLiteral("bytes"));
    head.set("ETag", etag);
    if (!lastModified.isEmpty())
        head.set("Last-Modified", lastModified);
    head.setContentLength(end - start + 1);
    head.setContentType(fromText ? QByteArrayView("text/plain; charset=utf-8")
                                 : QByteArrayView("application/octet-stream"));
    head.set("Content-Disposition", "attachment; filename*=UTF-8''" + uriComponent(item.name));

    if (request.isHead() || end < start) {
        _file.close();
        _begin(head, {});
        if (!request.isHead()) {
            // A whole empty item is a complete copy too; it is counted by one empty piece.
            _itemId = static_cast<qint32>(item.id);
            _pendingOffset = 0;
        }
        _sendPiece();
        return;
    }
    if (!fromText && !_file.seek(start)) {
        _close();
        return;
    }

    _begin(head, {});
    _fromText = fromText;
    _text = text;
    _itemId = static_cast<qint32>(item.id);
    _offset = start;
    _remaining = end - start + 1;
    _metered = _worker->shared().meter.begin(item.id, _peer, start, _remaining);
    _sendPiece();
}

void LanConnection::_serveArchive(const RequestHead &request)
{
    auto zip = std::make_unique<ZipStream>(_worker->shared().archive(), request);
    HttpResponseHead head(zip->status());
    zip->describe(head);
    if (zip->status() != 200 && zip->status() != 206) {
        _respond(head, zip->errorBody(), request.isHead());
        return;
    }
    _begin(head, {});
    if (!request.isHead()) {
        _zip = std::move(zip);
        _zip->start(this, [this] {
            if (_state != State::Sending || !_zip || !_zip->waiting())
                return;
            _armIdle();
            if (!_nextArchivePart())
                _finishResponse();
        });
    }
    // The head goes out at once; each part follows when the one before has gone (_finishResponse).
    _sendPiece();
}

bool LanConnection::_nextArchivePart()
{
    // A file that changed while it was sent no longer matches its sum in the archive.
    if (_file.isOpen() && !_zip->unchanged(_file)) {
        _close();
        return true;
    }
    _file.close();
    for (;;) {
        using Kind = ZipStream::Part::Kind;
        const ZipStream::Part part = _zip->next();
        switch (part.kind) {
        case Kind::End: return false;
        case Kind::Wait:
            _idle.stop(); // reading a sum may take long; the client is not idle meanwhile
            return true;
        case Kind::Failed: _close(); return true;
        case Kind::Bytes:
        case Kind::File: break;
        }
        _fromText = part.kind == Kind::Bytes;
        _text = part.bytes;
        _itemId = -1; // the archive counts its items itself, see _report
        _zipBase = part.archiveOffset - part.offset;
        _offset = part.offset;
        _remaining = part.length;
        _pendingOffset = -1;
        if (part.kind == Kind::File) {
            _file.setFileName(part.path);
            if (!_file.open(QIODevice::ReadOnly) || !_zip->unchanged(_file) || !_file.seek(part.offset)) {
                _close();
                return true;
            }
        }
        if (_remaining > 0) {
            _sendPiece();
            return true;
        }
    }
}

bool LanConnection::_sendZeroCopy()
{
    const qintptr fd = _socket->socketDescriptor();
    if (!_head.isEmpty()) {
        const qint64 n = SocketOptions::sendMore(fd, _head.constData(), _head.size());
        if (n < 0) {
            _close();
            return true;
        }
        if (n < _head.size()) {
            // The rest goes through the socket's buffer; its draining brings us back.
            const QByteArray rest = std::exchange(_head, {}).mid(n);
            if (_write(rest.constData(), rest.size()))
                _afterWrite();
            return true;
        }
        _head.clear();
    }
    // The kernel copies nothing here, so larger pieces cost no memory; a few per turn, so one
    // fast client does not hold up the others on this thread.
    const qint64 piece = 8 * _worker->shared().limits.pieceSize;
    for (int turn = 0; turn < 4 && _remaining > 0; ++turn) {
        const qint64 want = std::min(_remaining, piece);
        const qint64 sent = SocketOptions::sendFile(fd, _file.handle(), _offset, want);
        if (sent == -2) {
            _zeroCopy = false;
            return false;
        }
        if (sent < 0) {
            _close();
            return true;
        }
        if (sent > 0) {
            _report(_itemId, _offset, sent);
            _offset += sent;
            _remaining -= sent;
        }
        if (sent < want)
            break; // the kernel buffer is full
    }
    if (_remaining == 0) {
        _finishResponse();
        return true;
    }
    if (!_writable) {
        _writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        connect(_writable.get(), &QSocketNotifier::activated, this, [this] {
            _writable->setEnabled(false);
            _armIdle();
            if (_state == State::Sending)
                _sendPiece();
        });
    }
    _writable->setEnabled(true);
    return true;
}

void LanConnection::_sendPiece()
{
    if (!_fromText && _zeroCopy && _socket->bytesToWrite() == 0 && _sendZeroCopy())
        return;

    // The first piece carries the response head, so a small answer leaves in one segment.
    const qint64 cap =
        _fromText ? std::min(memoryPiece, _worker->shared().limits.pieceSize) : _worker->shared().limits.pieceSize;
    const qint64 want = std::min(_remaining, cap);
    QByteArray out = std::exchange(_head, {});
    const qsizetype headSize = out.size();
    out.resize(headSize + want);
    qint64 got = 0;
    if (_fromText) {
        got = std::clamp<qint64>(_text.size() - _offset, 0, want);
        std::memcpy(out.data() + headSize, _text.constData() + _offset, got);
    } else if (want > 0) {
        got = _file.read(out.data() + headSize, want);
    }
    if (want > 0 && got <= 0) {
        // The file shrank or failed under us: end early, the client sees a short body.
        _close();
        return;
    }
    out.truncate(headSize + got);
    if (!_write(out.constData(), out.size()))
        return;
    if (got > 0) {
        _pendingOffset = _offset;
        _pendingLength = got;
    }
    _offset += got;
    _remaining -= got;
    _afterWrite();
}

bool LanConnection::_write(const char *data, qint64 size)
{
    // Unbuffered: Qt writes straight to the socket and keeps only what the kernel did not take.
    if (size > 0 && _socket->write(data, size) < 0) {
        _close();
        return false;
    }
    return true;
}

void LanConnection::_afterWrite()
{
    // What Qt wrote straight through raises no bytesWritten; only a buffered rest does.
    if (_socket->bytesToWrite() > 0 || _pumpPosted)
        return;
    _pumpPosted = true;
    // Queued, so the other connections of this thread get their turn between pieces.
    QMetaObject::invokeMethod(this, &LanConnection::_pump, Qt::QueuedConnection);
}

void LanConnection::_pump()
{
    _pumpPosted = false;
    if (_state != State::Sending || _socket->bytesToWrite() > 0)
        return;
    _reportPending();
    if (_remaining > 0)
        _sendPiece();
    else
        _finishResponse();
}

void LanConnection::_respond(HttpResponseHead &head, const QByteArray &body, bool headOnly)
{
    head.setContentLength(body.size());
    _begin(head, headOnly ? QByteArray() : body);
    if (_state == State::Sending)
        _sendPiece();
}

void LanConnection::_begin(HttpResponseHead &head, const QByteArray &text)
{
    head.setClose(_closeAfter);
    head.setKeepAliveHint(_http10 && !_closeAfter);
    _state = State::Sending;
    _fromText = true;
    _text = text; // shared, not copied
    _itemId = -1;
    _offset = 0;
    _remaining = text.size();
    _pendingOffset = -1;
    _pendingLength = 0;
    _head = head.serialize();
}

void LanConnection::_onBytesWritten()
{
    _armIdle();
    if (_state != State::Sending || _socket->bytesToWrite() > 0 || _pumpPosted)
        return;
    _pump();
}

void LanConnection::_reportPending()
{
    if (_pendingOffset < 0)
        return;
    _report(_itemId, _pendingOffset, _pendingLength);
    _pendingOffset = -1;
    _pendingLength = 0;
}

void LanConnection::_report(qint32 id, qint64 offset, qint64 length)
{
    _metered.add(length);
    if (!_zip) {
        if (id >= 0)
            _worker->shared().report({id, offset, length});
        return;
    }
    // An archive's items count once every byte of the archive has gone out once more.
    for (const ZipArchive::Copy &copy : _zip->sent(_zipBase + offset, length))
        _worker->shared().report({copy.id, 0, copy.size});
}

void LanConnection::_finishResponse()
{
    if (_zip && _nextArchivePart())
        return;
    _metered.end();
    _zip.reset();
    _file.close();
    _text.clear();
    _itemId = -1;
    _state = State::Reading;
    if (_closeAfter) {
        _closeGracefully();
        return;
    }
    _processBuffer();
}

void LanConnection::_closeGracefully()
{
    // Half-close, then drain what the client still sends, so our answer is not lost to a reset.
    _state = State::Lingering;
    _headDeadline.stop();
    SocketOptions::shutdownWrite(_socket->socketDescriptor());
    _linger.start();
    _drainInput();
}

void LanConnection::_close()
{
    if (_state == State::Closed)
        return;
    if (_state == State::Receiving)
        _endBody(true);
    _state = State::Closed;
    _metered.end();
    _writable.reset();
    _idle.stop();
    _headDeadline.stop();
    _linger.stop();
    _file.close();
    _socket->disconnect(this);
    _socket->abort();
    _worker->forget(this);
    deleteLater();
}
