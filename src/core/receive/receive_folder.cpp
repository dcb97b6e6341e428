#include "receive/receive_folder.h"

#include "core/log_categories.h"
#include "receive/received_name.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStorageInfo>

#include <mutex>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const QString indexName = QStringLiteral(".ferrybox-receive.json");
// How many bytes may land between two looks at the free space.
constexpr qint64 spaceCheckEvery = qint64(16) << 20;

QString newId()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

bool validId(const QString &id)
{
    if (id.size() != 32)
        return false;
    for (QChar c : id)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// A complete file must not be lost to a crash of the system right after it got its name.
bool syncToDisk(QFile &file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

} // namespace

qint64 systemFreeSpace(const QString &dir)
{
    QStorageInfo info(dir);
    return info.isValid() ? info.bytesAvailable() : -1;
}

struct ReceiveFolder::Entry
{
    Upload up;
    bool busy = false;
    quint64 writer = 0; // the one writer that may write, while busy
    QElapsedTimer quiet; // since that writer's last byte
    QMutex writing; // one write at a time, so a writer that gave way writes nothing more
};

struct ReceiveFolder::Writer::State
{
    ReceiveFolder *folder;
    std::shared_ptr<Entry> entry;
    quint64 id = 0;
    QFile file;
    qint64 offset = 0;
    qint64 size = 0;
    qint64 sinceCheck = 0;
    Refusal failed = Refusal::None;
    bool finished = false;

    // Still the upload's writer: no newer request took it over. Under the folder's lock.
    bool current() const { return entry->busy && entry->writer == id; }
};

ReceiveFolder::ReceiveFolder(QString dir, ReceiveLimits limits, FreeSpaceProbe freeSpace)
    : _dir(QDir::cleanPath(std::move(dir)))
    , _limits(limits)
    , _freeSpace(std::move(freeSpace))
{ }

ReceiveFolder::~ReceiveFolder() = default;

QString ReceiveFolder::_partPath(const QString &id) const
{
    return _dir + QStringLiteral("/.ferrybox-") + id + QStringLiteral(".part");
}

bool ReceiveFolder::open(QString *error)
{
    auto fail = [&](const QString &why) {
        qCWarning(lcReceive) << "receive folder" << _dir << why;
        if (error)
            *error = why;
        return false;
    };
    if (!QDir().mkpath(_dir))
        return fail(QStringLiteral("cannot be created"));
    if (!QFileInfo(_dir).isWritable())
        return fail(QStringLiteral("is not writable"));

    QFile index(_dir + u'/' + indexName);
    if (!index.exists())
        return true;
    if (!index.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("index cannot be read"));
    const QJsonArray list = QJsonDocument::fromJson(index.read(qint64(4) << 20)).object().value(u"uploads").toArray();
    QMutexLocker lock(&_lock);
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        auto e = std::make_shared<Entry>();
        e->up.id = o.value(u"id").toString();
        // The index is ours, but a name in it is still cleaned before it is used again.
        e->up.name = cleanReceivedName(o.value(u"name").toString().toUtf8());
        e->up.size = qint64(o.value(u"size").toDouble(-1));
        e->up.finalPath = o.value(u"final").toString();
        if (!validId(e->up.id) || e->up.size < 0 || _entries.contains(e->up.id))
            continue;
        if (!e->up.complete()) {
            QFile part(_partPath(e->up.id));
            e->up.offset = part.exists() ? part.size() : 0;
            if (e->up.offset > e->up.size && part.resize(e->up.size))
                e->up.offset = e->up.size;
        } else {
            e->up.offset = e->up.size;
        }
        _announced += e->up.size;
        _entries.insert(e->up.id, e);
        if (!e->up.complete() && e->up.offset == e->up.size)
            _complete(*e); // landed whole before the last run could name it
    }
    return true;
}

bool ReceiveFolder::_saveIndex()
{
    QJsonArray list;
    for (const auto &e : std::as_const(_entries)) {
        list.append(QJsonObject{{QStringLiteral("id"), e->up.id},
                                {QStringLiteral("name"), e->up.name},
                                {QStringLiteral("size"), double(e->up.size)},
                                {QStringLiteral("final"), e->up.finalPath}});
    }
    QSaveFile out(_dir + u'/' + indexName);
    if (!out.open(QIODevice::WriteOnly)
        || out.write(QJsonDocument(QJsonObject{{QStringLiteral("uploads"), list}}).toJson(QJsonDocument::Compact)) < 0
        || !out.commit()) {
        qCWarning(lcReceive) << "receive index not saved in" << _dir << out.errorString();
        return false;
    }
    return true;
}

ReceiveFolder::Result ReceiveFolder::create(const QByteArray &announcedName, qint64 size)
{
    if (size < 0 || size > _limits.maxFileBytes)
        return {Refusal::TooLarge, {}};
    QMutexLocker lock(&_lock);
    if (_announced + size > _limits.maxSessionBytes)
        return {Refusal::SessionFull, {}};
    // What is announced but has not landed yet will take its room too.
    qint64 owed = 0;
    for (const auto &e : std::as_const(_entries))
        if (!e->up.complete())
            owed += e->up.size - e->up.offset;
    const qint64 free = _freeSpace ? _freeSpace(_dir) : -1;
    if (free >= 0 && free - owed - size < _limits.keepFreeBytes)
        return {Refusal::DiskFull, {}};

    auto e = std::make_shared<Entry>();
    e->up.id = newId();
    e->up.name = cleanReceivedName(announcedName);
    e->up.size = size;
    QFile part(_partPath(e->up.id));
    if (!part.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qCWarning(lcReceive) << "part file not created in" << _dir << part.errorString();
        return {Refusal::WriteFailed, {}};
    }
    part.close();
    _entries.insert(e->up.id, e);
    _announced += size;
    if (!_saveIndex()) {
        _entries.remove(e->up.id);
        _announced -= size;
        QFile::remove(_partPath(e->up.id));
        return {Refusal::WriteFailed, {}};
    }
    if (size == 0)
        _complete(*e);
    return {Refusal::None, e->up};
}

ReceiveFolder::Result ReceiveFolder::find(const QString &id) const
{
    QMutexLocker lock(&_lock);
    const auto it = _entries.constFind(id);
    if (it == _entries.cend())
        return {Refusal::Unknown, {}};
    return {Refusal::None, (*it)->up};
}

QList<ReceiveFolder::Upload> ReceiveFolder::uploads() const
{
    QMutexLocker lock(&_lock);
    QList<Upload> out;
    for (const auto &e : std::as_const(_entries))
        out.append(e->up);
    return out;
}

std::unique_ptr<ReceiveFolder::Writer> ReceiveFolder::beginWrite(const QString &id, qint64 offset, Refusal *refusal)
{
    auto refuse = [&](Refusal r) {
        if (refusal)
            *refusal = r;
        return std::unique_ptr<Writer>();
    };
    QMutexLocker lock(&_lock);
    const auto it = _entries.constFind(id);
    if (it == _entries.cend())
        return refuse(Refusal::Unknown);
    const std::shared_ptr<Entry> e = *it;
    if (e->up.complete())
        return refuse(Refusal::Finished);
    // The writer in the way may be a connection that died unseen: quiet long enough, it gives way.
    // A writer in the middle of a write is not quiet; trying, not waiting, keeps the locks'
    // order (a write takes the folder's lock inside its own).
    std::unique_lock<QMutex> takeOver;
    if (e->busy) {
        if (!e->quiet.isValid() || e->quiet.elapsed() < _limits.staleWriterMs)
            return refuse(Refusal::Busy);
        takeOver = std::unique_lock<QMutex>(e->writing, std::try_to_lock);
        if (!takeOver.owns_lock())
            return refuse(Refusal::Busy);
        qCDebug(lcReceive) << "a quiet writer gives way to a new request on" << id;
    }
    if (offset != e->up.offset)
        return refuse(Refusal::WrongOffset);

    auto s = std::make_unique<Writer::State>();
    s->folder = this;
    s->entry = e;
    s->offset = offset;
    s->size = e->up.size;
    s->file.setFileName(_partPath(id));
    // Never truncate: the part holds what landed before, and a piece starts where it ends.
    if (!s->file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !s->file.resize(offset)
        || !s->file.seek(offset)) {
        qCWarning(lcReceive) << "part file not opened in" << _dir << s->file.errorString();
        return refuse(Refusal::WriteFailed);
    }
    e->busy = true;
    e->writer = ++_writers;
    e->quiet.start();
    s->id = e->writer;
    if (refusal)
        *refusal = Refusal::None;
    return std::unique_ptr<Writer>(new Writer(std::move(s)));
}

bool ReceiveFolder::cancel(const QString &id)
{
    QMutexLocker lock(&_lock);
    const auto it = _entries.find(id);
    if (it == _entries.end() || (*it)->up.complete() || (*it)->busy)
        return false;
    _announced -= (*it)->up.size;
    _entries.erase(it);
    QFile::remove(_partPath(id));
    _saveIndex();
    return true;
}

ReceiveFolder::Result ReceiveFolder::_complete(Entry &e)
{
    const QString part = _partPath(e.up.id);
    for (int n = 1; n < 10000; ++n) {
        const QString target = _dir + u'/' + numberedName(e.up.name, n);
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        // Qt's rename never replaces an existing file, so a name taken meanwhile is skipped too.
        if (QFile::rename(part, target)) {
            e.up.finalPath = target;
            e.up.offset = e.up.size;
            _saveIndex();
            qCDebug(lcReceive) << "received" << target << e.up.size << "bytes";
            return {Refusal::None, e.up};
        }
        if (!QFileInfo::exists(target)) {
            qCWarning(lcReceive) << "received file not moved to its name in" << _dir;
            return {Refusal::WriteFailed, e.up};
        }
    }
    return {Refusal::WriteFailed, e.up};
}

ReceiveFolder::Writer::Writer(std::unique_ptr<State> state)
    : _d(std::move(state))
{ }

ReceiveFolder::Writer::~Writer()
{
    if (!_d->finished)
        finish();
}

qint64 ReceiveFolder::Writer::offset() const { return _d->offset; }

ReceiveFolder::Refusal ReceiveFolder::Writer::write(const char *data, qint64 size)
{
    if (_d->failed != Refusal::None)
        return _d->failed;
    if (size > _d->size - _d->offset)
        return _d->failed = Refusal::PastEnd;
    _d->sinceCheck += size;
    if (_d->sinceCheck >= spaceCheckEvery) {
        _d->sinceCheck = 0;
        const FreeSpaceProbe &probe = _d->folder->_freeSpace;
        const qint64 free = probe ? probe(_d->folder->_dir) : -1;
        if (free >= 0 && free - size < _d->folder->_limits.keepFreeBytes)
            return _d->failed = Refusal::DiskFull;
    }
    QMutexLocker writing(&_d->entry->writing);
    {
        QMutexLocker lock(&_d->folder->_lock);
        if (!_d->current())
            return _d->failed = Refusal::Busy; // a newer request took the upload over
    }
    const qint64 wrote = _d->file.write(data, size);
    if (wrote != size) {
        qCWarning(lcReceive) << "write to part file failed:" << _d->file.errorString();
        // Cut back to the last whole piece so the offset told to the sender stays true.
        _d->file.resize(_d->offset);
        return _d->failed = Refusal::WriteFailed;
    }
    _d->offset += size;
    QMutexLocker lock(&_d->folder->_lock);
    _d->entry->up.offset = _d->offset;
    _d->entry->quiet.start();
    return Refusal::None;
}

ReceiveFolder::Result ReceiveFolder::Writer::finish()
{
    if (_d->finished)
        return {_d->failed, _d->entry->up};
    _d->finished = true;
    {
        QMutexLocker lock(&_d->folder->_lock);
        if (!_d->current()) {
            // It gave way: the upload and its part file are the newer request's now.
            _d->file.close();
            return {Refusal::Busy, _d->entry->up};
        }
    }
    // Every announced byte is there: a refused extra piece never reached the file.
    const bool whole = _d->offset == _d->size;
    bool synced = true;
    if (whole)
        synced = syncToDisk(_d->file);
    else if (!_d->file.flush())
        _d->file.resize(_d->offset);
    _d->file.close();

    QMutexLocker lock(&_d->folder->_lock);
    Entry &e = *_d->entry;
    e.busy = false;
    e.up.offset = _d->offset;
    if (!whole)
        return {_d->failed, e.up};
    if (!synced) {
        _d->failed = Refusal::WriteFailed;
        return {_d->failed, e.up};
    }
    return _d->folder->_complete(e);
}
