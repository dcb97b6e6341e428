// Relayed requests handed to the application with their connection to the relay: the real tunnel
// library, the application's binding and its LAN server, against a relay spoken by hand. The
// LAN server's answer reaches the relay's body connection byte for byte as a LAN client gets it;
// every way the hand-over cannot happen leaves the path through the LAN address as it was.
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

    // Takes the library's link (after its TLS try, which a relay without a certificate closes)
    // and welcomes it.
    bool registerLibrary(bool raw, Hello &hello)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            link = acceptSoon(io, acceptor);
            if (!link.is_open())
                return false;
            const std::string first = readExactly(link, 1);
            if (first == "\x01") {
                reader.feed(first.data(), 1);
                const Frame frame = next();
                const auto decoded = decodeHello(frame.payload);
                if (frame.type != FrameType::Hello || !decoded)
                    return false;
                hello = *decoded;
                Welcome welcome;
                welcome.version = protocolVersion;
                welcome.publicCode = "handrelay";
                welcome.frame = maxDataPayload;
                welcome.window = 64 * 1024 * 1024;
                welcome.attach = true;
                welcome.raw = raw;
                send(encodeFrame(FrameType::Welcome, 0, encodeWelcome(welcome)));
                return true;
            }
            link.close();
        }
        return false;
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
            if (ec)
                return Frame{FrameType(0), 0, {}};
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
};

QTEST_GUILESS_MAIN(TestConnectionHandoff)
#include "tst_connection_handoff.moc"
