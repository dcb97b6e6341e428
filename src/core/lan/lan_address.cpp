// The choice of the address that LAN links carry.
#include "lan/http_share.h"

#include "platform/network_interfaces.h"

#include <QStringView>

namespace {

// Containers, bridges, hypervisors and VPNs: their addresses are not reachable from the LAN.
constexpr QStringView virtualPrefixes[] = {
    u"docker", u"br-",  u"veth", u"virbr", u"vmnet",     u"vboxnet", u"tun",     u"tap",  u"wg",     u"tailscale",
    u"zt",     u"utun", u"ppp",  u"lxc",   u"lxd",       u"cni",     u"flannel", u"cali", u"vxlan",  u"kube",
    u"podman", u"awdl", u"llw",  u"ipsec", u"vethernet", u"anpi",    u"gif",     u"stf",  u"bridge", u"npcap",
};
constexpr QStringView virtualWords[] = {
    u"virtual",   u"vmware",   u"virtualbox", u"hyper-v",  u"vpn",
    u"tailscale", u"zerotier", u"wireguard",  u"loopback", u"bluetooth",
};

bool looksVirtual(const QString &name)
{
    for (QStringView p : virtualPrefixes) {
        if (name.startsWith(p))
            return true;
    }
    for (QStringView w : virtualWords) {
        if (name.contains(w))
            return true;
    }
    return false;
}

bool looksWifi(const QString &name)
{
    // wlan0, Windows' "Wi-Fi" and "WLAN", and systemd's wlp2s0 / wlo1.
    return name.contains(u"wlan") || name.contains(u"wifi") || name.contains(u"wi-fi") || name.startsWith(u"wl");
}

bool looksEthernet(const QString &name)
{
    // eth0, "Ethernet 2", and en0 / systemd's enp3s0, eno1, ens33, enx….
    return name.startsWith(u"eth") || name.startsWith(u"en");
}

} // namespace

int HttpShare::_lanScore(const QString &interfaceName, const QString &address)
{
    return _lanScore(interfaceName, address, InterfaceKind::Unknown);
}

int HttpShare::_lanScore(const QString &interfaceName, const QString &address, InterfaceKind kind)
{
    const QString name = interfaceName.toLower();
    // The name decides first; the system's word only for names that say nothing (以太网, lxcbr0).
    int score = -1;
    if (looksVirtual(name))
        return -1;
    if (looksWifi(name))
        score = 100;
    else if (looksEthernet(name))
        score = 80;
    else if (kind == InterfaceKind::Wifi)
        score = 100;
    else if (kind == InterfaceKind::Ethernet)
        score = 80;
    else
        return -1;

    if (address.startsWith(QLatin1String("192.168.")))
        score += 3;
    else if (address.startsWith(QLatin1String("172.")))
        score += 2;
    else if (address.startsWith(QLatin1String("10.")))
        score += 1;
    return score;
}

std::optional<QString> HttpShare::lanIp() { return lanIp(NetworkInterfaces::system()); }

std::optional<QString> HttpShare::lanIp(const NetworkInterfaces &interfaces)
{
    const std::optional<QList<InterfaceAddress>> all = interfaces.addresses();
    if (!all)
        throw HttpShareError("the list of network interfaces cannot be read");
    std::optional<QString> best;
    int bestScore = 0;
    bool bestIpv6 = false;
    for (const InterfaceAddress &a : *all) {
        if (a.loopback || a.linkLocal)
            continue;
        const int score = _lanScore(a.interfaceName, a.address, a.kind);
        // At equal scores IPv4 wins: Windows lists an adapter's IPv6 addresses first, Linux last.
        if (score > bestScore || (score == bestScore && best && bestIpv6 && !a.ipv6)) {
            bestScore = score;
            best = a.address;
            bestIpv6 = a.ipv6;
        }
    }
    return best;
}
