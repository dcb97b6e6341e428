/*
 * Checks the HTTP request-head parser. It checks how the parser classifies a head as done,
 * incomplete, malformed or too large, and which fields it extracts: connection persistence,
 * whether a body follows, Range values, If-Range and target. Each test feeds a growing byte buffer
 * to `RequestHeadParser::feed`, which removes a completed head from the buffer and leaves any
 * following bytes in place. The caller then reads the result from `head()`. The later tests cover
 * pipelined requests, heads split at every byte offset, and a size limit that must hold across
 * several feeds.
 */
#include "lan/request_head.h"

#include <QTest>

class TestRequestHead : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void pipelinedHeadsComeOneByOne();
    void headArrivingInPieces();
    void splitAtEveryOffset_data();
    void splitAtEveryOffset();
    void headLimitCountsAcrossFeeds();
};

// Registering the parser's status enum lets it serve as a data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(RequestHeadParser::Status)

void TestRequestHead::parse_data()
{
    using S = RequestHeadParser::Status;
    // The last three columns are compared only for rows whose status is Done, so failing rows
    // carry placeholder values.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<S>("status");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<bool>("hasBody");
    QTest::addColumn<int>("ranges");

    // Under HTTP/1.1 the connection stays open unless the request says close; the HTTP/1.0 rows
    // below show the opposite default, closed unless keep-alive is asked for.
    QTest::addRow("simple GET") << QByteArray("GET /a/ HTTP/1.1\r\nHost: x\r\n\r\n") << S::Done << true << false << 0;
    QTest::addRow("connection close") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << S::Done
                                      << false << false << 0;
    QTest::addRow("HTTP/1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << S::Done << false << false << 0;
    QTest::addRow("HTTP/1.0 keep-alive") << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << S::Done
                                         << true << false << 0;
    // A Content-Length of 5 marks a body; the five body bytes stay in the buffer after the head is
    // taken.
    QTest::addRow("body by length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello") << S::Done
                                    << true << true << 0;
    QTest::addRow("chunked body") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") << S::Done
                                  << true << true << 0;
    // Every Range field is collected, even with another field between them, giving a count of 2.
    QTest::addRow("two range headers") << QByteArray(
        "GET / HTTP/1.1\r\nRange: bytes=0-1\r\nX: y\r\nRange: bytes=2-3\r\n\r\n")
                                       << S::Done << true << false << 2;
    // Without the blank line that ends a head, the parser asks for more rather than failing.
    QTest::addRow("incomplete") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << S::NeedMore << true << false << 0;
    // Bytes that do not form a request line are Bad, even though they end in a blank line.
    QTest::addRow("garbage") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\r\n\r\n") << S::Bad << true << false
                             << 0;
    // A request line needs a version, and only a 1.x version is accepted.
    QTest::addRow("no version") << QByteArray("GET /\r\n\r\n") << S::Bad << true << false << 0;
    QTest::addRow("HTTP/2.0") << QByteArray("GET / HTTP/2.0\r\n\r\n") << S::Bad << true << false << 0;
    QTest::addRow("space in header name")
        << QByteArray("GET / HTTP/1.1\r\nBad Header: x\r\n\r\n") << S::Bad << true << false << 0;
    // Two differing Content-Length fields make the body length ambiguous, so the head is refused.
    QTest::addRow("conflicting lengths") << QByteArray(
        "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")
                                         << S::Bad << true << false << 0;
    // Only a final chunked frames a body we can skip; anything else could hide a request (RFC 9112 6.3).
    QTest::addRow("gzip alone") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n") << S::Bad << true
                                << false << 0;
    QTest::addRow("chunked then gzip") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n")
                                       << S::Bad << true << false << 0;
    // Transfer-Encoding fields are joined in order, so the final coding here is gzip and the head
    // is refused.
    QTest::addRow("chunked, gzip in two fields")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n") << S::Bad
        << true << false << 0;
    QTest::addRow("identity") << QByteArray("GET / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n") << S::Bad << true
                              << false << 0;
    // Chunked framing combined with a Content-Length is refused outright; no precedence is chosen
    // between them.
    QTest::addRow("chunked with Content-Length")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n") << S::Bad << true
        << false << 0;
    QTest::addRow("gzip with Content-Length")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n") << S::Bad << true
        << false << 0;
    // Chunked is the final coding here, so the body can be framed and the head is accepted.
    QTest::addRow("gzip then chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n")
                                       << S::Done << true << true << 0;
    // A single 17 KiB field already exceeds the limit, even though the head is complete.
    QTest::addRow("head over the limit") << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(17 * 1024, 'a')
                                                       + "\r\n\r\n")
                                         << S::TooLarge << true << false << 0;
    // With no end of head in sight, the parser reports TooLarge instead of waiting for more
    // forever.
    QTest::addRow("endless head") << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(20 * 1024, 'a')) << S::TooLarge
                                  << true << false << 0;
}

void TestRequestHead::parse()
{
    QFETCH(QByteArray, input);
    QFETCH(RequestHeadParser::Status, status);
    QFETCH(bool, keepAlive);
    QFETCH(bool, hasBody);
    QFETCH(int, ranges);

    // A fresh parser gets the whole input in one feed.
    RequestHeadParser parser;
    QCOMPARE(parser.feed(input), status);
    if (status == RequestHeadParser::Status::Done) {
        QCOMPARE(parser.head().keepAlive, keepAlive);
        QCOMPARE(parser.head().hasBody, hasBody);
        QCOMPARE(parser.head().ranges.size(), ranges);
    }
}

void TestRequestHead::pipelinedHeadsComeOneByOne()
{
    // Two complete heads followed by the start of a third, all in one buffer.
    QByteArray buffer(
        "GET /one HTTP/1.1\r\nRange: bytes=0-0\r\n\r\nHEAD /two HTTP/1.1\r\nIf-Range: W/\"1\"\r\n\r\nGET /th");
    RequestHeadParser parser;
    // One feed yields only the first head; the rest stays in the buffer for the next call.
    QCOMPARE(parser.feed(buffer), RequestHeadParser::Status::Done);
    QCOMPARE(parser.head().target, QByteArray("/one"));
    QCOMPARE(parser.head().ranges, QList<QByteArray>{"bytes=0-0"});
    QCOMPARE(parser.feed(buffer), RequestHeadParser::Status::Done);
    QCOMPARE(parser.head().target, QByteArray("/two"));
    QVERIFY(parser.head().isHead());
    QCOMPARE(parser.head().ifRange, std::optional<QByteArray>("W/\"1\""));
    // Fields of the first head must not carry over: the second head has If-Range but no Range.
    QVERIFY(parser.head().ranges.isEmpty());
    QCOMPARE(parser.feed(buffer), RequestHeadParser::Status::NeedMore);
    // The incomplete third head is left untouched in the buffer.
    QCOMPARE(buffer, QByteArray("GET /th"));
}

void TestRequestHead::headArrivingInPieces()
{
    const QByteArray whole("GET /x/y HTTP/1.1\r\nHost: example\r\n\r\n");
    RequestHeadParser parser;
    QByteArray buffer;
    // Every strict prefix of the head lacks the final blank line, so each feed must answer
    // NeedMore.
    for (qsizetype i = 0; i < whole.size() - 1; ++i) {
        buffer += whole[i];
        QCOMPARE(parser.feed(buffer), RequestHeadParser::Status::NeedMore);
    }
    buffer += whole.back();
    QCOMPARE(parser.feed(buffer), RequestHeadParser::Status::Done);
    QCOMPARE(parser.head().target, QByteArray("/x/y"));
    // A completed head with nothing after it leaves the buffer empty.
    QVERIFY(buffer.isEmpty());
}

void TestRequestHead::splitAtEveryOffset_data()
{
    QTest::addColumn<QByteArray>("whole");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("ranges");
    // Heads shaped like those real clients send, including a ranged resume with If-Range.
    QTest::addRow("curl") << QByteArray("GET /abcd2345/f/0/a.bin HTTP/1.1\r\nHost: 192.168.1.20:41234\r\n"
                                        "User-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n")
                          << QByteArray("/abcd2345/f/0/a.bin") << 0;
    QTest::addRow("chromium") << QByteArray(
        "GET /abcd2345/ HTTP/1.1\r\nHost: 192.168.1.20:41234\r\nConnection: keep-alive\r\n"
        "Upgrade-Insecure-Requests: 1\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 "
        "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36\r\nAccept: text/html,application/xhtml+xml,"
        "application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\nAccept-Encoding: gzip, deflate\r\n"
        "Accept-Language: fr-FR,fr;q=0.9,en;q=0.8\r\n\r\n")
                              << QByteArray("/abcd2345/") << 0;
    QTest::addRow("aria2c resume") << QByteArray(
        "GET /abcd2345/f/3 HTTP/1.1\r\nUser-Agent: aria2/1.36.0\r\nAccept: */*\r\nHost: h:1\r\n"
        "Pragma: no-cache\r\nCache-Control: no-cache\r\nRange: bytes=1048576-2097151\r\n"
        "If-Range: Tue, 14 Nov 2023 22:13:20 GMT\r\n\r\n")
                                   << QByteArray("/abcd2345/f/3") << 1;
}

void TestRequestHead::splitAtEveryOffset()
{
    QFETCH(QByteArray, whole);
    QFETCH(QByteArray, target);
    QFETCH(int, ranges);
    const QByteArray next("HEAD /n HTTP/1.1\r\n\r\n");
    // Each split offset gets a new parser. The first feed sees a prefix without the closing blank
    // line; the second sees the rest plus a following HEAD request.
    for (qsizetype split = 1; split < whole.size(); ++split) {
        RequestHeadParser parser;
        QByteArray buffer = whole.left(split);
        QCOMPARE(parser.feed(buffer), RequestHeadParser::Status::NeedMore);
        // Appending a second request checks that completing the first head consumes exactly its
        // own bytes.
        buffer += whole.mid(split) + next;
        // The message carries the split offset, so a failure names the cut that broke parsing.
        QVERIFY2(parser.feed(buffer) == RequestHeadParser::Status::Done, qPrintable(QString::number(split)));
        QCOMPARE(parser.head().target, target);
        QCOMPARE(parser.head().ranges.size(), ranges);
        QCOMPARE(buffer, next);
        // The leftover HEAD parses on its own, so nothing from the split head leaked into the
        // parser's state.
        QCOMPARE(parser.feed(buffer), RequestHeadParser::Status::Done);
        QVERIFY(parser.head().isHead());
    }
}

void TestRequestHead::headLimitCountsAcrossFeeds()
{
    RequestHeadParser parser;
    QByteArray buffer("GET / HTTP/1.1\r\n");
    // The request line alone is incomplete, so the loop below starts with NeedMore.
    RequestHeadParser::Status status = parser.feed(buffer);
    // Whole fields arrive one read at a time; what the parser already took still counts.
    for (int i = 0; i < 40 && status == RequestHeadParser::Status::NeedMore; ++i) {
        // Each field is about a thousand bytes, and forty of them pass the 17 KiB that was already
        // too large above. The status can only turn TooLarge if the count covers bytes consumed in
        // earlier feeds.
        buffer += "X-Pad: " + QByteArray(1000, 'p') + "\r\n";
        status = parser.feed(buffer);
    }
    QCOMPARE(status, RequestHeadParser::Status::TooLarge);
}

QTEST_GUILESS_MAIN(TestRequestHead)
#include "tst_request_head.moc"
