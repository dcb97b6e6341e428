// A relay node in a cluster: the cluster file, node prefixes on public codes and the routes that
// carry them, and the options that make a node.
#include "relay_server/cluster_config.h"
#include "relay_server/front_request.h"
#include "relay_server/public_code.h"
#include "relay_server/relay_options.h"

#include <QTest>

namespace {
// Thirteen characters from the code alphabet; the rows below show that 'l' and '0' fall outside
// it.
const std::string key = "abcdefghijk23";

// Builds the bare request bytes that FrontRequest::decide parses.
std::string get(const std::string &target) { return "GET " + target + " HTTP/1.1\r\nHost: relay\r\n\r\n"; }
} // namespace

class TestRelayCluster : public QObject
{
    Q_OBJECT

private slots:
    void clusterFile_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The expected error is matched as a substring of the parser's reason.
        QTest::addColumn<QByteArray>("error"); // empty: accepted
        const QByteArray ok = R"({"prefix":"b","host":"n1.relay.example"})";
        QTest::addRow("one node") << QByteArray("{\"nodes\":[" + ok + "]}") << QByteArray();
        // A port in host, an escaped slash in front, tunnel_port, a bracketed IPv6 host and a null
        // region are all accepted.
        QTest::addRow("all fields") << QByteArray(
            R"({"nodes":[{"prefix":"b2","host":"n1.relay.example:8443","region":"eu","front":"https:\/\/10.0.0.1","tunnel_port":7001},)"
            R"({"prefix":"c","host":"[2001:db8::1]","region":null}]})")
                                    << QByteArray();
        QTest::addRow("not json") << QByteArray("{nodes:") << QByteArray("not a JSON object");
        QTest::addRow("no nodes") << QByteArray("{}") << QByteArray("\"nodes\" must be");
        QTest::addRow("empty list") << QByteArray(R"({"nodes":[]})") << QByteArray("\"nodes\" must be");
        QTest::addRow("node not an object") << QByteArray(R"({"nodes":[3]})") << QByteArray("node 1 is not an object");
        // Nodes are named by 1-based position, so the duplicate is node 2.
        QTest::addRow("prefix taken") << QByteArray("{\"nodes\":[" + ok + "," + ok + "]}")
                                      << QByteArray("node 2: the prefix \"b\" is taken");
        QTest::addRow("prefix with l") << QByteArray(R"({"nodes":[{"prefix":"l","host":"a"}]})")
                                       << QByteArray("\"prefix\"");
        QTest::addRow("prefix too long") << QByteArray(R"({"nodes":[{"prefix":"bcdef","host":"a"}]})")
                                         << QByteArray("\"prefix\"");
        QTest::addRow("prefix upper case")
            << QByteArray(R"({"nodes":[{"prefix":"B","host":"a"}]})") << QByteArray("\"prefix\"");
        QTest::addRow("prefix a number") << QByteArray(R"({"nodes":[{"prefix":2,"host":"a"}]})")
                                         << QByteArray("\"prefix\"");
        QTest::addRow("no host") << QByteArray(R"({"nodes":[{"prefix":"b"}]})") << QByteArray("\"host\"");
        QTest::addRow("host with scheme")
            << QByteArray(R"({"nodes":[{"prefix":"b","host":"https:\/\/a"}]})") << QByteArray("\"host\"");
        QTest::addRow("host with path") << QByteArray(R"({"nodes":[{"prefix":"b","host":"a/b"}]})")
                                        << QByteArray("\"host\"");
        QTest::addRow("host with bad port")
            << QByteArray(R"({"nodes":[{"prefix":"b","host":"a:99999"}]})") << QByteArray("\"host\"");
        QTest::addRow("tunnel port zero")
            << QByteArray(R"({"nodes":[{"prefix":"b","host":"a","tunnel_port":0}]})") << QByteArray("\"tunnel_port\"");
        QTest::addRow("region with a newline")
            << QByteArray(R"({"nodes":[{"prefix":"b","host":"a","region":"x\ny"}]})") << QByteArray("\"region\"");
        QByteArray many = R"({"nodes":[)";
        // Sixty-five nodes, all with prefix "b": the expected error is the count's, not a taken
        // prefix, so the count is checked first.
        for (int i = 0; i < 65; ++i)
            many += QByteArray(i ? "," : "") + R"({"prefix":"b","host":"a"})";
        QTest::addRow("too many nodes") << QByteArray(many + "]}") << QByteArray("\"nodes\" must be");
    }

    void clusterFile()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, error);
        std::string why;
        const auto config = ClusterConfig::parse(json.toStdString(), why);
        // A config is returned exactly when no error is expected; only then is why left unread.
        QCOMPARE(bool(config), error.isEmpty());
        if (!config)
            QVERIFY2(QByteArray::fromStdString(why).contains(error), why.c_str());
    }

    void clusterAddresses()
    {
        std::string why;
        const auto config = ClusterConfig::parse(
            R"({"nodes":[{"prefix":"b","host":"n1.example:8443","region":"eu"},)"
            R"({"prefix":"c","host":"n2.example","tunnel_port":7001},{"prefix":"d","host":"[2001:db8::1]:443"}]})",
            why);
        QVERIFY2(config, why.c_str());
        // The ping port is not the tunnel's: the tunnel goes to the host's name and the tunnel port.
        QCOMPARE(config->find("b")->tunnelAddress(), std::string("n1.example:7000"));
        QCOMPARE(config->find("c")->tunnelAddress(), std::string("n2.example:7001"));
        QCOMPARE(config->find("d")->tunnelAddress(), std::string("[2001:db8::1]:7000"));
        QVERIFY(!config->find("e"));
        // Every node's tunnel address except the named prefix's, in file order.
        QCOMPARE(config->tunnelAddressesBut("c"), (std::vector<std::string>{"n1.example:7000", "[2001:db8::1]:7000"}));
        // What the application reads: hosts with their ping ports, in file order.
        QCOMPARE(config->nodesJson(),
                 std::string(R"({"nodes":[{"host":"n1.example:8443","region":"eu"},)"
                             R"({"host":"n2.example","region":""},)"
                             R"({"host":"[2001:db8::1]:443","region":""}]})"));
    }

    void publicCodes_data()
    {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("codeKey");
        const QByteArray k = QByteArray::fromStdString(key);
        QTest::addRow("bare") << k << true << k;
        // A valid prefix is one to four alphabet characters and one dash; in every case the key
        // must be exactly 13 characters.
        QTest::addRow("one-letter prefix") << "b-" + k << true << k;
        QTest::addRow("four-letter prefix") << "b2c3-" + k << true << k;
        QTest::addRow("prefix too long") << "b2c3d-" + k << false << QByteArray();
        QTest::addRow("empty prefix") << "-" + k << false << QByteArray();
        QTest::addRow("prefix without dash") << "b" + k << false << QByteArray();
        QTest::addRow("two dashes") << "b--" + k << false << QByteArray();
        QTest::addRow("prefix outside the alphabet") << "bl-" + k << false << QByteArray();
        // Twelve characters: one short.
        QTest::addRow("short key") << "b-" + k.left(12) << false << QByteArray();
        // The right length, but ending in '0'.
        QTest::addRow("key outside the alphabet") << "b-" + k.left(12) + "0" << false << QByteArray();
    }

    void publicCodes()
    {
        QFETCH(QByteArray, code);
        QFETCH(bool, valid);
        QFETCH(QByteArray, codeKey);
        QCOMPARE(isPublicCode(code.toStdString()), valid);
        if (valid)
            QCOMPARE(QByteArray::fromStdString(std::string(publicCodeKey(code.toStdString()))), codeKey);
    }

    void prefixKeepsTheKey()
    {
        // Every node of a cluster shares the key, so a share keeps its 13 characters wherever it
        // registers; only the prefix tells the nodes apart.
        const std::string derived = derivePublicCode("cluster key", std::string(32, '\x11'));
        const std::string onB = prefixedPublicCode("b", derived);
        const std::string onC = prefixedPublicCode("c2", derived);
        QCOMPARE(onB, "b-" + derived);
        QVERIFY(isPublicCode(onB) && isPublicCode(onC));
        QCOMPARE(publicCodeKey(onB), publicCodeKey(onC));
        // An empty prefix returns the bare code, with no dash.
        QCOMPARE(prefixedPublicCode("", derived), derived);
    }

    void prefixedRoutes_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("publicCode");
        using K = FrontRequest::Kind;
        const QByteArray c = "c2-" + QByteArray::fromStdString(key);
        // /g/ gives the share page and /d/ the relay; a /d/ code without the trailing slash asks
        // for a redirect. Every kind carries the code, prefix included.
        QTest::addRow("link") << "/g/" + c << int(K::SharePage) << c;
        QTest::addRow("page") << "/d/" + c + "/" << int(K::Relay) << c;
        QTest::addRow("file") << "/d/" + c + "/f/3/a.txt" << int(K::Relay) << c;
        QTest::addRow("page without slash") << "/d/" + c << int(K::AddSlash) << c;
        // A prefix containing 'l' is not a public code, so the route is NotFound with an empty
        // code.
        QTest::addRow("bad prefix") << "/d/l-" + QByteArray::fromStdString(key) + "/" << int(K::NotFound)
                                    << QByteArray();
    }

    void prefixedRoutes()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, kind);
        QFETCH(QByteArray, publicCode);
        const auto route = FrontRequest::decide(get(target.toStdString()));
        QCOMPARE(int(route.kind), kind);
        QCOMPARE(QByteArray::fromStdString(route.publicCode), publicCode);
    }

    void nodeOptions_data()
    {
        QTest::addColumn<QByteArrayList>("args");
        QTest::addColumn<QByteArray>("error");
        // The arguments start with the first option; no program name is included.
        QTest::addRow("a node") << QByteArrayList{"--cluster",       "c.json",
                                                  "--node",          "b",
                                                  "--metrics",       "127.0.0.1:9100",
                                                  "--trusted-proxy", "10.0.0.1",
                                                  "--drain-seconds", "30"}
                                << QByteArray();
        QTest::addRow("cluster without node") << QByteArrayList{"--cluster", "c.json"} << QByteArray("go together");
        QTest::addRow("node without cluster") << QByteArrayList{"--node", "b"} << QByteArray("go together");
        QTest::addRow("cluster and nodes") << QByteArrayList{"--cluster", "c.json", "--node", "b", "--nodes", "n.json"}
                                           << QByteArray("leave out --nodes");
        QTest::addRow("metrics without port") << QByteArrayList{"--metrics", "127.0.0.1"} << QByteArray("ADDR:PORT");
        QTest::addRow("proxy not an address")
            << QByteArrayList{"--trusted-proxy", "front.example"} << QByteArray("IP address");
        // The drain bound is 0 to 3600 seconds, so 99999 is refused.
        QTest::addRow("drain too long") << QByteArrayList{"--drain-seconds", "99999"} << QByteArray("0 to 3600");
    }

    void nodeOptions()
    {
        QFETCH(QByteArrayList, args);
        QFETCH(QByteArray, error);
        std::vector<std::string> argv;
        for (const QByteArray &a : std::as_const(args))
            argv.push_back(a.toStdString());
        // Either options or an error comes back; the rows test which and match the error by
        // substring.
        const RelayOptionsResult parsed = parseRelayOptions(argv);
        QCOMPARE(bool(parsed.options), error.isEmpty());
        if (!parsed.options) {
            QVERIFY2(QByteArray::fromStdString(parsed.error).contains(error), parsed.error.c_str());
            return;
        }
        // Only the one valid row reaches these checks: the node prefix, the port taken from
        // ADDR:PORT, the proxy list and the drain seconds.
        QCOMPARE(parsed.options->nodePrefix, std::string("b"));
        QCOMPARE(parsed.options->metricsPort, std::uint16_t(9100));
        QCOMPARE(parsed.options->trustedProxies, std::vector<std::string>{"10.0.0.1"});
        QCOMPARE(parsed.options->drainSeconds, 30);
    }
};

QTEST_GUILESS_MAIN(TestRelayCluster)
#include "tst_relay_cluster.moc"
