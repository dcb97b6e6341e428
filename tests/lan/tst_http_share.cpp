/*
 * Drives HttpShare, an HTTP/1.1 file server for one share code, over real loopback sockets, using
 * a raw client that parses responses byte for byte. Each test builds a share from SharedFile
 * entries (id, name, size, path and, for text items, inline content), starts it, connects, sends
 * hand-written requests, and checks status, headers, bodies, framing and when the server closes.
 * The shared fixtures are made once in initTestCase. fastLimits shortens the timeouts, and single
 * tests raise limits again where a slow loop must not hit them. Besides routing and ranges, the
 * suite covers keep-alive and pipelining, malformed heads, Transfer-Encoding heads, connection and
 * descriptor limits, per-address throttling of wrong codes, listener loss and stop, and the
 * pieceSent reports.
 */
#include "lan/http_share.h"

#include "common/under_wine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// One parsed response. header() returns an empty array for a header that is absent, so an absent
// header and an empty one look the same.
struct Response
{
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QByteArray header(const char *name) const { return headers.value(QByteArray(name)); }
};

// A raw HTTP client over a real loopback socket, so framing is seen exactly as sent.
class RawClient
{
public:
    // When from is set, the socket first binds to that local address, so the server sees it as the
    // source. The result of the connect wait is not checked; a failed connect shows up later as a
    // failed read.
    explicit RawClient(int port, const QHostAddress &from = {})
    {
        if (!from.isNull())
            socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        socket.waitForConnected(5000);
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        // flush sends the bytes at once, because no event loop runs while the test waits.
        socket.flush();
    }

    // Reads one response; bodies are skipped for HEAD requests.
    std::optional<Response> read(bool headOnly = false, int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            // Parsing before waiting returns pipelined answers that are already in the buffer
            // without touching the socket.
            if (auto r = parse(headOnly))
                return r;
            // Gives up on timeout, or once the peer has closed and no unread bytes remain.
            if (t.elapsed() > timeoutMs
                || (socket.state() != QAbstractSocket::ConnectedState && !socket.bytesAvailable()))
                return std::nullopt;
            // Waits in 50 ms steps so that the timeout is checked often.
            socket.waitForReadyRead(50);
            buffer += socket.readAll();
        }
    }

    // Polls until the socket is unconnected, collecting every byte on the way, so tests can check
    // that nothing followed the last answer.
    bool closedByPeer(int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (socket.state() == QAbstractSocket::UnconnectedState) {
                // Qt on Windows reads the last bytes into its buffer as it sees the close.
                buffer += socket.readAll();
                return true;
            }
            socket.waitForReadyRead(50);
            buffer += socket.readAll();
        }
        return false;
    }

    QTcpSocket socket;
    QByteArray buffer;

private:
    std::optional<Response> parse(bool headOnly)
    {
        // Nothing is parsed until the whole head has arrived; end is the offset of the blank line.
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        Response r;
        // Lines are split on LF only; trimmed below removes the CR.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        // The status is the second word of the status line, so HTTP/1.1 206 Partial Content gives
        // 206.
        r.status = lines.front().split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            r.headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
        }
        // HEAD answers declare a length but send no body, so their length is ignored.
        const qint64 length = headOnly ? 0 : r.header("content-length").toLongLong();
        // A body that has not fully arrived means no response yet. For example, a head ending at
        // offset 120 with Content-Length 5000 needs 120 + 4 + 5000 = 5124 bytes.
        if (buffer.size() < end + 4 + length)
            return std::nullopt;
        r.body = buffer.mid(end + 4, length);
        // Consumed bytes are removed so that the next pipelined response starts at the front of
        // the buffer.
        buffer.remove(0, end + 4 + length);
        return r;
    }
};

QByteArray get(const QByteArray &path, const QByteArray &extra = {})
{
    // Each header in extra must end in CRLF; the final CRLF closes the head.
    return "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

} // namespace

class TestHttpShare : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void routesAnswer_data();
    void routesAnswer();
    void fileHeaders();
    void textItem();
    void headHasNoBody();
    void ranges_data();
    void ranges();
    void ifRangeMismatchSendsWholeItem();
    void pipelinedAnswersInOrder();
    void connectionCloseAndHttp10();
    void requestBodyClosesAfterAnswer();
    void malformedAndOversizedHeads_data();
    void malformedAndOversizedHeads();
    void idleConnectionTimesOut();
    void vanishedFileIsBare404();
    void updateFilesShowsNewItems();
    void piecesReportedInOrder();
    void stopDropsDownloadsAndFreesPort();
    void ensureRunningRebindsOnOldPort();
    void headSplitOnSocket();
    void halfCloseGetsWholeAnswer_data();
    void halfCloseGetsWholeAnswer();
    void clientGoneMidAnswerHoldsUpNoOne();
    void connectionsBeyondCapGet503();
    void fileOpenWithoutDescriptorsIs503();
    void methodsOtherThanGetAndHead_data();
    void methodsOtherThanGetAndHead();
    void transferEncodingSmuggling_data();
    void transferEncodingSmuggling();
    void errorPageInReceiversLanguage_data();
    void errorPageInReceiversLanguage();
    void wrongCodesSlowedPerAddress();
    void emptyItemReportsOneEmptyPiece();
    void reportsAfterStopAreDropped();

private:
    // idleMs, headMs and lingerMs are shortened so the timeout tests finish within a second; tests
    // that need slow steps raise them again.
    HttpShare::Limits fastLimits() const
    {
        HttpShare::Limits l;
        l.idleMs = 400;
        l.headMs = 200;
        l.lingerMs = 300;
        l.pieceSize = 64 * 1024;
        return l;
    }
    // Path prefix of the share code used throughout, with its trailing slash.
    QByteArray base() const { return "/abcd2345/"; }

    QTemporaryDir _dir;
    SharedFileList _files;
    QByteArray _big;
    QString _largePath;
    QByteArray _large;
};

void TestHttpShare::initTestCase()
{
    QVERIFY(_dir.isValid());
    // A non-constant byte pattern, so bytes in the wrong place show up in body comparisons.
    _big.resize(5000);
    for (int i = 0; i < _big.size(); ++i)
        _big[i] = static_cast<char>(i * 7 + 3);
    QFile f(_dir.filePath(u"report.pdf"_qs));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(_big);
    f.close();
    QFile empty(_dir.filePath(u"empty.bin"_qs));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // Id 0 is a file and id 1 an empty file. Id 2 is a text item with no path, whose size 7 is the
    // UTF-8 length of its text (é takes two bytes). Id 3 points at a file that is never created.
    _files = {
        SharedFile{0, u"Q3 report.pdf"_qs, 5000, f.fileName()},
        SharedFile{1, u"empty.bin"_qs, 0, empty.fileName()},
        SharedFile{2, u"note.txt"_qs, 7, QString(), u"text"_qs, u"héllo!"_qs},
        SharedFile{3, u"gone.bin"_qs, 9, _dir.filePath(u"gone.bin"_qs)},
    };

    // 6 MiB + 321 bytes is 96 full 64 KiB pieces and a short last one. It is left out of _files,
    // and the tests that need it append it as id 4.
    _large.resize(6 * 1024 * 1024 + 321);
    for (qsizetype i = 0; i < _large.size(); ++i)
        _large[i] = static_cast<char>((i * 131) >> 3);
    QFile large(_dir.filePath(u"large.bin"_qs));
    QVERIFY(large.open(QIODevice::WriteOnly));
    large.write(_large);
    large.close();
    _largePath = large.fileName();
}

void TestHttpShare::routesAnswer_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("bodyHas");

    const QByteArray html("text/html; charset=utf-8");
    // A wrong or absent share code gets the share-not-found page, here in Chinese because of the
    // Accept-Language the test sends.
    QTest::addRow("root") << QByteArray("/") << 404 << html << QByteArray("找不到这个分享");
    QTest::addRow("favicon") << QByteArray("/favicon.ico") << 404 << html << QByteArray("找不到这个分享");
    // Share codes are matched case-sensitively.
    QTest::addRow("upper-case code") << QByteArray("/ABCD2345/") << 404 << html << QByteArray("找不到这个分享");
    // The code without its trailing slash redirects to the slash form, with an empty body.
    QTest::addRow("code alone redirects")
        << QByteArray("/abcd2345") << 301 << QByteArray("text/plain; charset=utf-8") << QByteArray();
    QTest::addRow("page") << QByteArray("/abcd2345/") << 200 << html << QByteArray("Q3 report.pdf");
    // A bad file id gets a bare plain-text 404.
    QTest::addRow("unknown id") << QByteArray("/abcd2345/f/99/a.txt") << 404 << QByteArray("text/plain; charset=utf-8")
                                << QByteArray();
    QTest::addRow("id not a number") << QByteArray("/abcd2345/f/x/a.txt") << 404
                                     << QByteArray("text/plain; charset=utf-8") << QByteArray();
    // Other paths inside a valid share get the content-not-found page.
    QTest::addRow("other path") << QByteArray("/abcd2345/g") << 404 << html << QByteArray("找不到内容");
    QTest::addRow("double slash") << QByteArray("/abcd2345//") << 404 << html << QByteArray("找不到内容");
}

void TestHttpShare::routesAnswer()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, bodyHas);

    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    RawClient c(share.port());
    c.send(get(path, "Accept-Language: zh-CN,zh;q=0.9\r\n"));
    const auto r = c.read();
    QVERIFY(r);
    QCOMPARE(r->status, status);
    QCOMPARE(r->header("content-type"), contentType);
    // These three headers are on every answer, errors and redirects included.
    QCOMPARE(r->header("x-frame-options"), QByteArray("SAMEORIGIN"));
    QCOMPARE(r->header("x-content-type-options"), QByteArray("nosniff"));
    QCOMPARE(r->header("x-xss-protection"), QByteArray("1; mode=block"));
    QVERIFY(r->body.contains(bodyHas));
    // contains always holds for an empty needle, so an empty bodyHas is checked as an empty body
    // instead.
    if (bodyHas.isEmpty())
        QVERIFY(r->body.isEmpty());
    if (status == 301)
        QCOMPARE(r->header("location"), QByteArray("/abcd2345/"));
}

void TestHttpShare::fileHeaders()
{
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    RawClient c(share.port());
    // Anything after the id is ignored by the server.
    c.send(get(base() + "f/0/whatever"));
    const auto r = c.read();
    QVERIFY(r);
    QCOMPARE(r->status, 200);
    QCOMPARE(r->body, _big);
    QCOMPARE(r->header("content-length"), QByteArray("5000"));
    QVERIFY(!r->headers.contains("content-range"));
    QCOMPARE(r->header("accept-ranges"), QByteArray("bytes"));
    QCOMPARE(r->header("content-type"), QByteArray("application/octet-stream"));
    // The UTF-8 file name is percent-encoded, so the space becomes %20.
    QCOMPARE(r->header("content-disposition"), QByteArray("attachment; filename*=UTF-8''Q3%20report.pdf"));
    const qint64 secs = QFileInfo(_files[0].path).lastModified().toSecsSinceEpoch();
    // A weak ETag built from id, size and modification time in seconds: W/"0-5000-<secs>".
    QCOMPARE(r->header("etag"), "W/\"0-5000-" + QByteArray::number(secs) + '"');
    QVERIFY(r->header("last-modified").endsWith(" GMT"));
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
    // The C locale gives English day and month names, as HTTP dates need.
    QCOMPARE(QString::fromLatin1(r->header("last-modified")),
             QLocale::c().toString(modified, u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_qs));

    // On the same connection, keep-alive holds, and the empty item declares length 0.
    c.send(get(base() + "f/1"));
    const auto e = c.read();
    QVERIFY(e);
    QCOMPARE(e->status, 200);
    QCOMPARE(e->header("content-length"), QByteArray("0"));
}

void TestHttpShare::textItem()
{
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    RawClient c(share.port());
    c.send(get(base() + "f/2/note.txt"));
    const auto r = c.read();
    QVERIFY(r);
    QCOMPARE(r->status, 200);
    QCOMPARE(r->body, u"héllo!"_qs.toUtf8());
    QCOMPARE(r->header("content-type"), QByteArray("text/plain; charset=utf-8"));
    // A text item has no file, so the time part is 0: W/"2-7-0".
    QCOMPARE(r->header("etag"), QByteArray("W/\"2-7-0\""));
    QVERIFY(!r->headers.contains("last-modified"));
}

void TestHttpShare::headHasNoBody()
{
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    RawClient c(share.port());
    // Two HEADs and a GET are sent together; the HEAD answers are read without bodies.
    c.send("HEAD /abcd2345/f/0 HTTP/1.1\r\nHost: t\r\n\r\nHEAD /abcd2345/ HTTP/1.1\r\nHost: t\r\n\r\n"
           + get("/abcd2345/f/2"));
    const auto file = c.read(true);
    QVERIFY(file);
    QCOMPARE(file->header("content-length"), QByteArray("5000"));
    const auto page = c.read(true);
    QVERIFY(page);
    QCOMPARE(page->status, 200);
    // The HEAD answer for the page still declares the page's real length.
    QVERIFY(page->header("content-length").toInt() > 1000);
    // The next answer follows directly: no body bytes came between.
    const auto text = c.read();
    QVERIFY(text);
    QCOMPARE(text->body, u"héllo!"_qs.toUtf8());
}

void TestHttpShare::ranges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("length");

    QTest::addRow("first byte") << QByteArray("bytes=0-0") << 206 << QByteArray("bytes 0-0/5000") << qint64(0)
                                << qint64(1);
    QTest::addRow("open end") << QByteArray("bytes=4990-") << 206 << QByteArray("bytes 4990-4999/5000") << qint64(4990)
                              << qint64(10);
    QTest::addRow("suffix") << QByteArray("bytes=-10") << 206 << QByteArray("bytes 4990-4999/5000") << qint64(4990)
                            << qint64(10);
    QTest::addRow("long suffix") << QByteArray("bytes=-9000") << 206 << QByteArray("bytes 0-4999/5000") << qint64(0)
                                 << qint64(5000);
    QTest::addRow("end at size") << QByteArray("bytes=0-5000") << 416 << QByteArray("bytes */5000") << qint64(0)
                                 << qint64(0);
    QTest::addRow("suffix zero") << QByteArray("bytes=-0") << 416 << QByteArray("bytes */5000") << qint64(0)
                                 << qint64(0);
    // Ranges the parser ignores give 200 and the whole item.
    QTest::addRow("list counts as none") << QByteArray("bytes=0-1,4-5") << 200 << QByteArray() << qint64(0)
                                         << qint64(5000);
    QTest::addRow("other unit") << QByteArray("items=0-1") << 200 << QByteArray() << qint64(0) << qint64(5000);
}

void TestHttpShare::ranges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(qint64, start);
    QFETCH(qint64, length);

    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    RawClient c(share.port());
    c.send(get(base() + "f/0/x", "Range: " + range + "\r\n"));
    const auto r = c.read();
    QVERIFY(r);
    QCOMPARE(r->status, status);
    QCOMPARE(r->header("content-range"), contentRange);
    QCOMPARE(r->body, _big.mid(start, length));
    // Content-Length matches the bytes sent, and is 0 for a 416.
    QCOMPARE(r->header("content-length").toLongLong(), length);
}

void TestHttpShare::ifRangeMismatchSendsWholeItem()
{
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    RawClient c(share.port());
    c.send(get(base() + "f/0/x"));
    const auto first = c.read();
    QVERIFY(first);

    // Only the date keeps the range: If-Range compares strongly, and our ETag is weak.
    c.send(get(base() + "f/0/x", "Range: bytes=10-19\r\nIf-Range: " + first->header("last-modified") + "\r\n"));
    const auto kept = c.read();
    QVERIFY(kept);
    QCOMPARE(kept->status, 206);
    QCOMPARE(kept->body, _big.mid(10, 10));

    const QByteArray etag = first->header("etag");
    QVERIFY(etag.startsWith("W/"));
    // None of these keep the range: the weak tag, the tag without W/, a tag with another time, and
    // a date other than Last-Modified.
    const QList<QByteArray> noMatch{etag, etag.mid(2), "W/\"0-5000-1\"", "Tue, 14 Nov 2023 22:13:20 GMT"};
    for (const QByteArray &validator : noMatch) {
        c.send(get(base() + "f/0/x", "Range: bytes=10-19\r\nIf-Range: " + validator + "\r\n"));
        const auto r = c.read();
        QVERIFY(r);
        QCOMPARE(r->status, 200);
        QCOMPARE(r->body, _big);
    }
}

void TestHttpShare::pipelinedAnswersInOrder()
{
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    RawClient c(share.port());
    c.send(get(base() + "f/0", "Range: bytes=0-99\r\n") + get("/nothing") + get(base() + "f/2") + get(base() + "f/0"));
    const QList<int> statuses{206, 404, 200, 200};
    // -1 skips the size check for the 404 page.
    const QList<qsizetype> sizes{100, -1, 7, 5000};
    for (int i = 0; i < statuses.size(); ++i) {
        const auto r = c.read();
        QVERIFY(r);
        QCOMPARE(r->status, statuses[i]);
        if (sizes[i] >= 0)
            QCOMPARE(r->body.size(), sizes[i]);
    }
    // Nothing arrived beyond the four answers.
    QVERIFY(c.buffer.isEmpty());
}

void TestHttpShare::connectionCloseAndHttp10()
{
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    {
        RawClient c(share.port());
        // Connection: close ends the connection after the first answer.
        c.send(get(base() + "f/2", "Connection: close\r\n") + get(base() + "f/2"));
        const auto r = c.read();
        QVERIFY(r);
        QCOMPARE(r->header("connection"), QByteArray("close"));
        QVERIFY(c.closedByPeer());
        QVERIFY(c.buffer.isEmpty()); // the second request was not answered
    }
    {
        RawClient c(share.port());
        // HTTP/1.0 closes by default.
        c.send("GET /abcd2345/f/2 HTTP/1.0\r\n\r\n");
        const auto r = c.read();
        QVERIFY(r);
        QCOMPARE(r->body, u"héllo!"_qs.toUtf8());
        QVERIFY(c.closedByPeer());
    }
    {
        RawClient c(share.port());
        // keep-alive on HTTP/1.0 holds the connection open for one more request. The second
        // request has no keep-alive, so the server closes after answering it.
        c.send("GET /abcd2345/f/2 HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /abcd2345/f/2 HTTP/1.0\r\n\r\n");
        const auto a = c.read();
        QVERIFY(a);
        QCOMPARE(a->header("connection"), QByteArray("keep-alive"));
        QVERIFY(c.read());
        QVERIFY(c.closedByPeer());
    }
}

void TestHttpShare::requestBodyClosesAfterAnswer()
{
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    RawClient c(share.port());
    // The body looks like a request; it must not be answered as one.
    c.send("GET /abcd2345/f/2 HTTP/1.1\r\nHost: t\r\nContent-Length: 37\r\n\r\n" + get("/abcd2345/f/0").left(37));
    // The declared 37-byte body is sent, but the server answers and then closes, so the body is
    // never parsed as a request.
    const auto r = c.read();
    QVERIFY(r);
    QCOMPARE(r->status, 200);
    QCOMPARE(r->header("connection"), QByteArray("close"));
    QVERIFY(c.closedByPeer());
    QVERIFY(c.buffer.isEmpty());
}

void TestHttpShare::malformedAndOversizedHeads_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // Binary bytes that do not form a request line.
    QTest::addRow("not HTTP") << QByteArray("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\n\r\n") << 400;
    QTest::addRow("bad header line") << QByteArray("GET / HTTP/1.1\r\nno colon here\r\n\r\n") << 400;
    // %zz is not a valid percent escape.
    QTest::addRow("broken escape in path") << QByteArray("GET /abcd2345/%zz HTTP/1.1\r\n\r\n") << 400;
    // A 40 KiB header line goes past the 16 KiB head limit, which gives 431.
    QTest::addRow("head over 16 KiB") << "GET / HTTP/1.1\r\nX-Pad: " + QByteArray(40 * 1024, 'p') + "\r\n\r\n" << 431;
}

void TestHttpShare::malformedAndOversizedHeads()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();

    // A download under way on another connection is not disturbed.
    RawClient other(share.port());
    // This request is sent before the bad one and answered after it.
    other.send(get(base() + "f/0", "Range: bytes=0-9\r\n"));

    RawClient c(share.port());
    c.send(request);
    const auto r = c.read();
    QVERIFY(r);
    QCOMPARE(r->status, status);
    QCOMPARE(r->header("connection"), QByteArray("close"));
    // Every malformed head closes its connection.
    QVERIFY(c.closedByPeer());

    const auto ok = other.read();
    QVERIFY(ok);
    QCOMPARE(ok->body, _big.left(10));
}

void TestHttpShare::idleConnectionTimesOut()
{
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    // idle sends nothing and partial sends an unfinished head. With fastLimits the idle connection
    // is simply closed, while the partial one gets 408 once headMs has passed.
    RawClient idle(share.port());
    RawClient partial(share.port());
    partial.send("GET /abcd2345/ HTTP/1.1\r\nHost:");
    QVERIFY(idle.closedByPeer(3000));
    const auto r = partial.read(false, 3000);
    QVERIFY(r);
    QCOMPARE(r->status, 408);
    QVERIFY(partial.closedByPeer(3000));
    // QTRY_COMPARE runs the event loop while it polls, so the server's cleanup is seen.
    QTRY_COMPARE(share.connectionCount(), 0);
}

void TestHttpShare::vanishedFileIsBare404()
{
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    RawClient c(share.port());
    c.send(get(base() + "f/3/gone.bin"));
    const auto r = c.read();
    QVERIFY(r);
    QCOMPARE(r->status, 404);
    // A missing file gives an empty 404 without validators.
    QVERIFY(r->body.isEmpty());
    QVERIFY(!r->headers.contains("etag"));
}

void TestHttpShare::updateFilesShowsNewItems()
{
    HttpShare share(_files.mid(0, 1), u"abcd2345"_qs, fastLimits());
    share.start();
    RawClient c(share.port());
    c.send(get(base() + "f/2"));
    // Id 2 is not in the one-item list.
    QCOMPARE(c.read()->status, 404);
    // The new list also applies to the connection that is already open.
    share.updateFiles(_files);
    c.send(get(base() + "f/2") + get(base()));
    QCOMPARE(c.read()->status, 200);
    const auto page = c.read();
    QVERIFY(page);
    QVERIFY(page->body.contains("note.txt"));
}

void TestHttpShare::piecesReportedInOrder()
{
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    QSignalSpy spy(&share, &HttpShare::pieceSent);
    RawClient c(share.port());
    // A range GET, a text GET and a HEAD. Only the GETs report, each with id, offset and length.
    c.send(get(base() + "f/0", "Range: bytes=100-\r\n") + get(base() + "f/2") + "HEAD /abcd2345/f/0 HTTP/1.1\r\n\r\n");
    QVERIFY(c.read());
    QVERIFY(c.read());
    QVERIFY(c.read(true));
    // The reports are queued signals, so the event loop in QTRY_COMPARE lets them arrive.
    QTRY_COMPARE(spy.size(), 2);
    // bytes=100- on 5000 bytes gives offset 100 and length 4900, in one report because 4900 bytes
    // fit in one 64 KiB piece.
    QCOMPARE(spy[0], (QList<QVariant>{0, qint64(100), qint64(4900)}));
    QCOMPARE(spy[1], (QList<QVariant>{2, qint64(0), qint64(7)}));
}

void TestHttpShare::stopDropsDownloadsAndFreesPort()
{
    // A big file and a client that does not read keep a download open.
    QFile f(_dir.filePath(u"big.bin"_qs));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // resize gives a 64 MiB file without writing any data.
    f.resize(64 * 1024 * 1024);
    f.close();
    // Default limits, so the download outlasts any timeout.
    HttpShare share({SharedFile{0, u"big.bin"_qs, f.size(), f.fileName()}}, u"abcd2345"_qs);
    share.start();
    const int port = share.port();
    RawClient c(port);
    // A 1 KiB read buffer stops the client reading, so the server cannot finish sending.
    c.socket.setReadBufferSize(1024);
    c.send(get(base() + "f/0"));
    QTRY_COMPARE(share.connectionCount(), 1);

    // stop closes the listener and drops the open download at once.
    share.stop();
    QCOMPARE(share.port(), 0);
    QCOMPARE(share.connectionCount(), 0);
    // A size of 0 means no limit, so the client reads again and sees the close.
    c.socket.setReadBufferSize(0);
    QVERIFY(c.closedByPeer());

    share.ensureRunning(); // stopped: does not bind again
    QCOMPARE(share.port(), 0);
    HttpShare next(_files, u"abcd2345"_qs);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    // Nothing listens on the old port any more.
    QVERIFY(!probe.waitForConnected(1000));
}

void TestHttpShare::ensureRunningRebindsOnOldPort()
{
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    const int port = share.port();
    QVERIFY(port > 0);
    // Drops the listener the way an outside failure would.
    share.simulateListenerLoss();
    QCOMPARE(share.port(), 0);
    share.ensureRunning();
    // ensureRunning binds the old port again when it is free.
    QCOMPARE(share.port(), port);

    // With the old port taken, it moves to a new one.
    share.simulateListenerLoss();
    QTcpServer squatter;
    // Holding the port on every IPv4 address stops the share from rebinding there.
    QVERIFY(squatter.listen(QHostAddress::AnyIPv4, static_cast<quint16>(port)));
    share.ensureRunning();
    QVERIFY(share.port() > 0);
    QVERIFY(share.port() != port);
}

void TestHttpShare::headSplitOnSocket()
{
    HttpShare::Limits limits = fastLimits();
    // Long limits, because the loop below makes one round per byte of the head.
    limits.idleMs = 10'000;
    limits.headMs = 5'000;
    HttpShare share(_files, u"abcd2345"_qs, limits);
    share.start();
    const QByteArray whole = get(base() + "f/2/note.txt",
                                 "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\nAccept: */*\r\n"
                                 "Accept-Language: en-US,en;q=0.9\r\n");
    RawClient c(share.port());
    // Turns off Nagle's algorithm so that the first part leaves as its own segment.
    c.socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Tries every split point of the head in turn, all on one connection, since each answer keeps
    // it open for the next round.
    for (qsizetype split = 1; split < whole.size(); ++split) {
        c.send(whole.left(split));
        c.socket.waitForBytesWritten(1000);
        QThread::msleep(2); // lets the first piece arrive on its own
        c.send(whole.mid(split));
        const auto r = c.read();
        QVERIFY2(r, qPrintable(QString::number(split)));
        QVERIFY2(r->status == 200, qPrintable(QString::number(split) + u" -> "_qs + QString::number(r->status)));
        QCOMPARE(r->body, u"héllo!"_qs.toUtf8());
    }
}

void TestHttpShare::halfCloseGetsWholeAnswer_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("headOnly");
    QTest::addColumn<int>("item"); // whose bytes the last answer carries; -1: the page

    QTest::addRow("page") << get(base()) << QList<int>{200} << false << -1;
    // -2 means no body check.
    QTest::addRow("redirect") << get("/abcd2345") << QList<int>{301} << false << -2;
    QTest::addRow("HEAD") << QByteArray("HEAD /abcd2345/f/0 HTTP/1.1\r\nHost: t\r\n\r\n") << QList<int>{200} << true
                          << -2;
    // The last answer is id 0's, so item is 0.
    QTest::addRow("pipelined") << get(base() + "f/2") + get(base() + "f/0") << QList<int>{200, 200} << false << 0;
    QTest::addRow("large file") << get(base() + "f/4/large.bin") << QList<int>{200} << false << 4;
}

void TestHttpShare::halfCloseGetsWholeAnswer()
{
    QFETCH(QByteArray, request);
    QFETCH(QList<int>, statuses);
    QFETCH(bool, headOnly);
    QFETCH(int, item);

    // Under Wine this suite's own client, in the server's process, sees the connection end a few
    // megabytes early; clients on the host (curl, a Python socket reading fast or slowly) get
    // every byte of the same half-closed answer from the Windows build under Wine.
    if (item == 4 && underWine())
        QSKIP("Wine ends an in-process client's read early; host clients get the whole answer");
    SharedFileList files = _files;
    files.append(SharedFile{4, u"large.bin"_qs, _large.size(), _largePath});
    HttpShare share(files, u"abcd2345"_qs, fastLimits());
    share.start();
    RawClient c(share.port());
    c.send(request);
    // All bytes must be written before the write side is shut.
    QVERIFY(c.socket.waitForBytesWritten(1000) || c.socket.bytesToWrite() == 0);
    // The client is done asking; it still wants every byte of the answers.
#ifdef Q_OS_WIN
    QCOMPARE(::shutdown(static_cast<SOCKET>(c.socket.socketDescriptor()), SD_SEND), 0);
#else
    QCOMPARE(::shutdown(static_cast<int>(c.socket.socketDescriptor()), SHUT_WR), 0);
#endif
    // The server finishes every answer and then closes; closedByPeer gathers all the bytes.
    QVERIFY(c.closedByPeer(10'000));
    std::optional<Response> r;
    for (int status : statuses) {
        // The socket is already closed and only buffered bytes remain, so a short timeout is
        // enough.
        r = c.read(headOnly, 100);
        QVERIFY(r);
        QCOMPARE(r->status, status);
    }
    // No bytes follow the last answer.
    QVERIFY(c.buffer.isEmpty());
    if (item == -1)
        QVERIFY(r->body.endsWith("</html>"));
    else if (item == 0)
        QCOMPARE(r->body, _big);
    else if (item == 4)
        QCOMPARE(r->body, _large);
    QTRY_COMPARE(share.connectionCount(), 0);
}

void TestHttpShare::clientGoneMidAnswerHoldsUpNoOne()
{
    // One thread: the clients that leave and the one that stays share its event loop.
    HttpShare::Limits limits = fastLimits();
    // A single worker, so every client shares one event loop.
    limits.workers = 1;
    limits.idleMs = 10'000;
    SharedFileList files = _files;
    files.append(SharedFile{4, u"large.bin"_qs, _large.size(), _largePath});
    HttpShare share(files, u"abcd2345"_qs, limits);
    share.start();
    for (int round = 0; round < 3; ++round) {
        // Each leaves as soon as it has its answer, while the server may still be finishing it.
        RawClient gone(share.port());
        gone.send(get(base() + "f/0"));
        const auto small = gone.read();
        QVERIFY(small);
        QCOMPARE(small->body, _big);
        gone.socket.disconnectFromHost();
    }
    RawClient stays(share.port());
    stays.send(get(base() + "f/4/large.bin"));
    // 10 s allows time for the 6 MiB answer.
    const auto r = stays.read(false, 10'000);
    QVERIFY(r);
    QCOMPARE(r->status, 200);
    QVERIFY(r->body == _large);
    // The three clients that left are no longer counted.
    QCOMPARE(share.connectionCount(), 1);
}

void TestHttpShare::connectionsBeyondCapGet503()
{
    HttpShare::Limits limits = fastLimits();
    limits.idleMs = 10'000;
    // Two connections are allowed; the third is answered with 503 and closed.
    limits.maxConnections = 2;
    HttpShare share(_files, u"abcd2345"_qs, limits);
    share.start();
    // Held through a pointer so the first client can be dropped partway through to free its place.
    auto first = std::make_unique<RawClient>(share.port());
    RawClient second(share.port());
    QTRY_COMPARE(share.connectionCount(), 2);

    RawClient excess(share.port());
    excess.send(get(base() + "f/2"));
    const auto refused = excess.read();
    QVERIFY(refused);
    QCOMPARE(refused->status, 503);
    // The 503 says when to retry and closes the connection.
    QVERIFY(refused->header("retry-after").toInt() > 0);
    QCOMPARE(refused->header("connection"), QByteArray("close"));
    QVERIFY(excess.closedByPeer());

    // The admitted ones are served, and a freed place is taken again.
    second.send(get(base() + "f/2"));
    QCOMPARE(second.read()->status, 200);
    first.reset();
    // The server notices the close through its event loop, and QTRY_COMPARE waits for that.
    QTRY_COMPARE(share.connectionCount(), 1);
    RawClient next(share.port());
    next.send(get(base() + "f/2"));
    const auto r = next.read();
    QVERIFY(r);
    QCOMPARE(r->status, 200);
}

void TestHttpShare::fileOpenWithoutDescriptorsIs503()
{
    HttpShare::Limits limits = fastLimits();
    limits.idleMs = 10'000;
    HttpShare share(_files, u"abcd2345"_qs, limits);
    share.start();
    RawClient c(share.port());
    // The connection is made and counted first, because once descriptors run out neither the
    // client nor the server could open a new socket.
    QTRY_COMPARE(share.connectionCount(), 1);

    // Use up every descriptor of the process; the server's next open fails for lack of one.
#ifdef Q_OS_WIN
    QSKIP("Windows has no descriptor limit to lower");
#else
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // A low soft limit makes using up the descriptors quick.
    low.rlim_cur = 256;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    QList<int> held;
    // Calling dup(0) until it fails takes every free descriptor below the limit.
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
        held.append(fd);
    c.send(get(base() + "f/0/report.pdf"));
    const auto r = c.read();
    // Descriptors and limit are restored before any check, so a failing check does not leave the
    // process without descriptors.
    for (int fd : std::as_const(held))
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    QVERIFY(r);
    QCOMPARE(r->status, 503);
    QVERIFY(r->header("retry-after").toInt() > 0);

    // With descriptors back, the same connection is served.
    c.send(get(base() + "f/0/report.pdf"));
    const auto again = c.read();
    QVERIFY(again);
    QCOMPARE(again->status, 200);
    QCOMPARE(again->body, _big);
#endif
}

void TestHttpShare::methodsOtherThanGetAndHead_data()
{
    QTest::addColumn<QByteArray>("method");
    // Methods are case-sensitive, so get and Head are refused too.
    for (const char *m : {"DELETE", "TRACE", "get", "Head", "POST", "OPTIONS", "PUT", "CONNECT"})
        QTest::addRow("%s", m) << QByteArray(m);
}

void TestHttpShare::methodsOtherThanGetAndHead()
{
    QFETCH(QByteArray, method);
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    RawClient c(share.port());
    c.send(method + " /abcd2345/f/0/report.pdf HTTP/1.1\r\nHost: t\r\n\r\n" + get(base() + "f/2"));
    const auto r = c.read();
    QVERIFY(r);
    QCOMPARE(r->status, 405);
    QCOMPARE(r->header("allow"), QByteArray("GET, HEAD"));
    // The 405 body contains none of the file's bytes.
    QVERIFY(!r->body.contains(_big.left(64)));
    // The connection goes on with the next request.
    const auto next = c.read();
    QVERIFY(next);
    QCOMPARE(next->status, 200);
}

void TestHttpShare::transferEncodingSmuggling_data()
{
    QTest::addColumn<QByteArray>("head");
    const QByteArray start("GET /abcd2345/f/2 HTTP/1.1\r\nHost: t\r\n");
    // Each head carries Transfer-Encoding in some form, and every one is refused with 400.
    QTest::addRow("gzip alone") << start + "Transfer-Encoding: gzip\r\n";
    QTest::addRow("chunked, gzip") << start + "Transfer-Encoding: chunked, gzip\r\n";
    QTest::addRow("chunked and Content-Length") << start + "Transfer-Encoding: chunked\r\nContent-Length: 40\r\n";
    QTest::addRow("gzip and Content-Length") << start + "Content-Length: 40\r\nTransfer-Encoding: gzip\r\n";
    QTest::addRow("chunked then identity field")
        << start + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n";
}

void TestHttpShare::transferEncodingSmuggling()
{
    QFETCH(QByteArray, head);
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    RawClient c(share.port());
    // The body is a request of its own; it must never be answered.
    c.send(head + "\r\n" + get("/abcd2345/f/0"));
    const auto r = c.read();
    QVERIFY(r);
    QCOMPARE(r->status, 400);
    QCOMPARE(r->header("connection"), QByteArray("close"));
    QVERIFY(c.closedByPeer());
    // An empty buffer after the close shows the 400 was the only answer sent.
    QVERIFY(c.buffer.isEmpty());
}

void TestHttpShare::errorPageInReceiversLanguage_data()
{
    QTest::addColumn<QByteArray>("acceptLanguage");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("title");

    // Without the header the page is in English.
    QTest::addRow("none") << QByteArray() << QByteArray("en") << u"Share not found"_qs;
    // A regional variant resolves to its supported base language.
    QTest::addRow("zh-TW") << QByteArray("zh-TW,zh;q=0.9,en;q=0.8") << QByteArray("zh") << u"找不到这个分享"_qs;
    QTest::addRow("en-GB") << QByteArray("en-GB") << QByteArray("en") << u"Share not found"_qs;
    QTest::addRow("es") << QByteArray("es-419,es;q=0.9") << QByteArray("es") << u"No se encontró lo compartido"_qs;
    QTest::addRow("pt-BR") << QByteArray("pt-BR") << QByteArray("pt") << u"Compartilhamento não encontrado"_qs;
    QTest::addRow("fr") << QByteArray("fr") << QByteArray("fr") << u"Partage introuvable"_qs;
    QTest::addRow("ar") << QByteArray("ar-EG,ar;q=0.9") << QByteArray("ar") << u"لم يتم العثور على المشاركة"_qs;
    QTest::addRow("hi") << QByteArray("hi-IN") << QByteArray("hi") << u"शेयर नहीं मिला"_qs;
    QTest::addRow("id") << QByteArray("id-ID,id;q=0.9") << QByteArray("id") << u"Berbagi tidak ditemukan"_qs;
    // The entry with the highest q decides, whatever its position.
    QTest::addRow("highest q wins") << QByteArray("en;q=0.4, fr;q=0.9, zh;q=0.5") << QByteArray("fr")
                                    << u"Partage introuvable"_qs;
    QTest::addRow("upper case") << QByteArray("PT-pt") << QByteArray("pt") << u"Compartilhamento não encontrado"_qs;
    // de has the highest q (1 by default) and is not supported, so English; the lower fr is not
    // taken.
    QTest::addRow("unknown first") << QByteArray("de-DE,de;q=0.9,fr;q=0.8") << QByteArray("en")
                                   << u"Share not found"_qs;
    // A wildcard picks no language.
    QTest::addRow("wildcard") << QByteArray("*") << QByteArray("en") << u"Share not found"_qs;
}

void TestHttpShare::errorPageInReceiversLanguage()
{
    QFETCH(QByteArray, acceptLanguage);
    QFETCH(QByteArray, lang);
    QFETCH(QString, title);
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    RawClient c(share.port());
    const QByteArray extra = acceptLanguage.isEmpty() ? QByteArray() : "Accept-Language: " + acceptLanguage + "\r\n";
    // A wrong share code and an unknown path in the right share, sent on one connection.
    c.send(get("/wrong123/", extra) + get(base() + "nothing", extra));
    const auto noShare = c.read();
    const auto noContent = c.read();
    QVERIFY(noShare && noContent);
    QCOMPARE(noShare->status, 404);
    QCOMPARE(noContent->status, 404);
    // For ar the html tag also carries dir="rtl".
    const QByteArray html = "<html lang=\"" + lang + '"' + (lang == "ar" ? " dir=\"rtl\"" : "") + '>';
    QVERIFY(noShare->body.contains(html));
    QVERIFY(noContent->body.contains(html));
    const QByteArray heading = "<h1>" + title.toUtf8() + "</h1>";
    QVERIFY(noShare->body.contains(heading));
    // The content-not-found page has the same language but not the share-not-found heading.
    QVERIFY(!noContent->body.contains(heading));
    if (lang != "zh")
        QVERIFY(!noContent->body.contains("找不到内容"));
}

void TestHttpShare::wrongCodesSlowedPerAddress()
{
    HttpShare::Limits limits = fastLimits();
    limits.idleMs = 10'000;
    // Five misses per address, refilled only after 60 s, so none come back during the test.
    limits.missBurst = 5;
    limits.missRefillMs = 60'000;
    HttpShare share(_files, u"abcd2345"_qs, limits);
    share.start();
    RawClient c(share.port());
    QList<int> statuses;
    for (int i = 0; i < 8; ++i) {
        // A wrong code and /favicon.ico both count as misses.
        c.send(get(i % 2 ? "/favicon.ico" : "/abcd2346/"));
        const auto r = c.read();
        QVERIFY(r);
        statuses.append(r->status);
        if (r->status == 429)
            QVERIFY(r->header("retry-after").toInt() > 0);
    }
    // Five 404s use up the burst, and the remaining three get 429.
    QCOMPARE(statuses, (QList<int>{404, 404, 404, 404, 404, 429, 429, 429}));

    // The right code still works from the same address, and another address still gets plain misses.
    c.send(get(base()) + get(base() + "f/2"));
    // Valid requests from the throttled address are still served.
    QCOMPARE(c.read()->status, 200);
    QCOMPARE(c.read()->status, 200);
    // A second loopback source address has its own budget.
    RawClient other(share.port(), QHostAddress(u"127.0.0.2"_qs));
    other.send(get("/abcd2346/"));
    const auto r = other.read();
    QVERIFY(r);
    QCOMPARE(r->status, 404);
}

void TestHttpShare::emptyItemReportsOneEmptyPiece()
{
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    QSignalSpy spy(&share, &HttpShare::pieceSent);
    RawClient c(share.port());
    // A HEAD, an unsatisfiable range, a full GET of the empty item and a text GET.
    c.send("HEAD /abcd2345/f/1 HTTP/1.1\r\n\r\n" + get(base() + "f/1", "Range: bytes=0-\r\n") + get(base() + "f/1")
           + get(base() + "f/2"));
    QVERIFY(c.read(true));
    // bytes=0- on an empty item cannot be satisfied.
    QCOMPARE(c.read()->status, 416);
    QCOMPARE(c.read()->status, 200);
    QVERIFY(c.read());
    QTRY_COMPARE(spy.size(), 2);
    // Only the full GET of the empty item reports, with length 0.
    QCOMPARE(spy[0], (QList<QVariant>{1, qint64(0), qint64(0)}));
    QCOMPARE(spy[1], (QList<QVariant>{2, qint64(0), qint64(7)}));
}

void TestHttpShare::reportsAfterStopAreDropped()
{
    HttpShare share(_files, u"abcd2345"_qs, fastLimits());
    share.start();
    QSignalSpy spy(&share, &HttpShare::pieceSent);
    RawClient c(share.port());
    // The socket waits below do not run this thread's event loop, so the reports stay queued.
    c.send(get(base() + "f/0", "Connection: close\r\n"));
    QVERIFY(c.read());
    QVERIFY(c.closedByPeer());
    // stop drops the reports still queued for delivery.
    share.stop();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // processEvents delivers anything still queued, and nothing arrives.
    QCOMPARE(spy.size(), 0);
}

QTEST_GUILESS_MAIN(TestHttpShare)
#include "tst_http_share.moc"
