/*
 * Computes the CRC-32 of shared files on one background reader thread and caches each sum by path,
 * together with the size and modification time it was read under. request() registers a Request,
 * which is held here only weakly and owned by its caller; it marks the request's sources Unknown
 * and starts the reader on first use. _run() repeatedly asks _next() for the source to read, reads
 * it with the lock released, records Known or Failed, then calls every live request's ready
 * callback. advance() raises a request's download position, which decides how soon files ahead are
 * read. find() answers from a slot only while the slot's size and time match the caller's source.
 */
#include "lan/zip_checksums.h"

#include "core/log_categories.h"

#include <QDateTime>
#include <QFile>

#include <zlib.h>

namespace {

// Files are read through a buffer of this many bytes; it also bounds each crc32 call's length,
// which zlib takes as uInt.
constexpr qint64 readPiece = 1 << 20;
// How often a long read asks whether anyone still waits for it.
constexpr qint64 wantedCheck = 16 << 20;

} // namespace

// Shared between the request's owner and the reader thread, and only touched while
// ZipChecksums::_lock is held; _next() moves the two cursors forward and never back.
class ZipChecksums::Request
{
public:
    QList<Ahead> ahead;
    QList<Source> behind;
    qsizetype nextAhead = 0; // those before are known or failed
    qsizetype nextBehind = 0;
    // The archive offset the download has reached; advance() only ever raises it.
    qint64 position = 0;
    // Copied out by the reader and called after each read outcome, with the lock released.
    std::function<void()> ready;
};

ZipChecksums::ZipChecksums() = default;

// _stopping is set under the lock before the notify, so the reader sees it either before it waits
// or when it wakes; a file being read stops within 16 MiB, because _wanted() then returns false.
ZipChecksums::~ZipChecksums()
{
    {
        std::lock_guard lock(_lock);
        _stopping = true;
    }
    _wake.notify_all();
    if (_reader.joinable())
        _reader.join();
}

ZipChecksums::Result ZipChecksums::find(const Source &source) const
{
    std::lock_guard lock(_lock);
    const auto it = _slots.constFind(source.path);
    // A slot recorded for another size or time counts as absent: the default result is Unknown
    // with crc 0.
    if (it == _slots.cend() || it->size != source.size || it->modifiedMs != source.modifiedMs)
        return {};
    return {it->status, it->crc};
}

std::shared_ptr<ZipChecksums::Request> ZipChecksums::request(const QList<Ahead> &ahead, const QList<Source> &behind,
                                                             qint64 position, std::function<void()> ready)
{
    auto request = std::make_shared<Request>();
    request->ahead = ahead;
    request->behind = behind;
    request->position = position;
    request->ready = std::move(ready);
    {
        std::lock_guard lock(_lock);
        // A new path, or one whose size or time differs, starts over as Unknown; a Known slot for
        // the same version is kept, so each version of a file is summed once.
        auto prepare = [this](const Source &s) {
            Slot &slot = _slots[s.path];
            if (slot.size != s.size || slot.modifiedMs != s.modifiedMs)
                slot = {s.size, s.modifiedMs, Status::Unknown, 0};
            else if (slot.status == Status::Failed)
                slot.status = Status::Unknown; // a file that could not be read may be readable now
        };
        for (const Ahead &a : ahead)
            prepare(a.source);
        for (const Source &s : behind)
            prepare(s);
        // Only a weak_ptr is kept: once the caller drops the returned pointer, _next() erases the
        // request and _wanted() stops reading for it.
        _requests.append(request);
        // Started under the lock, so two first requests at once cannot both start a reader.
        if (!_reader.joinable())
            _reader = std::thread([this] { _run(); });
    }
    _wake.notify_all();
    return request;
}

void ZipChecksums::advance(Request &request, qint64 position)
{
    {
        std::lock_guard lock(_lock);
        // A repeated or smaller offset (next() and sent() both report) changes nothing and wakes
        // nobody.
        if (position <= request.position)
            return;
        request.position = position;
    }
    _wake.notify_all();
}

bool ZipChecksums::unchanged(const QFileDevice &file, const Source &source)
{
    return file.size() == source.size
        && file.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch() == source.modifiedMs;
}

bool ZipChecksums::_unknown(const Source &source) const
{
    const auto it = _slots.constFind(source.path);
    // True only for a slot that is Unknown and describes this very version; Known, Failed or
    // differently sized or timed slots are passed over.
    return it != _slots.cend() && it->status == Status::Unknown && it->size == source.size
        && it->modifiedMs == source.modifiedMs;
}

// The first sum to read: of the oldest request still held, the next file ahead when the
// download is near enough to it, else the next file behind. Called with the lock held.
const ZipChecksums::Source *ZipChecksums::_next()
{
    // Requests are served oldest first: a later request is looked at only when every earlier one
    // has nothing it may read yet.
    for (auto it = _requests.begin(); it != _requests.end();) {
        const std::shared_ptr<Request> r = it->lock();
        if (!r) {
            it = _requests.erase(it);
            continue;
        }
        while (r->nextAhead < r->ahead.size() && !_unknown(r->ahead.at(r->nextAhead).source))
            ++r->nextAhead;
        while (r->nextBehind < r->behind.size() && !_unknown(r->behind.at(r->nextBehind)))
            ++r->nextBehind;
        if (r->nextAhead < r->ahead.size()) {
            const Ahead &a = r->ahead.at(r->nextAhead);
            // Reading starts readAhead plus the file's own size before its header. Example: header
            // at 600 MiB, size 100 MiB: 500 <= position + 256 once the download reaches 244 MiB.
            if (a.at - a.source.size <= r->position + readAhead)
                return &a.source;
        }
        if (r->nextBehind < r->behind.size())
            return &r->behind.at(r->nextBehind);
        ++it;
    }
    return nullptr;
}

void ZipChecksums::_run()
{
    std::unique_lock lock(_lock);
    for (;;) {
        if (_stopping)
            return;
        const Source *found = _next();
        if (!found) {
            // Woken by request(), advance() or the destructor; a spurious wake only loops back to
            // _next().
            _wake.wait(lock);
            continue;
        }
        const Source next = *found; // the request may go while the file is read

        // Unlocked for the read, so find(), request() and advance() do not wait for a whole file.
        lock.unlock();
        quint32 crc = 0;
        const Outcome outcome = _read(next, crc);
        lock.lock();
        const auto slot = _slots.find(next.path);
        // Kept only if the slot still describes the version that was read; a request that saw a
        // changed file has reset it, and this sum is discarded. Dropped leaves the slot Unknown
        // for a later read.
        if (slot != _slots.end() && slot->size == next.size && slot->modifiedMs == next.modifiedMs) {
            if (outcome == Outcome::Done)
                *slot = {next.size, next.modifiedMs, Status::Known, crc};
            else if (outcome == Outcome::Failed)
                slot->status = Status::Failed;
        }
        // The callbacks are copied and run without the lock: ready may call find() or advance(),
        // which take the same non-recursive mutex.
        QList<std::function<void()>> ready;
        for (const std::weak_ptr<Request> &w : std::as_const(_requests)) {
            if (const std::shared_ptr<Request> r = w.lock())
                ready.append(r->ready);
        }
        lock.unlock();
        for (const std::function<void()> &fn : std::as_const(ready))
            fn();
        lock.lock();
    }
}

// True while any live request still has this path at or after its cursors; false once stopping.
bool ZipChecksums::_wanted(const Source &source)
{
    std::lock_guard lock(_lock);
    if (_stopping)
        return false;
    for (const std::weak_ptr<Request> &w : std::as_const(_requests)) {
        const std::shared_ptr<Request> r = w.lock();
        if (!r)
            continue;
        for (qsizetype i = r->nextAhead; i < r->ahead.size(); ++i) {
            if (r->ahead.at(i).source.path == source.path)
                return true;
        }
        for (qsizetype i = r->nextBehind; i < r->behind.size(); ++i) {
            if (r->behind.at(i).path == source.path)
                return true;
        }
    }
    return false;
}

ZipChecksums::Outcome ZipChecksums::_read(const Source &source, quint32 &crc)
{
    QFile file(source.path);
    // Fails both when the file cannot be opened and when it already differs from the version that
    // was shared.
    if (!file.open(QIODevice::ReadOnly) || !unchanged(file, source)) {
        qCDebug(lcLan) << "archive: cannot read" << source.path << "as it was shared:" << file.errorString();
        return Outcome::Failed;
    }
    QByteArray buffer(readPiece, Qt::Uninitialized);
    uLong sum = ::crc32(0L, Z_NULL, 0);
    qint64 left = source.size;
    qint64 sinceCheck = 0;
    while (left > 0) {
        if (sinceCheck >= wantedCheck) {
            if (!_wanted(source))
                return Outcome::Dropped;
            sinceCheck = 0;
        }
        const qint64 n = file.read(buffer.data(), std::min(left, readPiece));
        // A file shorter than source.size (cut since it was shared) ends here as Failed.
        if (n <= 0) {
            qCDebug(lcLan) << "archive: reading" << source.path << "failed:" << file.errorString();
            return Outcome::Failed;
        }
        // n is at most readPiece, so it fits crc32's uInt length.
        sum = ::crc32(sum, reinterpret_cast<const Bytef *>(buffer.constData()), static_cast<uInt>(n));
        left -= n;
        sinceCheck += n;
    }
    // Written to while it was read: the sum may not be that of any one version of the file.
    if (!unchanged(file, source)) {
        qCDebug(lcLan) << "archive:" << source.path << "changed while it was read";
        return Outcome::Failed;
    }
    crc = static_cast<quint32>(sum);
    return Outcome::Done;
}
