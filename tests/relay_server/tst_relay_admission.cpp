// Who gets in when the relay is crowded: front connections and tunnel handshakes are counted per
// client address (IPv6 by /64), and when all are taken, those that have proven nothing yet make
// room for newcomers, so a crowd of silent or slow connections cannot keep receivers or shares out.
#include "relay_fixture.h"
#include "relay_server/connection_quota.h"

#include <QTest>

using namespace ventra;
using namespace relay_fixture;

namespace {

asio::ip::address ip(const char *text) { return asio::ip::make_address(text); }

// A silent connection from a source address of its own (all of 127/8 is loopback).
tcp::socket silentFrom(asio::io_context &io, const char *source, std::uint16_t port)
{
    tcp::socket s(io);
    s.open(tcp::v4());
    s.bind(tcp::endpoint(ip(source), 0));
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    const timeval limit{5, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return s;
}

// True when the peer ended the connection; false when the read timed out instead.
bool closedByPeer(tcp::socket &socket)
{
    char buffer[256];
    boost::system::error_code ec;
    socket.read_some(asio::buffer(buffer), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
}

} // namespace

class TestRelayAdmission : public QObject
{
    Q_OBJECT

private slots:
    void addressKeys_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::addRow("one IPv4 address") << "192.0.2.7"
                                          << "192.0.2.7" << true;
        QTest::addRow("IPv4 neighbours") << "192.0.2.7"
                                         << "192.0.2.8" << false;
        QTest::addRow("IPv6 in one /64") << "2001:db8:1:2::1"
                                         << "2001:db8:1:2:ffff::9" << true;
        QTest::addRow("IPv6 in the next /64") << "2001:db8:1:2::1"
                                              << "2001:db8:1:3::1" << false;
        QTest::addRow("IPv4-mapped is IPv4") << "::ffff:192.0.2.7"
                                             << "192.0.2.7" << true;
    }

    void addressKeys()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(ConnectionQuota::addressKey(ip(qPrintable(a))) == ConnectionQuota::addressKey(ip(qPrintable(b))),
                 same);
    }

    void shedsTheOldestUnprovenFirst()
    {
        ConnectionQuota quota(3, 2);
        QStringList shed;
        auto closer = [&shed](const char *name) { return [&shed, name] { shed << QString::fromLatin1(name); }; };
        const auto a = quota.add(ip("192.0.2.1"), closer("a"));
        quota.add(ip("192.0.2.1"), closer("b"));
        QCOMPARE(quota.check(ip("192.0.2.1")), ConnectionQuota::Verdict::AddressFull);
        QCOMPARE(quota.check(ip("192.0.2.1"), true), ConnectionQuota::Verdict::Admit); // a trusted front
        const auto c = quota.add(ip("192.0.2.2"), closer("c"));
        QCOMPARE(quota.check(ip("192.0.2.3")), ConnectionQuota::Verdict::Full);
        quota.proven(a); // a sent its head: it stays
        QVERIFY(quota.shedOldest());
        QCOMPARE(shed, QStringList{QStringLiteral("b")});
        quota.proven(c);
        QVERIFY(!quota.shedOldest()); // everyone left has proven itself
        quota.release(a);
        QCOMPARE(quota.count(ip("192.0.2.1")), 1); // b is counted until its owner lets it go
        QCOMPARE(quota.size(), 2);
    }

    // Every front connection taken by silent clients of many addresses: a receiver still gets
    // its answer, because a silent one is shed for it.
    void fullFrontShedsSilentConnections()
    {
        RelayOptions options;
        options.maxConnections = 16;
        options.maxConnectionsPerAddress = 4;
        Node node(options);
        const std::uint16_t front = node.server->frontPort();
        asio::io_context io;
        std::vector<tcp::socket> silent;
        for (int i = 0; i < 4; ++i) {
            const std::string source = "127.0.1." + std::to_string(i + 1);
            for (int j = 0; j < 4; ++j)
                silent.push_back(silentFrom(io, source.c_str(), front));
        }
        // One address past its share is turned away at once.
        tcp::socket extra = silentFrom(io, "127.0.1.1", front);
        QVERIFY(closedByPeer(extra));
        QVERIFY(get(front, "/ping").starts_with("HTTP/1.1 200"));
        QVERIFY(closedByPeer(silent.front())); // the oldest silent one made room
    }

    // Every handshake slot taken by silent connections: a share's hello still gets its welcome.
    void fullTunnelPortStillWelcomesAShare()
    {
        RelayOptions options;
        options.maxHandshakes = 8;
        options.maxHandshakesPerAddress = 4;
        Node node(options);
        const std::uint16_t port = node.server->tunnelPort();
        asio::io_context io;
        std::vector<tcp::socket> silent;
        for (int i = 0; i < 16; ++i)
            silent.push_back(silentFrom(io, ("127.0.2." + std::to_string(i + 1)).c_str(), port));
        for (int i = 0; i < 4; ++i)
            silent.push_back(silentFrom(io, "127.0.3.1", port));
        tcp::socket pastItsShare = silentFrom(io, "127.0.3.1", port);
        QVERIFY(closedByPeer(pastItsShare));
        QVERIFY(closedByPeer(silent.front())); // shed for a newer one
        Library library(port, protocolVersion);
        const Frame welcome = library.next();
        QCOMPARE(int(welcome.type), int(FrameType::Welcome));
    }
};

QTEST_GUILESS_MAIN(TestRelayAdmission)
#include "tst_relay_admission.moc"
