/*
 * Exercises ReceiveFolder, which takes announced uploads into a session directory. create()
 * registers a name and size and returns an id; beginWrite() hands out a writer for that id at the
 * current offset; write() appends bytes and finish() reports where the upload stands, while
 * find(), uploads() and cancel() inspect or drop entries. A file stays hidden as a .part until its
 * last byte lands, and only then appears under a cleaned name that does not collide with existing
 * files. State is kept in a hidden index, so a new ReceiveFolder on the same path resumes earlier
 * uploads. Free space comes from an injected function, which lets tests fake a disk that fills up.
 */
#include "../common/required_tool.h"
#include "receive/receive_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using Refusal = ReceiveFolder::Refusal;
// Registered so Refusal can be used as a QTest data column in refusals_data().
Q_DECLARE_METATYPE(ReceiveFolder::Refusal)

namespace {

// Each byte depends on its position, (i*131 + i/977) & 0xff, so a dropped, repeated or shifted
// chunk changes the content; bytes 0, 1 and 2 are 0, 131 and 6.
QByteArray pattern(qint64 size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        b[i] = char((i * 131 + i / 977) & 0xff);
    return b;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened yields an empty array, so the caller's comparison fails instead
    // of the test aborting here.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry of dir but the session's own hidden index: what a user would see in the folder.
QStringList visible(const QString &dir) { return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name); }

// Plays one request: it opens a writer at offset and feeds the bytes in pieces of piece bytes, so
// 300000 bytes take 43 writes (42 of 7000 and one of 6000). A refused beginWrite returns its
// refusal with an empty upload, and a refused write still calls finish(), so the result carries
// the offset that really landed.
ReceiveFolder::Result send(ReceiveFolder &folder, const QString &id, qint64 offset, const QByteArray &bytes,
                           int piece = 7000)
{
    Refusal r = Refusal::None;
    auto w = folder.beginWrite(id, offset, &r);
    if (!w)
        return {r, {}};
    for (qint64 at = 0; at < bytes.size(); at += piece) {
        const Refusal wr = w->write(bytes.constData() + at, std::min<qint64>(piece, bytes.size() - at));
        if (wr != Refusal::None)
            return {wr, w->finish().upload};
    }
    // A body shorter than the upload still comes back ok, with the upload incomplete.
    return w->finish();
}

} // namespace

class TestReceiveFolder : public QObject
{
    Q_OBJECT
private slots:
    void wholeFileLandsUnderItsName();
    void resumesAfterRestart();
    void refusals_data();
    void refusals();
    void neverOverwrites();
    void shortBodyLeavesNoFinalFile();
    void quietWriterGivesWay_data();
    void quietWriterGivesWay();
    void freeSpaceShrinksWhileWriting();
    void realDiskFills();
    void hostileIndexIsCleaned();
};

void TestReceiveFolder::wholeFileLandsUnderItsName()
{
    QTemporaryDir tmp;
    // The free-space function claims 100 GiB (100 << 30), so no disk check interferes; the session
    // subdirectory does not exist yet and open() must create it.
    ReceiveFolder folder(tmp.path() + u"/session"_s, {}, [](const QString &) { return qint64(100) << 30; });
    QVERIFY(folder.open());
    const QByteArray data = pattern(1 << 20);
    // The leading path parts, including "..", are stripped and only the last component is kept as
    // the name.
    const auto created = folder.create("../../Fotos/Urlaub 📷.bin", data.size());
    QVERIFY(created.ok());
    QCOMPARE(created.upload.name, QString::fromUtf8("Urlaub 📷.bin"));
    // Nothing under the final name while bytes are missing.
    QCOMPARE(visible(folder.dir()), QStringList());

    // Only 300000 of the 1 MiB have been sent, so the offset stands at 300000 but the upload is
    // not complete.
    const auto first = send(folder, created.upload.id, 0, data.left(300000));
    QVERIFY(first.ok());
    QCOMPARE(first.upload.offset, 300000);
    QVERIFY(!first.upload.complete());
    QCOMPARE(visible(folder.dir()), QStringList());

    const auto done = send(folder, created.upload.id, 300000, data.mid(300000));
    QVERIFY(done.ok());
    QVERIFY(done.upload.complete());
    QCOMPARE(visible(folder.dir()), QStringList{QString::fromUtf8("Urlaub 📷.bin")});
    // Comparing hashes checks the landed file byte for byte against what was sent.
    QCOMPARE(QCryptographicHash::hash(readAll(done.upload.finalPath), QCryptographicHash::Sha256),
             QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    // Once the file has its final name, its hidden .part is gone.
    QVERIFY(QDir(folder.dir()).entryList({u"*.part"_s}, QDir::Files | QDir::Hidden).isEmpty());
    // Nothing escaped the session folder.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{u"session"_s});
}

void TestReceiveFolder::resumesAfterRestart()
{
    QTemporaryDir tmp;
    const QByteArray data = pattern(500000);
    QString id;
    {
        // The inner scope destroys this folder before the second one opens the same path, as a
        // program restart would.
        ReceiveFolder folder(tmp.path(), {}, {});
        QVERIFY(folder.open());
        id = folder.create("movie.mp4", data.size()).upload.id;
        QVERIFY(send(folder, id, 0, data.left(123457)).ok());
    }
    ReceiveFolder again(tmp.path(), {}, {});
    QVERIFY(again.open());
    // The id, the name and the partial offset come back from the hidden index and the .part
    // written before.
    const auto found = again.find(id);
    QVERIFY(found.ok());
    QCOMPARE(found.upload.offset, 123457);
    QCOMPARE(found.upload.name, u"movie.mp4"_s);
    // A sender that thinks less landed is told where the file stands.
    Refusal r;
    // Offset 0 is behind the 123457 bytes already on disk, so no writer is handed out.
    QVERIFY(!again.beginWrite(id, 0, &r));
    QCOMPARE(r, Refusal::WrongOffset);
    QVERIFY(send(again, id, 123457, data.mid(123457)).upload.complete());
    QCOMPARE(readAll(tmp.path() + u"/movie.mp4"_s), data);
}

void TestReceiveFolder::refusals_data()
{
    QTest::addColumn<qint64>("fileLimit");
    QTest::addColumn<qint64>("sessionLimit");
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<Refusal>("expected");

    // 1 << 40 is far above any size used here, so a column left at big never decides a row.
    const qint64 big = qint64(1) << 40;
    QTest::addRow("fits") << big << big << big << qint64(1000) << Refusal::None;
    QTest::addRow("empty file") << big << big << big << qint64(0) << Refusal::None;
    QTest::addRow("negative size") << big << big << big << qint64(-1) << Refusal::TooLarge;
    QTest::addRow("over the file limit") << qint64(999) << big << big << qint64(1000) << Refusal::TooLarge;
    QTest::addRow("at the file limit") << qint64(1000) << big << big << qint64(1000) << Refusal::None;
    // A session limit below the file limit makes refusals() create a 600-byte upload first; 600 +
    // 1000 = 1600 is over 1500.
    QTest::addRow("over the session limit") << big << qint64(1500) << big << qint64(1000) << Refusal::SessionFull;
    // 2^30 + 999 free bytes minus the 1000-byte file leaves 2^30 - 1, which the default free-space
    // margin refuses.
    QTest::addRow("into the disk margin") << big << big << qint64((1 << 30) + 999) << qint64(1000) << Refusal::DiskFull;
    // A free-space function returning -1 means the free space is not known, and the upload is
    // accepted.
    QTest::addRow("free space unknown") << big << big << qint64(-1) << qint64(1000) << Refusal::None;
}

void TestReceiveFolder::refusals()
{
    QFETCH(qint64, fileLimit);
    QFETCH(qint64, sessionLimit);
    QFETCH(qint64, freeBytes);
    QFETCH(qint64, size);
    QFETCH(Refusal, expected);

    QTemporaryDir tmp;
    ReceiveLimits limits;
    limits.maxFileBytes = fileLimit;
    limits.maxSessionBytes = sessionLimit;
    // freeBytes is captured by value, so every free-space query in a row sees the same number.
    ReceiveFolder folder(tmp.path(), limits, [=](const QString &) { return freeBytes; });
    QVERIFY(folder.open());
    // A first upload already counts against the session and the disk.
    if (sessionLimit < fileLimit)
        QVERIFY(folder.create("first", 600).ok());
    const auto got = folder.create("x", size);
    QCOMPARE(got.refusal, expected);
    if (expected != Refusal::None)
        QCOMPARE(visible(tmp.path()), QStringList());
}

void TestReceiveFolder::neverOverwrites()
{
    QTemporaryDir tmp;
    {
        QFile mine(tmp.path() + u"/a.txt"_s);
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("the user's own file");
    }
    ReceiveFolder folder(tmp.path(), {}, {});
    QVERIFY(folder.open());
    // Two senders with the same name at once: each gets a file of its own.
    const auto one = folder.create("a.txt", 5);
    const auto two = folder.create("a.txt", 5);
    Refusal r;
    auto w1 = folder.beginWrite(one.upload.id, 0, &r);
    auto w2 = folder.beginWrite(two.upload.id, 0, &r);
    QVERIFY(w1 && w2);
    // A second request on the same upload waits its turn.
    QVERIFY(!folder.beginWrite(one.upload.id, 0, &r));
    QCOMPARE(r, Refusal::Busy);
    QCOMPARE(w2->write("22222", 5), Refusal::None);
    QCOMPARE(w1->write("11111", 5), Refusal::None);
    // The upload was announced at 5 bytes, so a sixth byte is refused as PastEnd.
    QCOMPARE(w1->write("x", 1), Refusal::PastEnd);
    // The expectations below show that numbered names follow the order of finishing: upload two
    // finishes first and gets "a (2).txt", upload one gets "a (3).txt".
    QVERIFY(w2->finish().upload.complete());
    QVERIFY(w1->finish().upload.complete());
    QCOMPARE(readAll(tmp.path() + u"/a.txt"_s), QByteArray("the user's own file"));
    QCOMPARE(readAll(tmp.path() + u"/a (2).txt"_s), QByteArray("22222"));
    QCOMPARE(readAll(tmp.path() + u"/a (3).txt"_s), QByteArray("11111"));
    // A completed upload cannot be reopened, even at its end offset.
    QVERIFY(!folder.beginWrite(one.upload.id, 5, &r));
    QCOMPARE(r, Refusal::Finished);
}

void TestReceiveFolder::quietWriterGivesWay_data()
{
    QTest::addColumn<int>("staleMs");
    QTest::addColumn<bool>("givesWay");
    // 30 ms is half of the 60 ms the test waits, so the old writer counts as stale; a 60000 ms
    // limit is never reached.
    QTest::addRow("quiet past the limit") << 30 << true;
    QTest::addRow("still within it") << 60'000 << false;
}

// A request whose connection died unseen (a network change) holds its upload; once it has been
// quiet long enough, the sender's next request takes over from what landed, and the old one
// writes nothing more.
void TestReceiveFolder::quietWriterGivesWay()
{
    QFETCH(int, staleMs);
    QFETCH(bool, givesWay);
    QTemporaryDir tmp;
    ReceiveLimits limits;
    limits.staleWriterMs = staleMs;
    ReceiveFolder folder(tmp.path(), limits, {});
    QVERIFY(folder.open());
    const QByteArray data = pattern(30000);
    const QString id = folder.create("clip.mov", data.size()).upload.id;
    Refusal r = Refusal::None;
    auto old = folder.beginWrite(id, 0, &r);
    QVERIFY(old);
    QCOMPARE(old->write(data.constData(), 10000), Refusal::None);
    // The wait is a fixed 60 ms in both rows, so only the staleWriterMs limit decides the outcome.
    QTest::qWait(2 * 30); // the subject: the old writer goes quiet
    auto next = folder.beginWrite(id, 10000, &r);
    if (!givesWay) {
        QVERIFY(!next);
        QCOMPARE(r, Refusal::Busy);
        return;
    }
    QVERIFY(next);
    // After the takeover the old writer is refused, and none of its X bytes reach the file, as the
    // final comparison confirms.
    QCOMPARE(old->write(QByteArray(5000, 'X').constData(), 5000), Refusal::Busy);
    QCOMPARE(next->write(data.constData() + 10000, 20000), Refusal::None);
    QVERIFY(next->finish().upload.complete());
    QCOMPARE(old->finish().refusal, Refusal::Busy);
    QCOMPARE(readAll(tmp.path() + u"/clip.mov"_s), data);
}

void TestReceiveFolder::shortBodyLeavesNoFinalFile()
{
    QTemporaryDir tmp;
    ReceiveFolder folder(tmp.path(), {}, {});
    QVERIFY(folder.open());
    const auto up = folder.create("doc.pdf", 10000);
    // The body ends one byte short of 10000; this is not an error, but the upload stays open.
    const auto got = send(folder, up.upload.id, 0, pattern(9999));
    QVERIFY(got.ok());
    QVERIFY(!got.upload.complete());
    QCOMPARE(visible(tmp.path()), QStringList());
    // cancel() removes the hidden .part as well as the entry.
    QVERIFY(folder.cancel(up.upload.id));
    QVERIFY(QDir(tmp.path()).entryList({u"*.part"_s}, QDir::Files | QDir::Hidden).isEmpty());
}

void TestReceiveFolder::freeSpaceShrinksWhileWriting()
{
    QTemporaryDir tmp;
    // Atomic because the free-space lambda reads it by reference; starting at 3 GiB lets create()
    // accept the 40 MiB file.
    std::atomic<qint64> free{qint64(3) << 30};
    ReceiveFolder folder(tmp.path(), {}, [&](const QString &) { return free.load(); });
    QVERIFY(folder.open());
    const qint64 size = qint64(40) << 20;
    const auto up = folder.create("big.iso", size);
    QVERIFY(up.ok());
    Refusal r;
    auto w = folder.beginWrite(up.upload.id, 0, &r);
    const QByteArray piece(1 << 20, 'z');
    // Lowered only after create() and beginWrite() succeeded, so the refusal must come from a
    // check made while writing.
    free = (qint64(1) << 30) + 100; // something else filled the disk meanwhile
    Refusal got = Refusal::None;
    // Stops at the first refusal, or after 40 pieces of 1 MiB, which is the whole file.
    for (int i = 0; i < 40 && got == Refusal::None; ++i)
        got = w->write(piece.constData(), piece.size());
    QCOMPARE(got, Refusal::DiskFull);
    const auto end = w->finish();
    QVERIFY(!end.upload.complete());
    QVERIFY(end.upload.offset < size);
    // The offset reported by finish() is the one stored, so a resume starts from it.
    QCOMPARE(folder.find(up.upload.id).upload.offset, end.upload.offset);
    QCOMPARE(visible(tmp.path()), QStringList());
}

void TestReceiveFolder::realDiskFills()
{
    if (::geteuid() != 0)
        FERRYBOX_MISSING_TOOL(u"mounting a small tmpfs needs root; the test command runs as root"_s);
    // A 4 MiB tmpfs in a mount namespace of this process only.
    QVERIFY(::unshare(CLONE_NEWNS) == 0);
    // Marks every mount private in the new namespace so that the tmpfs below does not propagate
    // outside this process.
    QVERIFY(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
    QTemporaryDir tmp;
    QVERIFY(::mount("tmpfs", tmp.path().toLocal8Bit().constData(), "tmpfs", 0, "size=4m") == 0);
    // Detaches the tmpfs lazily on scope exit, even when a QVERIFY returns early.
    auto unmount = qScopeGuard([&] { ::umount2(tmp.path().toLocal8Bit().constData(), MNT_DETACH); });

    ReceiveLimits limits;
    // With no margin and a free-space function claiming 1 GiB, every check before writing passes,
    // so only the real write into the 4 MiB tmpfs can fail.
    limits.keepFreeBytes = 0;
    // The disk says it has room when asked, and then has not: the write itself fails.
    ReceiveFolder folder(tmp.path(), limits, [](const QString &) { return qint64(1) << 30; });
    QVERIFY(folder.open());
    // 6 MiB into a 4 MiB filesystem in 1 MiB pieces, so some pieces land before the space runs
    // out.
    const QByteArray data = pattern(6 << 20);
    const auto up = folder.create("too-big.bin", data.size());
    QVERIFY(up.ok());
    const auto got = send(folder, up.upload.id, 0, data, 1 << 20);
    QCOMPARE(got.refusal, Refusal::WriteFailed);
    QVERIFY(!got.upload.complete());
    QCOMPARE(visible(tmp.path()), QStringList());
    // The offset it reports is what is really on the disk, so a resume continues correctly.
    QFile part(QDir(tmp.path()).entryInfoList({u"*.part"_s}, QDir::Files | QDir::Hidden).value(0).filePath());
    QCOMPARE(part.size(), folder.find(up.upload.id).upload.offset);
    QVERIFY(part.open(QIODevice::ReadOnly));
    // What was kept is exactly the leading part of what was sent.
    QCOMPARE(part.readAll(), data.left(part.size()));
}

void TestReceiveFolder::hostileIndexIsCleaned()
{
    QTemporaryDir tmp;
    {
        // A hand-written index with three forged entries: a traversal name, a traversal id and a
        // negative size.
        QFile index(tmp.path() + u"/.ferrybox-receive.json"_s);
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write(R"({"uploads":[
            {"id":"0123456789abcdef0123456789abcdef","name":"../../escape.txt","size":3,"final":""},
            {"id":"../../../etc","name":"x","size":3,"final":""},
            {"id":"fedcba9876543210fedcba9876543210","name":"neg","size":-5,"final":""}]})");
    }
    {
        // A 3-byte part matching the first entry's declared size, so that upload is whole when the
        // folder opens.
        QFile part(tmp.path() + u"/.ferrybox-0123456789abcdef0123456789abcdef.part"_s);
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write("abc");
    }
    ReceiveFolder folder(tmp.path(), {}, {});
    QVERIFY(folder.open());
    // The part that had landed whole gets its cleaned name; the forged entries are dropped.
    const auto list = folder.uploads();
    QCOMPARE(list.size(), 1);
    // The "../../" prefix is stripped, so the file lands inside the folder.
    QCOMPARE(list.first().finalPath, tmp.path() + u"/escape.txt"_s);
    QCOMPARE(readAll(tmp.path() + u"/escape.txt"_s), QByteArray("abc"));
}

QTEST_GUILESS_MAIN(TestReceiveFolder)
#include "tst_receive_folder.moc"
