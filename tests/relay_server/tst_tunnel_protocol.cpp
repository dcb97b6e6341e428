// Frames and messages of the tunnel, as both ends read them.
#include "tunnel_frame.h"
#include "tunnel_messages.h"

#include <QTest>

#include <algorithm>
#include <tuple>

using namespace ventra;

namespace {

// Feeds the bytes one at a time and, after each byte, drains every frame the reader has completed.
// It stops at the first Error. Otherwise it returns the status of the last next call, so NeedMore
// means every byte ended up in a whole frame. Empty input returns NeedMore without touching the
// reader.
FrameReader::Status readAll(FrameReader &reader, const std::string &bytes, std::vector<Frame> &frames)
{
    std::size_t used = 0;
    FrameReader::Status status = FrameReader::Status::NeedMore;
    // One byte at a time: the worst split a socket can give.
    while (used < bytes.size()) {
        used += reader.feed(bytes.data() + used, 1);
        Frame f;
        while ((status = reader.next(f)) == FrameReader::Status::Frame)
            frames.push_back(std::move(f));
        if (status == FrameReader::Status::Error)
            return status;
    }
    return status;
}

} // namespace

class TestTunnelProtocol : public QObject
{
    Q_OBJECT

private slots:
    void framesSurviveAnySplit()
    {
        std::string bytes = encodeFrame(FrameType::Hello, 0, "{}")
            + encodeFrame(FrameType::Data, 7, std::string(70000 - 5536, 'x')) + encodeFrame(FrameType::End, 7, {})
            + encodeWindow(7, 65536);
        FrameReader reader;
        std::vector<Frame> frames;
        // All four frames come through whole although none arrived in one piece; the Data one is
        // 70000 - 5536 = 64464 bytes long, and nothing is left half-read.
        QCOMPARE(int(readAll(reader, bytes, frames)), int(FrameReader::Status::NeedMore));
        QCOMPARE(frames.size(), size_t(4));
        QCOMPARE(int(frames[1].type), int(FrameType::Data));
        QCOMPARE(frames[1].payload.size(), size_t(64464));
        QCOMPARE(frames[2].payload, std::string());
        QCOMPARE(decodeWindow(frames[3].payload), 65536u);
    }

    // Each row is input the reader must refuse, together with the payload limit the reader is
    // built with. The 256 KiB row uses a limit of 1 << 24, so that cap holds even when the
    // reader's own limit is far higher.
    void badFrames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("limit");
        // The QByteArray is built with an explicit size so the zero bytes inside encoded frames
        // are kept.
        auto raw = [](const std::string &s) { return QByteArray(s.data(), qsizetype(s.size())); };
        QTest::addRow("unknown type") << QByteArray("\x07\0\0\0\0\0\0\0\0", 9) << 4096;
        QTest::addRow("TLS record") << QByteArray("\x16\x03\x01\x02\x00", 5) + QByteArray(9, 'x') << 4096;
        QTest::addRow("stream on control") << raw(encodeFrame(FrameType::Ping, 3, {})) << 4096;
        QTest::addRow("no stream on data") << QByteArray("\x12\0\0\0\0\0\0\0\1x", 10) << 65536;
        QTest::addRow("hello over the limit") << raw(encodeFrame(FrameType::Hello, 0, std::string(5000, ' '))) << 4096;
        QTest::addRow("data over the offered frame size") << QByteArray("\x12\0\0\0\1\0\1\0\1", 9) << 65536;
        QTest::addRow("data over 256 KiB") << QByteArray("\x12\0\0\0\1\0\4\0\1", 9) << (1 << 24);
        QTest::addRow("announced 2 GiB") << QByteArray("\x01\0\0\0\0\x7f\xff\xff\xff", 9) << 4096;
    }

    void badFrames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, limit);
        FrameReader reader(static_cast<std::size_t>(limit));
        std::vector<Frame> frames;
        QCOMPARE(int(readAll(reader, bytes.toStdString(), frames)), int(FrameReader::Status::Error));
        // The error must come before any frame is handed out, so no part of a bad input is acted
        // on.
        QVERIFY(frames.empty());
    }

    void bodiesReadInPlaceThroughRecycledMemory()
    {
        // The relay reads the bulk of a body frame straight into its payload, whose memory is
        // a spent one: no stale byte and no stale length may survive.
        auto pattern = [](std::size_t n, char seed) {
            std::string s(n, '\0');
            for (std::size_t i = 0; i < n; ++i)
                s[i] = static_cast<char>(seed + i % 251);
            return s;
        };
        FrameReader reader(maxDataPayload);
        Frame frame;
        // Each case gives a body size, a fill seed and how many body bytes go through feed. A zero
        // sends the whole frame through feed, so the in-place loop never runs. A 200000-byte body
        // followed by a 5000-byte one shows that recycled memory takes the new length.
        for (const auto &[size, seed, inPlace] :
             {std::tuple{std::size_t(200000), 'a', std::size_t(1000)},
              std::tuple{std::size_t(5000), 'b', std::size_t(0)}, std::tuple{maxDataPayload, 'c', std::size_t(9)},
              std::tuple{std::size_t(1), 'd', std::size_t(0)}}) {
            const std::string body = pattern(size, seed);
            const std::string bytes = encodeFrame(FrameType::Data, 5, body);
            // Header and a little of the body through feed, the rest in place in two reads.
            const std::size_t fed = inPlace ? frameHeaderSize + inPlace : bytes.size();
            QCOMPARE(reader.feed(bytes.data(), fed), fed);
            std::size_t at = fed;
            // Each step copies half of what remains, rounded up, into payloadTail and reports it
            // with filled. In the first case 199000 bytes remain, so 99500 go first, then 49750,
            // and so on down to single bytes until payloadRoom reaches zero.
            while (reader.payloadRoom() > 0) {
                const std::size_t n = std::min(reader.payloadRoom(), (bytes.size() - at + 1) / 2);
                std::copy_n(bytes.data() + at, n, reader.payloadTail());
                reader.filled(n);
                at += n;
            }
            QCOMPARE(at, bytes.size());
            QCOMPARE(int(reader.next(frame)), int(FrameReader::Status::Frame));
            QCOMPARE(frame.payload.size(), body.size());
            QVERIFY(frame.payload == body);
            // Handing the spent payload back lets the next frame be read into the same memory,
            // which is what the case sizes probe.
            reader.recycle(std::move(frame.payload));
        }
        QCOMPARE(int(reader.next(frame)), int(FrameReader::Status::NeedMore));
    }

    void welcomeFrameSize()
    {
        // Relays of the first release say nothing of frame sizes: 64 KiB bodies then.
        const auto old = decodeWelcome(R"({"v":1,"public":"abc","heartbeat":10,"window":262144,"streams":32})");
        QVERIFY(old);
        QCOMPARE(old->frame, std::uint32_t(defaultDataPayload));
        Welcome w;
        w.version = protocolVersion;
        w.publicCode = "abc";
        w.frame = maxDataPayload;
        // The frame size is written by encodeWelcome, so maxDataPayload survives a round trip.
        QCOMPARE(decodeWelcome(encodeWelcome(w))->frame, std::uint32_t(maxDataPayload));
        // A declared frame of 10 makes the whole welcome fail to decode rather than being clamped.
        QVERIFY(!decodeWelcome(R"({"v":1,"public":"abc","heartbeat":10,"window":262144,"streams":32,"frame":10})"));
    }

    void hello()
    {
        Hello h;
        h.version = protocolVersion;
        h.secret = std::string(32, '\xfe');
        h.shareCode = "abcd2345";
        h.device = "Büro-PC 电脑";
        h.items = 3;
        h.bytes = 1234;
        h.serving = true;
        // The round trip keeps, byte for byte, a 32-byte non-ASCII secret and a device name with
        // umlauts and CJK characters.
        const auto back = decodeHello(encodeHello(h));
        QVERIFY(back);
        QCOMPARE(back->secret, h.secret);
        QCOMPARE(back->device, h.device);
        // A newer library is recognised as such, not just refused.
        QCOMPARE(decodeHello(R"({"v":2,"whatever":1})")->version, 2);
        // Each malformed hello must either fail to decode or decode to a version other than
        // protocolVersion, so none is taken as a current hello. The list includes a version given
        // as a string, a JSON array and truncated JSON.
        for (
            const char *bad :
            {R"({"v":1,"secret":"AAAA","code":"abcd2345","device":"x","items":1,"bytes":1,"serving":true})",
             R"({"v":1,"secret":"_____________________________________________w","code":"ABCD2345","device":"x","items":1,"bytes":1,"serving":true})",
             R"({"v":"1"})", "[]", "{"})
            QVERIFY2(!decodeHello(bad) || decodeHello(bad)->version != protocolVersion, bad);
    }

    // Rows are relayed request messages, each with whether decodeRequest accepts it. GET and HEAD
    // of the root, or of f/<n>/<name> with one range header, pass. Other methods, escaping or
    // absolute paths, extra segments, cookies, CR LF inside a value, a repeated header and a raw
    // space are refused.
    void relayedRequests_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addRow("page") << QByteArray(R"({"m":"GET","p":"","h":[]})") << true;
        QTest::addRow("file with range") << QByteArray(
            R"({"m":"HEAD","p":"f/1/a%20b.txt","h":[["range","bytes=0-1"]]})")
                                         << true;
        QTest::addRow("post") << QByteArray(R"({"m":"POST","p":"","h":[]})") << false;
        QTest::addRow("another route") << QByteArray(R"({"m":"GET","p":"../x","h":[]})") << false;
        QTest::addRow("absolute") << QByteArray(R"({"m":"GET","p":"/etc/passwd","h":[]})") << false;
        QTest::addRow("two segments") << QByteArray(R"({"m":"GET","p":"f/1/a/b","h":[]})") << false;
        QTest::addRow("cookie") << QByteArray(R"({"m":"GET","p":"","h":[["cookie","x"]]})") << false;
        QTest::addRow("header injection")
            << QByteArray(R"({"m":"GET","p":"","h":[["range","x\r\nHost: y"]]})") << false;
        QTest::addRow("twice") << QByteArray(R"({"m":"GET","p":"","h":[["range","a"],["range","b"]]})") << false;
        QTest::addRow("space in name") << QByteArray(R"({"m":"GET","p":"f/1/a b","h":[]})") << false;
    }

    void relayedRequests()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        const auto request = decodeRequest(json.toStdString());
        QCOMPARE(request.has_value(), valid);
        // For an accepted request, lanRequestText must begin with its request line, for example
        // "HEAD /abcd2345/f/1/a%20b.txt HTTP/1.1" for the range row; rfind at position 0 works as
        // a prefix test.
        if (request) {
            const std::string text = lanRequestText("abcd2345", *request);
            QVERIFY(text.rfind(request->method + " /abcd2345/" + request->path + " HTTP/1.1\r\n", 0) == 0);
        }
    }

    // A partial-content head is accepted. Heads that set a cookie, give a negative content-length,
    // switch protocols with 101 or carry a location header are refused.
    void responseHeads()
    {
        QVERIFY(decodeResponseHead(R"({"s":206,"h":[["content-range","bytes 0-0/5"],["content-length","1"]]})"));
        QVERIFY(!decodeResponseHead(R"({"s":200,"h":[["set-cookie","a=b"]]})"));
        QVERIFY(!decodeResponseHead(R"({"s":200,"h":[["content-length","-1"]]})"));
        QVERIFY(!decodeResponseHead(R"({"s":101,"h":[]})"));
        QVERIFY(!decodeResponseHead(R"({"s":200,"h":[["location","/abcd2345/"]]})"));
    }
};

QTEST_GUILESS_MAIN(TestTunnelProtocol)
#include "tst_tunnel_protocol.moc"
