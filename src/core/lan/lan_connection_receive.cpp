// The upload side of a LAN connection: a receive session's page and its tus 1.0.0 requests.
#include "core/log_categories.h"
#include "lan/http_response.h"
#include "lan/lan_connection.h"
#include "lan/lan_worker.h"
#include "lan/upload_page.h"
#include "receive/receive_desk.h"
#include "receive/upload_protocol.h"

#include <QAbstractSocket>
#include <QDateTime>

#include <chrono>

namespace {

// The largest read taken from the socket at once while a body streams in, so an upload holds at
// most this much in memory between socket and disk.
constexpr qint64 bodyPiece = 512 * 1024;
// The page sets this cookie and every tus request must bring it back, since it names the sender
// that the desk knows.
constexpr QByteArrayView senderCookie = "fb_sender";

// Steady time for the miss limiter, which only uses the gaps between calls.
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The desk keeps its times in its file across restarts, so they are wall-clock times.
qint64 wallMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The token sent in X-Ferrybox-Refusal; None gives an empty value, which _uploadAnswer leaves out.
QByteArray refusalText(ReceiveFolder::Refusal r)
{
    using R = ReceiveFolder::Refusal;
    switch (r) {
    case R::None: return {};
    case R::TooLarge: return "too-large";
    case R::SessionFull: return "session-full";
    case R::DiskFull: return "disk-full";
    case R::Unknown: return "unknown";
    case R::Busy: return "busy";
    case R::WrongOffset: return "wrong-offset";
    case R::PastEnd: return "past-end";
    case R::Finished: return "finished";
    case R::WriteFailed: return "write-failed";
    }
    return {};
}

// None maps to 204, the answer to a finished write; a value outside these cases falls to 500.
int statusFor(ReceiveFolder::Refusal r)
{
    using R = ReceiveFolder::Refusal;
    switch (r) {
    case R::None: return 204;
    case R::TooLarge:
    case R::SessionFull:
    case R::PastEnd: return 413;
    case R::DiskFull: return 507;
    case R::Unknown: return 404;
    case R::Busy: return 423;
    case R::WrongOffset:
    case R::Finished: return 409;
    case R::WriteFailed: return 500;
    }
    return 500;
}

// "/code", "/code/", "/code/files" or "/code/files/<id>"; anything else is not ours.
struct ReceiveTarget
{
    enum class Kind { Other, Bare, Page, Files, Upload } kind = Kind::Other;
    QString id;
};

// The query is cut off first, then the path must start with '/' and the code. With code "ab12",
// "/ab12/files/x-Y_9?z" leaves rest "/files/x-Y_9", an Upload with id "x-Y_9", while "/ab123"
// leaves "3" and is Other.
ReceiveTarget parseTarget(const QByteArray &target, const QString &code)
{
    QByteArray path = target;
    if (const qsizetype q = path.indexOf('?'); q >= 0)
        path.truncate(q);
    const QByteArray prefix = '/' + code.toLatin1();
    if (!path.startsWith(prefix))
        return {};
    const QByteArray rest = path.mid(prefix.size());
    if (rest.isEmpty())
        return {ReceiveTarget::Kind::Bare, {}};
    if (rest == "/")
        return {ReceiveTarget::Kind::Page, {}};
    if (rest == "/files")
        return {ReceiveTarget::Kind::Files, {}};
    // 7 is the length of "/files/": the id must be 1 to 64 characters of letters, digits, '-' or
    // '_', else the whole target is Other.
    if (rest.startsWith("/files/") && rest.size() > 7 && rest.size() <= 7 + 64) {
        const QByteArray id = rest.mid(7);
        for (char c : id)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
                return {};
        return {ReceiveTarget::Kind::Upload, QString::fromLatin1(id)};
    }
    return {};
}

void tusHeaders(HttpResponseHead &head)
{
    head.set("Tus-Resumable", QByteArray(UploadProtocol::version.data(), UploadProtocol::version.size()));
    head.set("Cache-Control", QByteArrayLiteral("no-store"));
}

// A short hint of the sender's device from its browser, for the question on the desktop.
QString deviceHint(const QByteArray &userAgent)
{
    // The first needle found wins, so the order matters: Android user agents also mention Linux
    // and must meet "Android" first.
    static const std::pair<const char *, const char *> known[] = {
        {"iPhone", "iPhone"}, {"iPad", "iPad"},       {"Android", "Android"}, {"Windows", "Windows"},
        {"Macintosh", "Mac"}, {"CrOS", "Chromebook"}, {"Linux", "Linux"},
    };
    for (const auto &[needle, name] : known)
        if (userAgent.contains(needle))
            return QString::fromLatin1(name);
    return {};
}

} // namespace

// The answer has no body; the refusal header is set only when a token is given, and Upload-Offset
// only when offset is not the default -1.
void LanConnection::_uploadAnswer(int status, const QByteArray &refusal, qint64 offset)
{
    HttpResponseHead head(status);
    tusHeaders(head);
    if (!refusal.isEmpty())
        head.set("X-Ferrybox-Refusal", refusal);
    if (offset >= 0)
        head.set("Upload-Offset", QByteArray::number(offset));
    _respond(head, {}, false);
}

void LanConnection::_handleReceive(const RequestHead &request)
{
    LanShared &shared = _worker->shared();
    ReceiveDesk &desk = *shared.receiver;
    // A body we do not read would be taken for the next request: answer, then close.
    _closeAfter = !request.keepAlive || request.hasBody;
    _http10 = request.version == 10;
    // Every answer below goes through _respond or _uploadAnswer, and each branch returns right
    // after it, so one request gets exactly one answer.
    const ReceiveTarget target = parseTarget(request.target, shared.code);
    using Kind = ReceiveTarget::Kind;

    // Each path outside this code spends one of the peer's miss tokens; once they run out the peer
    // gets 429 with the seconds to wait instead of 404.
    if (target.kind == Kind::Other) {
        if (const int wait = shared.misses.miss(_peer, nowMs()); wait > 0) {
            HttpResponseHead head(429);
            head.set("Retry-After", QByteArray::number(wait));
            _respond(head, {}, request.isHead());
            return;
        }
        HttpResponseHead head(404);
        _respond(head, {}, request.isHead());
        return;
    }
    // The redirect adds the slash so that the page's relative "files" links resolve under the
    // code.
    if (target.kind == Kind::Bare) {
        HttpResponseHead head(301);
        head.set("Location", "/" + uriComponent(shared.code) + "/");
        _respond(head, {}, request.isHead());
        return;
    }
    if (target.kind == Kind::Page) {
        // HEAD is let through here and answered like GET, but without the body.
        if (request.method != "GET" && !request.isHead()) {
            HttpResponseHead head(405);
            head.set("Allow", QByteArrayLiteral("GET, HEAD"));
            _respond(head, {}, false);
            return;
        }
        HttpResponseHead head(200);
        head.setContentType("text/html; charset=utf-8");
        head.set("Cache-Control", QByteArrayLiteral("no-store"));
        // A sender that comes back (a reload) keeps its cookie, and with it its uploads to resume.
        QByteArray token =
            UploadProtocol::cookie(request.field("cookie").value_or(QByteArray()), senderCookie).value_or(QByteArray());
        // A missing or unknown token is replaced by a newly admitted sender, stamped with the wall
        // time.
        if (!desk.knowsSender(token))
            token = desk.admitSender(wallMs());
        // No Path: the browser scopes the cookie to the folder of the page, which is the code
        // here and the public code behind the relay, whose pages never name the code itself.
        head.set("Set-Cookie", senderCookie.toByteArray() + '=' + token + "; HttpOnly; SameSite=Strict");
        _respond(head, UploadPage::build(request.acceptLanguage, desk.folder().limits().maxFileBytes),
                 request.isHead());
        return;
    }

    // OPTIONS is answered before the version and cookie checks, so it needs neither.
    if (request.method == "OPTIONS") {
        HttpResponseHead head(204);
        tusHeaders(head);
        head.set("Tus-Version", QByteArrayLiteral("1.0.0"));
        head.set("Tus-Extension", QByteArrayLiteral("creation,termination"));
        head.set("Tus-Max-Size", QByteArray::number(desk.folder().limits().maxFileBytes));
        _respond(head, {}, false);
        return;
    }
    // A missing header gives an empty optional, which differs from "1.0.0" too and so gets 412.
    if (request.field("tus-resumable") != QByteArray("1.0.0")) {
        HttpResponseHead head(412);
        tusHeaders(head);
        head.set("Tus-Version", QByteArrayLiteral("1.0.0"));
        _respond(head, {}, request.isHead());
        return;
    }
    const QByteArray sender =
        UploadProtocol::cookie(request.field("cookie").value_or(QByteArray()), senderCookie).value_or(QByteArray());
    // Every tus request past this point needs a sender the desk admitted through the page's
    // cookie.
    if (!desk.knowsSender(sender)) {
        _uploadAnswer(403, "no-sender");
        return;
    }

    if (target.kind == Kind::Files) {
        if (request.method != "POST") {
            HttpResponseHead head(405);
            head.set("Allow", QByteArrayLiteral("OPTIONS, POST"));
            _respond(head, {}, request.isHead());
            return;
        }
        const auto length = UploadProtocol::parseLength(request.field("upload-length").value_or(QByteArray()));
        const auto meta = UploadProtocol::parseMetadata(request.field("upload-metadata").value_or(QByteArray()));
        // Creation takes a valid Upload-Length and metadata that name a file, and no body; a body
        // sent along is left unread, so the connection closes.
        if (!length || !meta || !meta->contains("filename") || request.hasBody) {
            _closeAfter = _closeAfter || request.hasBody;
            _uploadAnswer(400, "bad-announcement");
            return;
        }
        // The desk may refuse at once or record the offer; only an offer that is not refused gets
        // an id for Location.
        const ReceiveDesk::Offer offer =
            desk.announce(sender, deviceHint(request.field("user-agent").value_or(QByteArray())),
                          meta->value("filename"), *length, wallMs());
        if (offer.state == ReceiveDesk::State::Refused) {
            _uploadAnswer(statusFor(offer.refusal), refusalText(offer.refusal));
            return;
        }
        HttpResponseHead head(201);
        tusHeaders(head);
        // Relative to the request, so it holds behind the relay's public link too.
        head.set("Location", "files/" + offer.id.toLatin1());
        _respond(head, {}, false);
        return;
    }

    // One upload: HEAD, PATCH or DELETE.
    const std::optional<ReceiveDesk::Offer> offer = desk.offer(sender, target.id, wallMs());
    if (!offer) {
        _uploadAnswer(404, "unknown");
        return;
    }
    // A waiting offer gets 423 and a one-second Retry-After, so the sender asks again each second
    // until the desktop answers; a declined one gets 403.
    if (offer->state == ReceiveDesk::State::Waiting || offer->state == ReceiveDesk::State::Declined) {
        const bool waiting = offer->state == ReceiveDesk::State::Waiting;
        HttpResponseHead head(waiting ? 423 : 403);
        tusHeaders(head);
        head.set("X-Ferrybox-State", waiting ? QByteArrayLiteral("waiting") : QByteArrayLiteral("declined"));
        if (waiting)
            head.set("Retry-After", QByteArrayLiteral("1"));
        _respond(head, {}, false);
        return;
    }
    if (offer->state == ReceiveDesk::State::Refused) {
        _uploadAnswer(statusFor(offer->refusal), refusalText(offer->refusal));
        return;
    }
    ReceiveFolder &folder = desk.folder();
    const ReceiveFolder::Result up = folder.find(offer->uploadId);
    if (!up.ok()) {
        _uploadAnswer(404, "unknown");
        return;
    }
    // HEAD tells the client where to resume: the stored offset and the announced size.
    if (request.isHead()) {
        HttpResponseHead head(200);
        tusHeaders(head);
        head.set("Upload-Offset", QByteArray::number(up.upload.offset));
        head.set("Upload-Length", QByteArray::number(up.upload.size));
        _respond(head, {}, true);
        return;
    }
    if (request.method == "DELETE") {
        _uploadAnswer(folder.cancel(up.upload.id) ? 204 : 409);
        return;
    }
    if (request.method != "PATCH") {
        HttpResponseHead head(405);
        head.set("Allow", QByteArrayLiteral("HEAD, PATCH, DELETE"));
        _respond(head, {}, false);
        return;
    }

    // A body we refuse before reading it is not read at all: the connection closes after.
    _closeAfter = true;
    if (request.chunked || request.contentLength < 0) {
        _uploadAnswer(411, "length-required");
        return;
    }
    if (request.field("content-type") != QByteArray("application/offset+octet-stream")) {
        _uploadAnswer(415, "content-type");
        return;
    }
    const auto at = UploadProtocol::parseLength(request.field("upload-offset").value_or(QByteArray()));
    if (!at) {
        _uploadAnswer(400, "bad-offset");
        return;
    }
    // The body may not reach past the announced size: for size 1000 and offset 600, a 500-byte
    // body exceeds the 400 left and gets 413 with the stored offset.
    if (request.contentLength > up.upload.size - *at) {
        _uploadAnswer(413, "past-end", up.upload.offset);
        return;
    }
    ReceiveFolder::Refusal refusal = ReceiveFolder::Refusal::None;
    // The client's offset goes to beginWrite, which fills in the refusal when it returns no
    // writer.
    _upload = folder.beginWrite(up.upload.id, *at, &refusal);
    if (!_upload) {
        _uploadAnswer(statusFor(refusal), refusalText(refusal), up.upload.offset);
        return;
    }
    // The body will now be read in full, so keep-alive applies again.
    _closeAfter = !request.keepAlive;
    _bodyLeft = request.contentLength;
    // curl and others wait a second for this before a large body unless they get it.
    if (request.version == 11 && _bodyLeft > 0 && _in.isEmpty()
        && request.field("expect").value_or(QByteArray()).toLower() == "100-continue")
        _write("HTTP/1.1 100 Continue\r\n\r\n", 25);
    _uploadRefusal = ReceiveFolder::Refusal::None;
    // _receiveBody loops only while the state stays Receiving; _endBody sets it back to Reading.
    _state = State::Receiving;
    _receiveBody();
}

// For a 1,200,000-byte body with 100,000 bytes already in _in, the pieces are 100,000 from _in,
// then socket reads of at most 524,288, 524,288 and 51,424, each written before the next is read.
void LanConnection::_receiveBody()
{
    // What came with the head first, then the socket, one piece at a time: the disk sets the pace.
    QByteArray piece;
    while (_state == State::Receiving && _bodyLeft > 0) {
        if (!_in.isEmpty()) {
            // Only the body's share of _in is taken, so the bytes of a following request stay
            // buffered.
            const qsizetype n = static_cast<qsizetype>(std::min<qint64>(_in.size(), _bodyLeft));
            piece = _in.left(n);
            _in.remove(0, n);
        } else {
            piece.resize(static_cast<qsizetype>(std::min(bodyPiece, _bodyLeft)));
            const qint64 n = _socket->read(piece.data(), piece.size());
            // A failed read ends the writer without an answer and closes the connection.
            if (n < 0) {
                _endBody(true);
                _close();
                return;
            }
            // _bodyLeft and the writer are kept, so a later call goes on where this one stopped.
            if (n == 0)
                return; // more comes with the next readyRead
            piece.truncate(static_cast<qsizetype>(n));
        }
        // Counted before the write, so on a refusal _bodyLeft holds just the bytes never read.
        _bodyLeft -= piece.size();
        const ReceiveFolder::Refusal r = _upload->write(piece.constData(), piece.size());
        if (r != ReceiveFolder::Refusal::None) {
            _uploadRefusal = r;
            _endBody(false);
            return;
        }
    }
    // _endBody sets the state back to Reading, so a refusal inside the loop is not followed by a
    // second end here.
    if (_state == State::Receiving && _bodyLeft == 0)
        _endBody(false);
}

void LanConnection::_endBody(bool clientGone)
{
    // Without a writer there is nothing to end, so a second call does nothing.
    if (!_upload)
        return;
    // finish gives the offset reached and may itself refuse, which counts only when no write was
    // refused before.
    const ReceiveFolder::Result end = _upload->finish();
    _upload.reset();
    const qint64 offset = end.upload.offset;
    // Set back before answering, so the connection goes back to reading request heads.
    _state = State::Reading;
    if (clientGone) {
        qCDebug(lcReceive) << "upload cut short at" << offset;
        return;
    }
    const ReceiveFolder::Refusal r = _uploadRefusal != ReceiveFolder::Refusal::None ? _uploadRefusal : end.refusal;
    if (r != ReceiveFolder::Refusal::None) {
        // The rest of the body is not read: close after the answer.
        _closeAfter = _closeAfter || _bodyLeft > 0;
        _uploadAnswer(statusFor(r), refusalText(r), offset);
        return;
    }
    // The new offset tells the client where its next PATCH must start.
    _uploadAnswer(204, {}, offset);
}
