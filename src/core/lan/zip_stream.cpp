/*
 * Serves one HTTP request for a share's ZIP archive. The constructor picks the status and byte
 * span: 409 if any item changed since its snapshot, 416 for an unsatisfiable range, else 200 or
 * 206. describe() fills the headers, start() asks ZipChecksums for the sums the span shows, and
 * next() is called repeatedly for each following part. A part is bytes built in memory (local
 * header, text item, or central directory and end records), a span of a file, or Wait or Failed
 * when a CRC is still unread or unreadable. The reader's ready callback reaches the connection
 * through Wake, which the destructor cancels.
 */
#include "lan/zip_stream.h"

#include "lan/byte_range.h"
#include "lan/download_page.h"
#include "lan/error_texts.h"
#include "lan/http_response.h"
#include "lan/request_head.h"

#include <QFileInfo>
#include <QObject>

#include <mutex>

// Posts the stream's wake function to its connection's thread; cancelled before the connection goes.
struct ZipStream::Wake
{
    // Guards target and fn: fire() runs on the reader thread while cancel() may run on the
    // stream's thread.
    std::mutex lock;
    QObject *target = nullptr;
    std::function<void()> fn;

    // Queued, so fn runs on the target's thread rather than the reader's; after cancel() it posts
    // nothing. The callback holds Wake by shared_ptr, so Wake outlives the stream.
    void fire()
    {
        std::lock_guard guard(lock);
        if (target)
            QMetaObject::invokeMethod(target, fn, Qt::QueuedConnection);
    }
    void cancel()
    {
        std::lock_guard guard(lock);
        target = nullptr;
    }
};

namespace {

// Text items always pass. A file item must still be a regular file with the snapshot's size and
// millisecond time, and one unreadable at the snapshot fails at once.
bool asShared(const ZipArchive::Entry &e)
{
    if (e.fromText)
        return true;
    if (!e.readable)
        return false;
    const QFileInfo info(e.path);
    return info.isFile() && info.size() == e.size && info.lastModified().toMSecsSinceEpoch() == e.modifiedMs;
}

} // namespace

ZipStream::ZipStream(std::shared_ptr<const ZipArchive> archive, const RequestHead &request)
    : _archive(std::move(archive))
{
    // An item changed since it joined the share: its bytes no longer match what the archive
    // promised (sizes, times), so no archive at all rather than a wrong one.
    for (const ZipArchive::Entry &e : _archive->entries()) {
        // One changed item turns the whole response into 409 with an HTML page in the client's
        // language.
        if (!asShared(e)) {
            _status = 409;
            const QByteArray language = ErrorTexts::languageFor(request.acceptLanguage);
            const ErrorTexts::Texts &t = ErrorTexts::texts(language);
            _errorBody = DownloadPage::buildErrorPage(t.archiveTitle, t.archiveMessage, language);
            return;
        }
    }

    // Only the exact current validator keeps a range; anything else may be another archive.
    std::optional<QByteArrayView> rangeHeader;
    // Only a single range is passed on; with two or more, rangeHeader stays empty, as with none.
    if (request.ranges.size() == 1)
        rangeHeader = request.ranges.front();
    // An If-Range that differs from the etag drops the range, so the whole archive is sent.
    if (rangeHeader && request.ifRange && *request.ifRange != _archive->etag())
        rangeHeader.reset();
    const qint64 size = _archive->size();
    const std::optional<ByteRange> range = parseRange(rangeHeader, size);
    if (range && range->unsatisfiable()) {
        _status = 416;
        return;
    }
    _ranged = range.has_value();
    _status = _ranged ? 206 : 200;
    _start = _ranged ? range->start : 0;
    // ByteRange's end is inclusive: range 0-99 gives _end 100 and 100 bytes; describe() subtracts
    // 1 again for Content-Range.
    _end = _ranged ? range->end + 1 : size;
    _pos = _start;
}

ZipStream::~ZipStream()
{
    // Stops a sum that finishes after the stream is gone from posting to a target that may be
    // deleted.
    if (_wake)
        _wake->cancel();
}

void ZipStream::describe(HttpResponseHead &head) const
{
    const qint64 size = _archive->size();
    switch (_status) {
    // The 409 body comes from _errorBody; only its type is set here.
    case 409: head.setContentType("text/html; charset=utf-8"); return;
    case 416: head.set("Content-Range", "bytes */" + QByteArray::number(size)); return;
    default: break;
    }
    if (_ranged) {
        head.set("Content-Range",
                 "bytes " + QByteArray::number(_start) + '-' + QByteArray::number(_end - 1) + '/'
                     + QByteArray::number(size));
    }
    head.set("Accept-Ranges", QByteArrayLiteral("bytes"));
    head.set("ETag", _archive->etag());
    head.setContentLength(_end - _start);
    head.setContentType("application/zip");
    // The RFC 5987 form carries the UTF-8 file name percent-encoded.
    head.set("Content-Disposition", "attachment; filename*=UTF-8''" + uriComponent(_archive->fileName()));
}

void ZipStream::start(QObject *target, std::function<void()> wake)
{
    _wake = std::make_shared<Wake>();
    _wake->target = target;
    _wake->fn = std::move(wake);

    // The sums this range shows: those of the local headers inside it, read as the download comes
    // near them, and when it reaches the central directory every other one, read at once.
    const QList<ZipArchive::Entry> &entries = _archive->entries();
    const qsizetype n = entries.size();
    // The entry whose header or data holds _pos; a start at or past the central directory shows no
    // local header, so first is n.
    const qsizetype first = _pos < _archive->centralOffset() ? _archive->entryAt(_pos) : n;
    ZipChecksums &sums = _archive->checksums();
    auto needed = [&](qsizetype i) {
        return !entries[i].fromText && sums.find(entries[i].source()).status != ZipChecksums::Status::Known;
    };
    QList<ZipChecksums::Ahead> ahead;
    QList<ZipChecksums::Source> behind;
    QList<bool> taken(n, false);
    // An entry whose data starts after _pos still has all or part of its header to send, so its
    // sum is needed; the loop ends at the first header at or past _end. Example: with _pos inside
    // entry 2's data, entry 2 is skipped and entry 3 is taken.
    for (qsizetype i = first; i < n && entries[i].headerOffset < _end; ++i) {
        if (entries[i].dataOffset > _pos) {
            taken[i] = true;
            if (needed(i))
                ahead.append({entries[i].source(), entries[i].headerOffset});
        }
    }
    // The tail lists every CRC, so every sum not already ahead goes behind and is read at once.
    if (_end > _archive->centralOffset()) {
        for (qsizetype i = 0; i < n; ++i) {
            if (!taken[i] && needed(i))
                behind.append(entries[i].source());
        }
    }
    // All sums known or from text: no request is made and _request stays null, so next() and
    // sent() skip advance().
    if (ahead.isEmpty() && behind.isEmpty())
        return;
    // The callback captures the shared Wake, never this.
    _request = sums.request(ahead, behind, _pos, [wake = _wake] { wake->fire(); });
}

ZipStream::Sum ZipStream::_sumOf(const ZipArchive::Entry &entry, quint32 &crc) const
{
    if (entry.fromText) {
        // A text entry's CRC was computed at the snapshot.
        crc = *entry.textCrc;
        return Sum::Ready;
    }
    const ZipChecksums::Result r = _archive->checksums().find(entry.source());
    crc = r.crc;
    switch (r.status) {
    case ZipChecksums::Status::Known: return Sum::Ready;
    case ZipChecksums::Status::Failed: return Sum::Failed;
    case ZipChecksums::Status::Unknown: break;
    }
    return Sum::Wait;
}

ZipStream::Part ZipStream::next()
{
    using Kind = Part::Kind;
    // Cleared on each call and set again only when a sum is still being read.
    _waiting = false;
    // Reported first, so a download held at a header tells the reader how far it has come.
    if (_request)
        _archive->checksums().advance(*_request, _pos);
    Part part;
    part.archiveOffset = _pos;
    // At _end the returned part has only archiveOffset set.
    if (_pos >= _end)
        return part;

    const ZipArchive &a = *_archive;
    auto wait = [this](Sum sum) {
        Part p;
        p.kind = sum == Sum::Failed ? Kind::Failed : Kind::Wait;
        _waiting = sum == Sum::Wait;
        return p;
    };
    if (_pos < a.centralOffset()) {
        const qsizetype i = a.entryAt(_pos);
        const ZipArchive::Entry &e = a.entries().at(i);
        // The whole header is built, then offset and length select _pos up to the data or _end.
        // Example: header at 1000, data at 1060, _pos 1030: offset 30, length 30.
        if (_pos < e.dataOffset) {
            quint32 crc = 0;
            if (const Sum sum = _sumOf(e, crc); sum != Sum::Ready)
                return wait(sum);
            const qint64 stop = std::min(e.dataOffset, _end);
            part.kind = Kind::Bytes;
            part.bytes = a.localHeader(i, crc);
            part.offset = _pos - e.headerOffset;
            part.length = stop - _pos;
            _pos = stop;
            return part;
        }
        // A file part carries a path, not bytes; _current keeps its source for unchanged().
        const qint64 stop = std::min(e.dataEnd(), _end);
        part.offset = _pos - e.dataOffset;
        part.length = stop - _pos;
        if (e.fromText) {
            part.kind = Kind::Bytes;
            part.bytes = e.text;
        } else {
            part.kind = Kind::File;
            part.path = e.path;
            _current = e.source();
        }
        _pos = stop;
        return part;
    }

    // Any sum still unread makes the tail wait, and any failed sum fails it, since the tail
    // carries every CRC in entry order.
    QList<quint32> crcs;
    crcs.reserve(a.entries().size());
    for (const ZipArchive::Entry &e : a.entries()) {
        quint32 crc = 0;
        if (const Sum sum = _sumOf(e, crc); sum != Sum::Ready)
            return wait(sum);
        crcs.append(crc);
    }
    part.kind = Kind::Bytes;
    part.bytes = a.tail(crcs);
    part.offset = _pos - a.centralOffset();
    part.length = _end - _pos;
    _pos = _end;
    return part;
}

bool ZipStream::unchanged(const QFileDevice &file) const { return ZipChecksums::unchanged(file, _current); }

QList<ZipArchive::Copy> ZipStream::sent(qint64 archiveOffset, qint64 length) const
{
    // Advances to the end of the bytes that went out, so reading ahead also follows what was
    // actually sent.
    if (_request)
        _archive->checksums().advance(*_request, archiveOffset + length);
    return _archive->recordSent(archiveOffset, length);
}
