// Large bodies on connections of their own. A library that may send whole answers ("raw") gives
// the relay the share's LAN server's answer as it was written, head and all: the relay reads the
// head as strictly as a Response frame's, passes exactly the body on, and refuses anything else.
#include "relay_fixture.h"
#include "relay_server/raw_head.h"

#include <QTest>

#include <filesystem>

using namespace ventra;
using namespace relay_fixture;

namespace {

using Writes = QList<QByteArray>;

// Counts the entries of /proc/self/fd, the descriptors this process holds, relay included, since
// the test compares counts taken in it. The iterator's own descriptor is counted in every call, so
// only differences between two calls carry meaning.
int openDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// True when the peer ended the connection; false when the read timed out instead.
bool closedByPeer(tcp::socket &socket)
{
    char buffer[4096];
    // Unlike a single read, this loop drains whatever the relay still sends before it closes, so
    // leftover bytes are not taken for an open connection. The result is true only on end of
    // stream or reset; any other error, such as a timeout, gives false.
    for (;;) {
        boost::system::error_code ec;
        socket.read_some(asio::buffer(buffer), ec);
        if (ec)
            return ec == asio::error::eof || ec == asio::error::connection_reset;
    }
}

// A 200 head promising exactly 10 body bytes. The rows check that its ETag and Content-Length
// reach the receiver while Set-Cookie and X-Private do not.
const std::string wholeHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                              "Content-Length: 10\r\nETag: W/\"1-10-0\"\r\nSet-Cookie: s=1\r\nX-Private: 1\r\n"
                              "Connection: close\r\n\r\n";

// A registered library that offers body connections, and one receiver's download of an item
// waiting for its answer.
struct Download
{
    // The order of reads follows the traffic: the Welcome comes first, then the receiver's request
    // makes the relay send an Open. That Open carries the stream and token that answerRaw needs.
    // value_or leaves empty fields when a decode fails, which the tests then catch, for example
    // through the token size. The offer's second field decides welcome.raw, as
    // rawNeedsTheOfferAndItsConnection shows.
    explicit Download(Node &node, Offer offer = {true, true})
        : library(node.server->tunnelPort(), protocolVersion, 'a', offer)
    {
        const Frame frame = library.next();
        welcome = decodeWelcome(frame.payload).value_or(Welcome{});
        receiver = std::make_unique<Receiver>(node.server->frontPort(), "/d/" + welcome.publicCode + "/f/1/a");
        const Frame open = library.next();
        stream = open.stream;
        request = decodeRequest(open.payload).value_or(RelayedRequest{});
    }
    // Attaches a body connection and says the answer comes on it whole.
    tcp::socket answerRaw()
    {
        // The body connection is attached before the raw Response frame is sent. A raw answer sent
        // with no attached connection gets the receiver a 502.
        tcp::socket body = library.attach(stream, request.token);
        ResponseHead raw;
        raw.raw = true;
        library.send(encodeFrame(FrameType::Response, stream, encodeResponseHead(raw)));
        return body;
    }

    // Only library is set in the initializer list, and being declared first it is built first. The
    // others are filled in the constructor body from the frames it reads.
    Library library;
    Welcome welcome;
    std::unique_ptr<Receiver> receiver;
    std::uint32_t stream = 0;
    RelayedRequest request;
};

} // namespace

class TestRelayBodies : public QObject
{
    Q_OBJECT

private slots:
    void rawHeadSurvivesAnySplit()
    {
        const std::string answer = wholeHead + "0123456789";
        const std::size_t end = wholeHead.size();
        // Every prefix, from zero bytes up to head plus body, is parsed. Before the blank line
        // ends the head the status is NeedMore. From there on it is Done, consumed equals the
        // head's size however many body bytes follow, and length is 10.
        for (std::size_t cut = 0; cut <= answer.size(); ++cut) {
            const RawHead head = RawHead::parse(std::string_view(answer).substr(0, cut));
            QCOMPARE(int(head.status), int(cut < end ? RawHead::Status::NeedMore : RawHead::Status::Done));
            if (cut >= end) {
                QCOMPARE(head.consumed, end);
                QCOMPARE(head.length, std::uint64_t(10));
            }
        }
    }

    void rawAnswers_data()
    {
        // Each entry is written separately, with Nagle's delay off, so the relay meets the bytes
        // in these splits.
        QTest::addColumn<Writes>("writes"); // what the LAN server writes, then it closes
        QTest::addColumn<int>("status"); // what the receiver gets
        QTest::addColumn<QByteArray>("body");

        const QByteArray head = QByteArray::fromStdString(wholeHead);
        Writes bytewise;
        for (const char c : head)
            bytewise.append(QByteArray(1, c));
        bytewise.append("0123456789");
        QTest::addRow("head and body in one write") << Writes{head + "0123456789"} << 200 << QByteArray("0123456789");
        // The head one byte per write, then the body: the parser must wait across 150-odd partial
        // reads.
        QTest::addRow("head a byte at a time") << bytewise << 200 << QByteArray("0123456789");
        QTest::addRow("range") << Writes{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-4/10\r\n"
                                         "Content-Length: 3\r\n\r\n",
                                         "234"}
                               << 206 << QByteArray("234");
        QTest::addRow("not modified") << Writes{"HTTP/1.1 304 Not Modified\r\nETag: W/\"1\"\r\n\r\n"} << 304
                                      << QByteArray();
        QTest::addRow("busy, past the server's cap")
            << Writes{"HTTP/1.1 503 Service Unavailable\r\nRetry-After: 2\r\nContent-Length: 0\r\n\r\n"} << 503
            << QByteArray();
        QTest::addRow("HTTP/1.0") << Writes{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"} << 200
                                  << QByteArray("ok");
        // The receiver sees a short body, never wrong bytes.
        QTest::addRow("body cut short") << Writes{head + "01234"} << 200 << QByteArray("01234");

        // From here on every row is refused with 502: bodies without an exact length, duplicated
        // or over-long lengths, extra bytes, 1xx, out-of-range statuses, other versions, bare LF,
        // oversized or unfinished heads.
        QTest::addRow("chunked") << Writes{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"}
                                 << 502 << QByteArray();
        QTest::addRow("length and chunked")
            << Writes{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"}
            << 502 << QByteArray();
        QTest::addRow("up to the end") << Writes{"HTTP/1.1 200 OK\r\n\r\nuntil closed"} << 502 << QByteArray();
        QTest::addRow("two lengths") << Writes{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok"}
                                     << 502 << QByteArray();
        // Nineteen digits, one more than the parser accepts.
        QTest::addRow("length past 18 digits")
            << Writes{"HTTP/1.1 200 OK\r\nContent-Length: 1234567890123456789\r\n\r\n"} << 502 << QByteArray();
        QTest::addRow("more than its length")
            << Writes{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokay"} << 502 << QByteArray();
        QTest::addRow("informational") << Writes{"HTTP/1.1 100 Continue\r\n\r\n"} << 502 << QByteArray();
        QTest::addRow("status out of range")
            << Writes{"HTTP/1.1 600 Nope\r\nContent-Length: 0\r\n\r\n"} << 502 << QByteArray();
        QTest::addRow("HTTP/2") << Writes{"HTTP/2 200 OK\r\nContent-Length: 0\r\n\r\n"} << 502 << QByteArray();
        QTest::addRow("bare line feeds") << Writes{"HTTP/1.1 200 OK\nContent-Length: 2\n\nok"} << 502 << QByteArray();
        QTest::addRow("not HTTP") << Writes{QByteArray(64, '\x17')} << 502 << QByteArray();
        // The junk header alone is RawHead::limit bytes, so the head goes past the limit.
        QTest::addRow("head past 16 KiB") << Writes{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Junk: "
                                                    + QByteArray(RawHead::limit, 'a') + "\r\n\r\nok"}
                                          << 502 << QByteArray();
        QTest::addRow("closed before the head ends") << Writes{"HTTP/1.1 200 OK\r\nContent-Le"} << 502 << QByteArray();
    }

    void rawAnswers()
    {
        QFETCH(Writes, writes);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Node node(RelayOptions{});
        Download download(node);
        QVERIFY(download.welcome.raw);
        QCOMPARE(download.request.token.size(), attachTokenSize);
        tcp::socket lan = download.answerRaw();
        QVERIFY(lan.is_open());
        lan.set_option(tcp::no_delay(true));
        for (const QByteArray &piece : writes) {
            // A write error is ignored here; the outcome is judged by what the receiver and the
            // library see.
            boost::system::error_code ec; // a relay that refused may have closed already
            asio::write(lan, asio::buffer(piece.constData(), std::size_t(piece.size())), ec);
        }
        boost::system::error_code ignored;
        // Half-closing signals the end of the LAN server's answer, as a real server's close would.
        lan.shutdown(tcp::socket::shutdown_send, ignored);

        const QByteArray got = QByteArray::fromStdString(download.receiver->read());
        const QByteArray statusLine = "HTTP/1.1 " + QByteArray::number(status) + ' ';
        QVERIFY2(got.startsWith(statusLine), got.left(200).constData());
        const qsizetype end = got.indexOf("\r\n\r\n");
        const QByteArray receivedHead = got.left(end);
        // Private headers are checked on every row, refused ones included.
        QVERIFY(!receivedHead.contains("Set-Cookie") && !receivedHead.contains("X-Private"));
        // On refusal the relay must close the answer's connection and send the library a Reset for
        // this stream.
        if (status == 502) {
            // Refused: the answer's connection ends, and so does the stream at the library.
            QVERIFY(closedByPeer(lan));
            const Frame reset = download.library.next();
            QCOMPARE(int(reset.type), int(FrameType::Reset));
            QCOMPARE(reset.stream, download.stream);
            return;
        }
        QCOMPARE(got.mid(end + 4), body);
        // Only the full 10-byte 200 rows check that the head's ETag and Content-Length were passed
        // through.
        if (status == 200 && body.size() == 10)
            QVERIFY(receivedHead.contains("\r\nETag: W/\"1-10-0\"") && receivedHead.contains("Content-Length: 10"));
    }

    void rawNeedsTheOfferAndItsConnection_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("attached");
        QTest::addRow("not offered") << false << true;
        QTest::addRow("no body connection") << true << false;
    }

    void rawNeedsTheOfferAndItsConnection()
    {
        QFETCH(bool, offered);
        QFETCH(bool, attached);
        Node node(RelayOptions{});
        Download download(node, {true, offered});
        QCOMPARE(download.welcome.raw, offered);
        // Left unattached, this socket stays unopened, so the relay sees no body connection for
        // the stream.
        tcp::socket body(download.library.io);
        if (attached)
            body = download.library.attach(download.stream, download.request.token);
        ResponseHead raw;
        raw.raw = true;
        download.library.send(encodeFrame(FrameType::Response, download.stream, encodeResponseHead(raw)));
        // Either lack, no raw offer in the welcome or no attached connection, turns a raw Response
        // into a 502 for the receiver.
        QVERIFY(download.receiver->read().starts_with("HTTP/1.1 502 "));
    }

    void receiverLeavingMidBodyFreesEverything()
    {
        Node node(RelayOptions{});
        Download download(node);
        // Taken before the body connection exists, so its two ends and any pipe the relay makes
        // for it are not in the count. That is why the final count is before minus 2: only the
        // receiver's two ends, test side and relay side, are gone from it.
        const int before = openDescriptors();
        tcp::socket lan = download.answerRaw();
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n";
        boost::system::error_code ec;
        // The head promises 64 MiB but only 64 KiB follows, so the relay is mid-body when the
        // receiver leaves.
        asio::write(lan, asio::buffer(head + std::string(64 * 1024, 'x')), ec);
        QVERIFY(!ec);
        char start[64];
        // A first read proves the relay has begun forwarding before the receiver goes.
        QVERIFY(download.receiver->socket.read_some(asio::buffer(start), ec) > 0);
        // Gone at once, with a reset.
        download.receiver->socket.set_option(asio::socket_base::linger(true, 0));
        download.receiver->socket.close();

        // The LAN server writes on; the relay's next write to the receiver fails, and it lets the
        // answer's connection go and tells the library.
        const std::string more(256 * 1024, 'y');
        // At most 1024 writes of 256 KiB each. The loop stops at the first error, which the relay
        // must cause by closing the answer's connection.
        for (int i = 0; i < 1024 && !ec; ++i)
            asio::write(lan, asio::buffer(more), ec);
        QVERIFY(ec);
        lan.close();
        const Frame reset = download.library.next();
        QCOMPARE(int(reset.type), int(FrameType::Reset));
        QCOMPARE(reset.stream, download.stream);
        // Nothing is left of the download: of the receiver's connection neither end, of the
        // answer's neither end, and no pipe.
        QTRY_COMPARE(openDescriptors(), before - 2);
    }
};

QTEST_GUILESS_MAIN(TestRelayBodies)
#include "tst_relay_bodies.moc"
