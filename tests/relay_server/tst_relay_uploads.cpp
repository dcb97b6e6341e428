// A sender's upload through a node to a receiving session: the body goes to the library in Data
// frames within the credit the library gives back, the answer comes back as any other; a share
// that answers early or goes away, a sender that leaves, and libraries too old for bodies.
#include "relay_fixture.h"

#include <QTest>

#include <thread>

using namespace ventra;
using namespace relay_fixture;

namespace {

constexpr std::size_t window = 1024 * 1024;

std::string pattern(std::size_t size)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = char((i * 131) >> 5);
    return out;
}

std::string patchHead(const std::string &publicCode, std::size_t length, const std::string &extra = {})
{
    return "PATCH /d/" + publicCode + "/files/Up1 HTTP/1.1\r\nHost: relay\r\nContent-Length: " + std::to_string(length)
        + "\r\nCookie: fb_sender=tok\r\nUpload-Offset: 0\r\n" + extra + "\r\n";
}

// Reads one answer's head (and nothing after it) from the front.
std::string readHead(tcp::socket &socket)
{
    std::string head;
    char c;
    boost::system::error_code ec;
    while (head.find("\r\n\r\n") == std::string::npos && asio::read(socket, asio::buffer(&c, 1), ec) == 1)
        head += c;
    return head;
}

void answer(Library &library, std::uint32_t stream, int status)
{
    ResponseHead head;
    head.status = status;
    head.headers = {{"upload-offset", "7"}, {"content-length", "0"}};
    library.send(encodeFrame(FrameType::Response, stream, encodeResponseHead(head))
                 + encodeFrame(FrameType::End, stream, {}));
}

// A registered library of the given version and its public code.
struct Session
{
    explicit Session(Node &node, int version = protocolVersion)
        : library(node.server->tunnelPort(), version)
    {
        const Frame frame = library.next();
        publicCode = decodeWelcome(frame.payload).value_or(Welcome{}).publicCode;
    }
    Library library;
    std::string publicCode;
};

} // namespace

class TestRelayUploads : public QObject
{
    Q_OBJECT

private slots:
    // The node holds at most a window of the body for the share, whatever the sender pushes;
    // every byte arrives in order, then End, and the connection serves the next request.
    void bodyGoesWithinTheWindow()
    {
        Node node(RelayOptions{});
        Session session(node);
        const std::string body = pattern(3 * window + 5);
        tcp::socket sender = connectTo(session.library.io, node.server->frontPort());
        asio::write(sender, asio::buffer(patchHead(session.publicCode, body.size(), "Expect: 100-continue\r\n")));

        const Frame open = session.library.next();
        QCOMPARE(open.type, FrameType::Open);
        const auto request = decodeRequest(open.payload);
        QVERIFY(request);
        QCOMPARE(request->bodyLength, std::optional<std::uint64_t>(body.size()));
        // The sender waits for the go-ahead before its body; the share's first credit gives it.
        QCOMPARE(request->headers.back(), (std::pair<std::string, std::string>("expect", "100-continue")));
        session.library.send(encodeWindow(open.stream, window));
        QCOMPARE(readHead(sender), std::string("HTTP/1.1 100 Continue\r\n\r\n"));
        std::thread pushing([&] { asio::write(sender, asio::buffer(body)); });

        std::string got;
        std::size_t credit = window;
        bool ended = false;
        while (!ended) {
            const Frame frame = session.library.next();
            QCOMPARE(frame.stream, open.stream);
            if (frame.type == FrameType::End) {
                ended = true;
                break;
            }
            QCOMPARE(frame.type, FrameType::Data);
            QVERIFY2(frame.payload.size() <= credit, "Data past the credit");
            credit -= frame.payload.size();
            got += frame.payload;
            // Credit back only once the whole window is used, so going past it would show.
            if (credit == 0) {
                session.library.send(encodeWindow(open.stream, window));
                credit = window;
            }
        }
        pushing.join();
        QCOMPARE(got.size(), body.size());
        QVERIFY(got == body);

        answer(session.library, open.stream, 204);
        const std::string head = readHead(sender);
        QVERIFY2(head.starts_with("HTTP/1.1 204 No Content\r\n"), head.c_str());
        QVERIFY(head.find("Upload-Offset: 7\r\n") != std::string::npos);
        QVERIFY(head.find("Connection: keep-alive\r\n") != std::string::npos);
        const std::string where = "HEAD /d/" + session.publicCode + "/files/Up1 HTTP/1.1\r\nHost: relay\r\n\r\n";
        asio::write(sender, asio::buffer(where));
        const Frame next = session.library.next();
        QCOMPARE(next.type, FrameType::Open);
        QCOMPARE(decodeRequest(next.payload)->method, std::string("HEAD"));
    }

    // A share that refuses before the body: the refusal reaches the sender at once and the rest
    // of the body is never read, so the connection ends after the answer.
    void earlyAnswerEndsTheConnection()
    {
        Node node(RelayOptions{});
        Session session(node);
        tcp::socket sender = connectTo(session.library.io, node.server->frontPort());
        asio::write(sender, asio::buffer(patchHead(session.publicCode, 64 * window)));
        std::thread pushing([&] {
            boost::system::error_code ignored;
            asio::write(sender, asio::buffer(pattern(2 * window)), ignored);
        });
        const Frame open = session.library.next();
        QCOMPARE(open.type, FrameType::Open);
        answer(session.library, open.stream, 413);
        pushing.join();
        const std::string rest = readToEnd(sender);
        QVERIFY2(rest.starts_with("HTTP/1.1 413 Content Too Large\r\n"), rest.c_str());
        QVERIFY(rest.find("Connection: close\r\n") != std::string::npos);
    }

    // A piece the share refuses before its go-ahead: the sender gets the refusal instead of
    // "100 Continue", and not a byte of the body is taken.
    void refusedBeforeTheGoAhead()
    {
        Node node(RelayOptions{});
        Session session(node);
        tcp::socket sender = connectTo(session.library.io, node.server->frontPort());
        asio::write(sender, asio::buffer(patchHead(session.publicCode, 2 * window, "Expect: 100-continue\r\n")));
        const Frame open = session.library.next();
        QCOMPARE(open.type, FrameType::Open);
        answer(session.library, open.stream, 409);
        const std::string rest = readToEnd(sender);
        QVERIFY2(rest.starts_with("HTTP/1.1 409 Conflict\r\n"), rest.c_str());
        QVERIFY(rest.find("100 Continue") == std::string::npos);
        // The stream is over: the next frame is no Data of it.
        Receiver receiver(node.server->frontPort(), "/d/" + session.publicCode + "/");
        const Frame next = session.library.next();
        QCOMPARE(next.type, FrameType::Open);
        QVERIFY(next.stream != open.stream);
    }

    // A sender that sends less than it announced and waits: the share's answer reaches it at
    // once, not when it sends again.
    void answerWhileTheSenderIsSilent()
    {
        Node node(RelayOptions{});
        Session session(node);
        tcp::socket sender = connectTo(session.library.io, node.server->frontPort());
        asio::write(sender, asio::buffer(patchHead(session.publicCode, 1000) + "0123456789"));
        const Frame open = session.library.next();
        QCOMPARE(open.type, FrameType::Open);
        const Frame data = session.library.next();
        QCOMPARE(data.type, FrameType::Data);
        QCOMPARE(data.payload, std::string("0123456789"));
        answer(session.library, open.stream, 413);
        const std::string head = readHead(sender);
        QVERIFY2(head.starts_with("HTTP/1.1 413 Content Too Large\r\n"), head.c_str());
    }

    // A sender that goes away mid-body: the share is told, so it keeps what landed and no more.
    void senderLeavingResetsTheStream()
    {
        Node node(RelayOptions{});
        Session session(node);
        {
            tcp::socket sender = connectTo(session.library.io, node.server->frontPort());
            asio::write(sender, asio::buffer(patchHead(session.publicCode, 4 * window) + pattern(1000)));
        }
        const Frame open = session.library.next();
        QCOMPARE(open.type, FrameType::Open);
        std::size_t got = 0;
        Frame frame = session.library.next();
        for (; frame.type == FrameType::Data; frame = session.library.next())
            got += frame.payload.size();
        QCOMPARE(frame.type, FrameType::Reset);
        QCOMPARE(frame.stream, open.stream);
        QCOMPARE(got, std::size_t(1000));
    }

    // Credit beyond what the node sent breaks the protocol: the tunnel ends.
    void creditPastTheWindowEndsTheTunnel()
    {
        Node node(RelayOptions{});
        Session session(node);
        tcp::socket sender = connectTo(session.library.io, node.server->frontPort());
        asio::write(sender, asio::buffer(patchHead(session.publicCode, 10) + "0123456789"));
        const Frame open = session.library.next();
        QCOMPARE(session.library.next().type, FrameType::Data);
        session.library.send(encodeWindow(open.stream, 11));
        Frame frame = session.library.next();
        while (frame.type == FrameType::End)
            frame = session.library.next();
        QCOMPARE(int(frame.type), 0);
    }

    // Libraries of earlier releases keep their downloads; an upload to one is refused by the
    // node, and nothing reaches the library.
    void olderLibrariesKeepDownloads_data()
    {
        QTest::addColumn<int>("version");
        QTest::addRow("first release") << 1;
        QTest::addRow("clusters") << 2;
    }

    void olderLibrariesKeepDownloads()
    {
        QFETCH(int, version);
        Node node(RelayOptions{});
        Session session(node, version);
        QVERIFY(!session.publicCode.empty());
        tcp::socket sender = connectTo(session.library.io, node.server->frontPort());
        asio::write(sender, asio::buffer(patchHead(session.publicCode, 5) + "01234"));
        const std::string refused = readToEnd(sender);
        QVERIFY2(refused.starts_with("HTTP/1.1 501 Not Implemented\r\n"), refused.c_str());

        Receiver receiver(node.server->frontPort(), "/d/" + session.publicCode + "/");
        const Frame open = session.library.next();
        QCOMPARE(open.type, FrameType::Open);
        QCOMPARE(decodeRequest(open.payload)->method, std::string("GET"));
        session.library.answer(open.stream, "page");
        QVERIFY(receiver.read().ends_with("\r\n\r\npage"));
    }
};

QTEST_GUILESS_MAIN(TestRelayUploads)
#include "tst_relay_uploads.moc"
