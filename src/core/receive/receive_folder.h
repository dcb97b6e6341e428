#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

// How much one receive session may take, and what it leaves free on the disk.
struct ReceiveLimits
{
    qint64 maxFileBytes = qint64(64) << 30;
    qint64 maxSessionBytes = qint64(256) << 30;
    qint64 keepFreeBytes = qint64(1) << 30;
    // A writer that took no byte for this long may be replaced by the upload's next request:
    // after a network change the old connection can linger unnoticed for minutes.
    int staleWriterMs = 10'000;
};

// Bytes still free on the disk that holds a folder; -1 when it cannot be told.
using FreeSpaceProbe = std::function<qint64(const QString &dir)>;
qint64 systemFreeSpace(const QString &dir);

// The folder one receive session writes into. Each announced file is written to a hidden part
// file and moved to its cleaned name only when all its announced bytes have landed, never over an
// existing file. The list of uploads lives in a hidden index beside them, so a restart resumes
// from what is on the disk. Safe to use from several threads; one writer per upload at a time,
// and a writer gone quiet gives way to the upload's next request.
class ReceiveFolder
{
public:
    enum class Refusal {
        None,
        TooLarge, // the file is over the per-file limit
        SessionFull, // the session's total would pass its limit
        DiskFull, // the disk would keep less than the margin free
        Unknown, // no such upload
        Busy, // another request is writing this upload
        WrongOffset, // the piece does not start where the upload stands
        PastEnd, // more bytes than announced
        Finished, // the upload is complete already
        WriteFailed, // the disk refused the write
    };

    struct Upload
    {
        QString id;
        QString name; // cleaned; the final name may gain " (n)"
        qint64 size = 0;
        qint64 offset = 0; // bytes landed
        QString finalPath; // set once complete
        bool complete() const { return !finalPath.isEmpty(); }
    };

    struct Result
    {
        Refusal refusal = Refusal::None;
        Upload upload;
        bool ok() const { return refusal == Refusal::None; }
    };

    // One request's writes to one upload; the upload is locked to it until it goes.
    class Writer
    {
    public:
        ~Writer();
        Writer(const Writer &) = delete;
        Writer &operator=(const Writer &) = delete;

        // Appends; refuses what would pass the announced size or the disk's margin. After a
        // refusal nothing more is written and the upload stays at its last whole piece.
        Refusal write(const char *data, qint64 size);
        // Ends the request: the upload keeps what landed, and moves to its name if complete.
        Result finish();
        qint64 offset() const;

    private:
        friend class ReceiveFolder;
        struct State;
        explicit Writer(std::unique_ptr<State> state);
        std::unique_ptr<State> _d;
    };

    ReceiveFolder(QString dir, ReceiveLimits limits, FreeSpaceProbe freeSpace = systemFreeSpace);
    ~ReceiveFolder();

    // Creates the folder if needed and reads back the uploads of an earlier run (their offsets
    // from the part files on the disk). False with a reason when the folder cannot be used.
    bool open(QString *error = nullptr);

    QString dir() const { return _dir; }
    const ReceiveLimits &limits() const { return _limits; }

    // A new upload of size bytes under the announced name, checked against the limits and the
    // free space before anything is written.
    Result create(const QByteArray &announcedName, qint64 size);
    Result find(const QString &id) const;
    // Starts writing at offset, which must be where the upload stands.
    std::unique_ptr<Writer> beginWrite(const QString &id, qint64 offset, Refusal *refusal);
    // Drops an unfinished upload and its part file.
    bool cancel(const QString &id);

    QList<Upload> uploads() const;

private:
    struct Entry;
    QString _partPath(const QString &id) const;
    bool _saveIndex();
    Result _complete(Entry &e);

    const QString _dir;
    const ReceiveLimits _limits;
    const FreeSpaceProbe _freeSpace;
    mutable QMutex _lock;
    QHash<QString, std::shared_ptr<Entry>> _entries;
    qint64 _announced = 0; // sum of the sizes of every upload, for the session limit
    quint64 _writers = 0; // writers begun, so each has a number of its own
};
