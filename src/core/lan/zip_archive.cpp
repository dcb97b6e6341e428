/*
 * Describes a stored (uncompressed) ZIP archive of the shared items whose whole layout is fixed
 * before any byte is read. snapshot() gives each entry a unique name, its size and times, then
 * _layOut() computes every header and data offset and the total size. It also hashes everything
 * but the file contents into an ETag. localHeader() and tail() write the header bytes from CRCs
 * the caller supplies, and recordSent() turns ranges of sent bytes into counts of complete copies.
 * ZIP64 fields appear only for entries or totals that reach 0xFFFFFFFF.
 */
#include "lan/zip_archive.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>

namespace {

constexpr quint32 localSignature = 0x04034b50;
constexpr quint32 centralSignature = 0x02014b50;
constexpr quint32 zip64EndSignature = 0x06064b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
constexpr quint32 endSignature = 0x06054b50;
constexpr quint16 utf8Names = 0x0800;
constexpr quint16 zip64Version = 45;
constexpr quint16 plainVersion = 20;
constexpr quint16 madeOnUnix = 3 << 8;
// 0100644 is octal: a regular file with mode rw-r--r--, placed in the upper 16 bits of the
// external attributes as Unix archivers read them.
constexpr quint32 regularFile = 0100644u << 16; // rw-r--r--, as the upper half of the attributes
constexpr qint64 max32 = 0xFFFFFFFF;
constexpr qint64 max16 = 0xFFFF;
constexpr qsizetype longestName = 1000; // characters; file systems allow far fewer

constexpr qint64 localFixed = 30;
constexpr qint64 centralFixed = 46;
// 2 bytes id, 2 bytes length, 1 flag byte and a 4-byte time.
constexpr qint64 timestampExtra = 9; // extended timestamp (0x5455): the modification time
constexpr qint64 endSize = 22;
// 56 bytes for the ZIP64 end of central directory record, 20 for its locator.
constexpr qint64 zip64EndSize = 56 + 20; // the ZIP64 end record and its locator
// Ranges kept of how often the archive's bytes went out; past this, short ones merge into a
// neighbour, which can delay a count but never invent one.
constexpr std::size_t sentRuns = 4096;

// Appends fields to a buffer in the little-endian order ZIP uses; each call returns the writer so
// fields chain.
class Writer
{
public:
    explicit Writer(QByteArray &out)
        : _out(out)
    { }
    Writer &u8(quint8 v)
    {
        _out.append(char(v));
        return *this;
    }
    Writer &u16(quint16 v) { return put(v); }
    Writer &u32(quint32 v) { return put(v); }
    Writer &u64(quint64 v) { return put(v); }
    Writer &bytes(const QByteArray &b)
    {
        _out.append(b);
        return *this;
    }

private:
    template<typename T> Writer &put(T v)
    {
        char b[sizeof(T)];
        qToLittleEndian(v, b);
        _out.append(b, sizeof(T));
        return *this;
    }
    QByteArray &_out;
};

quint32 clamp32(qint64 v) { return quint32(std::min(v, max32)); }

// 0xFFFFFFFF itself also counts as big, since in a 32-bit field it means "look in the ZIP64
// extra".
bool bigSize(const ZipArchive::Entry &e) { return e.size >= max32; }
bool bigOffset(const ZipArchive::Entry &e) { return e.headerOffset >= max32; }
bool zip64Entry(const ZipArchive::Entry &e) { return bigSize(e) || bigOffset(e); }
quint16 neededVersion(const ZipArchive::Entry &e) { return zip64Entry(e) ? zip64Version : plainVersion; }

// The local ZIP64 extra is 4 bytes of header plus both sizes at 8 bytes each; the local header
// never carries an offset.
qint64 localExtraSize(const ZipArchive::Entry &e) { return (e.unixTime ? timestampExtra : 0) + (bigSize(e) ? 20 : 0); }

int zip64CentralFields(const ZipArchive::Entry &e) { return (bigSize(e) ? 2 : 0) + (bigOffset(e) ? 1 : 0); }

qint64 centralExtraSize(const ZipArchive::Entry &e)
{
    const int fields = zip64CentralFields(e);
    // For example, an entry with a big size, a big offset and a timestamp has 9 + 4 + 8 * 3 = 37
    // extra bytes.
    return (e.unixTime ? timestampExtra : 0) + (fields ? 4 + 8 * fields : 0);
}

// MS-DOS date and time in local time, as unzip tools restore them; clamped to what they can hold.
void setTimes(ZipArchive::Entry &e)
{
    // DOS dates hold years 1980 to 2107 and seconds in steps of two. For example, 2024-03-05
    // 10:30:41 gives date (44 << 9) | (3 << 5) | 5 and time (10 << 11) | (30 << 5) | 20.
    QDateTime t = QDateTime::fromMSecsSinceEpoch(e.modifiedMs).toLocalTime();
    const int year = t.date().year();
    if (year < 1980)
        t = QDateTime(QDate(1980, 1, 1), QTime(0, 0));
    else if (year > 2107)
        t = QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58));
    const QDate d = t.date();
    const QTime c = t.time();
    e.dosDate = quint16(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    e.dosTime = quint16((c.hour() << 11) | (c.minute() << 5) | (c.second() / 2));
    // The extended timestamp is written only for a time from 1970 up to the largest signed 32-bit
    // second; otherwise unixTime stays empty and both extra sizes shrink by 9.
    const qint64 seconds = e.modifiedMs / 1000;
    if (e.modifiedMs >= 0 && seconds <= 0x7FFFFFFF)
        e.unixTime = quint32(seconds);
}

QString cleanName(QString name)
{
    if (name.size() > longestName)
        name.truncate(name.at(longestName - 1).isHighSurrogate() ? longestName - 1 : longestName);
    // A separator would make folders (or climb out of one); control characters cannot be file names everywhere.
    for (QChar &c : name) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'_';
    }
    // An empty name, ".", ".." and any name of only dots get a leading "_", so none can mean this
    // or the parent folder.
    if (name.isEmpty() || name.count(u'.') == name.size())
        name.prepend(u'_');
    return name;
}

// Names compare equal after NFC normalisation and case folding, so composed and decomposed
// letters, or "A" and "a", collide.
QString nameKey(const QString &name) { return name.normalized(QString::NormalizationForm_C).toCaseFolded(); }

} // namespace

QStringList ZipArchive::uniqueNames(const QStringList &names)
{
    QStringList cleaned;
    cleaned.reserve(names.size());
    QSet<QString> original;
    for (const QString &n : names) {
        cleaned.append(cleanName(n));
        original.insert(nameKey(cleaned.back()));
    }
    // The first item of a name keeps it; later ones take a number no other item's own name has.
    QSet<QString> used;
    QHash<QString, int> nextNumber; // per name, so many copies of one name cost no search each
    QStringList out;
    out.reserve(names.size());
    for (const QString &name : std::as_const(cleaned)) {
        QString chosen = name;
        const QString key = nameKey(name);
        // For example, "a.txt", "A.txt" and "a (2).txt" give "a.txt", then "A (3).txt", because
        // "(2)" is the third item's own name, and the third keeps "a (2).txt".
        if (used.contains(key)) {
            const qsizetype dot = name.lastIndexOf(u'.');
            // A dot at position 0 is not an extension, so ".bashrc" becomes ".bashrc (2)".
            const QString stem = dot > 0 ? name.left(dot) : name;
            const QString extension = dot > 0 ? name.mid(dot) : QString();
            int &n = nextNumber[key];
            // Numbering starts at 2, and the last number tried for a name is remembered for its
            // next copy.
            for (n = std::max(n, 2);; ++n) {
                chosen = stem + QStringLiteral(" (") + QString::number(n) + u')' + extension;
                const QString candidate = nameKey(chosen);
                if (!used.contains(candidate) && !original.contains(candidate))
                    break;
            }
        }
        used.insert(nameKey(chosen));
        out.append(chosen);
    }
    return out;
}

std::shared_ptr<const ZipArchive> ZipArchive::snapshot(const SharedFileList &items, const ZipArchive *previous,
                                                       std::shared_ptr<ZipChecksums> checksums, const QString &prefix)
{
    std::shared_ptr<ZipArchive> archive(new ZipArchive);
    archive->_checksums = std::move(checksums);
    archive->_fileName = prefix + QStringLiteral(".zip");

    // Entries of the previous snapshot by item id, so unchanged items keep their times and the
    // ETag stays the same.
    QHash<qint64, const Entry *> before;
    if (previous) {
        for (const Entry &e : previous->_entries)
            before.insert(e.id, &e);
    }
    QStringList names;
    names.reserve(items.size());
    for (const SharedFile &item : items)
        names.append(item.name);
    const QStringList unique = uniqueNames(names);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    archive->_entries.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const SharedFile &item = items.at(i);
        Entry e;
        e.id = qint32(item.id);
        e.name = unique.at(i).toUtf8();
        const Entry *old = before.value(item.id);
        if (item.isText()) {
            e.fromText = true;
            e.text = item.text.value_or(QString()).toUtf8();
            e.size = e.text.size();
            e.textCrc = quint32(::crc32_z(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(e.text.constData()),
                                          size_t(e.text.size())));
            // A text keeps its old time only while its bytes are unchanged; any edit takes the
            // current time.
            e.modifiedMs = old && old->fromText && old->text == e.text ? old->modifiedMs : now;
        } else if (old && !old->fromText && old->path == item.path) {
            e.path = old->path;
            e.size = old->size;
            e.modifiedMs = old->modifiedMs;
            e.readable = old->readable;
        } else {
            const QFileInfo info(item.path);
            e.path = item.path;
            e.size = item.size;
            // Readable only while the path is still a regular file of the listed size; otherwise
            // the time is 0.
            e.readable = info.isFile() && info.size() == item.size;
            e.modifiedMs = e.readable ? info.lastModified().toMSecsSinceEpoch() : 0;
        }
        setTimes(e);
        archive->_entries.append(std::move(e));
    }
    // Offsets depend on every entry's name and extra sizes, so the layout runs only once all
    // entries are set.
    archive->_layOut();

    // Everything the bytes depend on but the file contents, which the times stand for.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A fixed prefix marks the hash's format. File bytes are not hashed; their modification times
    // stand for them. The ETag is the first 12 bytes of the digest as 24 hex characters in quotes.
    hash.addData(QByteArrayLiteral("ferrybox-zip-1\n"));
    hash.addData(archive->_fileName.toUtf8());
    for (const Entry &e : std::as_const(archive->_entries)) {
        QByteArray line;
        line.append(QByteArray::number(e.id)).append('\n').append(e.name).append('\n');
        line.append(QByteArray::number(e.size)).append('\n').append(QByteArray::number(e.modifiedMs)).append('\n');
        line.append(e.fromText ? QByteArray::number(*e.textCrc) : e.path.toUtf8()).append('\n');
        line.append(QByteArray::number(e.dosDate)).append(' ').append(QByteArray::number(e.dosTime)).append('\n');
        hash.addData(line);
    }
    archive->_etag = '"' + hash.result().left(12).toHex() + '"';
    return archive;
}

void ZipArchive::_layOut()
{
    qint64 at = 0;
    _centralSize = 0;
    for (Entry &e : _entries) {
        // Each local header starts where the previous entry's data ends; data starts after the 30
        // fixed bytes, the name and the local extra.
        e.headerOffset = at;
        e.dataOffset = at + localFixed + e.name.size() + localExtraSize(e);
        at = e.dataEnd();
        _centralSize += centralFixed + e.name.size() + centralExtraSize(e);
    }
    _centralOffset = at;
    // The ZIP64 end records are added when the entry count or the central directory's offset or
    // size cannot fit the classic end record's fields.
    const bool zip64End = _entries.size() >= max16 || _centralOffset >= max32 || _centralSize >= max32;
    _size = _centralOffset + _centralSize + (zip64End ? zip64EndSize : 0) + endSize;
    // The send counts are made new with each layout and cover exactly _size bytes.
    _sent = ventra::SendCounts(_size);
}

// The range is reported under the lock. The rise in completions is how many whole copies of the
// archive this range finished. Each such copy yields one Copy per entry, with its id and size.
QList<ZipArchive::Copy> ZipArchive::recordSent(qint64 offset, qint64 length) const
{
    std::int64_t copies = 0;
    {
        std::lock_guard lock(_sentLock);
        const std::int64_t before = _sent.completions();
        _sent.report(offset, length, sentRuns);
        copies = _sent.completions() - before;
    }
    QList<Copy> out;
    for (std::int64_t k = 0; k < copies; ++k) {
        for (const Entry &e : _entries)
            out.append({e.id, e.size});
    }
    return out;
}

// Finds the last entry whose local header starts at or before offset. Offsets before the first
// header give 0, and offsets in the central directory give the last entry.
qsizetype ZipArchive::entryAt(qint64 offset) const
{
    const auto after = std::upper_bound(_entries.cbegin(), _entries.cend(), offset,
                                        [](qint64 o, const Entry &e) { return o < e.headerOffset; });
    return std::max<qsizetype>(0, (after - _entries.cbegin()) - 1);
}

// Compressed and uncompressed sizes are equal because nothing is compressed. A big size is written
// as 0xFFFFFFFF with the real value in the ZIP64 extra.
QByteArray ZipArchive::localHeader(qsizetype index, quint32 crc) const
{
    const Entry &e = _entries.at(index);
    QByteArray out;
    out.reserve(e.dataOffset - e.headerOffset);
    Writer w(out);
    w.u32(localSignature).u16(neededVersion(e)).u16(utf8Names).u16(0).u16(e.dosTime).u16(e.dosDate).u32(crc);
    w.u32(clamp32(e.size)).u32(clamp32(e.size));
    w.u16(quint16(e.name.size())).u16(quint16(localExtraSize(e))).bytes(e.name);
    // Extended timestamp: 5 data bytes, flag 1 meaning only the modification time follows.
    if (e.unixTime)
        w.u16(0x5455).u16(5).u8(1).u32(*e.unixTime);
    if (bigSize(e))
        w.u16(0x0001).u16(16).u64(quint64(e.size)).u64(quint64(e.size));
    return out;
}

// The tail is built once, under its lock, from one CRC per entry in order; later calls return the
// cached bytes whatever crcs they pass.
QByteArray ZipArchive::tail(const QList<quint32> &crcs) const
{
    std::lock_guard lock(_tailLock);
    if (!_tail.isEmpty())
        return _tail;
    QByteArray out;
    out.reserve(_size - _centralOffset);
    Writer w(out);
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        const Entry &e = _entries.at(i);
        const int fields = zip64CentralFields(e);
        w.u32(centralSignature).u16(madeOnUnix | neededVersion(e)).u16(neededVersion(e)).u16(utf8Names).u16(0);
        w.u16(e.dosTime).u16(e.dosDate).u32(crcs.at(i)).u32(clamp32(e.size)).u32(clamp32(e.size));
        // Comment length, starting disk and internal attributes are 0; the external attributes
        // mark a regular file.
        w.u16(quint16(e.name.size())).u16(quint16(centralExtraSize(e))).u16(0).u16(0).u16(0).u32(regularFile);
        w.u32(clamp32(e.headerOffset)).bytes(e.name);
        if (e.unixTime)
            w.u16(0x5455).u16(5).u8(1).u32(*e.unixTime);
        if (fields) {
            w.u16(0x0001).u16(quint16(8 * fields));
            if (bigSize(e))
                w.u64(quint64(e.size)).u64(quint64(e.size));
            if (bigOffset(e))
                w.u64(quint64(e.headerOffset));
        }
    }
    const quint64 count = quint64(_entries.size());
    // Whether _layOut() reserved room for the ZIP64 end records shows in the size left after the
    // central directory.
    if (_size - _centralOffset - _centralSize > endSize) {
        const qint64 zip64End = _centralOffset + _centralSize;
        // 44 is the record's size without its 12 leading bytes of signature and size field: 56 -
        // 12.
        w.u32(zip64EndSignature).u64(44).u16(madeOnUnix | zip64Version).u16(zip64Version).u32(0).u32(0);
        w.u64(count).u64(count).u64(quint64(_centralSize)).u64(quint64(_centralOffset));
        // The locator points at the ZIP64 end record on disk 0, in an archive of 1 disk.
        w.u32(zip64LocatorSignature).u32(0).u64(quint64(zip64End)).u32(1);
    }
    // Counts over 0xFFFF are written as 0xFFFF, which tells readers to use the ZIP64 count.
    const quint16 shortCount = quint16(std::min<quint64>(count, max16));
    w.u32(endSignature).u16(0).u16(0).u16(shortCount).u16(shortCount);
    w.u32(clamp32(_centralSize)).u32(clamp32(_centralOffset)).u16(0);
    // The bytes written must fill exactly the room _layOut() counted for the tail; otherwise every
    // announced size and offset would be wrong.
    Q_ASSERT(out.size() == _size - _centralOffset);
    _tail = out;
    return _tail;
}
