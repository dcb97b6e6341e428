#include "lan/http_share.h"
#include "platform/network_interfaces.h"

#include <QTest>

namespace {

class FakeInterfaces : public NetworkInterfaces
{
public:
    std::optional<QList<InterfaceAddress>> list;
    std::optional<QList<InterfaceAddress>> addresses() const override { return list; }
};

InterfaceAddress v4(const char *name, const char *ip) { return {QString::fromLatin1(name), QString::fromLatin1(ip)}; }
InterfaceAddress v6(const char *name, const char *ip)
{
    return {QString::fromLatin1(name), QString::fromLatin1(ip), false, false, true};
}

} // namespace

using Addresses = QList<InterfaceAddress>;
Q_DECLARE_METATYPE(Addresses)

class TestLanAddress : public QObject
{
    Q_OBJECT
private slots:
    void score_data();
    void score();
    void choose_data();
    void choose();
    void unreadableListFails();
};

void TestLanAddress::score_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("score");

    QTest::addRow("wlan 192.168") << u"wlan0"_qs << u"192.168.1.9"_qs << 103;
    QTest::addRow("wifi 172") << u"WiFi"_qs << u"172.20.0.3"_qs << 102;
    QTest::addRow("172 beyond private range still counts") << u"wlan0"_qs << u"172.99.0.3"_qs << 102;
    QTest::addRow("WLAN upper case 10.") << u"WLAN"_qs << u"10.0.0.5"_qs << 101;
    QTest::addRow("wlan public") << u"wlan0"_qs << u"8.8.4.4"_qs << 100;
    QTest::addRow("eth 192.168") << u"eth0"_qs << u"192.168.0.2"_qs << 83;
    QTest::addRow("Ethernet 172") << u"Ethernet"_qs << u"172.16.0.2"_qs << 82;
    QTest::addRow("en0 10.") << u"en0"_qs << u"10.1.2.3"_qs << 81;
    QTest::addRow("enp3s0") << u"enp3s0"_qs << u"100.64.0.1"_qs << -1;
    QTest::addRow("eth public") << u"eth1"_qs << u"203.0.113.4"_qs << 80;
    QTest::addRow("Wi-Fi with hyphen") << u"Wi-Fi"_qs << u"192.168.1.9"_qs << -1;
    QTest::addRow("vEthernet") << u"vEthernet (WSL)"_qs << u"172.20.0.1"_qs << -1;
    QTest::addRow("tun0") << u"tun0"_qs << u"10.8.0.2"_qs << -1;
    QTest::addRow("ipv6 on wlan") << u"wlan0"_qs << u"2001:db8::5"_qs << 100;
}

void TestLanAddress::score()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(int, score);
    QCOMPARE(HttpShare::_lanScore(name, address), score);
}

void TestLanAddress::choose_data()
{
    QTest::addColumn<Addresses>("addresses");
    QTest::addColumn<QString>("chosen"); // empty: none

    QTest::addRow("wifi beats ethernet") << Addresses{v4("eth0", "10.0.0.5"), v4("wlan0", "192.168.1.9")}
                                         << u"192.168.1.9"_qs;
    QTest::addRow("first of equals wins") << Addresses{v4("wlan0", "192.168.1.9"), v4("wlan1", "192.168.0.4")}
                                          << u"192.168.1.9"_qs;
    QTest::addRow("only a VPN") << Addresses{v4("tun0", "10.8.0.2")} << QString();
    QTest::addRow("loopback skipped") << Addresses{{u"eth0"_qs, u"127.0.0.1"_qs, true}, v4("eth0", "10.0.0.7")}
                                      << u"10.0.0.7"_qs;
    QTest::addRow("link-local skipped")
        << Addresses{{u"wlan0"_qs, u"169.254.3.4"_qs, false, true}, v4("eth0", "10.0.0.7")} << u"10.0.0.7"_qs;
    QTest::addRow("ipv6 on wifi when nothing scores higher")
        << Addresses{v4("eth0", "10.0.0.7"), v6("wlan0", "2001:db8::5")} << u"2001:db8::5"_qs;
    QTest::addRow("ipv4 on wifi beats ipv6 on wifi")
        << Addresses{v6("wlan0", "2001:db8::5"), v4("wlan0", "192.168.1.2")} << u"192.168.1.2"_qs;
    QTest::addRow("nothing") << Addresses{} << QString();
}

void TestLanAddress::choose()
{
    QFETCH(Addresses, addresses);
    QFETCH(QString, chosen);
    FakeInterfaces fake;
    fake.list = addresses;
    const std::optional<QString> got = HttpShare::lanIp(fake);
    QCOMPARE(got.value_or(QString()), chosen);
    QCOMPARE(got.has_value(), !chosen.isEmpty());
}

void TestLanAddress::unreadableListFails()
{
    FakeInterfaces fake;
    QVERIFY_THROWS_EXCEPTION(HttpShareError, HttpShare::lanIp(fake));
}

QTEST_GUILESS_MAIN(TestLanAddress)
#include "tst_lan_address.moc"
