#pragma once

#include "lan/zip_checksums.h"
#include "protocol/send_counts.h"
#include "selection/shared_file.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

// The layout of one ZIP archive of every item of a share, fixed from the items as they were
// when they joined the share: names, sizes and modification times. Items are stored as they
// are (no compression), so every offset and the whole length are known before a byte is read;
// only the CRC-32 of each file has to be read from disk, and ZipChecksums does that.
//
// The archive: for each item a local header (with its CRC, so no data descriptors follow)
// and its bytes, then the central directory and the end records. ZIP64 records appear only
// where a size, an offset or the number of entries needs them; names are UTF-8 (bit 11).
class ZipArchive
{
public:
    struct Entry
    {
        qint32 id = -1;
        QByteArray name; // UTF-8, unique in the archive
        qint64 size = 0;
        bool fromText = false;
        QString path; // a file item's file
        QByteArray text; // a text item's bytes
        std::optional<quint32> textCrc; // a text item's CRC-32, known at once
        qint64 modifiedMs = 0; // at the snapshot
        bool readable = true; // the file was there at the snapshot
        quint16 dosTime = 0;
        quint16 dosDate = 0;
        std::optional<quint32> unixTime; // for the extended timestamp, when it fits
        qint64 headerOffset = 0;
        qint64 dataOffset = 0;

        qint64 dataEnd() const { return dataOffset + size; }
        ZipChecksums::Source source() const { return {path, size, modifiedMs}; }
    };

    // The archive of items, reading each file's size and time now. Items the previous archive
    // of the same share already had keep what was read then, so a file changed after it joined
    // the share stays detected. prefix names the saved file: prefix + ".zip".
    static std::shared_ptr<const ZipArchive> snapshot(const SharedFileList &items, const ZipArchive *previous,
                                                      std::shared_ptr<ZipChecksums> checksums, const QString &prefix);

    const QList<Entry> &entries() const { return _entries; }
    qint64 size() const { return _size; }
    qint64 centralOffset() const { return _centralOffset; }
    // A strong validator: the same for the same items, names, sizes and times.
    const QByteArray &etag() const { return _etag; }
    const QString &fileName() const { return _fileName; }
    ZipChecksums &checksums() const { return *_checksums; }

    // The entry whose local header or data holds the archive offset (below centralOffset()).
    qsizetype entryAt(qint64 offset) const;
    QByteArray localHeader(qsizetype index, quint32 crc) const;
    // The central directory and end records, once every CRC is known (in entry order).
    QByteArray tail(const QList<quint32> &crcs) const;

    // One complete copy of an item, for the download counts.
    struct Copy
    {
        qint32 id;
        qint64 size;
    };
    // Records archive bytes that went out (to any receiver, in any request). Every byte of the
    // archive gone out once more is one more complete copy of the archive, and so of each of its
    // items: those come back, each item once per new copy. Receivers that take parts of it in
    // parallel, or resume it, or fetch a part twice, still complete it once.
    QList<Copy> recordSent(qint64 offset, qint64 length) const;

    // The names an archive gives items: separators become "_", and a name met before (ignoring
    // case, as the file systems of most receivers do) gets " (2)", " (3)"... before its extension.
    static QStringList uniqueNames(const QStringList &names);

private:
    ZipArchive() = default;
    void _layOut();

    QList<Entry> _entries;
    std::shared_ptr<ZipChecksums> _checksums;
    qint64 _centralOffset = 0;
    qint64 _centralSize = 0;
    qint64 _size = 0;
    QByteArray _etag;
    QString _fileName;
    mutable std::mutex _tailLock;
    mutable QByteArray _tail; // built once, by the first request that reaches it
    mutable std::mutex _sentLock;
    mutable ventra::SendCounts _sent{0}; // how often each byte of the archive went out
};
