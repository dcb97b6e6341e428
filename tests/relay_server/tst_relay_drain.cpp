// A node that drains: libraries that can move are sent to another node and keep serving here
// until they have registered there; running downloads finish; the node then stops.
#include "relay_server.h"
#include "tunnel_frame.h"
#include "tunnel_messages.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>

#include <atomic>
#include <fstream>
#include <future>
#include <sys/socket.h>
#include <thread>

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace ventra;

namespace {

// A relay on its own thread, as ferrybox-relay runs it.
class Node
{
public:
    explicit Node(RelayOptions options)
    {
        options.listenHost = "127.0.0.1";
        options.listenPort = 0;
        options.tunnelPort = 0;
        server = std::make_unique<RelayServer>(io, std::move(options));
        server->start();
        thread = std::thread([this] { io.run(); });
    }
    ~Node()
    {
        io.stop();
        thread.join();
        server.reset();
    }
    void drain()
    {
        asio::post(io, [this] { server->drain([this] { drained = true; }); });
    }

    asio::io_context io{1};
    std::unique_ptr<RelayServer> server;
    std::thread thread;
    std::atomic<bool> drained = false;
};

tcp::socket connectTo(asio::io_context &io, std::uint16_t port)
{
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    // A test that waits for a frame never hangs the run.
    const timeval limit{5, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return s;
}

// The library's side of one tunnel, spoken by hand.
class Library
{
public:
    Library(std::uint16_t port, int version, char fill = 'a')
        : socket(connectTo(io, port))
    {
        Hello hello;
        hello.version = version;
        hello.secret = std::string(shareSecretSize, fill);
        hello.shareCode = "abcd2345";
        hello.device = "Test PC";
        hello.items = 1;
        hello.serving = true;
        send(encodeFrame(FrameType::Hello, 0, encodeHello(hello)));
    }
    void send(const std::string &frame) { asio::write(socket, asio::buffer(frame)); }
    // The next frame, skipping pings; a frame of type 0 at the end of the connection.
    Frame next()
    {
        Frame frame;
        for (;;) {
            const auto status = reader.next(frame);
            if (status == FrameReader::Status::Frame && frame.type != FrameType::Ping)
                return frame;
            if (status == FrameReader::Status::Frame)
                continue;
            if (status == FrameReader::Status::Error)
                return Frame{FrameType(0), 0, {}};
            char buffer[4096];
            boost::system::error_code ec;
            const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
            if (ec)
                return Frame{FrameType(0), 0, {}};
            for (std::size_t used = 0; used < n;)
                used += reader.feed(buffer + used, n - used);
        }
    }
    void answer(std::uint32_t stream, const std::string &body)
    {
        ResponseHead head;
        head.status = 200;
        head.headers = {{"content-type", "text/plain"}, {"content-length", std::to_string(body.size())}};
        send(encodeFrame(FrameType::Response, stream, encodeResponseHead(head))
             + encodeFrame(FrameType::Data, stream, body) + encodeFrame(FrameType::End, stream, {}));
    }

    asio::io_context io;
    tcp::socket socket;
    FrameReader reader{maxDataPayload};
};

// A receiver's request on the web front; read() gives the whole answer once the node sends it.
class Receiver
{
public:
    Receiver(std::uint16_t port, const std::string &path)
        : socket(connectTo(io, port))
    {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n";
        asio::write(socket, asio::buffer(request));
    }
    std::string read()
    {
        std::string all;
        char buffer[4096];
        boost::system::error_code ec;
        for (;;) {
            const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
            if (ec)
                return all;
            all.append(buffer, n);
        }
    }
    asio::io_context io;
    tcp::socket socket;
};

std::string get(std::uint16_t port, const std::string &path) { return Receiver(port, path).read(); }

} // namespace

class TestRelayDrain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        cluster = dir.filePath(QStringLiteral("cluster.json")).toStdString();
        std::ofstream(cluster) << R"({"nodes":[{"prefix":"b","host":"n1.example"},)"
                                  R"({"prefix":"c","host":"n2.example:8443","tunnel_port":7001}]})";
    }

    void movingLibraryKeepsServingUntilRegisteredElsewhere()
    {
        RelayOptions options;
        options.clusterFile = cluster;
        options.nodePrefix = "b";
        options.drainSeconds = 30;
        Node node(options);
        const std::uint16_t front = node.server->frontPort();

        Library library(node.server->tunnelPort(), protocolVersion);
        Frame frame = library.next();
        QCOMPARE(int(frame.type), int(FrameType::Welcome));
        const auto welcome = decodeWelcome(frame.payload);
        QVERIFY(welcome);
        QCOMPARE(welcome->version, protocolVersion);
        QVERIFY2(welcome->publicCode.rfind("b-", 0) == 0, welcome->publicCode.c_str());
        QCOMPARE(welcome->nodes, std::vector<std::string>{"n2.example:7001"});
        const std::string page = "/d/" + welcome->publicCode + "/";

        // A download in progress when the node is told to stop.
        Receiver running(front, page);
        frame = library.next();
        QCOMPARE(int(frame.type), int(FrameType::Open));
        const std::uint32_t runningStream = frame.stream;

        node.drain();
        frame = library.next();
        QCOMPARE(int(frame.type), int(FrameType::GoAway));
        QCOMPARE(decodeGoAway(frame.payload), std::string("draining"));
        QCOMPARE(goAwayTarget(frame.payload), std::string("n2.example:7001"));

        // Until the library has registered elsewhere, new downloads still reach it here.
        Receiver early(front, page);
        frame = library.next();
        QCOMPARE(int(frame.type), int(FrameType::Open));
        library.answer(frame.stream, "early");
        QVERIFY(early.read().ends_with("\r\n\r\nearly"));

        // A new share is sent on at once; the node choice passes over this node.
        Library late(node.server->tunnelPort(), protocolVersion, 'z');
        frame = late.next();
        QCOMPARE(int(frame.type), int(FrameType::GoAway));
        QCOMPARE(goAwayTarget(frame.payload), std::string("n2.example:7001"));
        QVERIFY(get(front, "/ping").starts_with("HTTP/1.1 503"));

        // Registered on the other node: new requests are no longer this node's ...
        library.send(encodeFrame(FrameType::GoAway, 0, encodeGoAway("moved")));
        // The node takes frames in order: its pong says it has read the move.
        library.send(encodeFrame(FrameType::Ping, 0, "m"));
        QCOMPARE(int(library.next().type), int(FrameType::Pong));
        QVERIFY(get(front, page).starts_with("HTTP/1.1 404"));
        // ... but the running download finishes, and with it the drain.
        QVERIFY(!node.drained);
        library.answer(runningStream, "the whole body");
        QVERIFY(running.read().ends_with("\r\n\r\nthe whole body"));
        QTRY_VERIFY(node.drained);
        QCOMPARE(int(library.next().type), 0); // the node closed the moved link
    }

    void libraryOfTheFirstReleaseStaysUntilTheEnd()
    {
        RelayOptions options;
        options.clusterFile = cluster;
        options.nodePrefix = "b";
        options.drainSeconds = 1;
        Node node(options);
        Library library(node.server->tunnelPort(), 1);
        Frame frame = library.next();
        const auto welcome = decodeWelcome(frame.payload);
        QVERIFY(welcome);
        QCOMPARE(welcome->version, 1);
        QVERIFY(welcome->nodes.empty());
        QVERIFY(!nlohmann::json::parse(frame.payload).contains("nodes"));

        // It cannot move: it is not told to, its download runs to the deadline and is cut there.
        Receiver running(node.server->frontPort(), "/d/" + welcome->publicCode + "/");
        QCOMPARE(int(library.next().type), int(FrameType::Open));
        QElapsedTimer clock;
        clock.start();
        node.drain();
        QCOMPARE(int(library.next().type), 0);
        QTRY_VERIFY(node.drained);
        QVERIFY2(clock.elapsed() >= 900, QByteArray::number(clock.elapsed()).constData());
        const std::string cut = running.read();
        QVERIFY(!cut.starts_with("HTTP/1.1 200"));
    }

private:
    QTemporaryDir dir;
    std::string cluster;
};

QTEST_GUILESS_MAIN(TestRelayDrain)
#include "tst_relay_drain.moc"
