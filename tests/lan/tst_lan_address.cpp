/*
 * Checks how HttpShare ranks network interfaces for sharing on the LAN, using Qt's data-driven
 * tests. The score_data rows feed score, which checks _lanScore for a name, an address and an
 * interface kind. The choose_data rows feed choose, which loads a list into FakeInterfaces and
 * checks which address lanIp picks, or that it picks none. unreadableListFails leaves the fake's
 * list unset and expects lanIp to throw HttpShareError.
 */
#include "lan/http_share.h"
#include "platform/network_interfaces.h"

#include <QTest>

namespace {

// Returns whatever list holds. Leaving it unset (nullopt) stands for an interface list that cannot
// be read.
class FakeInterfaces : public NetworkInterfaces
{
public:
    std::optional<QList<InterfaceAddress>> list;
    std::optional<QList<InterfaceAddress>> addresses() const override { return list; }
};

InterfaceAddress v4(const char *name, const char *ip) { return {QString::fromLatin1(name), QString::fromLatin1(ip)}; }
// Sets the fifth positional flag, which the choose rows treat as marking IPv6. The third and
// fourth flags, set in choose_data's brace-initialised rows, mark loopback and link-local
// addresses.
InterfaceAddress v6(const char *name, const char *ip)
{
    return {QString::fromLatin1(name), QString::fromLatin1(ip), false, false, true};
}

} // namespace

using Addresses = QList<InterfaceAddress>;
// Lets QTest columns and QFETCH carry these types.
Q_DECLARE_METATYPE(Addresses)
Q_DECLARE_METATYPE(InterfaceKind)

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
    QTest::addColumn<InterfaceKind>("kind");
    QTest::addColumn<int>("score");

    constexpr auto unknown = InterfaceKind::Unknown;
    QTest::addRow("wlan 192.168") << u"wlan0"_qs << u"192.168.1.9"_qs << unknown << 103;
    QTest::addRow("wifi 172") << u"WiFi"_qs << u"172.20.0.3"_qs << unknown << 102;
    // 172.99 lies outside 172.16/12 yet still earns the 172. bonus, so the prefix alone decides.
    QTest::addRow("172 beyond private range still counts") << u"wlan0"_qs << u"172.99.0.3"_qs << unknown << 102;
    QTest::addRow("WLAN upper case 10.") << u"WLAN"_qs << u"10.0.0.5"_qs << unknown << 101;
    QTest::addRow("wlan public") << u"wlan0"_qs << u"8.8.4.4"_qs << unknown << 100;
    QTest::addRow("eth 192.168") << u"eth0"_qs << u"192.168.0.2"_qs << unknown << 83;
    QTest::addRow("Ethernet 172") << u"Ethernet"_qs << u"172.16.0.2"_qs << unknown << 82;
    QTest::addRow("en0 10.") << u"en0"_qs << u"10.1.2.3"_qs << unknown << 81;
    QTest::addRow("eth public") << u"eth1"_qs << u"203.0.113.4"_qs << unknown << 80;
    // An IPv6 address gets no bonus, only the Wi-Fi base of 100.
    QTest::addRow("ipv6 on wlan") << u"wlan0"_qs << u"2001:db8::5"_qs << unknown << 100;

    // The names real Linux and Windows machines give their adapters today.
    QTest::addRow("systemd wlp2s0") << u"wlp2s0"_qs << u"192.168.1.9"_qs << unknown << 103;
    QTest::addRow("systemd wlo1") << u"wlo1"_qs << u"10.0.0.9"_qs << unknown << 101;
    QTest::addRow("systemd enp3s0") << u"enp3s0"_qs << u"192.168.1.9"_qs << unknown << 83;
    QTest::addRow("systemd eno1") << u"eno1"_qs << u"172.16.4.2"_qs << unknown << 82;
    QTest::addRow("systemd ens33") << u"ens33"_qs << u"10.0.2.15"_qs << unknown << 81;
    QTest::addRow("Windows Wi-Fi") << u"Wi-Fi"_qs << u"192.168.1.9"_qs << unknown << 103;
    QTest::addRow("Windows WLAN") << u"WLAN"_qs << u"192.168.1.9"_qs << unknown << 103;
    QTest::addRow("Windows Ethernet 2") << u"Ethernet 2"_qs << u"192.168.1.9"_qs << unknown << 83;
    // A localised name scores only through the kind passed in; the same name with Unknown, in the
    // row below, gets -1.
    QTest::addRow("Windows 以太网 by its type") << u"以太网"_qs << u"192.168.1.9"_qs << InterfaceKind::Ethernet << 83;
    QTest::addRow("Windows WLAN localised by its type")
        << u"Беспроводная сеть"_qs << u"192.168.1.9"_qs << InterfaceKind::Wifi << 103;
    QTest::addRow("以太网 without a type") << u"以太网"_qs << u"192.168.1.9"_qs << unknown << -1;
    // Container, VPN, bridge and host-only names get -1 even when the kind says Ethernet, and the
    // last row expects -1 from a Virtual kind.
    QTest::addRow("docker0") << u"docker0"_qs << u"172.17.0.1"_qs << InterfaceKind::Ethernet << -1;
    QTest::addRow("br-1a2b") << u"br-1a2b"_qs << u"172.18.0.1"_qs << unknown << -1;
    QTest::addRow("veth12ab") << u"veth12ab"_qs << u"172.17.0.2"_qs << InterfaceKind::Ethernet << -1;
    QTest::addRow("virbr0") << u"virbr0"_qs << u"192.168.122.1"_qs << unknown << -1;
    QTest::addRow("vmnet8") << u"vmnet8"_qs << u"192.168.56.1"_qs << unknown << -1;
    QTest::addRow("wg0") << u"wg0"_qs << u"10.6.0.2"_qs << unknown << -1;
    QTest::addRow("tailscale0") << u"tailscale0"_qs << u"100.101.1.2"_qs << unknown << -1;
    QTest::addRow("zt0") << u"zt0"_qs << u"10.147.17.3"_qs << unknown << -1;
    QTest::addRow("utun3") << u"utun3"_qs << u"10.8.0.2"_qs << unknown << -1;
    QTest::addRow("tun0") << u"tun0"_qs << u"10.8.0.2"_qs << unknown << -1;
    QTest::addRow("vEthernet (WSL)") << u"vEthernet (WSL)"_qs << u"172.20.0.1"_qs << InterfaceKind::Ethernet << -1;
    QTest::addRow("VirtualBox host-only")
        << u"VirtualBox Host-Only Network"_qs << u"192.168.56.1"_qs << InterfaceKind::Ethernet << -1;
    QTest::addRow("a bridge sysfs calls virtual") << u"vnet3"_qs << u"192.168.1.9"_qs << InterfaceKind::Virtual << -1;
}

void TestLanAddress::score()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(InterfaceKind, kind);
    QFETCH(int, score);
    QCOMPARE(HttpShare::_lanScore(name, address, kind), score);
    // The overload without a kind is expected to agree only on rows whose kind is Unknown.
    if (kind == InterfaceKind::Unknown)
        QCOMPARE(HttpShare::_lanScore(name, address), score);
}

void TestLanAddress::choose_data()
{
    QTest::addColumn<Addresses>("addresses");
    QTest::addColumn<QString>("chosen"); // empty: none

    QTest::addRow("wifi beats ethernet") << Addresses{v4("eth0", "10.0.0.5"), v4("wlan0", "192.168.1.9")}
                                         << u"192.168.1.9"_qs;
    // Both entries score 103, so the tie goes to the earlier one.
    QTest::addRow("first of equals wins")
        << Addresses{v4("wlan0", "192.168.1.9"), v4("wlan1", "192.168.0.4")} << u"192.168.1.9"_qs;
    // A -1 score is never picked, so a list made only of such interfaces yields no address.
    QTest::addRow("only a VPN") << Addresses{v4("tun0", "10.8.0.2")} << QString();
    QTest::addRow("loopback skipped") << Addresses{{u"eth0"_qs, u"127.0.0.1"_qs, true}, v4("eth0", "10.0.0.7")}
                                      << u"10.0.0.7"_qs;
    QTest::addRow("link-local skipped") << Addresses{{u"wlan0"_qs, u"169.254.3.4"_qs, false, true},
                                                     v4("eth0", "10.0.0.7")}
                                        << u"10.0.0.7"_qs;
    // eth0 with 10. scores 81, below the 100 of the IPv6 Wi-Fi entry, so the IPv6 address is
    // chosen.
    QTest::addRow("ipv6 on wifi when nothing scores higher")
        << Addresses{v4("eth0", "10.0.0.7"), v6("wlan0", "2001:db8::5")} << u"2001:db8::5"_qs;
    QTest::addRow("ipv4 on wifi beats ipv6 on wifi")
        << Addresses{v6("wlan0", "2001:db8::5"), v4("wlan0", "192.168.1.2")} << u"192.168.1.2"_qs;
    // Both entries score 80, and the IPv4 one wins though it is listed second, so IPv4 outranks
    // IPv6 at equal score.
    QTest::addRow("ipv4 beats an equal ipv6 listed first, as Windows lists them")
        << Addresses{v6("Ethernet", "fd00::2"), v4("Ethernet", "203.0.113.4")} << u"203.0.113.4"_qs;
    // docker0 scores -1, enp3s0 scores 81 and wlp2s0 scores 103.
    QTest::addRow("systemd names on a laptop with docker")
        << Addresses{v4("docker0", "172.17.0.1"), v4("enp3s0", "10.0.0.7"), v4("wlp2s0", "192.168.1.30")}
        << u"192.168.1.30"_qs;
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
    // value_or alone cannot tell "no address" from an empty one, so presence is checked as well.
    QCOMPARE(got.has_value(), !chosen.isEmpty());
}

void TestLanAddress::unreadableListFails()
{
    FakeInterfaces fake;
    // The list is left unset, which must raise HttpShareError rather than return no address.
    QVERIFY_THROWS_EXCEPTION(HttpShareError, HttpShare::lanIp(fake));
}

QTEST_GUILESS_MAIN(TestLanAddress)
#include "tst_lan_address.moc"
