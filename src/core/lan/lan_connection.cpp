#include "lan/lan_connection.h"

#include "lan/byte_range.h"
#include "lan/download_page.h"
#include "lan/http_response.h"
#include "lan/lan_worker.h"
#include "lan/share_router.h"
#include "platform/socket_options.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <cstring>
#include <QTcpSocket>

namespace {

constexpr qint64 readBufferLimit = 64 * 1024;
// The request buffer may hold a little more than one head, for pipelined requests.
constexpr qsizetype inputCap = 2 * RequestHeadParser::headLimit;

QString shareNotFoundTitle() { return QStringLiteral("找不到这个分享"); }
QString shareNotFoundMessage() { return QStringLiteral("这个码可能输错了, 或分享已结束。请核对后重试。"); }
QString contentNotFoundTitle() { return QStringLiteral("找不到内容"); }
QString contentNotFoundMessage() { return QStringLiteral("链接可能不完整或文件已不在分享中。"); }

constexpr QByteArrayView htmlType = "text/html; charset=utf-8";

} // namespace

LanConnection::LanConnection(QTcpSocket *socket, LanWorker *worker)
    : _socket(socket)
    , _worker(worker)
{
    _socket->setParent(this);
    _socket->setReadBufferSize(readBufferLimit);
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
        _sendSimple(head, {}, false);
    });
    connect(_socket, &QTcpSocket::readyRead, this, &LanConnection::_onReadyRead);
    connect(_socket, &QTcpSocket::bytesWritten, this, &LanConnection::_onBytesWritten);
    connect(_socket, &QTcpSocket::disconnected, this, &LanConnection::_close);
    connect(_socket, &QTcpSocket::errorOccurred, this, &LanConnection::_close);

    _armIdle();
    if (_socket->bytesAvailable() > 0)
        _processBuffer();
}

LanConnection::~LanConnection() = default;

void LanConnection::abortNow()
{
    _state = State::Closed;
    _writable.reset();
    _idle.stop();
    _headDeadline.stop();
    _linger.stop();
    _file.close();
    _socket->disconnect(this);
    SocketOptions::setResetOnClose(_socket->socketDescriptor());
    _socket->abort();
}

void LanConnection::_armIdle()
{
    _idle.start();
}

void LanConnection::_onReadyRead()
{
    _armIdle();
    switch (_state) {
    case State::Reading:
        _processBuffer();
        break;
    case State::Lingering:
        _socket->readAll();
        break;
    case State::Sending: // leave it in the bounded socket buffer until the answer is out
    case State::Closed:
        break;
    }
}

void LanConnection::_processBuffer()
{
    while (_state == State::Reading) {
        if (_in.size() < inputCap && _socket->bytesAvailable() > 0)
            _in += _socket->read(inputCap - _in.size());
        if (_in.isEmpty()) {
            _headDeadline.stop();
            return;
        }
        switch (_parser.feed(_in)) {
        case RequestHeadParser::Status::NeedMore:
            if (!_headDeadline.isActive())
                _headDeadline.start();
            return;
        case RequestHeadParser::Status::TooLarge: {
            _headDeadline.stop();
            HttpResponseHead head(431);
            _closeAfter = true;
            _sendSimple(head, {}, false);
            return;
        }
        case RequestHeadParser::Status::Bad: {
            _headDeadline.stop();
            HttpResponseHead head(400);
            _closeAfter = true;
            _sendSimple(head, {}, false);
            return;
        }
        case RequestHeadParser::Status::Done:
            _headDeadline.stop();
            _handle(_parser.head());
            break;
        }
    }
}

void LanConnection::_handle(const RequestHead &request)
{
    // A body we do not read would be taken for the next request: answer, then close.
    _closeAfter = !request.keepAlive || request.hasBody;
    _http10 = request.version == 10;
    const bool headOnly = request.isHead();
    const LanShared::Files files = _worker->shared().files();
    const ShareRoute route = routeRequest(request.target, _worker->shared().code, *files);

    using Kind = ShareRoute::Kind;
    switch (route.kind) {
    case Kind::File:
        _serveFile(request, route.item);
        return;
    case Kind::Page: {
        HttpResponseHead head(200);
        head.setContentType(htmlType);
        _sendSimple(head, DownloadPage::buildDownloadPage(*files), headOnly);
        return;
    }
    case Kind::Redirect: {
        HttpResponseHead head(301);
        head.set("Location", "/" + uriComponent(_worker->shared().code) + "/");
        _sendSimple(head, {}, headOnly);
        return;
    }
    case Kind::NoShare:
    case Kind::NotFound: {
        HttpResponseHead head(404);
        head.setContentType(htmlType);
        const bool share = route.kind == Kind::NoShare;
        _sendSimple(head,
                    DownloadPage::buildErrorPage(share ? shareNotFoundTitle() : contentNotFoundTitle(),
                                                 share ? shareNotFoundMessage() : contentNotFoundMessage()),
                    headOnly);
        return;
    }
    case Kind::NoItem: {
        HttpResponseHead head(404);
        _sendSimple(head, {}, headOnly);
        return;
    }
    case Kind::BadRequest: {
        HttpResponseHead head(400);
        _closeAfter = true;
        _sendSimple(head, {}, headOnly);
        return;
    }
    }
}

void LanConnection::_serveFile(const RequestHead &request, const SharedFile &item)
{
    qint64 size = 0;
    QDateTime modified;
    _fromText = item.isText();
    if (_fromText) {
        _text = item.text.value_or(QString()).toUtf8();
        size = _text.size();
    } else {
        const QFileInfo info(item.path);
        _file.setFileName(item.path);
        if (!info.isFile() || !_file.open(QIODevice::ReadOnly)) {
            HttpResponseHead head(404);
            _sendSimple(head, {}, request.isHead());
            return;
        }
        size = _file.size();
        modified = info.lastModified();
    }

    const qint64 seconds = modified.isValid() ? modified.toMSecsSinceEpoch() / 1000 : 0;
    const QByteArray etag = "W/\"" + QByteArray::number(item.id) + '-' + QByteArray::number(size) + '-'
        + QByteArray::number(seconds) + '"';
    const QByteArray lastModified = modified.isValid() ? httpDate(modified) : QByteArray();

    // One Range header or none; If-Range that no longer matches means the client's copy is stale.
    std::optional<QByteArrayView> rangeHeader;
    if (request.ranges.size() == 1)
        rangeHeader = request.ranges.front();
    if (rangeHeader && request.ifRange && *request.ifRange != etag
        && (lastModified.isEmpty() || *request.ifRange != lastModified))
        rangeHeader.reset();

    const std::optional<ByteRange> range = parseRange(rangeHeader, size);
    if (range && range->unsatisfiable()) {
        _file.close();
        HttpResponseHead head(416);
        head.set("Content-Range", "bytes */" + QByteArray::number(size));
        _sendSimple(head, {}, request.isHead());
        return;
    }

    const qint64 start = range ? range->start : 0;
    const qint64 end = range ? range->end : size - 1;
    HttpResponseHead head(range ? 206 : 200);
    if (range) {
        head.set("Content-Range", "bytes " + QByteArray::number(start) + '-' + QByteArray::number(end) + '/'
                                      + QByteArray::number(size));
    }
    head.set("Accept-Ranges", QByteArrayLiteral("bytes"));
    head.set("ETag", etag);
    if (!lastModified.isEmpty())
        head.set("Last-Modified", lastModified);
    head.setContentLength(end - start + 1);
    head.setContentType(_fromText ? QByteArrayView("text/plain; charset=utf-8") : QByteArrayView("application/octet-stream"));
    head.set("Content-Disposition", "attachment; filename*=UTF-8''" + uriComponent(item.name));
    head.setClose(_closeAfter);
    head.setKeepAliveHint(_http10 && !_closeAfter);

    if (request.isHead() || end < start) {
        _file.close();
        _text.clear();
        _sendHead(head, {});
        return;
    }
    if (!_fromText && !_file.seek(start)) {
        _close();
        return;
    }

    _itemId = static_cast<qint32>(item.id);
    _offset = start;
    _remaining = end - start + 1;
    _state = State::Sending;
    _head = head.serialize();
    _sendPiece();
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
            _socket->write(_head.mid(n));
            _head.clear();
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
            _worker->shared().report({_itemId, _offset, sent});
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
    const qint64 want = std::min(_remaining, _worker->shared().limits.pieceSize);
    const qsizetype headSize = _head.size();
    QByteArray out;
    out.resize(headSize + want);
    if (headSize)
        std::memcpy(out.data(), _head.constData(), headSize);
    _head.clear();
    qint64 got = 0;
    if (_fromText) {
        got = std::min<qint64>(want, _text.size() - _offset);
        std::memcpy(out.data() + headSize, _text.constData() + _offset, got);
    } else {
        got = _file.read(out.data() + headSize, want);
    }
    if (got <= 0) {
        // The file shrank or failed under us: end early, the client sees a short body.
        _close();
        return;
    }
    out.truncate(headSize + got);
    // Handing Qt the array itself avoids a copy into the socket's buffer.
    _socket->write(out);
    _pendingOffset = _offset;
    _pendingLength = got;
    _offset += got;
    _remaining -= got;
}

void LanConnection::_sendSimple(HttpResponseHead &head, const QByteArray &body, bool headOnly)
{
    head.setContentLength(body.size());
    _sendHead(head, headOnly ? QByteArray() : body);
}

void LanConnection::_sendHead(HttpResponseHead &head, const QByteArray &body)
{
    head.setClose(_closeAfter);
    head.setKeepAliveHint(_http10 && !_closeAfter);
    _state = State::Sending;
    _remaining = 0;
    _pendingOffset = -1;
    _socket->write(head.serialize() + body);
}

void LanConnection::_onBytesWritten()
{
    _armIdle();
    if (_state != State::Sending || _socket->bytesToWrite() > 0)
        return;
    _reportPending();
    if (_remaining > 0)
        _sendPiece();
    else
        _finishResponse();
}

void LanConnection::_reportPending()
{
    if (_pendingOffset < 0 || _pendingLength <= 0)
        return;
    _worker->shared().report({_itemId, _pendingOffset, _pendingLength});
    _pendingOffset = -1;
    _pendingLength = 0;
}

void LanConnection::_finishResponse()
{
    _file.close();
    _text.clear();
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
    _socket->readAll();
    _linger.start();
}

void LanConnection::_close()
{
    if (_state == State::Closed)
        return;
    _state = State::Closed;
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
