// The relay's web front decisions, public codes, command line and access-code limiter.
#include "relay_server/attempt_limiter.h"
#include "relay_server/front_request.h"
#include "relay_server/public_code.h"
#include "relay_server/relay_options.h"
#include "relay_server/relay_pages.h"

#include <QTest>

Q_DECLARE_METATYPE(std::string)

namespace {
// Shared by every row and test below: thirteen characters, lower-case letters and digits, with
// neither 1 nor l, which are outside the code alphabet per publicCodes.
const std::string code = "abcdefghijk23";
}

// Each test calls a front helper directly on strings or argument lists, so no node, socket or
// timer is involved and every expectation is checked synchronously.
class TestRelayFront : public QObject
{
    Q_OBJECT

private slots:
    // Each row is a raw request and the route FrontRequest::decide must give. Status is checked
    // only for Refused, and relayedPath only for Relay. relayedPath is what follows /d/<code>/
    // with the query removed and escapes kept, so "/d/<code>/f/12/Q3%20report.pdf?dl=1" relays
    // "f/12/Q3%20report.pdf".
    void routes_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("relayedPath");
        using K = FrontRequest::Kind;
        const QByteArray c = QByteArray::fromStdString(code);
        // Builds a complete GET head with a Host line. Each extra header line must bring its own
        // CRLF, because the final CRLF only closes the head.
        auto get = [](const QByteArray &target, const QByteArray &headers = {}) -> QByteArray {
            return "GET " + target + " HTTP/1.1\r\nHost: relay\r\n" + headers + "\r\n";
        };
        QTest::addRow("device list") << get("/") << int(K::Devices) << 0 << QByteArray();
        QTest::addRow("ping") << get("/ping") << int(K::Ping) << 0 << QByteArray();
        QTest::addRow("nodes") << get("/nodes?x=1") << int(K::Nodes) << 0 << QByteArray();
        QTest::addRow("share link") << get("/g/" + c) << int(K::SharePage) << 0 << QByteArray();
        QTest::addRow("share link with slash") << get("/g/" + c + "/") << int(K::SharePage) << 0 << QByteArray();
        // Without the trailing slash a page is AddSlash, not Relay. With it, the relayed path is
        // empty rather than absent.
        QTest::addRow("page without slash") << get("/d/" + c) << int(K::AddSlash) << 0 << QByteArray();
        QTest::addRow("page") << get("/d/" + c + "/") << int(K::Relay) << 0 << QByteArray("");
        QTest::addRow("file") << get("/d/" + c + "/f/12/Q3%20report.pdf?dl=1") << int(K::Relay) << 0
                              << QByteArray("f/12/Q3%20report.pdf");
        QTest::addRow("file without name") << get("/d/" + c + "/f/3") << int(K::Relay) << 0 << QByteArray("f/3");
        // This head has no Host line and still relays, so routing does not require Host.
        QTest::addRow("head") << ("HEAD /d/" + c + "/f/3/a HTTP/1.1\r\n\r\n") << int(K::Relay) << 0
                              << QByteArray("f/3/a");
        // The 20-byte body is announced but not present; decide routes on the head alone.
        QTest::addRow("unlock") << QByteArray("POST /unlock HTTP/1.1\r\nContent-Length: 20\r\n\r\n") << int(K::Unlock)
                                << 0 << QByteArray();
        // Hostile shapes.
        QTest::addRow("upper-case code") << get("/d/" + c.toUpper() + "/") << int(K::NotFound) << 0 << QByteArray();
        QTest::addRow("short code") << get("/d/abc/") << int(K::NotFound) << 0 << QByteArray();
        QTest::addRow("dot segment") << get("/d/" + c + "/f/1/..") << int(K::NotFound) << 0 << QByteArray();
        QTest::addRow("path walk") << get("/d/" + c + "/../../etc/passwd") << int(K::NotFound) << 0 << QByteArray();
        QTest::addRow("two names") << get("/d/" + c + "/f/1/a/b") << int(K::NotFound) << 0 << QByteArray();
        QTest::addRow("bad escape") << get("/d/" + c + "/f/1/a%zz") << int(K::NotFound) << 0 << QByteArray();
        // A nineteen-digit item id is NotFound, while the shorter ids above relay.
        QTest::addRow("id too long") << get("/d/" + c + "/f/1234567890123456789/a") << int(K::NotFound) << 0
                                     << QByteArray();
        QTest::addRow("post") << ("POST /d/" + c + "/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << int(K::Refused) << 405
                              << QByteArray();
        QTest::addRow("get unlock") << get("/unlock") << int(K::Refused) << 405 << QByteArray();
        // The same unlock path accepts a 20-byte body but refuses 9999 bytes with 413.
        QTest::addRow("big unlock body") << QByteArray("POST /unlock HTTP/1.1\r\nContent-Length: 9999\r\n\r\n")
                                         << int(K::Refused) << 413 << QByteArray();
        QTest::addRow("get with body") << get("/d/" + c + "/", "Content-Length: 3\r\n") << int(K::Refused) << 400
                                       << QByteArray();
        QTest::addRow("chunked get") << get("/d/" + c + "/", "Transfer-Encoding: chunked\r\n") << int(K::Refused) << 400
                                     << QByteArray();
        QTest::addRow("length and chunked")
            << get("/d/" + c + "/", "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n") << int(K::Refused) << 400
            << QByteArray();
        // A repeated Range header is refused rather than one copy being picked.
        QTest::addRow("two ranges") << get("/d/" + c + "/f/1", "Range: bytes=0-1\r\nRange: bytes=2-3\r\n")
                                    << int(K::Refused) << 400 << QByteArray();
        QTest::addRow("absolute form") << get("http://x/d/" + c + "/") << int(K::Refused) << 400 << QByteArray();
        QTest::addRow("http/1.2") << QByteArray("GET / HTTP/1.2\r\n\r\n") << int(K::Refused) << 400 << QByteArray();
        // The length limits answer differently: a 3000-character target gives 414, while a
        // 9000-byte header line gives 431.
        QTest::addRow("long target") << get("/d/" + c + "/f/1/" + QByteArray(3000, 'a')) << int(K::Refused) << 414
                                     << QByteArray();
        QTest::addRow("huge head") << get("/", "X-Junk: " + QByteArray(9000, 'a') + "\r\n") << int(K::Refused) << 431
                                   << QByteArray();
        QTest::addRow("bare lf") << QByteArray("GET / HTTP/1.1\nHost: x\n\n") << int(K::Refused) << 400 << QByteArray();
        // A head that never reaches its blank line is reported as 408, not as a parse error.
        QTest::addRow("unfinished") << QByteArray("GET / HTTP/1.1\r\nHost:") << int(K::Refused) << 408 << QByteArray();

        // A receiving session's uploads: their methods below /d/ only, a body on a PATCH only.
        auto send = [&](const QByteArray &method, const QByteArray &below,
                        const QByteArray &headers = {}) -> QByteArray {
            // Builds an upload request below /d/<code>/. The below argument has no leading slash,
            // so an empty one targets the page itself.
            return method + " /d/" + c + "/" + below + " HTTP/1.1\r\nHost: relay\r\n" + headers + "\r\n";
        };
        QTest::addRow("announce") << send("POST", "files", "Content-Length: 0\r\n") << int(K::Relay) << 0
                                  << QByteArray("files");
        QTest::addRow("piece") << send("PATCH", "files/Ab_9", "Content-Length: 5\r\n") << int(K::Relay) << 0
                               << QByteArray("files/Ab_9");
        // 8388608 is 8 × 1048576, eight MiB, and it still relays; no per-piece size limit applies
        // at this length.
        QTest::addRow("piece past a MiB")
            << send("PATCH", "files/a", "Content-Length: 8388608\r\n") << int(K::Relay) << 0 << QByteArray("files/a");
        QTest::addRow("where it stands") << send("HEAD", "files/a") << int(K::Relay) << 0 << QByteArray("files/a");
        QTest::addRow("drop") << send("DELETE", "files/a") << int(K::Relay) << 0 << QByteArray("files/a");
        QTest::addRow("what it takes") << send("OPTIONS", "files") << int(K::Relay) << 0 << QByteArray("files");
        // A PATCH needs a Content-Length: without one, or with chunking alone, it gets 411.
        // Chunking together with a length gets 400, as it does on GET.
        QTest::addRow("piece without length") << send("PATCH", "files/a") << int(K::Refused) << 411 << QByteArray();
        QTest::addRow("chunked piece") << send("PATCH", "files/a", "Transfer-Encoding: chunked\r\n") << int(K::Refused)
                                       << 411 << QByteArray();
        QTest::addRow("chunked piece with a length")
            << send("PATCH", "files/a", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") << int(K::Refused) << 400
            << QByteArray();
        // POST on files carries no body: Content-Length 0 relays, while 5 is refused.
        QTest::addRow("announce with a body")
            << send("POST", "files", "Content-Length: 5\r\n") << int(K::Refused) << 400 << QByteArray();
        // PATCH is accepted only below files: on the page or on an f/ item it gets 405.
        QTest::addRow("piece on the page")
            << send("PATCH", "", "Content-Length: 1\r\n") << int(K::Refused) << 405 << QByteArray();
        QTest::addRow("piece on an item")
            << send("PATCH", "f/1", "Content-Length: 1\r\n") << int(K::Refused) << 405 << QByteArray();
        QTest::addRow("put") << send("PUT", "files/a", "Content-Length: 1\r\n") << int(K::Refused) << 405
                             << QByteArray();
        // A dot segment as upload id is NotFound, like the other path climbs, rather than a
        // refused method.
        QTest::addRow("upload id climbing")
            << send("PATCH", "files/..", "Content-Length: 1\r\n") << int(K::NotFound) << 0 << QByteArray();
        QTest::addRow("piece outside a link") << QByteArray("PATCH /ping HTTP/1.1\r\nContent-Length: 1\r\n\r\n")
                                              << int(K::Refused) << 405 << QByteArray();
        // Only the continue expectation passes; any other Expect value gets 417.
        QTest::addRow("unknown expectation") << send("PATCH", "files/a", "Content-Length: 1\r\nExpect: magic\r\n")
                                             << int(K::Refused) << 417 << QByteArray();
    }

    // The string_view carries exactly raw.size() bytes, so no terminating zero reaches decide.
    // Status and relayed path are compared only for the kinds that carry them.
    void routes()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, relayedPath);
        const auto route = FrontRequest::decide(std::string_view(raw.constData(), size_t(raw.size())));
        QCOMPARE(int(route.kind), kind);
        if (route.kind == FrontRequest::Kind::Refused)
            QCOMPARE(route.status, status);
        if (route.kind == FrontRequest::Kind::Relay)
            QCOMPARE(QByteArray::fromStdString(route.relayed.path), relayedPath);
    }

    // Only the headers the share's server reads pass, lower-cased; the rest stay behind.
    void relayedHeaders()
    {
        // Host, Cookie, X-Forwarded-For and Authorization are sent but must not appear in the
        // relayed list.
        const std::string raw = "GET /d/" + code
            + "/f/1/a HTTP/1.1\r\nHost: x\r\nRange: bytes=1-2\r\nIf-Range: W/\"1-2-3\"\r\nCookie: secret\r\n"
              "Accept-Language: fr\r\nX-Forwarded-For: 1.2.3.4\r\nAuthorization: Basic eA==\r\n\r\n";
        const auto route = FrontRequest::decide(raw);
        QCOMPARE(int(route.kind), int(FrontRequest::Kind::Relay));
        QCOMPARE(route.relayed.method, std::string("GET"));
        // Names are lower-cased and values kept verbatim, including the quotes of If-Range, in the
        // order they arrived.
        const ventra::HeaderList expected = {
            {"range", "bytes=1-2"}, {"if-range", "W/\"1-2-3\""}, {"accept-language", "fr"}};
        QCOMPARE(route.relayed.headers, expected);
    }

    // An upload passes its length, its expectation and the session's cookie, nothing else of the sender's.
    void uploadRequests()
    {
        // Content-Length leaves the header list and becomes bodyLength. The Expect value sets
        // expectContinue and also passes, lower-cased.
        const std::string raw = "PATCH /d/" + code
            + "/files/Ab9 HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\nExpect: 100-Continue\r\n"
              "Cookie: theme=dark; fb_sender=t0k_-; other=1\r\nUpload-Offset: 7\r\n"
              "Content-Type: application/offset+octet-stream\r\nTus-Resumable: 1.0.0\r\nUser-Agent: Firefox\r\n\r\n";
        const auto route = FrontRequest::decide(raw);
        QCOMPARE(int(route.kind), int(FrontRequest::Kind::Relay));
        QCOMPARE(route.relayed.method, std::string("PATCH"));
        QCOMPARE(route.relayed.bodyLength, std::optional<std::uint64_t>(1048577));
        QVERIFY(route.expectContinue);
        // Of the three cookie pairs only the session's survives. Expect is listed last though it
        // was sent second, and its value is lower-cased.
        const ventra::HeaderList expected = {{"cookie", "fb_sender=t0k_-"},
                                             {"upload-offset", "7"},
                                             {"content-type", "application/offset+octet-stream"},
                                             {"tus-resumable", "1.0.0"},
                                             {"user-agent", "Firefox"},
                                             {"expect", "100-continue"}};
        QCOMPARE(route.relayed.headers, expected);
        // Without the session's cookie, no Cookie header at all.
        const auto other = FrontRequest::decide("GET /d/" + code + "/ HTTP/1.1\r\nCookie: theme=dark\r\n\r\n");
        QVERIFY(other.relayed.headers.empty());
    }

    // derivePublicCode must be deterministic and depend on both arguments: a change to either one
    // changes the code.
    void publicCodes()
    {
        const std::string secret(32, 's');
        const std::string other(32, 't');
        const std::string a = derivePublicCode("relay key one", secret);
        QCOMPARE(a, derivePublicCode("relay key one", secret)); // a restart with the same key keeps it
        QVERIFY(isPublicCode(a));
        QVERIFY(a != derivePublicCode("relay key two", secret));
        QVERIFY(a != derivePublicCode("relay key one", other));
        QVERIFY(!isPublicCode("abcdefghijkl"));
        QVERIFY(!isPublicCode("abcdefghijkl1")); // 1 and l are not in the alphabet
    }

    // Each row holds the arguments, the exact error text (empty on success) and the listen port.
    // The port is compared only when parsing succeeds.
    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("port");
        QTest::addRow("defaults") << QStringList() << QString() << 8080;
        // With a certificate and key but no --listen, the default port becomes 443 instead of
        // 8080.
        QTest::addRow("tls moves the port") << QStringList{QStringLiteral("--tls-cert"), QStringLiteral("c"),
                                                           QStringLiteral("--tls-key"), QStringLiteral("k")}
                                            << QString() << 443;
        QTest::addRow("listen") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:9000")}
                                << QString() << 9000;
        QTest::addRow("unknown") << QStringList{QStringLiteral("--port")}
                                 << QStringLiteral("unknown option --port (see --help)") << 0;
        QTest::addRow("missing value") << QStringList{QStringLiteral("--nodes")}
                                       << QStringLiteral("--nodes needs a value") << 0;
        // 70000 is above 65535, so the value is rejected and echoed back in quotes.
        QTest::addRow("bad port") << QStringList{QStringLiteral("--tunnel-port"), QStringLiteral("70000")}
                                  << QStringLiteral("--tunnel-port wants a port number, got '70000'") << 0;
        QTest::addRow("cert alone") << QStringList{QStringLiteral("--tls-cert"), QStringLiteral("c")}
                                    << QStringLiteral("--tls-cert and --tls-key go together") << 0;
    }

    // argv holds only the options, with no program name first. Parsing yields options exactly when
    // the error text is empty.
    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(int, port);
        std::vector<std::string> argv;
        for (const QString &a : args)
            argv.push_back(a.toStdString());
        const auto parsed = parseRelayOptions(argv);
        QCOMPARE(QString::fromStdString(parsed.error), error);
        QCOMPARE(parsed.options.has_value(), error.isEmpty());
        if (parsed.options)
            QCOMPARE(int(parsed.options->listenPort), port);
    }

    // At one instant an address gets ten free failures. Checked before each one, the wait stays 0
    // throughout; after the tenth the wait is positive, another address still waits 0, and seven
    // seconds later the first waits 0 again.
    void wrongCodesWait()
    {
        AttemptLimiter limiter;
        const auto t0 = AttemptLimiter::Clock::now();
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(limiter.retryAfter("1.2.3.4", t0), 0);
            limiter.failed("1.2.3.4", t0);
        }
        QVERIFY(limiter.retryAfter("1.2.3.4", t0) > 0);
        QCOMPARE(limiter.retryAfter("5.6.7.8", t0), 0); // per address
        QCOMPARE(limiter.retryAfter("1.2.3.4", t0 + std::chrono::seconds(7)), 0);
    }

    // Region subtags are dropped (zh-TW gives zh), and the old in tag maps to id. Among weighted
    // entries the highest supported one wins: de is unsupported, so es at 0.8 beats fr at 0.5.
    // Anything else falls back to en.
    void languages_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("lang");
        QTest::addRow("none") << QString() << QStringLiteral("en");
        QTest::addRow("taiwan") << QStringLiteral("zh-TW,zh;q=0.9") << QStringLiteral("zh");
        QTest::addRow("weights") << QStringLiteral("de;q=1, fr;q=0.5, es;q=0.8") << QStringLiteral("es");
        QTest::addRow("old indonesian") << QStringLiteral("in-ID") << QStringLiteral("id");
        QTest::addRow("unsupported") << QStringLiteral("de-DE") << QStringLiteral("en");
    }

    void languages()
    {
        QFETCH(QString, header);
        QFETCH(QString, lang);
        QCOMPARE(QString::fromStdString(RelayPages::language(header.toStdString())), lang);
    }

    // The row's 1536 is shown as 1.5KB (1536 / 1024). The name must come out with <, >, the double
    // quote, the apostrophe and the slash all escaped.
    void deviceNamesEscaped()
    {
        const std::string page = RelayPages::deviceList("en", {{"0123abcd", "<b>\"Ana's\"</b>", 2, 1536}});
        QVERIFY(page.find("&lt;b&gt;&quot;Ana&#39;s&quot;&lt;&#47;b&gt;") != std::string::npos);
        QVERIFY(page.find("<b>\"Ana") == std::string::npos);
        QVERIFY(page.find("1.5KB") != std::string::npos);
    }
};

QTEST_GUILESS_MAIN(TestRelayFront)
#include "tst_relay_front.moc"
