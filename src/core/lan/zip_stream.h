#pragma once

#include "lan/zip_archive.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class HttpResponseHead;
class QFileDevice;
class QObject;
struct RequestHead;

// One answer for a share's archive: the status and headers decided from the request (ranges,
// If-Range, whether every file is still as it was shared), then the body as a sequence of
// parts, each from memory or a range of one item's file, so the connection sends files the
// way it sends any item. A part that needs a CRC not read yet makes the stream wait.
class ZipStream
{
public:
    struct Part
    {
        enum class Kind {
            Bytes, // bytes[offset, offset + length)
            File, // length bytes of the file at path, from offset
            Wait, // a sum is being read; the wake function runs when it may be ready
            End,
            Failed, // a file cannot be read as it was shared: the answer must end early
        };
        Kind kind = Kind::End;
        QByteArray bytes;
        QString path;
        qint64 offset = 0;
        qint64 length = 0;
        qint64 archiveOffset = 0; // where the part's first byte sits in the archive
    };

    ZipStream(std::shared_ptr<const ZipArchive> archive, const RequestHead &request);
    ~ZipStream();
    ZipStream(const ZipStream &) = delete;
    ZipStream &operator=(const ZipStream &) = delete;

    int status() const { return _status; }
    // Every header of the answer, its length and type included.
    void describe(HttpResponseHead &head) const;
    // The page of an answer that is no archive.
    const QByteArray &errorBody() const { return _errorBody; }

    // Starts reading the sums the body needs, ahead of it; wake runs on target's thread after
    // each one while the stream lives.
    void start(QObject *target, std::function<void()> wake);
    Part next();
    bool waiting() const { return _waiting; }
    // Whether the file of the last File part is still as it was shared.
    bool unchanged(const QFileDevice &file) const;
    // Archive bytes that went out; what that completes, as for ZipArchive::recordSent.
    QList<ZipArchive::Copy> sent(qint64 archiveOffset, qint64 length) const;

private:
    struct Wake;
    enum class Sum { Ready, Wait, Failed };

    Sum _sumOf(const ZipArchive::Entry &entry, quint32 &crc) const;

    std::shared_ptr<const ZipArchive> _archive;
    int _status = 200;
    QByteArray _errorBody;
    qint64 _start = 0;
    qint64 _end = 0; // exclusive
    qint64 _pos = 0;
    bool _ranged = false;
    bool _waiting = false;
    ZipChecksums::Source _current;
    std::shared_ptr<Wake> _wake;
    std::shared_ptr<ZipChecksums::Request> _request;
};
