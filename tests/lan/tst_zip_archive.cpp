/*
 * Tests the share's ZIP archive end to end. This covers unique entry names, the layout computed by
 * `ZipArchive::snapshot` (offsets and ZIP64 fields), and the archive as served by `HttpShare` at
 * "/<code>/all.zip". A request goes over a raw socket with `fetch`, which sends one request per
 * connection and splits the reply into status, lower-cased headers and body. Python's zipfile then
 * re-reads the saved archive on its own, checking CRCs, sizes and content hashes. Fixture items
 * built once in `initTestCase` are reused by most tests. Each test starts its own share with
 * `serve`, because checksum knowledge lives in a share and several tests need a cold one.
 */
#include "../common/required_tool.h"
#include "lan/http_share.h"
#include "lan/zip_archive.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

const QByteArray code = "abcd2345";
const QByteArray archivePath = "/abcd2345/all.zip";

// A parsed HTTP reply; status stays 0 if no head arrived.
struct Answer
{
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QByteArray header(const char *name) const { return headers.value(QByteArray(name)); }
    // The whole body came, as long as its Content-Length said.
    bool complete() const { return body.size() == header("content-length").toLongLong(); }
};

// Returns false until the whole head, up to the blank line, is in the buffer. Lines are split on
// LF and trimmed, which drops each CR. The status code is the second space-separated token of the
// first line. On success the head and its four-byte terminator are removed, leaving only body
// bytes in the buffer.
bool parseHead(QByteArray &buffer, Answer &a)
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    a.status = lines.front().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        a.headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    buffer.remove(0, end + 4);
    return true;
}

// One request on its own connection, read until the server closes it.
Answer fetch(int port, const QByteArray &extra = {}, const QByteArray &method = "GET")
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    Answer a;
    if (!s.waitForConnected(5000))
        return a;
    // Connection: close makes the server end the connection after the reply, which is how the read
    // loop below knows the body is over.
    s.write(method + ' ' + archivePath + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" + extra + "\r\n");
    QByteArray buffer;
    // Reads until the peer closes or stays silent for 60 seconds; the readAll after the loop
    // collects bytes that came with the close.
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(60000))
        buffer += s.readAll();
    buffer += s.readAll();
    if (parseHead(buffer, a))
        a.body = buffer;
    return a;
}

QByteArray range(qint64 from, qint64 to = -1)
{
    // An open-ended range when to is negative: range(100) gives "bytes=100-", while range(0, 99)
    // gives "bytes=0-99".
    return "Range: bytes=" + QByteArray::number(from) + '-' + (to < 0 ? QByteArray() : QByteArray::number(to)) + "\r\n";
}

QByteArray pattern(qsizetype size, int seed)
{
    // Deterministic pseudo-random bytes: the same size and seed always give the same content, so
    // expected hashes can be recomputed.
    QByteArray b(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (char &c : b) {
        x = x * 1103515245u + 12345u;
        // Each byte comes from bits 23 to 30 of the generator state.
        c = char(x >> 23);
    }
    return b;
}

QString sha(const QByteArray &b)
{
    // Hex SHA-256, in the same form as Python's hexdigest, so the two can be compared as strings.
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// Python's zipfile, a reader written apart from ours: it checks every CRC (testzip) and reports
// each entry's name, size and the hash of its content.
QJsonObject pythonReport(const QString &zipPath)
{
    // testzip returns the first bad entry's name, or None when every CRC matches, which shows up
    // as a JSON null under "bad".
    const QString script = uR"(
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    entries = [[i.filename, i.file_size, hashlib.sha256(z.read(i)).hexdigest(), i.flag_bits] for i in z.infolist()]
print(json.dumps({"bad": bad, "entries": entries}))
)"_s;
    QProcess p;
    p.start(QStandardPaths::findExecutable(u"python3"_s), {u"-c"_s, script, zipPath});
    // Failure or a non-zero exit yields an empty object, so the callers' checks on "bad" and
    // "entries" fail instead of passing vacuously.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning("zipfile failed: %s", p.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Little-endian field readers at a byte offset, matching the ZIP format's byte order.
quint16 le16(const QByteArray &b, qsizetype at) { return qFromLittleEndian<quint16>(b.constData() + at); }
quint32 le32(const QByteArray &b, qsizetype at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint64 le64(const QByteArray &b, qsizetype at) { return qFromLittleEndian<quint64>(b.constData() + at); }

} // namespace

// The share's ZIP archive: names, layout, ZIP64, and the archive over HTTP with ranges,
// validators, changed files and download counts.
class TestZipArchive : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void uniqueNames_data();
    void uniqueNames();
    void wholeArchiveReadsBack();
    void rangesFromColdStartMatchTheWhole_data();
    void rangesFromColdStartMatchTheWhole();
    void validators_data();
    void validators();
    void changedItemFailsCleanly_data();
    void changedItemFailsCleanly();
    void changedWhileSentEndsEarly();
    void everyItemCountedOnce_data();
    void everyItemCountedOnce();
    void zip64Sizes_data();
    void zip64Sizes();
    void zip64EntryCount();
    void sumsReadNearTheDownload();

private:
    std::unique_ptr<HttpShare> serve(const SharedFileList &items) const;
    QString write(const QString &relative, const QByteArray &content) const;

    // Holds the fixture files; the items point into it, so it must outlive every share that serves
    // them.
    QTemporaryDir _dir;
    SharedFileList _items;
    // Expected content keyed by the name the entry should get in the archive, which can differ
    // from the item's own name.
    QMap<QString, QByteArray> _contents; // by name in the archive
};

void TestZipArchive::initTestCase()
{
    QVERIFY(_dir.isValid());
    // Reads the archives back.
    FERRYBOX_NEED_TOOL("python3", "python3");
    // An odd size spread over several megabytes, so ranges can cut deep inside one item.
    const QByteArray big = pattern(3 * 1024 * 1024 + 17, 1);
    const QByteArray alpha("alpha\n");
    const QByteArray other("another a.txt\n");
    const QByteArray report = pattern(70000, 2);
    const QString noteText = u"héllo ✓"_s;
    const QByteArray note = noteText.toUtf8();
    // Ids are not contiguous. The text item has no path and gets its content from the string.
    // "a.txt" and "A.TXT" live in different directories but collide in the archive.
    _items = {
        SharedFile{0, u"a.txt"_s, alpha.size(), write(u"one/a.txt"_s, alpha)},
        SharedFile{1, u"big.bin"_s, big.size(), write(u"big.bin"_s, big)},
        SharedFile{2, u"empty.bin"_s, 0, write(u"empty.bin"_s, {})},
        SharedFile{3, u"note.txt"_s, note.size(), QString(), u"text"_s, noteText},
        SharedFile{4, u"A.TXT"_s, other.size(), write(u"two/A.TXT"_s, other)},
        SharedFile{7, u"报告 ε.pdf"_s, report.size(), write(u"报告 ε.pdf"_s, report)},
    };
    // The second colliding item appears as "A (2).TXT", since name uniqueness ignores case.
    _contents = {{u"a.txt"_s, alpha},   {u"big.bin"_s, big},     {u"empty.bin"_s, {}},
                 {u"note.txt"_s, note}, {u"A (2).TXT"_s, other}, {u"报告 ε.pdf"_s, report}};
}

QString TestZipArchive::write(const QString &relative, const QByteArray &content) const
{
    const QString path = _dir.filePath(relative);
    // Creates the parent directories that the nested fixture paths need.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(content);
    return path;
}

std::unique_ptr<HttpShare> TestZipArchive::serve(const SharedFileList &items) const
{
    HttpShare::Limits limits;
    limits.listenAddress = u"127.0.0.1"_s;
    // Loopback only, with two workers, so several fetches can be answered without waiting on one
    // another.
    limits.workers = 2;
    auto share = std::make_unique<HttpShare>(items, QString::fromLatin1(code), limits);
    share->start();
    return share;
}

void TestZipArchive::uniqueNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("unique");
    QTest::addRow("distinct names stay") << QStringList{u"a.txt"_s, u"b.txt"_s} << QStringList{u"a.txt"_s, u"b.txt"_s};
    // Repeats get " (n)" before the last extension, counting from 2.
    QTest::addRow("duplicates numbered before the extension")
        << QStringList{u"a.txt"_s, u"a.txt"_s, u"a.txt"_s} << QStringList{u"a.txt"_s, u"a (2).txt"_s, u"a (3).txt"_s};
    QTest::addRow("case is ignored") << QStringList{u"Photo.JPG"_s, u"photo.jpg"_s}
                                     << QStringList{u"Photo.JPG"_s, u"photo (2).jpg"_s};
    // The third item keeps "a (2).txt" as its own name, so the second duplicate skips to "(3)".
    QTest::addRow("a later item's own name is not taken") << QStringList{u"a.txt"_s, u"a.txt"_s, u"a (2).txt"_s}
                                                          << QStringList{u"a.txt"_s, u"a (3).txt"_s, u"a (2).txt"_s};
    // Names without an extension, or whose only dot is the leading one, get the number at the end.
    QTest::addRow("no extension and dot files")
        << QStringList{u"README"_s, u"README"_s, u".bashrc"_s, u".bashrc"_s}
        << QStringList{u"README"_s, u"README (2)"_s, u".bashrc"_s, u".bashrc (2)"_s};
    QTest::addRow("last dot only") << QStringList{u"x.tar.gz"_s, u"x.tar.gz"_s}
                                   << QStringList{u"x.tar.gz"_s, u"x.tar (2).gz"_s};
    // Unicode-equivalent spellings count as the same name; the second keeps its own spelling and
    // gets the number.
    QTest::addRow("composed and decomposed accents are one name")
        << QStringList{u"caf\u00e9.txt"_s, u"cafe\u0301.txt"_s}
        << QStringList{u"caf\u00e9.txt"_s, u"cafe\u0301 (2).txt"_s};
    // Path separators and control characters become "_", and ".." and empty names are prefixed or
    // replaced, so no entry name can leave the extraction directory.
    QTest::addRow("separators and climbing out")
        << QStringList{u"../../etc/passwd"_s, u"..\\boot.ini"_s, u".."_s, u""_s, u"tab\there"_s}
        << QStringList{u".._.._etc_passwd"_s, u".._boot.ini"_s, u"_.."_s, u"_"_s, u"tab_here"_s};
}

void TestZipArchive::uniqueNames()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, unique);
    QCOMPARE(ZipArchive::uniqueNames(names), unique);
}

void TestZipArchive::wholeArchiveReadsBack()
{
    auto share = serve(_items);
    const Answer a = fetch(share->port());
    QCOMPARE(a.status, 200);
    QVERIFY(a.complete());
    QCOMPARE(a.header("content-type"), "application/zip");
    QCOMPARE(a.header("content-disposition"), "attachment; filename*=UTF-8''ferrybox-abcd2345.zip");
    QCOMPARE(a.header("accept-ranges"), "bytes");
    // Strong entity tags start with a quote; weak ones start with W/.
    QVERIFY(a.header("etag").startsWith('"')); // strong: ranges may be resumed against it

    const QString path = _dir.filePath(u"whole.zip"_s);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(a.body);
    f.close();
    const QJsonObject report = pythonReport(path);
    QVERIFY(report.value(u"bad"_s).isNull() && report.contains(u"bad"_s));
    const QJsonArray entries = report.value(u"entries"_s).toArray();
    QCOMPARE(entries.size(), _items.size());
    QStringList order;
    // Each entry must carry the expected size and content hash under its unique name.
    for (const QJsonValue &v : entries) {
        const QJsonArray e = v.toArray();
        const QString name = e.at(0).toString();
        order.append(name);
        QVERIFY2(_contents.contains(name), qPrintable(name));
        QCOMPARE(e.at(1).toInteger(), _contents.value(name).size());
        QCOMPARE(e.at(2).toString(), sha(_contents.value(name)));
        QVERIFY(e.at(3).toInt() & 0x800); // UTF-8 names
        QVERIFY(!(e.at(3).toInt() & 0x8)); // sizes and CRC in the local header, no descriptor
    }
    // Entries follow the item order, not name order.
    QCOMPARE(order,
             (QStringList{u"a.txt"_s, u"big.bin"_s, u"empty.bin"_s, u"note.txt"_s, u"A (2).TXT"_s, u"报告 ε.pdf"_s}));

    // HEAD: the same length and validator, no body.
    const Answer head = fetch(share->port(), {}, "HEAD");
    QCOMPARE(head.status, 200);
    QCOMPARE(head.header("content-length").toLongLong(), a.body.size());
    QCOMPARE(head.header("etag"), a.header("etag"));
    QVERIFY(head.body.isEmpty());
    // Again, now with every CRC known: the same bytes under the same validator.
    const Answer b = fetch(share->port());
    QCOMPARE(b.header("etag"), a.header("etag"));
    QVERIFY(b.body == a.body);
    // Files keep their times across shares (a text has none but the time it joined the share),
    // so a share of the same files makes the same archive.
    SharedFileList files = _items;
    // Drops the text item, whose time is when it joined a share, so both new shares hold only
    // files.
    files.removeAt(3);
    // The temporary share lives until the end of the full expression, which covers the whole
    // fetch.
    const Answer first = fetch(serve(files)->port());
    const Answer second = fetch(serve(files)->port());
    QCOMPARE(first.header("etag"), second.header("etag"));
    QVERIFY(first.body == second.body);
}

void TestZipArchive::rangesFromColdStartMatchTheWhole_data()
{
    // Split points by what they cut, from the layout of the same items.
    const auto archive = ZipArchive::snapshot(_items, nullptr, std::make_shared<ZipChecksums>(), u"x"_s);
    const QList<ZipArchive::Entry> &e = archive->entries();
    QTest::addColumn<qint64>("split");
    QTest::addRow("inside the first header") << qint64(5);
    QTest::addRow("at the first item's data") << e[0].dataOffset;
    // The big item is more than 3 MiB, so one million and three bytes into its data is still
    // inside it.
    QTest::addRow("inside a big item's data") << e[1].dataOffset + 1000003;
    QTest::addRow("at the empty item's header") << e[2].headerOffset;
    QTest::addRow("inside the text item") << e[3].dataOffset + 2;
    // A split right at the central directory, and one 60 bytes into it, both cut inside the
    // directory records.
    QTest::addRow("at the central directory") << archive->centralOffset();
    QTest::addRow("inside the central directory") << archive->centralOffset() + 60;
    QTest::addRow("the last byte alone") << archive->size() - 1;
}

void TestZipArchive::rangesFromColdStartMatchTheWhole()
{
    QFETCH(qint64, split);
    // A new share knows no CRC yet: the tail is asked for first, before any data was read.
    auto share = serve(_items);
    const Answer tail = fetch(share->port(), range(split));
    QCOMPARE(tail.status, 206);
    QVERIFY(tail.complete());
    const Answer head = fetch(share->port(), range(0, split - 1));
    QCOMPARE(head.status, 206);
    QVERIFY(head.complete());
    const QByteArray whole = fetch(share->port()).body;
    // For split 5 on an archive of N bytes, the tail's Content-Range must read "bytes 5-(N-1)/N".
    QCOMPARE(tail.header("content-range"),
             "bytes " + QByteArray::number(split) + '-' + QByteArray::number(whole.size() - 1) + '/'
                 + QByteArray::number(whole.size()));
    // The head range covers bytes 0 to split-1, so the two parts must join to exactly the full
    // download.
    QVERIFY(head.body + tail.body == whole);
}

void TestZipArchive::validators_data()
{
    QTest::addColumn<QByteArray>("ifRange");
    QTest::addColumn<QByteArray>("rangeHeader");
    QTest::addColumn<int>("status");
    // "current" is replaced with the live entity tag before sending.
    QTest::addRow("current validator keeps the range") << QByteArray("current") << range(100) << 206;
    // A strong tag that does not match, a weak tag or a date in If-Range all drop the range and
    // return the whole archive.
    QTest::addRow("stale validator gets the whole archive")
        << QByteArray("\"0123456789abcdef01234567\"") << range(100) << 200;
    QTest::addRow("weak validator gets the whole archive") << QByteArray("W/current") << range(100) << 200;
    QTest::addRow("a date gets the whole archive") << QByteArray("Tue, 14 Nov 2023 22:13:20 GMT") << range(100) << 200;
    QTest::addRow("past the end") << QByteArray() << QByteArray("Range: bytes=999999999-\r\n") << 416;
    // A multi-range request is treated as having no range.
    QTest::addRow("several ranges count as none") << QByteArray() << QByteArray("Range: bytes=0-1,5-9\r\n") << 200;
}

void TestZipArchive::validators()
{
    QFETCH(QByteArray, ifRange);
    QFETCH(QByteArray, rangeHeader);
    QFETCH(int, status);
    auto share = serve(_items);
    const Answer whole = fetch(share->port());
    QByteArray extra = rangeHeader;
    if (!ifRange.isEmpty())
        extra += "If-Range: " + QByteArray(ifRange).replace("current", whole.header("etag")) + "\r\n";
    const Answer a = fetch(share->port(), extra);
    QCOMPARE(a.status, status);
    switch (status) {
    case 206: QVERIFY(a.body == whole.body.mid(100)); break;
    case 200: QVERIFY(a.body == whole.body); break;
    // The only non-2xx row is the 416 one.
    default: QCOMPARE(a.header("content-range"), "bytes */" + QByteArray::number(whole.body.size()));
    }
}

void TestZipArchive::changedItemFailsCleanly_data()
{
    QTest::addColumn<QString>("change");
    QTest::addRow("rewritten with the same size") << u"time"_s;
    QTest::addRow("grown") << u"grow"_s;
    QTest::addRow("removed") << u"remove"_s;
}

void TestZipArchive::changedItemFailsCleanly()
{
    QFETCH(QString, change);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"b.txt"_s);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("bravo\n");
    f.close();
    // The share is built over the first fixture item plus one fresh file; the file is changed only
    // after the share has started.
    SharedFileList items = _items.mid(0, 1);
    items.append(SharedFile{9, u"b.txt"_s, 6, path});
    auto share = serve(items);

    // Three ways to change the file: a new modification time with the same size, one appended
    // byte, or deletion.
    if (change == u"time"_s) {
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(30), QFileDevice::FileModificationTime));
        f.close();
    } else if (change == u"grow"_s) {
        QVERIFY(f.open(QIODevice::Append));
        f.write("!");
        f.close();
    } else {
        QVERIFY(QFile::remove(path));
    }
    // GET and HEAD must both get 409 with an HTML page; only GET has a body to check.
    for (const QByteArray &method : {QByteArray("GET"), QByteArray("HEAD")}) {
        const Answer a = fetch(share->port(), range(0), method);
        QCOMPARE(a.status, 409);
        QCOMPARE(a.header("content-type"), "text/html; charset=utf-8");
        if (method == "GET")
            QVERIFY(a.body.contains("The archive is not available"));
    }
}

void TestZipArchive::changedWhileSentEndsEarly()
{
    QTemporaryDir dir;
    // Large enough that the server is still inside the first file when the second one changes.
    const QByteArray first = pattern(48 * 1024 * 1024, 3);
    const QString firstPath = dir.filePath(u"first.bin"_s);
    const QString secondPath = dir.filePath(u"second.bin"_s);
    QFile a(firstPath);
    QVERIFY(a.open(QIODevice::WriteOnly));
    a.write(first);
    a.close();
    QFile b(secondPath);
    QVERIFY(b.open(QIODevice::WriteOnly));
    b.write("second\n");
    b.close();
    auto share =
        serve({SharedFile{0, u"first.bin"_s, first.size(), firstPath}, SharedFile{1, u"second.bin"_s, 7, secondPath}});

    // A receiver that reads the head and then nothing: the server stays inside the first file.
    QTcpSocket s;
    // A small read buffer, plus reading nothing after the head, makes the socket stop taking data,
    // so the server stalls partway through the first file.
    s.setReadBufferSize(64 * 1024);
    s.connectToHost(QHostAddress::LocalHost, quint16(share->port()));
    QVERIFY(s.waitForConnected(5000));
    s.write("GET " + archivePath + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    QByteArray buffer;
    Answer answer;
    while (!parseHead(buffer, answer)) {
        QVERIFY(s.waitForReadyRead(10000));
        buffer += s.read(64 * 1024);
    }
    QCOMPARE(answer.status, 200);

    // The second file's time changes while the first is still being sent.
    QVERIFY(b.open(QIODevice::ReadWrite));
    QVERIFY(b.setFileTime(QDateTime::currentDateTime().addSecs(30), QFileDevice::FileModificationTime));
    b.close();
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(30000))
        buffer += s.readAll();
    buffer += s.readAll();
    // Cut short against its Content-Length: a receiver sees a failed download, never a whole
    // archive with a wrong CRC inside.
    QVERIFY(buffer.size() < answer.header("content-length").toLongLong());
    // The body covers at least all of the first file; the early end comes after the stalled part,
    // not before it.
    QVERIFY(buffer.size() >= first.size());
}

void TestZipArchive::everyItemCountedOnce_data()
{
    // The ranges a receiver fetches after an interrupted first megabyte, each as (first, last).
    QTest::addColumn<QList<qint64>>("ranges");
    // Pairs of first and last byte, where -1 leaves the range open-ended. The last row overlaps
    // its ranges and fetches the tail twice.
    QTest::addRow("whole") << QList<qint64>{0, -1};
    QTest::addRow("resumed") << QList<qint64>{700000, -1};
    QTest::addRow("in three ranges") << QList<qint64>{0, 99, 100, 1499999, 1500000, -1};
    QTest::addRow("the tail fetched twice") << QList<qint64>{0, 3000000, 2000000, -1, 3100000, -1};
}

void TestZipArchive::everyItemCountedOnce()
{
    QFETCH(QList<qint64>, ranges);
    auto share = serve(_items);
    QList<std::tuple<qint32, qint64, qint64>> pieces;
    // Records each pieceSent report as item id, offset and length.
    connect(share.get(), &HttpShare::pieceSent, this, [&](qint32 id, qint64 offset, qint64 length) {
        pieces.append({id, offset, length});
    });

    // A part of the archive is no download of its items.
    QVERIFY(fetch(share->port(), range(0, 999999)).complete());
    for (qsizetype i = 0; i < ranges.size(); i += 2)
        QVERIFY(fetch(share->port(), range(ranges[i], ranges[i + 1])).complete());

    // Once the archive has gone out whole, every item once, whole; the empty one too.
    QList<std::tuple<qint32, qint64, qint64>> expected;
    // Expected: every item once, whole, starting at offset 0 and in item order, including the
    // empty one with length 0.
    for (const SharedFile &item : std::as_const(_items))
        expected.append({qint32(item.id), 0, item.size});
    // The reports may arrive after the fetches return, so the test waits for the count before
    // comparing.
    QTRY_COMPARE(pieces.size(), expected.size());
    QCOMPARE(pieces, expected);
}

void TestZipArchive::zip64Sizes_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("zip64");
    // 0xFFFFFFFF is reserved as the marker that sends readers to the ZIP64 field. So a size equal
    // to it already needs ZIP64, while one byte less fits in 32 bits.
    QTest::addRow("just below the marker") << qint64(0xFFFFFFFE) << false;
    QTest::addRow("the marker itself") << qint64(0xFFFFFFFF) << true;
    QTest::addRow("past 4 GiB") << qint64(0x100000000) + 5 << true;
}

void TestZipArchive::zip64Sizes()
{
    QFETCH(qint64, size);
    QFETCH(bool, zip64);
    // Sparse files: the layout needs their sizes only.
    QTemporaryDir dir;
    QFile big(dir.filePath(u"big.bin"_s));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(size));
    big.close();
    const SharedFileList items{SharedFile{0, u"big.bin"_s, size, big.fileName()},
                               SharedFile{1, u"after.txt"_s, 1, QString(), u"text"_s, u"x"_s}};
    const auto archive = ZipArchive::snapshot(items, nullptr, std::make_shared<ZipChecksums>(), u"x"_s);
    const ZipArchive::Entry &e = archive->entries().at(0);
    const ZipArchive::Entry &after = archive->entries().at(1);

    // Builds the first item's local header for the given CRC; its length must be exactly the gap
    // between the header and the data offsets.
    const QByteArray local = archive->localHeader(0, 0x12345678);
    QCOMPARE(local.size(), e.dataOffset - e.headerOffset);
    QCOMPARE(le32(local, 0), 0x04034b50u);
    // The version needed to extract is 45 when ZIP64 fields are present and 20 otherwise.
    QCOMPARE(le16(local, 4), zip64 ? 45 : 20);
    QCOMPARE(le32(local, 14), 0x12345678u);
    // Offset 14 holds the CRC and offset 18 the 32-bit compressed size, which becomes the marker
    // under ZIP64.
    QCOMPARE(le32(local, 18), zip64 ? 0xFFFFFFFFu : quint32(size));
    // The extra field starts after the 30 fixed bytes and the name, whose length is stored at
    // offset 26.
    const QByteArray extra = local.mid(30 + le16(local, 26));
    // Tag 1 with a data length of 16, in little-endian order; the first 64-bit value after those
    // four bytes is the size.
    QCOMPARE(extra.contains(QByteArray::fromHex("01001000")), zip64); // ZIP64 extra with both sizes
    if (zip64)
        QCOMPARE(le64(extra, extra.indexOf(QByteArray::fromHex("01001000")) + 4), quint64(size));

    // The central directory: the item after a big one sits past 4 GiB and needs ZIP64 too.
    const QByteArray tail = archive->tail({0x12345678, 0x8cdc1683});
    QCOMPARE(tail.size(), archive->size() - archive->centralOffset());
    // The first central record is 46 fixed bytes plus its name and extra lengths, read from
    // offsets 28 and 30. The second record starts right after.
    const qsizetype second = 46 + le16(tail, 28) + le16(tail, 30);
    QCOMPARE(le32(tail, second), 0x02014b50u);
    // Even in the first row the next header lands past the marker. A header of at least 30 bytes
    // followed by 0xFFFFFFFE data bytes ends beyond 0xFFFFFFFF, so that entry needs ZIP64 while
    // the big item does not.
    const bool offsetPast = after.headerOffset >= 0xFFFFFFFF;
    QCOMPARE(le32(tail, second + 42), offsetPast ? 0xFFFFFFFFu : quint32(after.headerOffset));
    const bool zip64End = archive->centralOffset() >= 0xFFFFFFFF;
    // The plain end record is the last 22 bytes. When the directory starts past the marker, a
    // 20-byte ZIP64 locator sits just before it.
    QCOMPARE(le32(tail, tail.size() - 22), 0x06054b50u);
    if (zip64End)
        QCOMPARE(le32(tail, tail.size() - 22 - 20), 0x07064b50u);
    // The end record's directory offset, six bytes before the end, holds the marker once ZIP64
    // takes over.
    QCOMPARE(le32(tail, tail.size() - 6), zip64End ? 0xFFFFFFFFu : quint32(archive->centralOffset()));
}

void TestZipArchive::zip64EntryCount()
{
    // More entries than the 16-bit count holds: text items keep it small and fast.
    constexpr int count = 70000;
    SharedFileList items;
    items.reserve(count);
    // 70000 items exceed the 65535 a 16-bit count can hold. Names repeat every 1000, so item 1000
    // is the second "n0.txt".
    for (int i = 0; i < count; ++i)
        items.append(SharedFile{i, u"n%1.txt"_s.arg(i % 1000), 2, QString(), u"text"_s, QString::number(i % 100)});
    auto share = serve(items);
    const Answer a = fetch(share->port());
    QCOMPARE(a.status, 200);
    QVERIFY(a.complete());
    const QString path = _dir.filePath(u"many.zip"_s);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(a.body);
    f.close();
    const QJsonObject report = pythonReport(path);
    QVERIFY(report.contains(u"bad"_s) && report.value(u"bad"_s).isNull());
    const QJsonArray entries = report.value(u"entries"_s).toArray();
    QCOMPARE(entries.size(), count);
    QCOMPARE(entries.at(1000).toArray().at(0).toString(), u"n0 (2).txt"_s);
    // The last item, 69999, has content "99".
    QCOMPARE(entries.at(count - 1).toArray().at(2).toString(), sha(QByteArray::number((count - 1) % 100)));
}

// Files ahead of a download are read only as it comes near them; files behind it at once.
void TestZipArchive::sumsReadNearTheDownload()
{
    ZipChecksums sums;
    auto source = [&](const QString &name) {
        const QString path = _dir.filePath(name);
        const QFileInfo info(path);
        // A source is identified by path, size and modification time in milliseconds.
        return ZipChecksums::Source{path, info.size(), info.lastModified().toMSecsSinceEpoch()};
    };
    const ZipChecksums::Source near = source(u"one/a.txt"_s);
    const ZipChecksums::Source far = source(u"big.bin"_s);
    const ZipChecksums::Source behind = source(u"two/A.TXT"_s);
    // 4 GiB into the download, far beyond the read-ahead from position 0.
    constexpr qint64 farAt = 4LL << 30;
    // Atomic because the ready callback may run on a checksum thread.
    std::atomic<int> ready = 0;
    // The near and far files are given with their offsets ahead of position 0; the file behind is
    // given alone, to be read at once.
    auto request = sums.request({{near, 100}, {far, farAt}}, {behind}, 0, [&ready] { ++ready; });
    auto known = [&](const ZipChecksums::Source &s) { return sums.find(s).status == ZipChecksums::Status::Known; };

    QTRY_VERIFY(known(near) && known(behind));
    QCOMPARE(sums.find(near).crc, quint32(0x9f606eec)); // crc32 of "alpha\n"
    // Nothing else was left to do before the far file, had it been near enough.
    QVERIFY(!known(far));
    // Moves the request's position to the far offset minus the far file's size and the read-ahead
    // distance, which the test expects to be close enough to trigger the read.
    sums.advance(*request, farAt - far.size - ZipChecksums::readAhead);
    QTRY_VERIFY(known(far));
    // The callback is expected to fire at least once per file made known, so all three files
    // count.
    QVERIFY(ready >= 3);
}

QTEST_GUILESS_MAIN(TestZipArchive)
#include "tst_zip_archive.moc"
