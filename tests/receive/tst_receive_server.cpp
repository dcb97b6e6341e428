/*
 * Drives HttpShare, with a ReceiveDesk attached, over real loopback connections that speak the tus
 * upload protocol. A sender first gets a cookie, announces a file with POST to learn its location,
 * sends bytes with PATCH at an Upload-Offset, and asks with HEAD where the upload stands. Each
 * test starts a server on a fresh temporary directory through _start(), with a 50 MiB file limit
 * and room for three wrong codes, and cleanup() tears it all down. Requests are built with head()
 * and sent with exchange(), whose optional last argument cuts the connection partway through the
 * body. The tests check status codes, that nothing appears under a final name early, and that cut
 * or restarted uploads end as exact copies.
 */
#include "lan/http_share.h"
#include "receive/receive_desk.h"
#include "tus_exchange.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Every test URL starts with this session code; a request with any other first path segment counts
// as a wrong guess.
const QString code = u"abcd2345"_s;

} // namespace

class TestReceiveServer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void curlSendsAFileWhole();
    void refusals_data();
    void refusals();
    void askFirst();
    void cutUploadResumes();
    void cutAtEveryTenthResumes();
    void wrongCodesAreSlowedDown();
    void restartKeepsSendersAndUploads();

private:
    int _start(bool askFirst);
    QByteArray _cookie();
    QString _create(const QByteArray &cookie, const QByteArray &name, qint64 size);

    // Recreated in init() for each test, so each test gets an empty receive folder.
    std::unique_ptr<QTemporaryDir> _tmp;
    std::shared_ptr<ReceiveDesk> _desk;
    std::unique_ptr<HttpShare> _server;
    int _port = 0;
};

void TestReceiveServer::init() { _tmp = std::make_unique<QTemporaryDir>(); }

// The server goes first so no request can reach the desk, then the desk that holds the folder,
// then the directory.
void TestReceiveServer::cleanup()
{
    _server.reset();
    _desk.reset();
    _tmp.reset();
}

// Returns the listening port, or 0 if the folder cannot open, so callers can wrap the call in
// QVERIFY.
int TestReceiveServer::_start(bool askFirst)
{
    ReceiveLimits limits;
    // 50 << 20 = 52428800 bytes; the "over the file limit" row asks for one byte more.
    limits.maxFileBytes = 50 << 20;
    // No free-space margin, so a nearly full test disk does not refuse the uploads.
    limits.keepFreeBytes = 0;
    auto folder = std::make_shared<ReceiveFolder>(_tmp->path() + u"/in"_s, limits);
    if (!folder->open())
        return 0;
    ReceiveDesk::Options options;
    options.askFirst = askFirst;
    _desk = std::make_shared<ReceiveDesk>(folder, options);
    HttpShare::Limits serverLimits;
    serverLimits.listenAddress = u"127.0.0.1"_s;
    // Three wrong codes pass before throttling starts, and the allowance refills only every 60 s,
    // so it does not recover within a test.
    serverLimits.missBurst = 3;
    serverLimits.missRefillMs = 60'000;
    _server = std::make_unique<HttpShare>(SharedFileList{}, code, serverLimits);
    _server->setReceiver(_desk);
    _server->start();
    _port = _server->port();
    return _port;
}

QByteArray TestReceiveServer::_cookie() { return senderCookie(_port, code); }

QString TestReceiveServer::_create(const QByteArray &cookie, const QByteArray &name, qint64 size)
{
    return createUpload(_port, code, cookie, name, size);
}

void TestReceiveServer::curlSendsAFileWhole()
{
    QVERIFY(_start(false));
    // 3 MiB plus 17 bytes, so the body does not end on a round size.
    QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 5000);
    QFile src(_tmp->path() + u"/src.bin"_s);
    QVERIFY(src.open(QIODevice::WriteOnly));
    src.write(data);
    src.close();

    // The documented curl session: the page for the cookie, the announcement, the bytes.
    const QString base = u"http://127.0.0.1:%1/%2/"_s.arg(_port).arg(code);
    const QString jar = _tmp->path() + u"/jar"_s;
    // Every call shares one cookie jar, so the cookie set by the page goes with the POST and the
    // PATCH. A failed run is logged, and its output is still returned so the checks below report
    // it.
    auto curl = [&](const QStringList &args) {
        QProcess p;
        p.start(u"curl"_s, QStringList{u"-sS"_s, u"-b"_s, jar, u"-c"_s, jar} + args);
        const bool started = p.waitForStarted(5000);
        p.waitForFinished(30000);
        if (!started || p.exitCode() != 0)
            qWarning() << "curl failed" << p.readAllStandardError();
        return p.readAllStandardOutput();
    };
    // Fetching the session page is what sets the sender cookie in the jar.
    curl({u"-o"_s, u"/dev/null"_s, base});
    // The filename metadata is the base64 of "../Урок 1.bin"; the receiver must drop the "../" and
    // keep the Cyrillic name, which is checked when the file is opened at the end.
    const QByteArray created =
        curl({u"-i"_s, u"-X"_s, u"POST"_s, base + u"files"_s, u"-H"_s, u"Tus-Resumable: 1.0.0"_s, u"-H"_s,
              u"Upload-Length: %1"_s.arg(data.size()), u"-H"_s,
              u"Upload-Metadata: filename "_s + QString::fromLatin1(QByteArray("../Урок 1.bin").toBase64())});
    QVERIFY2(created.startsWith("HTTP/1.1 201"), created.constData());
    const qsizetype at = created.toLower().indexOf("location: ");
    // 10 is the length of "location: ". The header is found in a lowered copy but cut from the
    // original, so its value keeps its case.
    const QByteArray location = created.mid(at + 10, created.indexOf("\r\n", at) - at - 10);
    // The location may be relative, so it is resolved against the files URL.
    const QByteArray patched = curl(
        {u"-i"_s, u"-X"_s, u"PATCH"_s, QUrl(base + u"files"_s).resolved(QUrl(QString::fromLatin1(location))).toString(),
         u"-H"_s, u"Tus-Resumable: 1.0.0"_s, u"-H"_s, u"Upload-Offset: 0"_s, u"-H"_s,
         u"Content-Type: application/offset+octet-stream"_s, u"--data-binary"_s, u"@"_s + src.fileName()});
    // curl asks for a 100 Continue first, and gets it.
    QVERIFY2(patched.startsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204"), patched.constData());
    // The final offset equals the whole size, so every byte was taken.
    QVERIFY(patched.contains(QByteArray("Upload-Offset: " + QByteArray::number(data.size()))));

    QFile landed(_tmp->path() + u"/in/"_s + QString::fromUtf8("Урок 1.bin"));
    QVERIFY(landed.open(QIODevice::ReadOnly));
    QCOMPARE(QCryptographicHash::hash(landed.readAll(), QCryptographicHash::Sha256),
             QCryptographicHash::hash(data, QCryptographicHash::Sha256));
}

void TestReceiveServer::refusals_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target"); // %u: the upload's path
    QTest::addColumn<bool>("withCookie");
    QTest::addColumn<QList<QByteArray>>("fields");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("status");

    const QByteArray ct = "Content-Type: application/offset+octet-stream";
    // A length of -1 sends no body length; rows with a positive length get that many 'x' bytes
    // appended in refusals().
    QTest::addRow("no cookie") << QByteArray("HEAD") << QByteArray("%u") << false << QList<QByteArray>{} << qint64(-1)
                               << 403;
    QTest::addRow("unknown upload") << QByteArray("HEAD") << QByteArray("/abcd2345/files/nothere") << true
                                    << QList<QByteArray>{} << qint64(-1) << 404;
    // The upload stands at 0, so claiming 5 is a conflict (409).
    QTest::addRow("offset behind") << QByteArray("PATCH") << QByteArray("%u") << true
                                   << QList<QByteArray>{ct, "Upload-Offset: 5"} << qint64(10) << 409;
    // 1001 body bytes for a 1000-byte upload.
    QTest::addRow("body past the end") << QByteArray("PATCH") << QByteArray("%u") << true
                                       << QList<QByteArray>{ct, "Upload-Offset: 0"} << qint64(1001) << 413;
    QTest::addRow("no length") << QByteArray("PATCH") << QByteArray("%u") << true
                               << QList<QByteArray>{ct, "Upload-Offset: 0"} << qint64(-1) << 411;
    QTest::addRow("wrong type") << QByteArray("PATCH") << QByteArray("%u") << true
                                << QList<QByteArray>{"Content-Type: text/plain", "Upload-Offset: 0"} << qint64(10)
                                << 415;
    QTest::addRow("two offsets") << QByteArray("PATCH") << QByteArray("%u") << true
                                 << QList<QByteArray>{ct, "Upload-Offset: 0", "Upload-Offset: 0"} << qint64(10) << 400;
    // "-0" is zero in value but carries a sign, and is refused rather than read as 0.
    QTest::addRow("signed offset") << QByteArray("PATCH") << QByteArray("%u") << true
                                   << QList<QByteArray>{ct, "Upload-Offset: -0"} << qint64(10) << 400;
    // 52428801 is one byte over the 50 MiB limit set in _start().
    QTest::addRow("over the file limit") << QByteArray("POST") << QByteArray("/abcd2345/files") << true
                                         << QList<QByteArray>{"Upload-Length: 52428801",
                                                              "Upload-Metadata: filename YQ=="}
                                         << qint64(-1) << 413;
    QTest::addRow("no name") << QByteArray("POST") << QByteArray("/abcd2345/files") << true
                             << QList<QByteArray>{"Upload-Length: 5"} << qint64(-1) << 400;
    // The length must be known when the upload is created; deferring it is refused.
    QTest::addRow("deferred length") << QByteArray("POST") << QByteArray("/abcd2345/files") << true
                                     << QList<QByteArray>{"Upload-Defer-Length: 1", "Upload-Metadata: filename YQ=="}
                                     << qint64(-1) << 400;
    // A ".." in the target does not resolve to another upload or file.
    QTest::addRow("traversal target") << QByteArray("HEAD") << QByteArray("/abcd2345/files/../../x") << true
                                      << QList<QByteArray>{} << qint64(-1) << 404;
}

void TestReceiveServer::refusals()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(bool, withCookie);
    QFETCH(QList<QByteArray>, fields);
    QFETCH(qint64, length);
    QFETCH(int, status);

    QVERIFY(_start(false));
    const QByteArray cookie = _cookie();
    // Each row runs against a freshly announced 1000-byte upload, whose location replaces %u in
    // the target.
    const Reply made = exchange(
        _port, head("POST", "/abcd2345/files", cookie, {"Upload-Length: 1000", "Upload-Metadata: filename YS50eHQ="}));
    QCOMPARE(made.status, 201);
    target.replace("%u", made.headers.value("location"));
    QByteArray request = head(method, target, withCookie ? cookie : QByteArray(), fields, length);
    if (length > 0)
        request += QByteArray(length, 'x');
    QCOMPARE(exchange(_port, request).status, status);
    // Nothing landed under a name, whatever was tried.
    QCOMPARE(QDir(_tmp->path() + u"/in"_s).entryList(QDir::Files), QStringList());
}

void TestReceiveServer::askFirst()
{
    QVERIFY(_start(true));
    const QByteArray cookie = _cookie();
    QList<ReceiveDesk::Offer> asked;
    // Collects each offer the desk raises; with askFirst on, the POST itself produces one.
    _desk->onOffer = [&](const ReceiveDesk::Offer &o) { asked.append(o); };
    const Reply made = exchange(
        _port, head("POST", "/abcd2345/files", cookie, {"Upload-Length: 4", "Upload-Metadata: filename bm90ZXMudHh0"}));
    // The upload is created even while the answer is pending.
    QCOMPARE(made.status, 201);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().name, u"notes.txt"_s);
    const QByteArray url = made.headers.value("location");

    // No byte is taken before the answer.
    const Reply early = exchange(
        _port,
        head("PATCH", url, cookie, {"Content-Type: application/offset+octet-stream", "Upload-Offset: 0"}, 4) + "abcd");
    // 423 while the receiver has not decided, with a state header telling the sender why.
    QCOMPARE(early.status, 423);
    QCOMPARE(early.headers.value("x-ferrybox-state"), QByteArray("waiting"));
    QVERIFY(QDir(_tmp->path() + u"/in"_s).entryList({u"*.part"_s}, QDir::Files | QDir::Hidden).isEmpty());

    // Accepting this cookie unlocks its pending upload, so the same location now answers HEAD and
    // takes the bytes.
    _desk->decide(cookie, true, QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(exchange(_port, head("HEAD", url, cookie)).status, 200);
    QCOMPARE(
        exchange(_port,
                 head("PATCH", url, cookie, {"Content-Type: application/offset+octet-stream", "Upload-Offset: 0"}, 4)
                     + "abcd")
            .status,
        204);
    QCOMPARE(QDir(_tmp->path() + u"/in"_s).entryList(QDir::Files), QStringList{u"notes.txt"_s});

    // Another sender declined: its file is refused for good.
    const QByteArray other = _cookie();
    const Reply second = exchange(
        _port, head("POST", "/abcd2345/files", other, {"Upload-Length: 4", "Upload-Metadata: filename bm90ZXMudHh0"}));
    // Declining this cookie makes even HEAD on its upload answer 403.
    _desk->decide(other, false, 0);
    QCOMPARE(exchange(_port, head("HEAD", second.headers.value("location"), other)).status, 403);
    // And one sender cannot see another's uploads.
    QCOMPARE(exchange(_port, head("HEAD", url, other)).status, 404);
}

void TestReceiveServer::cutUploadResumes()
{
    QVERIFY(_start(false));
    const QByteArray cookie = _cookie();
    const QString url = _create(cookie, "movie.mkv", 100000);
    QVERIFY(!url.isEmpty());
    QByteArray data(100000, Qt::Uninitialized);
    // Bytes cycle through 0 to 250, so a misplaced chunk shows up in the final comparison.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i % 251);
    const QByteArray patch0 = head("PATCH", url.toLatin1(), cookie,
                                   {"Content-Type: application/offset+octet-stream", "Upload-Offset: 0"}, data.size())
        + data;
    // The connection drops after 40000 bytes of the body.
    exchange(_port, patch0, 40000);
    qint64 offset = -1;
    // The server may still be storing the cut body after the client has gone, so HEAD is polled
    // for up to 5 s until it reports 40000.
    QTRY_VERIFY_WITH_TIMEOUT(
        (offset = exchange(_port, head("HEAD", url.toLatin1(), cookie)).headers.value("upload-offset").toLongLong())
            == 40000,
        5000);
    // The partial data stays hidden, so no visible file exists yet.
    QVERIFY(QDir(_tmp->path() + u"/in"_s).entryList(QDir::Files).isEmpty());
    // Sends the remaining 60000 bytes at offset 40000; 204 means the upload is complete.
    const Reply rest = exchange(_port,
                                head("PATCH", url.toLatin1(), cookie,
                                     {"Content-Type: application/offset+octet-stream", "Upload-Offset: 40000"}, 60000)
                                    + data.mid(40000));
    QCOMPARE(rest.status, 204);
    QFile landed(_tmp->path() + u"/in/movie.mkv"_s);
    QVERIFY(landed.open(QIODevice::ReadOnly));
    QCOMPARE(landed.readAll(), data);
}

void TestReceiveServer::cutAtEveryTenthResumes()
{
    QVERIFY(_start(false));
    const QByteArray cookie = _cookie();
    const qint64 size = 1'000'000;
    const QString url = _create(cookie, "cut.bin", size);
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 31) ^ (i >> 9));
    // Each attempt sends from where the upload stands and is cut at the next tenth.
    qint64 offset = 0;
    for (int tenth = 1; tenth <= 10; ++tenth) {
        // Each attempt announces the whole remainder but is cut after cut - offset bytes; at tenth
        // 3 the offset is 200000, the request declares 800000 bytes, and 100000 are sent before
        // the cut.
        const qint64 cut = size * tenth / 10;
        const QByteArray patch =
            head("PATCH", url.toLatin1(), cookie,
                 {"Content-Type: application/offset+octet-stream", "Upload-Offset: " + QByteArray::number(offset)},
                 size - offset)
            + data.mid(offset);
        if (tenth < 10) {
            exchange(_port, patch, int(cut - offset));
            QTRY_COMPARE_WITH_TIMEOUT(
                exchange(_port, head("HEAD", url.toLatin1(), cookie)).headers.value("upload-offset").toLongLong(), cut,
                5000);
            // Never a file under its name before the last byte.
            QVERIFY(QDir(_tmp->path() + u"/in"_s).entryList(QDir::Files).isEmpty());
        } else {
            // The last attempt sends the final 100000 bytes without a cut and must complete with
            // 204.
            QCOMPARE(exchange(_port, patch).status, 204);
        }
        // The next attempt starts where the poll confirmed the upload stands.
        offset = cut;
    }
    QFile landed(_tmp->path() + u"/in/cut.bin"_s);
    QVERIFY(landed.open(QIODevice::ReadOnly));
    QCOMPARE(landed.readAll(), data);
}

void TestReceiveServer::wrongCodesAreSlowedDown()
{
    QVERIFY(_start(false));
    int slowed = 0;
    // 1000 guesses minus the burst of 3 leaves 997 throttled; a refill every 60 s cannot happen
    // within the loop.
    for (int i = 0; i < 1000; ++i) {
        // Eight-digit codes from 10000000 to 10000999, none equal to the session code, so each is
        // a wrong guess.
        const QByteArray code = QByteArray::number(10'000'000 + i);
        const int status = exchange(_port, "GET /" + code + "/ HTTP/1.1\r\nHost: x\r\n\r\n").status;
        // 404 for a guess within the burst, 429 once throttled.
        QVERIFY(status == 404 || status == 429);
        slowed += status == 429;
    }
    // A burst of three, then every guess waits.
    QCOMPARE(slowed, 997);
    // The session itself still answers.
    QVERIFY(!_cookie().isEmpty());
}

void TestReceiveServer::restartKeepsSendersAndUploads()
{
    QVERIFY(_start(false));
    const QByteArray cookie = _cookie();
    const QString url = _create(cookie, "long.bin", 2000);
    // The 2000-byte body is cut after 700 bytes.
    exchange(_port,
             head("PATCH", url.toLatin1(), cookie,
                  {"Content-Type: application/offset+octet-stream", "Upload-Offset: 0"}, 2000)
                 + QByteArray(2000, 'a'),
             700);
    // Polls the folder directly until the 700 bytes are recorded, before the shutdown.
    QTRY_COMPARE(_desk->folder().uploads().value(0).offset, 700);

    // The program ends and starts again on the same folder and code.
    _server.reset();
    _desk.reset();
    // A new desk and server on the same folder and code; the temporary directory was not reset, so
    // the index and the part are still there.
    QVERIFY(_start(false));
    // The new server still accepts the old cookie, and HEAD reports the 700 bytes kept.
    const Reply again = exchange(_port, head("HEAD", url.toLatin1(), cookie));
    QCOMPARE(again.status, 200);
    QCOMPARE(again.headers.value("upload-offset"), QByteArray("700"));
    QCOMPARE(exchange(_port,
                      head("PATCH", url.toLatin1(), cookie,
                           {"Content-Type: application/offset+octet-stream", "Upload-Offset: 700"}, 1300)
                          + QByteArray(1300, 'a'))
                 .status,
             204);
    // 700 + 1300 = 2000 bytes under the final name.
    QCOMPARE(QFileInfo(_tmp->path() + u"/in/long.bin"_s).size(), 2000);
}

QTEST_GUILESS_MAIN(TestReceiveServer)
#include "tst_receive_server.moc"
