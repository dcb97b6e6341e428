// Frames and messages of the tunnel, as both ends read them.
#include "protocol/header_filter.h"
#include "protocol/tunnel_frame.h"
#include "protocol/tunnel_messages.h"
#include "tunnel/relay_route.h"

#include <QTest>

#include <algorithm>
#include <set>
#include <tuple>

using namespace ventra;

namespace {

// Feeds the stream one byte per call and drains every finished frame after each byte, stopping at
// the first Error. It returns the last status, which is NeedMore when the bytes end on a frame
// boundary and also for empty input.
FrameReader::Status readAll(FrameReader &reader, const std::string &bytes, std::vector<Frame> &frames)
{
    std::size_t used = 0;
    FrameReader::Status status = FrameReader::Status::NeedMore;
    // One byte at a time: the worst split a socket can give.
    while (used < bytes.size()) {
        // used advances by what feed reports it took.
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
        // Four frames: Hello with "{}", a Data body of 70000-5536 = 64464 bytes on stream 7, an
        // empty End on stream 7, and a window frame granting 65536.
        std::string bytes = encodeFrame(FrameType::Hello, 0, "{}")
            + encodeFrame(FrameType::Data, 7, std::string(70000 - 5536, 'x')) + encodeFrame(FrameType::End, 7, {})
            + encodeWindow(7, 65536);
        FrameReader reader;
        std::vector<Frame> frames;
        // The stream ends on a frame boundary, so the reader is left wanting more, not in error.
        QCOMPARE(int(readAll(reader, bytes, frames)), int(FrameReader::Status::NeedMore));
        QCOMPARE(frames.size(), size_t(4));
        QCOMPARE(int(frames[1].type), int(FrameType::Data));
        QCOMPARE(frames[1].payload.size(), size_t(64464));
        // End carries no payload.
        QCOMPARE(frames[2].payload, std::string());
        QCOMPARE(decodeWindow(frames[3].payload), 65536u);
    }

    // Every row must drive a reader with the given limit to Error before it yields any frame.
    void badFrames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("limit");
        auto raw = [](const std::string &s) { return QByteArray(s.data(), qsizetype(s.size())); };
        QTest::addRow("unknown type") << QByteArray("\x07\0\0\0\0\0\0\0\0", 9) << 4096;
        QTest::addRow("TLS record") << QByteArray("\x16\x03\x01\x02\x00", 5) + QByteArray(9, 'x') << 4096;
        // Ping is built with stream 3, which a frame of that type may not carry.
        QTest::addRow("stream on control") << raw(encodeFrame(FrameType::Ping, 3, {})) << 4096;
        QTest::addRow("no stream on data") << QByteArray("\x12\0\0\0\0\0\0\0\1x", 10) << 65536;
        // A 5000-byte Hello payload against a 4096 limit.
        QTest::addRow("hello over the limit") << raw(encodeFrame(FrameType::Hello, 0, std::string(5000, ' '))) << 4096;
        QTest::addRow("data over the offered frame size") << QByteArray("\x12\0\0\0\1\0\1\0\1", 9) << 65536;
        // Refused even though the reader's limit here is 1 << 24, so a data payload's own ceiling
        // applies whatever the limit.
        QTest::addRow("data over 256 KiB") << QByteArray("\x12\0\0\0\1\0\4\0\1", 9) << (1 << 24);
        QTest::addRow("announced 2 GiB") << QByteArray("\x01\0\0\0\0\x7f\xff\xff\xff", 9) << 4096;
    }

    void badFrames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, limit);
        // The limit is given to the constructor; the default is used where no argument is passed.
        FrameReader reader(static_cast<std::size_t>(limit));
        std::vector<Frame> frames;
        QCOMPARE(int(readAll(reader, bytes.toStdString(), frames)), int(FrameReader::Status::Error));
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
        // Sized for the largest data payload, so every body in the loop fits.
        FrameReader reader(maxDataPayload);
        Frame frame;
        // Each tuple is body size, pattern seed, and body bytes given through feed before the rest
        // is copied in place; 0 means the whole frame goes through feed. Large, then small, then
        // largest, then one byte: each frame lands in memory a differently sized frame used
        // before.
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
            while (reader.payloadRoom() > 0) {
                // Each copy takes half of what is left, rounded up, and never more than
                // payloadRoom; the +1 lets a last single byte still move.
                const std::size_t n = std::min(reader.payloadRoom(), (bytes.size() - at + 1) / 2);
                // Bytes are written straight into the reader's payload at payloadTail; filled(n)
                // then records them.
                std::copy_n(bytes.data() + at, n, reader.payloadTail());
                reader.filled(n);
                at += n;
            }
            // Exactly the frame's bytes were consumed, no more and no fewer.
            QCOMPARE(at, bytes.size());
            QCOMPARE(int(reader.next(frame)), int(FrameReader::Status::Frame));
            QCOMPARE(frame.payload.size(), body.size());
            QVERIFY(frame.payload == body);
            reader.recycle(std::move(frame.payload));
        }
        // All four frames were taken; nothing remains.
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
        QCOMPARE(decodeWelcome(encodeWelcome(w))->frame, std::uint32_t(maxDataPayload));
        // A frame size of 10 makes the whole welcome undecodable rather than clamped.
        QVERIFY(!decodeWelcome(R"({"v":1,"public":"abc","heartbeat":10,"window":262144,"streams":32,"frame":10})"));
    }

    void hello()
    {
        Hello h;
        h.version = protocolVersion;
        // A 32-byte secret of 0xfe bytes and a non-ASCII device name must both survive the encode
        // and decode round trip.
        h.secret = std::string(32, '\xfe');
        h.shareCode = "abcd2345";
        h.device = "Büro-PC 电脑";
        h.items = 3;
        h.bytes = 1234;
        h.serving = true;
        const auto back = decodeHello(encodeHello(h));
        QVERIFY(back);
        QCOMPARE(back->secret, h.secret);
        QCOMPARE(back->device, h.device);
        // A newer library is recognised as such, not just refused.
        QCOMPARE(decodeHello(R"({"v":4,"whatever":1})")->version, 4);
        // A library of the first release is still taken whole.
        h.version = 1;
        QCOMPARE(decodeHello(encodeHello(h))->version, 1);
        QCOMPARE(decodeHello(encodeHello(h))->secret, h.secret);
        // Each malformed hello, including short or otherwise unacceptable secrets, an upper-case
        // code, a version as text, a JSON array and a cut-off object, must either fail or decode
        // as some version other than the current one.
        for (
            const char *bad :
            {R"({"v":1,"secret":"AAAA","code":"abcd2345","device":"x","items":1,"bytes":1,"serving":true})",
             R"({"v":1,"secret":"_____________________________________________w","code":"ABCD2345","device":"x","items":1,"bytes":1,"serving":true})",
             R"({"v":"1"})", "[]", "{"})
            QVERIFY2(!decodeHello(bad) || decodeHello(bad)->version != protocolVersion, bad);
    }

    // Keys as decodeRequest reads them: m method, p path, h header pairs, t token, b body length.
    void relayedRequests_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        // An empty path is the share's page.
        QTest::addRow("page") << QByteArray(R"({"m":"GET","p":"","h":[]})") << true;
        QTest::addRow("file with range") << QByteArray(
            R"({"m":"HEAD","p":"f/1/a%20b.txt","h":[["range","bytes=0-1"]]})")
                                         << true;
        QTest::addRow("archive") << QByteArray(R"({"m":"GET","p":"all.zip","h":[["range","bytes=9-"]]})") << true;
        // Nothing may follow the archive's name.
        QTest::addRow("archive below") << QByteArray(R"({"m":"GET","p":"all.zip/x","h":[]})") << false;
        QTest::addRow("post") << QByteArray(R"({"m":"POST","p":"","h":[]})") << false;
        QTest::addRow("another route") << QByteArray(R"({"m":"GET","p":"../x","h":[]})") << false;
        QTest::addRow("absolute") << QByteArray(R"({"m":"GET","p":"/etc/passwd","h":[]})") << false;
        QTest::addRow("two segments") << QByteArray(R"({"m":"GET","p":"f/1/a/b","h":[]})") << false;
        QTest::addRow("cookie") << QByteArray(R"({"m":"GET","p":"","h":[["cookie","x"]]})") << false;
        QTest::addRow("header injection")
            << QByteArray(R"({"m":"GET","p":"","h":[["range","x\r\nHost: y"]]})") << false;
        QTest::addRow("twice") << QByteArray(R"({"m":"GET","p":"","h":[["range","a"],["range","b"]]})") << false;
        QTest::addRow("space in name") << QByteArray(R"({"m":"GET","p":"f/1/a b","h":[]})") << false;
        QTest::addRow("body token") << QByteArray(R"({"m":"GET","p":"f/1","h":[],"t":"AAECAwQFBgcICQoLDA0ODw"})")
                                    << true;
        QTest::addRow("short token") << QByteArray(R"({"m":"GET","p":"f/1","h":[],"t":"AAECAwQF"})") << false;
        QTest::addRow("token not text") << QByteArray(R"({"m":"GET","p":"f/1","h":[],"t":16})") << false;

        // A receiving session's uploads (version 3).
        QTest::addRow("upload announced") << QByteArray(
            R"({"m":"POST","p":"files","h":[["tus-resumable","1.0.0"],["upload-length","5"],["cookie","fb_sender=a-B_9"]]})")
                                          << true;
        // A piece needs a PATCH to "files/<id>" with a numeric b; ids here use letters, digits,
        // '_' and '-'.
        QTest::addRow("upload piece") << QByteArray(
            R"({"m":"PATCH","p":"files/Ab_9-z","h":[["upload-offset","0"],["content-type","application/offset+octet-stream"]],"b":1048576})")
                                      << true;
        QTest::addRow("piece without length") << QByteArray(R"({"m":"PATCH","p":"files/Ab9","h":[]})") << false;
        QTest::addRow("length on a GET") << QByteArray(R"({"m":"GET","p":"","h":[],"b":5})") << false;
        QTest::addRow("length on an announcement") << QByteArray(R"({"m":"POST","p":"files","h":[],"b":5})") << false;
        QTest::addRow("negative length") << QByteArray(R"({"m":"PATCH","p":"files/a","h":[],"b":-1})") << false;
        // 10^18 has 19 digits and is refused.
        QTest::addRow("length past 18 digits")
            << QByteArray(R"({"m":"PATCH","p":"files/a","h":[],"b":1000000000000000000})") << false;
        QTest::addRow("length as text") << QByteArray(R"({"m":"PATCH","p":"files/a","h":[],"b":"5"})") << false;
        QTest::addRow("piece on the page") << QByteArray(R"({"m":"PATCH","p":"","h":[],"b":1})") << false;
        QTest::addRow("piece on an item") << QByteArray(R"({"m":"PATCH","p":"f/1","h":[],"b":1})") << false;
        // DELETE removes one upload only; aimed at "files" itself, it is refused.
        QTest::addRow("drop an upload") << QByteArray(R"({"m":"DELETE","p":"files/a","h":[]})") << true;
        QTest::addRow("drop the session") << QByteArray(R"({"m":"DELETE","p":"files","h":[]})") << false;
        QTest::addRow("ask what it takes") << QByteArray(R"({"m":"OPTIONS","p":"files","h":[]})") << true;
        QTest::addRow("announce on an upload") << QByteArray(R"({"m":"POST","p":"files/a","h":[]})") << false;
        QTest::addRow("PUT") << QByteArray(R"({"m":"PUT","p":"files/a","h":[]})") << false;
        QTest::addRow("upload id climbing") << QByteArray(R"({"m":"HEAD","p":"files/../x","h":[]})") << false;
        QTest::addRow("upload id with a dot") << QByteArray(R"({"m":"HEAD","p":"files/a.b","h":[]})") << false;
        // A 65-character upload id is refused.
        QTest::addRow("upload id too long")
            << (R"({"m":"HEAD","p":"files/)" + QByteArray(65, 'a') + R"(","h":[]})") << false;
        QTest::addRow("another cookie beside")
            << QByteArray(R"({"m":"POST","p":"files","h":[["cookie","fb_sender=a; other=1"]]})") << false;
        QTest::addRow("long name announced")
            << (R"({"m":"POST","p":"files","h":[["upload-metadata","filename )" + QByteArray(3000, 'Q') + R"("]]})")
            << true;
        QTest::addRow("name past the limit")
            << (R"({"m":"POST","p":"files","h":[["upload-metadata","filename )" + QByteArray(5000, 'Q') + R"("]]})")
            << false;
    }

    void relayedRequests()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        const auto request = decodeRequest(json.toStdString());
        QCOMPARE(request.has_value(), valid);
        if (request) {
            // The request line puts the share code ahead of the path, e.g. "GET /abcd2345/f/1
            // HTTP/1.1\r\n".
            const std::string text = lanRequestText("abcd2345", *request);
            QVERIFY(text.rfind(request->method + " /abcd2345/" + request->path + " HTTP/1.1\r\n", 0) == 0);
            // The LAN server reads a body by its length; the Open's is the only one it gets.
            const std::string length =
                request->bodyLength ? "\r\nContent-Length: " + std::to_string(*request->bodyLength) + "\r\n" : "";
            // Searching for "ontent-Length" matches the header whatever case its first letter has.
            // It must appear exactly when the request carries a body length.
            QCOMPARE(text.find("ontent-Length") != std::string::npos, request->bodyLength.has_value());
            QVERIFY(text.find(length) != std::string::npos);
            // The body length also survives encodeRequest and decodeRequest.
            QCOMPARE(decodeRequest(encodeRequest(*request))->bodyLength, request->bodyLength);
        }
    }

    void responseHeads()
    {
        // s is the status and h the header pairs; a 206 with a range and length passes.
        QVERIFY(decodeResponseHead(R"({"s":206,"h":[["content-range","bytes 0-0/5"],["content-length","1"]]})"));
        // A set-cookie field, a negative length, status 101 and a location naming the code are
        // each refused here.
        QVERIFY(!decodeResponseHead(R"({"s":200,"h":[["set-cookie","a=b"]]})"));
        QVERIFY(!decodeResponseHead(R"({"s":200,"h":[["content-length","-1"]]})"));
        QVERIFY(!decodeResponseHead(R"({"s":101,"h":[]})"));
        QVERIFY(!decodeResponseHead(R"({"s":200,"h":[["location","/abcd2345/"]]})"));
        ResponseHead attached{200, {{"content-length", "5"}}, true};
        QVERIFY(decodeResponseHead(encodeResponseHead(attached))->attached);
        QVERIFY(!decodeResponseHead(R"({"s":200,"h":[]})")->attached);
        // a must be a boolean; text makes the whole head invalid.
        QVERIFY(!decodeResponseHead(R"({"s":200,"h":[],"a":"yes"})"));
        // A raw answer says only that: its head follows on the body connection.
        ResponseHead raw;
        raw.raw = true;
        QVERIFY(decodeResponseHead(encodeResponseHead(raw))->raw);
        // A raw head must carry raw:true and nothing else.
        for (const char *bad :
             {R"({"raw":true,"s":200,"h":[]})", R"({"raw":false})", R"({"raw":1})", R"({"raw":true,"a":true})"})
            QVERIFY2(!decodeResponseHead(bad), bad);
    }

    void relayedResponseHeads_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("fields"); // "Name: value" lines
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<QByteArray>("relayed"); // "name: value" lines, or "-" for none
        // Names come out lower-cased and in their original order.
        QTest::addRow("file") << 200
                              << QByteArray("Content-Type: application/octet-stream\nContent-Length: 5\nETag: W/\"1\"")
                              << false
                              << QByteArray("content-type: application/octet-stream\ncontent-length: 5\netag: W/\"1\"");
        // Connection, Set-Cookie and Date are dropped; only the range survives.
        QTest::addRow("hop and private fields dropped")
            << 206 << QByteArray("Connection: close\nSet-Cookie: a=b\nDate: x\nContent-Range: bytes 0-0/9") << false
            << QByteArray("content-range: bytes 0-0/9");
        QTest::addRow("first of a repeated field")
            << 200 << QByteArray("ETag: \"a\"\netag: \"b\"") << false << QByteArray("etag: \"a\"");
        // A control byte in the value drops that field alone.
        QTest::addRow("unsafe value dropped")
            << 200 << QByteArray("Content-Type: a\x01b\nVary: x") << false << QByteArray("vary: x");
        // A chunked answer loses its Content-Length.
        QTest::addRow("chunked loses its length") << 200 << QByteArray("Content-Length: 5\nContent-Type: text/html")
                                                  << true << QByteArray("content-type: text/html");
        // "-" rows expect no head at all: statuses 101 and 600, a length that is not digits, and a
        // 19-digit length.
        QTest::addRow("informational") << 101 << QByteArray() << false << QByteArray("-");
        QTest::addRow("past 599") << 600 << QByteArray() << false << QByteArray("-");
        QTest::addRow("length not a number") << 200 << QByteArray("Content-Length: 1e3") << false << QByteArray("-");
        QTest::addRow("length too long") << 200 << QByteArray("Content-Length: 1234567890123456789") << false
                                         << QByteArray("-");
        // A receiving session's answers: its own relative place and its sender cookie, nothing wider.
        QTest::addRow("upload created") << 201
                                        << QByteArray("Location: files/Ab_9\nTus-Resumable: 1.0.0\nUpload-Offset: 0")
                                        << false
                                        << QByteArray("location: files/Ab_9\ntus-resumable: 1.0.0\nupload-offset: 0");
        // An empty relayed value means a head is returned with no fields at all.
        QTest::addRow("location naming the code")
            << 201 << QByteArray("Location: /abcd2345/files/Ab9") << false << QByteArray();
        QTest::addRow("location elsewhere")
            << 301 << QByteArray("Location: https://elsewhere.example/") << false << QByteArray();
        QTest::addRow("location climbing") << 201 << QByteArray("Location: files/../x") << false << QByteArray();
        QTest::addRow("sender cookie") << 200 << QByteArray("Set-Cookie: fb_sender=t0k-_; HttpOnly; SameSite=Strict")
                                       << false << QByteArray("set-cookie: fb_sender=t0k-_; HttpOnly; SameSite=Strict");
        // A sender cookie with a Path or Domain attribute is dropped.
        QTest::addRow("sender cookie with its path")
            << 200 << QByteArray("Set-Cookie: fb_sender=t; Path=/abcd2345/; HttpOnly") << false << QByteArray();
        QTest::addRow("sender cookie for a domain")
            << 200 << QByteArray("Set-Cookie: fb_sender=t; Domain=example.org") << false << QByteArray();
        // A 507 keeps its refusal reason and Retry-After.
        QTest::addRow("refusal reasons") << 507 << QByteArray("X-Ferrybox-Refusal: disk-full\nRetry-After: 5") << false
                                         << QByteArray("x-ferrybox-refusal: disk-full\nretry-after: 5");
    }

    void senderCookies_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("passed");
        QTest::addRow("alone") << QByteArray("fb_sender=abc") << QByteArray("fb_sender=abc");
        // Surrounding spaces are trimmed and the other cookies are left out.
        QTest::addRow("among others") << QByteArray("theme=dark; fb_sender=a-b_c ; x=1")
                                      << QByteArray("fb_sender=a-b_c");
        QTest::addRow("none") << QByteArray("theme=dark") << QByteArray();
        // An empty token, a quoted token, a look-alike name and a 129-character token all pass
        // nothing.
        QTest::addRow("empty token") << QByteArray("fb_sender=") << QByteArray();
        QTest::addRow("token with a quote") << QByteArray("fb_sender=\"abc\"") << QByteArray();
        QTest::addRow("look-alike name") << QByteArray("xfb_sender=abc") << QByteArray();
        QTest::addRow("token too long") << "fb_sender=" + QByteArray(129, 'a') << QByteArray();
    }

    void senderCookies()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, passed);
        QCOMPARE(QByteArray::fromStdString(senderCookie(header.toStdString())), passed);
    }

    void relayedResponseHeads()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, fields);
        QFETCH(bool, chunked);
        QFETCH(QByteArray, relayed);
        HeaderList in;
        // Each line is split at its first ": "; lines without one are skipped.
        for (const QByteArray &line : fields.split('\n')) {
            if (const qsizetype colon = line.indexOf(": "); colon > 0)
                in.emplace_back(line.left(colon).toStdString(), line.mid(colon + 2).toStdString());
        }
        const auto head = relayedResponseHead(status, in, chunked);
        // A "-" row expects no head.
        QCOMPARE(head.has_value(), relayed != "-");
        if (!head)
            return;
        QByteArray out;
        for (const auto &[name, value] : head->headers)
            out += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + '\n';
        // Drops the trailing newline; a head with no fields gives an empty out, matching the
        // QByteArray() rows.
        out.chop(1);
        QCOMPARE(out, relayed);
        // What the relay passes on always reads back as a Response frame's head.
        QVERIFY(decodeResponseHead(encodeResponseHead(*head)));
    }

    void bodyConnectionsAreOffered()
    {
        // Both ends say so, and a peer that does not is taken without it.
        Hello h{protocolVersion, std::string(32, 'k'), "abcd2345", "pc", 1, 1, true, true};
        QVERIFY(decodeHello(encodeHello(h))->attach);
        h.attach = false;
        // A false attach is left out of the encoded JSON.
        QVERIFY(encodeHello(h).find("attach") == std::string::npos);
        Welcome w;
        w.version = protocolVersion;
        w.publicCode = "abc";
        w.attach = true;
        QVERIFY(decodeWelcome(encodeWelcome(w))->attach);
        // A welcome with no attach key decodes with attach false.
        QVERIFY(!decodeWelcome(R"({"v":1,"public":"abc","heartbeat":10,"window":262144,"streams":32})")->attach);
        // A token of attachTokenSize bytes survives the round trip.
        RelayedRequest r{"GET", "f/1", {}, std::string(attachTokenSize, '\x01')};
        QCOMPARE(decodeRequest(encodeRequest(r))->token, r.token);
        // An Attach frame names its download's stream; on stream 0 it is refused like any stream frame.
        FrameReader reader(4096);
        std::vector<Frame> frames;
        // Stream 0 makes the Attach frame an Error.
        QCOMPARE(int(readAll(reader, encodeFrame(FrameType::Attach, 0, r.token), frames)),
                 int(FrameReader::Status::Error));
    }

    void wholeAnswersAreOffered()
    {
        // The ninth field is raw.
        Hello h{protocolVersion, std::string(32, 'k'), "abcd2345", "pc", 1, 1, true, true, true};
        QVERIFY(decodeHello(encodeHello(h))->raw);
        h.raw = false;
        QVERIFY(encodeHello(h).find("raw") == std::string::npos);
        QVERIFY(!decodeHello(encodeHello(h))->raw);
        Welcome w;
        w.version = protocolVersion;
        w.publicCode = "abc";
        w.attach = true;
        QVERIFY(!decodeWelcome(encodeWelcome(w))->raw);
        w.raw = true;
        QVERIFY(decodeWelcome(encodeWelcome(w))->raw);
        // raw given as text makes the welcome undecodable.
        QVERIFY(!decodeWelcome(R"({"v":2,"public":"abc","heartbeat":10,"window":262144,"streams":32,"raw":"yes"})"));
    }
    void clusterInWelcome()
    {
        Welcome w;
        w.version = protocolVersion;
        w.publicCode = "b-abcdefghijk23";
        // Host names, a bracketed IPv6 address and an IPv4 address, each with a port, come back in
        // the same order.
        w.nodes = {"n2.example:7000", "[2001:db8::2]:7001", "10.0.0.3:7000"};
        const auto back = decodeWelcome(encodeWelcome(w));
        QVERIFY(back);
        QCOMPARE(back->publicCode, w.publicCode);
        QCOMPARE(back->nodes, w.nodes);
        // A library of the first release is never sent the list.
        w.version = 1;
        // Encoding for version 1 leaves the nodes key out.
        QVERIFY(encodeWelcome(w).find("nodes") == std::string::npos);
        // A list with one bad entry is refused whole: the library must not be sent anywhere odd.
        const std::string start = R"({"v":2,"public":"abc","heartbeat":10,"window":262144,"streams":32,"nodes":)";
        // The bad entries are not a list, hold a number, contain a slash, or include an empty
        // string.
        for (const char *bad : {R"("n2:7000")", R"([7000])", R"(["n2:7000","x:1/y"])", R"(["n2:7000",""])"})
            QVERIFY2(!decodeWelcome(start + bad + "}"), bad);
    }

    void goAwayTarget()
    {
        // The target comes from the message's "to" field, and decodeGoAway gives its reason.
        QCOMPARE(ventra::goAwayTarget(encodeGoAway("draining", "n2.example:7000")), std::string("n2.example:7000"));
        QCOMPARE(decodeGoAway(encodeGoAway("draining", "n2.example:7000")), std::string("draining"));
        QCOMPARE(ventra::goAwayTarget(encodeGoAway("stopped")), std::string());
        // A target that is not a valid address, such as one with a space, or one given as a
        // number, yields an empty string.
        QCOMPARE(ventra::goAwayTarget(R"({"reason":"draining","to":"evil host:7000"})"), std::string());
        QCOMPARE(ventra::goAwayTarget(R"({"reason":"draining","to":7000})"), std::string());
    }

    void tunnelAddresses_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<bool>("valid");
        // Entries are host:port; the rows with 0, 1 and 65536 show that 1 is taken and 0 and 65536
        // are refused.
        QTest::addRow("name") << QByteArray("n1.relay.example:7000") << true;
        QTest::addRow("ipv4") << QByteArray("10.0.0.1:7000") << true;
        QTest::addRow("ipv6") << QByteArray("[2001:db8::1]:7000") << true;
        QTest::addRow("hyphen inside") << QByteArray("relay-1.example:1") << true;
        QTest::addRow("no port") << QByteArray("n1.example") << false;
        QTest::addRow("empty port") << QByteArray("n1.example:") << false;
        QTest::addRow("port zero") << QByteArray("n1.example:0") << false;
        QTest::addRow("port too big") << QByteArray("n1.example:65536") << false;
        QTest::addRow("no host") << QByteArray(":7000") << false;
        QTest::addRow("space") << QByteArray("n1 example:7000") << false;
        QTest::addRow("scheme") << QByteArray("https://n1:7000") << false;
        QTest::addRow("leading hyphen") << QByteArray("-n1.example:7000") << false;
        QTest::addRow("empty label") << QByteArray("n1..example:7000") << false;
        QTest::addRow("trailing dot") << QByteArray("n1.example.:7000") << false;
        // IPv6 must be bracketed.
        QTest::addRow("bare ipv6") << QByteArray("2001:db8::1:7000") << false;
        QTest::addRow("bad ipv6") << QByteArray("[n1]:7000") << false;
        // A 64-character label is refused.
        QTest::addRow("long label") << QByteArray(QByteArray(64, 'a') + ":7000") << false;
    }

    void tunnelAddresses()
    {
        QFETCH(QByteArray, address);
        QFETCH(bool, valid);
        QCOMPARE(isTunnelAddress(address.toStdString()), valid);
    }

    void relayRoute()
    {
        // The constructor splits the address into host and port.
        RelayRoute route("first.example:7000");
        QCOMPARE(route.host(), std::string("first.example"));
        QCOMPARE(route.port(), std::string("7000"));
        // Alone, every failure backs off.
        QVERIFY(!route.failed());
        QCOMPARE(route.current(), std::string("first.example:7000"));

        // With the cluster known, each node once at once, then a back-off; each node once.
        route.learned({"a.example:7000", "b.example:7000", "first.example:7000", "a.example:7000"});
        QCOMPARE(route.current(), std::string("first.example:7000"));
        std::set<std::string> tried{route.current()};
        // failed() answers true twice while moving to an untried node, then false once all three
        // are tried, and the round returns to the first node.
        QVERIFY(route.failed());
        tried.insert(route.current());
        QVERIFY(route.failed());
        tried.insert(route.current());
        QVERIFY(!route.failed());
        QCOMPARE(tried.size(), std::size_t(3));
        QCOMPARE(route.current(), std::string("first.example:7000"));

        // A draining relay names the next node; the round starts again there.
        route.moveTo("[2001:db8::7]:7002");
        // The host is given without its brackets.
        QCOMPARE(route.host(), std::string("2001:db8::7"));
        QCOMPARE(route.port(), std::string("7002"));
        // After a move, a failure again moves on at once instead of backing off.
        QVERIFY(route.failed());
        // A later welcome keeps the node in use.
        route.moveTo("b.example:7000");
        // Once registered, a later learned list leaves the node in use as current.
        route.registered();
        route.learned({"a.example:7000"});
        QCOMPARE(route.current(), std::string("b.example:7000"));
    }
};

QTEST_GUILESS_MAIN(TestTunnelProtocol)
#include "tst_tunnel_protocol.moc"
