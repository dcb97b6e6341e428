#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QFileDevice;

// The CRC-32 of shared files for the share's archive, each read once on a thread of its own and
// kept while the file keeps the size and time it had when it joined the share. Requests are
// served in the order they came. A download's files are read a little ahead of where it is, so
// each file is in the page cache when it is sent but a slow receiver does not make the whole
// share be read at once; files it has passed (needed only for the central directory) are read
// as soon as there is nothing nearer to do. Work nobody waits for any more is dropped.
class ZipChecksums
{
public:
    struct Source
    {
        QString path;
        qint64 size = 0;
        qint64 modifiedMs = 0;
    };
    // A file whose sum a download needs when it reaches an archive offset.
    struct Ahead
    {
        Source source;
        qint64 at = 0;
    };
    enum class Status { Unknown, Known, Failed };
    struct Result
    {
        Status status = Status::Unknown;
        quint32 crc = 0;
    };
    class Request;

    // How far ahead of a download its files are read, beyond the file itself: the whole file
    // must be read before the download reaches its header.
    static constexpr qint64 readAhead = 256 << 20;

    ZipChecksums();
    // Stops reading and waits for the reader.
    ~ZipChecksums();
    ZipChecksums(const ZipChecksums &) = delete;
    ZipChecksums &operator=(const ZipChecksums &) = delete;

    Result find(const Source &source) const;

    // Reads the sums not known yet: ahead (in ascending archive order) as the download at
    // position comes near them, behind at once; a source that failed before is read again.
    // ready runs on the reader thread after each sum (or failure), while the request is held.
    std::shared_ptr<Request> request(const QList<Ahead> &ahead, const QList<Source> &behind, qint64 position,
                                     std::function<void()> ready);
    // The download of request has come to an archive offset.
    void advance(Request &request, qint64 position);

    // Whether an open file still has the size and time of the source: the bytes sent are those
    // the sum was read from.
    static bool unchanged(const QFileDevice &file, const Source &source);

private:
    struct Slot
    {
        qint64 size = 0;
        qint64 modifiedMs = 0;
        Status status = Status::Unknown;
        quint32 crc = 0;
    };

    enum class Outcome { Done, Failed, Dropped };

    bool _unknown(const Source &source) const;
    const Source *_next();
    void _run();
    bool _wanted(const Source &source);
    Outcome _read(const Source &source, quint32 &crc);

    mutable std::mutex _lock;
    std::condition_variable _wake;
    QHash<QString, Slot> _slots; // by path
    QList<std::weak_ptr<Request>> _requests;
    bool _stopping = false;
    std::thread _reader; // started with the first request
};
