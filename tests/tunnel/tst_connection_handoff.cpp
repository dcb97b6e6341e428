// Relayed requests handed to the application with their connection to the relay: the real tunnel
// library, the application's binding and its LAN server, against a relay spoken by hand. The
// LAN server's answer reaches the relay's body connection byte for byte as a LAN client gets it;
// every way the hand-over cannot happen leaves the path through the LAN address as it was.
// Uploads go the other way: a request body in Data frames reaches the LAN server whole, with
// credit going back, and frames that break the body's limits end the link.
#include "lan/http_share.h"
#include "protocol/tunnel_frame.h"
#include "protocol/tunnel_messages.h"
#include "relay/ventra_native.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <deque>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace ventra;

namespace {

constexpr qint64 bigSize = 3 * 1024 * 1024 + 17;

// This process's sockets and files, each with what it is, so a leak names itself. Event and
// timer descriptors come and go with threads of Qt's pool (the archive's checksums).
QStringList openDescriptors()
{
    QStringList out;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        out.append(QString::fromStdString(entry.path().filename().string() + " " + (ec ? "?" : target.string())));
    }
    // The listing's own descriptor differs from call to call.
    out.removeIf([](const QString &fd) { return fd.endsWith(u"/fd"_qs) || fd.contains(u" anon_inode:"_qs); });
    out.sort();
    return out;
}

void limitReads(tcp::socket &socket)
{
    const timeval limit{5, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// The next connection within five seconds; a closed socket when none came.
tcp::socket acceptSoon(asio::io_context &io, tcp::acceptor &acceptor)
{
    tcp::socket socket(io);
    pollfd waiting{acceptor.native_handle(), POLLIN, 0};
    if (::poll(&waiting, 1, 5000) == 1) {
        acceptor.accept(socket);
        limitReads(socket);
    }
    return socket;
}

std::string readExactly(tcp::socket &socket, std::size_t n)
{
    std::string out(n, '\0');
    boost::system::error_code ec;
    out.resize(asio::read(socket, asio::buffer(out), ec));
    return out;
}

// Head and body of one HTTP answer that ends with its connection.
struct Answer
{
    QByteArray statusLine;
    QByteArray contentRange;
    QByteArray body;
};

Answer parseAnswer(const std::string &bytes)
{
    Answer a;
    const QByteArray all = QByteArray::fromStdString(bytes);
    const qsizetype end = all.indexOf("\r\n\r\n");
    if (end < 0)
        return a;
    const QList<QByteArray> lines = all.left(end).split('\n');
    a.statusLine = lines.value(0).trimmed();
    for (const QByteArray &line : lines) {
        if (line.toLower().startsWith("content-range:"))
            a.contentRange = line.mid(14).trimmed();
    }
    a.body = all.mid(end + 4);
    return a;
}

// The relay's side, spoken by hand: one tunnel and the body connections that come to it.
class HandRelay
{
public:
    HandRelay()
        : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0))
    { }
    std::string address() const { return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()); }

    // Takes the library's next hello (after its TLS try, which a relay without a certificate
    // closes).
    bool takeHello(Hello &hello)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            link = acceptSoon(io, acceptor);
            if (!link.is_open())
                return false;
            const std::string first = readExactly(link, 1);
            if (first == "\x01") {
                reader = FrameReader(maxDataPayload);
                frames.clear();
                reader.feed(first.data(), 1);
                const Frame frame = next();
                const auto decoded = decodeHello(frame.payload);
                if (frame.type != FrameType::Hello || !decoded)
                    return false;
                hello = *decoded;
                return true;
            }
            link.close();
        }
        return false;
    }
    // Takes the library's link and welcomes it.
    bool registerLibrary(bool raw, Hello &hello, int version = protocolVersion)
    {
        if (!takeHello(hello))
            return false;
        Welcome welcome;
        welcome.version = version;
        welcome.publicCode = "handrelay";
        welcome.frame = maxDataPayload;
        welcome.window = window;
        welcome.attach = true;
        welcome.raw = raw;
        send(encodeFrame(FrameType::Welcome, 0, encodeWelcome(welcome)));
        return true;
    }
    void send(const std::string &frame) { asio::write(link, asio::buffer(frame)); }
    // The next frame, skipping pings; a frame of type 0 at the end of the connection.
    Frame next()
    {
        for (;;) {
            while (!frames.empty()) {
                Frame frame = std::move(frames.front());
                frames.pop_front();
                if (frame.type != FrameType::Ping)
                    return frame;
            }
            char buffer[64 * 1024];
            boost::system::error_code ec;
            const std::size_t n = link.read_some(asio::buffer(buffer), ec);
            if (ec) {
                ended = ec == asio::error::eof || ec == asio::error::connection_reset;
                return Frame{FrameType(0), 0, {}};
            }
            // A whole frame waits in the reader until taken, so take them as they complete.
            for (std::size_t used = 0; used < n;) {
                used += reader.feed(buffer + used, n - used);
                Frame frame;
                FrameReader::Status status;
                while ((status = reader.next(frame)) == FrameReader::Status::Frame)
                    frames.push_back(std::move(frame));
                if (status == FrameReader::Status::Error)
                    return Frame{FrameType(0), 0, {}};
            }
        }
    }
    // The body connection of a download, answered as the relay answers a right token.
    tcp::socket takeBody(std::uint32_t stream, const std::string &token)
    {
        tcp::socket body = acceptSoon(io, acceptor);
        if (!body.is_open())
            return body;
        if (readExactly(body, frameHeaderSize + token.size()) != encodeFrame(FrameType::Attach, stream, token)) {
            body.close();
            return body;
        }
        asio::write(body, asio::buffer(encodeFrame(FrameType::Attach, stream, {})));
        return body;
    }

    asio::io_context io;
    tcp::acceptor acceptor;
    tcp::socket link{io};
    FrameReader reader{maxDataPayload};
    std::deque<Frame> frames;
    std::uint32_t window = 64 * 1024 * 1024;
    bool ended = false; // the library closed the link (rather than a read timing out)
};

// A LAN server spoken by hand for one upload: reads the request head and exactly the body its
// Content-Length announces, then answers 204.
struct HandLan
{
    HandLan()
        : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0))
    {
        thread = std::thread([this] {
            tcp::socket socket = acceptSoon(io, acceptor);
            boost::system::error_code ec;
            std::string in;
            char c;
            while (in.find("\r\n\r\n") == std::string::npos && asio::read(socket, asio::buffer(&c, 1), ec) == 1)
                in += c;
            head = in;
            const std::size_t at = in.find("Content-Length: ");
            const std::size_t length = at == std::string::npos ? 0 : std::stoull(in.substr(at + 16));
            body = readExactly(socket, length);
            asio::write(socket,
                        asio::buffer(std::string("HTTP/1.1 204 No Content\r\nUpload-Offset: ")
                                     + std::to_string(body.size()) + "\r\nContent-Length: 0\r\n\r\n"),
                        ec);
        });
    }
    ~HandLan() { done(); }
    void done()
    {
        if (thread.joinable())
            thread.join();
    }
    QString address() const { return u"127.0.0.1:"_qs + QString::number(acceptor.local_endpoint().port()); }

    asio::io_context io;
    tcp::acceptor acceptor;
    std::thread thread;
    std::string head;
    std::string body;
};

} // namespace

class TestConnectionHandoff : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        qputenv("XDG_STATE_HOME", _dir.filePath(u"state"_qs).toUtf8());
        _data.resize(bigSize);
        for (qsizetype i = 0; i < _data.size(); ++i)
            _data[i] = char((i * 7 + i / 4093) & 0xff);
        QFile big(_dir.filePath(u"big.bin"_qs));
        QVERIFY(big.open(QIODevice::WriteOnly) && big.write(_data) == _data.size());
        _items = {SharedFile{5, u"big.bin"_qs, bigSize, big.fileName()},
                  SharedFile{6, u"note.txt"_qs, 5, QString(), u"text"_qs, u"hello"_qs}};
    }

    void relayedAnswers_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<bool>("relayTakesRaw");
        QTest::addColumn<int>("sink"); // 0 none, 1 takes the connection, 2 declines it
        QTest::addColumn<QByteArray>("path_taken"); // "raw", "attached" or "frames"

        QTest::addRow("whole file handed over")
            << QByteArray("f/5/big.bin") << QByteArray() << true << 1 << QByteArray("raw");
        QTest::addRow("large range handed over")
            << QByteArray("f/5/big.bin") << QByteArray("bytes=100-2000099") << true << 1 << QByteArray("raw");
        QTest::addRow("suffix range handed over")
            << QByteArray("f/5") << QByteArray("bytes=-1500000") << true << 1 << QByteArray("raw");
        QTest::addRow("archive handed over") << QByteArray("all.zip") << QByteArray() << true << 1 << QByteArray("raw");
        QTest::addRow("declined: through the LAN address")
            << QByteArray("f/5/big.bin") << QByteArray() << true << 2 << QByteArray("attached");
        QTest::addRow("no sink") << QByteArray("f/5/big.bin") << QByteArray() << true << 0 << QByteArray("attached");
        QTest::addRow("relay without whole answers")
            << QByteArray("f/5/big.bin") << QByteArray() << false << 1 << QByteArray("attached");
        QTest::addRow("small range in frames")
            << QByteArray("f/5/big.bin") << QByteArray("bytes=0-99") << true << 1 << QByteArray("frames");
        QTest::addRow("small item in frames") << QByteArray("f/6") << QByteArray() << true << 1 << QByteArray("frames");
    }

    void relayedAnswers()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, range);
        QFETCH(bool, relayTakesRaw);
        QFETCH(int, sink);
        QFETCH(QByteArray, path_taken);

        HttpShare share(_items, u"abcd2345"_qs, lanLimits());
        share.start();
        const Unhook unhook{_tunnel};
        QSignalSpy pieces(&share, &HttpShare::pieceSent);
        std::atomic<int> offered = 0;
        if (sink > 0) {
            _tunnel.setConnectionSink([&share, &offered, sink](qintptr descriptor, const QByteArray &request) {
                ++offered;
                return sink == 1 && share.adoptRelayed(descriptor, request);
            });
        } else {
            _tunnel.setConnectionSink({});
        }
        HandRelay relay;
        const QString lan = u"127.0.0.1:"_qs + QString::number(share.port());
        QCOMPARE(_tunnel.start(QString::fromStdString(relay.address()), u"abcd2345"_qs, u"PC"_qs, lan,
                               SharedFile::listToJson(_items)),
                 0);
        Hello hello;
        QVERIFY(relay.registerLibrary(relayTakesRaw, hello));
        QVERIFY(hello.attach && hello.raw);

        RelayedRequest request{"GET", path.toStdString(), {}, std::string(attachTokenSize, '\x2a')};
        if (!range.isEmpty())
            request.headers.emplace_back("range", range.toStdString());
        relay.send(encodeFrame(FrameType::Open, 1, encodeRequest(request)));

        // What a LAN client gets for the same request, to compare with.
        std::string direct;
        {
            asio::io_context io;
            tcp::socket client(io);
            client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), std::uint16_t(share.port())));
            limitReads(client);
            std::string text = "GET /abcd2345/" + request.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
            if (!range.isEmpty())
                text += "Range: " + range.toStdString() + "\r\n";
            asio::write(client, asio::buffer(text + "\r\n"));
            boost::system::error_code ec;
            char buffer[64 * 1024];
            for (std::size_t n; (n = client.read_some(asio::buffer(buffer), ec)), !ec;)
                direct.append(buffer, n);
        }
        const Answer lanAnswer = parseAnswer(direct);
        QVERIFY(!lanAnswer.body.isEmpty());

        if (path_taken == "frames") {
            Frame frame = relay.next();
            QCOMPARE(int(frame.type), int(FrameType::Response));
            const auto head = decodeResponseHead(frame.payload);
            QVERIFY(head && !head->raw && !head->attached);
            QByteArray body;
            while ((frame = relay.next()).type == FrameType::Data)
                body += QByteArray::fromStdString(frame.payload);
            QCOMPARE(int(frame.type), int(FrameType::End));
            QCOMPARE(body, lanAnswer.body);
            QCOMPARE(offered.load(), 0);
            return;
        }

        tcp::socket body = relay.takeBody(1, request.token);
        QVERIFY(body.is_open());
        const Frame response = relay.next();
        QCOMPARE(int(response.type), int(FrameType::Response));
        const auto head = decodeResponseHead(response.payload);
        QVERIFY(head);
        QCOMPARE(head->raw, path_taken == "raw");
        QCOMPARE(offered.load(), sink > 0 && relayTakesRaw ? 1 : 0);
        std::string carried;
        {
            boost::system::error_code ec;
            char buffer[64 * 1024];
            for (std::size_t n; (n = body.read_some(asio::buffer(buffer), ec)), !ec;)
                carried.append(buffer, n);
        }
        if (head->raw) {
            // The LAN server's own answer, as a LAN client gets it.
            const Answer relayed = parseAnswer(carried);
            QCOMPARE(relayed.statusLine, lanAnswer.statusLine);
            QCOMPARE(relayed.contentRange, lanAnswer.contentRange);
            QVERIFY(relayed.body == lanAnswer.body);
        } else {
            QCOMPARE(head->status, int(lanAnswer.statusLine.split(' ').value(1).toInt()));
            QVERIFY(QByteArray::fromStdString(carried) == lanAnswer.body);
        }
        // Counted like any download the LAN server answers: the direct one, and this one.
        if (path.startsWith("f/5")) {
            const auto sent = [&pieces] {
                qint64 n = 0;
                for (const QList<QVariant> &args : std::as_const(pieces))
                    n += args.at(2).toLongLong();
                return n;
            };
            QTRY_COMPARE(sent(), 2 * qint64(lanAnswer.body.size()));
        }
    }

    void relayLeavingMidAnswerFreesTheConnection()
    {
        HttpShare share(_items, u"abcd2345"_qs, lanLimits());
        share.start();
        const Unhook unhook{_tunnel};
        _tunnel.setConnectionSink([&share](qintptr descriptor, const QByteArray &request) {
            return share.adoptRelayed(descriptor, request);
        });
        HandRelay relay;
        QCOMPARE(_tunnel.start(QString::fromStdString(relay.address()), u"abcd2345"_qs, u"PC"_qs,
                               u"127.0.0.1:"_qs + QString::number(share.port()), SharedFile::listToJson(_items)),
                 0);
        Hello hello;
        QVERIFY(relay.registerLibrary(true, hello));
        const QStringList before = openDescriptors();
        RelayedRequest request{"GET", "f/5/big.bin", {}, std::string(attachTokenSize, '\x07')};
        relay.send(encodeFrame(FrameType::Open, 3, encodeRequest(request)));
        tcp::socket body = relay.takeBody(3, request.token);
        QVERIFY(body.is_open());
        QVERIFY(decodeResponseHead(relay.next().payload)->raw);
        // The head and a little of the body, then the relay is gone.
        QVERIFY(readExactly(body, 1024).size() == 1024);
        QCOMPARE(share.connectionCount(), 1);
        body.set_option(asio::socket_base::linger(true, 0));
        body.close();
        QTRY_COMPARE(share.connectionCount(), 0);
        // The adopted socket and the file it served are closed; the library kept no copy.
        QTRY_VERIFY2(
            openDescriptors() == before,
            qPrintable(u"before: "_qs + before.join(u", "_qs) + u"\nnow: "_qs + openDescriptors().join(u", "_qs)));
    }

    // The receiving session beside a share whose sink takes every connection: a download large
    // enough to be handed over from a share goes through the LAN address on a body connection,
    // since the receiving session lists no items; the share's sink is never offered it.
    void receivingSessionNeverHandsOver()
    {
        HttpShare share(_items, u"abcd2345"_qs, lanLimits());
        share.start();
        HttpShare receiving(_items, u"wxyz6789"_qs, lanLimits());
        receiving.start();
        const Unhook unhookShare{_tunnel};
        const Unhook unhookReceiving{_receiving};
        std::atomic<int> offered = 0;
        _tunnel.setConnectionSink([&share, &offered](qintptr descriptor, const QByteArray &request) {
            ++offered;
            return share.adoptRelayed(descriptor, request);
        });
        HandRelay shareRelay;
        QCOMPARE(_tunnel.start(QString::fromStdString(shareRelay.address()), u"abcd2345"_qs, u"PC"_qs,
                               u"127.0.0.1:"_qs + QString::number(share.port()), SharedFile::listToJson(_items)),
                 0);
        Hello hello;
        QVERIFY(shareRelay.registerLibrary(true, hello));
        HandRelay relay;
        QCOMPARE(_receiving.start(QString::fromStdString(relay.address()), u"wxyz6789"_qs, u"PC"_qs,
                                  u"127.0.0.1:"_qs + QString::number(receiving.port()), "[]"),
                 0);
        QVERIFY(relay.registerLibrary(true, hello));
        QCOMPARE(hello.shareCode, "wxyz6789");

        for (const char *path : {"f/5/big.bin", "all.zip"}) {
            RelayedRequest request{"GET", path, {}, std::string(attachTokenSize, '\x2b')};
            relay.send(encodeFrame(FrameType::Open, 1, encodeRequest(request)));
            tcp::socket body = relay.takeBody(1, request.token);
            QVERIFY2(body.is_open(), path);
            const auto head = decodeResponseHead(relay.next().payload);
            QVERIFY(head);
            QVERIFY(!head->raw);
            QVERIFY(head->attached);
            QCOMPARE(head->status, 200);
            std::string carried;
            boost::system::error_code ec;
            char buffer[64 * 1024];
            for (std::size_t n; (n = body.read_some(asio::buffer(buffer), ec)), !ec;)
                carried.append(buffer, n);
            if (request.path == "f/5/big.bin")
                QVERIFY(QByteArray::fromStdString(carried) == _data);
            QCOMPARE(offered.load(), 0);
        }
    }

    // A request body reaches the LAN server whole after a head that announces its length; the
    // library gives credit back as its LAN server takes the bytes, so a body many windows long
    // goes through, and the answer comes back as any other: from a share as from the receiving
    // session.
    void uploadReachesTheLanServer_data()
    {
        QTest::addColumn<bool>("receiving");
        QTest::addRow("share") << false;
        QTest::addRow("receiving session") << true;
    }

    void uploadReachesTheLanServer()
    {
        QFETCH(bool, receiving);
        HandLan lan;
        VentraNative &tunnel = receiving ? _receiving : _tunnel;
        const Unhook unhook{tunnel};
        HandRelay relay;
        relay.window = 256 * 1024;
        QCOMPARE(tunnel.start(QString::fromStdString(relay.address()), u"abcd2345"_qs, u"PC"_qs, lan.address(),
                              receiving ? QByteArray("[]") : SharedFile::listToJson(_items)),
                 0);
        Hello hello;
        QVERIFY(relay.registerLibrary(false, hello));
        QCOMPARE(hello.version, protocolVersion);
        const std::string body = _data.left(5 * 256 * 1024 + 3).toStdString();
        RelayedRequest request{"PATCH", "files/Up1", {{"upload-offset", "0"}}, {}, body.size()};
        relay.send(encodeFrame(FrameType::Open, 1, encodeRequest(request)));
        std::size_t sent = 0;
        std::size_t credit = relay.window;
        while (sent < body.size()) {
            while (credit == 0) {
                const Frame frame = relay.next();
                QCOMPARE(int(frame.type), int(FrameType::Window));
                credit += decodeWindow(frame.payload);
            }
            const std::size_t n = std::min({credit, body.size() - sent, std::size_t(100'000)});
            relay.send(encodeFrame(FrameType::Data, 1, std::string_view(body).substr(sent, n)));
            sent += n;
            credit -= n;
        }
        relay.send(encodeFrame(FrameType::End, 1, {}));
        Frame frame = relay.next();
        while (frame.type == FrameType::Window)
            frame = relay.next();
        QCOMPARE(int(frame.type), int(FrameType::Response));
        const auto head = decodeResponseHead(frame.payload);
        QVERIFY(head);
        QCOMPARE(head->status, 204);
        QCOMPARE(int(relay.next().type), int(FrameType::End));
        lan.done();
        QVERIFY2(lan.head.starts_with("PATCH /abcd2345/files/Up1 HTTP/1.1\r\n"), lan.head.c_str());
        QVERIFY(lan.head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") != std::string::npos);
        QVERIFY(lan.body == body);
    }

    // Body frames beyond what the Open announced or the window allows, or an End too early,
    // break the protocol: the library drops that link.
    void uploadFramesPastTheirLimits_data()
    {
        QTest::addColumn<int>("announced");
        QTest::addColumn<int>("sent");
        QTest::addColumn<bool>("end");
        QTest::addColumn<int>("frames");
        QTest::addRow("past the length") << 10 << 11 << false << 2;
        QTest::addRow("past the window") << 300'000 << 100'001 << false << 1;
        QTest::addRow("end too early") << 10 << 9 << true << 1;
        QTest::addRow("body for a download") << -1 << 5 << false << 1;
    }

    void uploadFramesPastTheirLimits()
    {
        QFETCH(int, announced);
        QFETCH(int, sent);
        QFETCH(bool, end);
        QFETCH(int, frames);
        HandLan lan;
        const Unhook unhook{_tunnel};
        HandRelay relay;
        relay.window = 100'000;
        QCOMPARE(_tunnel.start(QString::fromStdString(relay.address()), u"abcd2345"_qs, u"PC"_qs, lan.address(),
                               SharedFile::listToJson(_items)),
                 0);
        Hello hello;
        QVERIFY(relay.registerLibrary(false, hello));
        RelayedRequest request{"GET", "f/6", {}, {}, std::nullopt};
        if (announced >= 0)
            request = RelayedRequest{"PATCH", "files/Up1", {}, {}, std::uint64_t(announced)};
        relay.send(encodeFrame(FrameType::Open, 1, encodeRequest(request)));
        const std::string bytes(std::size_t(sent), 'x');
        const std::size_t first = frames == 2 ? bytes.size() / 2 : bytes.size();
        relay.send(encodeFrame(FrameType::Data, 1, std::string_view(bytes).substr(0, first)));
        if (frames == 2)
            relay.send(encodeFrame(FrameType::Data, 1, std::string_view(bytes).substr(first)));
        if (end)
            relay.send(encodeFrame(FrameType::End, 1, {}));
        Frame frame = relay.next();
        while (frame.type != FrameType(0))
            frame = relay.next(); // a Window or the download's answer may come first; then the end
        QVERIFY2(relay.ended, "the link stayed");
    }

    // A relay of an earlier release turns a newer hello away; the library says hello again one
    // version older at a time, and registers.
    void olderRelayGetsAnOlderHello()
    {
        const Unhook unhook{_tunnel};
        HandRelay relay;
        QCOMPARE(_tunnel.start(QString::fromStdString(relay.address()), u"abcd2345"_qs, u"PC"_qs, u"127.0.0.1:9"_qs,
                               SharedFile::listToJson(_items)),
                 0);
        Hello hello;
        for (int version = protocolVersion; version > 1; --version) {
            QVERIFY(relay.takeHello(hello));
            QCOMPARE(hello.version, version);
            relay.send(encodeFrame(FrameType::GoAway, 0, encodeGoAway("version")));
        }
        QVERIFY(relay.registerLibrary(false, hello, 1));
        QCOMPARE(hello.version, 1);
        QTRY_COMPARE(QByteArray(_tunnel.currentCode().toUtf8()), QByteArray("handrelay"));
    }

private:
    // Ends the share and the sink before the server they point at goes.
    struct Unhook
    {
        VentraNative &tunnel;
        ~Unhook()
        {
            tunnel.setConnectionSink({});
            tunnel.stop();
        }
    };

    static HttpShare::Limits lanLimits()
    {
        HttpShare::Limits limits;
        limits.listenAddress = u"127.0.0.1"_qs;
        limits.workers = 2;
        return limits;
    }

    QTemporaryDir _dir;
    QByteArray _data;
    SharedFileList _items;
    VentraNative _tunnel{QStringLiteral(VENTRA_LIBRARY)};
    VentraNative _receiving{QStringLiteral(VENTRA_LIBRARY), VentraNative::Role::Receive};
};

QTEST_GUILESS_MAIN(TestConnectionHandoff)
#include "tst_connection_handoff.moc"
