// A node that drains: libraries that can move are sent to another node and keep serving here
// until they have registered there; running downloads finish; the node then stops.
#include "relay_fixture.h"

#include <nlohmann/json.hpp>

#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>

#include <fstream>

using namespace ventra;
using namespace relay_fixture;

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
