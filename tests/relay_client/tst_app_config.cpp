/*
 * Tests AppConfig, which keeps a relay host and a device name in a preference store and derives
 * link and tunnel addresses from the host. The store and DeviceInfo are replaced by in-memory
 * fakes, so a test can read back exactly what was saved and count how often the computer name was
 * asked for. Static helpers are checked on tables. The instance tests follow a setter through the
 * store to the getter and check that a failing write reaches the caller as PreferenceError.
 */
#include "platform/device_info.h"
#include "relay/config.h"
#include "support/memory_preference_store.h"

#include <QTest>

namespace {
// Returns whatever name the test sets, where an empty optional means the query failed. It counts
// calls in asked, which is mutable because the override is const.
class FakeDevice : public DeviceInfo
{
public:
    std::optional<QString> name;
    mutable int asked = 0;
    std::optional<QString> computerName() const override
    {
        ++asked;
        return name;
    }
};
} // namespace

class TestAppConfig : public QObject
{
    Q_OBJECT
private slots:
    void normalize_data();
    void normalize();
    void addresses_data();
    void addresses();
    void hostSetting();
    void detectDeviceName_data();
    void detectDeviceName();
    void deviceNameSettingAndCache();
    void failedWritesReachTheCaller();
};

void TestAppConfig::normalize_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("normalized");
    // Blanks are trimmed, one leading http, https, ws or wss scheme is removed in any letter case,
    // and trailing slashes are stripped.
    QTest::addRow("blank, upper-case scheme, port, slashes")
        << u" HTTPS://192.168.1.5:8080// "_qs << u"192.168.1.5:8080"_qs;
    QTest::addRow("mixed-case ws") << u"Ws://relay.example"_qs << u"relay.example"_qs;
    QTest::addRow("wss") << u"wss://relay.example/"_qs << u"relay.example"_qs;
    // Only one scheme is removed, so a second one stays in the host text.
    QTest::addRow("only the first scheme goes") << u"http://https://x"_qs << u"https://x"_qs;
    QTest::addRow("other schemes stay") << u"ftp://files.example"_qs << u"ftp://files.example"_qs;
    QTest::addRow("path inside stays") << u"host.example/relay/"_qs << u"host.example/relay"_qs;
    // Trimming happens before the scheme is removed, so a blank right after the scheme survives.
    QTest::addRow("white space after scheme stays") << u"http:// host"_qs << u" host"_qs;
    // A host of blanks only normalizes to a null QString.
    QTest::addRow("empty") << u"  "_qs << QString();
}

void TestAppConfig::normalize()
{
    QFETCH(QString, input);
    QFETCH(QString, normalized);
    QCOMPARE(AppConfig::_normalize(input), normalized);
}

void TestAppConfig::addresses_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("linkBase");
    QTest::addColumn<QString>("tunnelHost");
    // A host with a port, or an IPv6 address, gets an http link, and a bare name gets https. The
    // tunnel uses port 7000 in place of any given port.
    QTest::addRow("host with port") << u"192.168.1.5:8080"_qs << u"http://192.168.1.5:8080"_qs
                                    << u"192.168.1.5:7000"_qs;
    QTest::addRow("bare host") << u"relay.example"_qs << u"https://relay.example"_qs << u"relay.example:7000"_qs;
    QTest::addRow("ipv6 with port") << u"[2001:db8::7]:8080"_qs << u"http://[2001:db8::7]:8080"_qs
                                    << u"[2001:db8::7]:7000"_qs;
    QTest::addRow("ipv6 in brackets") << u"http://[::1]/"_qs << u"http://[::1]"_qs << u"[::1]:7000"_qs;
    // A bare IPv6 address is put in brackets so its colons are not read as a port separator.
    QTest::addRow("bare ipv6") << u"fd00::5"_qs << u"http://[fd00::5]"_qs << u"[fd00::5]:7000"_qs;
    QTest::addRow("scheme and slash") << u"https://relay.example/"_qs << u"https://relay.example"_qs
                                      << u"relay.example:7000"_qs;
    // An unknown scheme is not removed. "ftp" is then read as the host and the rest as a port, so
    // the link gains a second scheme and the tunnel host is ftp:7000.
    QTest::addRow("other scheme") << u"ftp://files.example"_qs << u"http://ftp://files.example"_qs << u"ftp:7000"_qs;
}

void TestAppConfig::addresses()
{
    QFETCH(QString, host);
    QFETCH(QString, linkBase);
    QFETCH(QString, tunnelHost);
    QCOMPARE(AppConfig::linkBase(host), linkBase);
    QCOMPARE(AppConfig::tunnelHost(host), tunnelHost);
}

void TestAppConfig::hostSetting()
{
    MemoryPreferenceStore store;
    FakeDevice device;
    AppConfig config(store, device);
    // With nothing saved, the default host is returned.
    QCOMPARE(config.getHost(), AppConfig::defaultHost());
    QVERIFY(AppConfig::defaultHost().endsWith(u".example"_qs)); // no traffic to a stranger's host
    // setHost normalizes before saving, so server_host holds the cleaned text.
    config.setHost(u" HTTPS://192.168.1.5:8080// "_qs);
    QCOMPARE(store.values.value(u"server_host"_qs).toString(), u"192.168.1.5:8080"_qs);
    QCOMPARE(config.getHost(), u"192.168.1.5:8080"_qs);
    config.setHost(QString());
    QCOMPARE(config.getHost(), QString()); // an empty host stays empty
}

void TestAppConfig::detectDeviceName_data()
{
    QTest::addColumn<std::optional<QString>>("computer");
    QTest::addColumn<QString>("name");
    // Runs of blanks and tabs become one underscore and outer blanks are dropped. An empty name,
    // blanks only, or a failed query all fall back to "Device".
    QTest::addRow("runs of white space") << std::optional<QString>(u" Office  PC\t2 "_qs) << u"Office_PC_2"_qs;
    QTest::addRow("empty") << std::optional<QString>(QString()) << u"Device"_qs;
    QTest::addRow("only blanks") << std::optional<QString>(u" \t "_qs) << u"Device"_qs;
    QTest::addRow("query fails") << std::optional<QString>() << u"Device"_qs;
}

void TestAppConfig::detectDeviceName()
{
    QFETCH(std::optional<QString>, computer);
    QFETCH(QString, name);
    FakeDevice device;
    device.name = computer;
    QCOMPARE(AppConfig::_detectDeviceName(device), name);
}

void TestAppConfig::deviceNameSettingAndCache()
{
    MemoryPreferenceStore store;
    FakeDevice device;
    device.name = u"Office PC 2"_qs;
    AppConfig config(store, device);
    // The first getter call asks the device and keeps the answer in this AppConfig. The later
    // rename is therefore not seen, and asked stays at 1.
    QCOMPARE(config.getDeviceName(), u"Office_PC_2"_qs);
    device.name = u"Renamed"_qs;
    QCOMPARE(config.getDeviceName(), u"Office_PC_2"_qs); // detected once
    QCOMPARE(device.asked, 1);

    // A set name is trimmed before being saved under device_name, and it then wins over the
    // detected one.
    config.setDeviceName(u"  Anna's laptop  "_qs);
    QCOMPARE(store.values.value(u"device_name"_qs).toString(), u"Anna's laptop"_qs);
    QCOMPARE(config.getDeviceName(), u"Anna's laptop"_qs);

    // A blank name is saved as empty, and the getter falls back to the name detected earlier
    // without asking the device again.
    config.setDeviceName(u"   "_qs);
    QCOMPARE(store.values.value(u"device_name"_qs).toString(), QString());
    QCOMPARE(config.getDeviceName(), u"Office_PC_2"_qs); // saving kept the detected name

    // Another configuration (another run) detects anew.
    QCOMPARE(AppConfig(store, device).getDeviceName(), u"Renamed"_qs);
}

void TestAppConfig::failedWritesReachTheCaller()
{
    MemoryPreferenceStore store;
    // failWrites makes the store refuse writes, and both setters must let PreferenceError through
    // to the caller.
    store.failWrites = true;
    FakeDevice device;
    AppConfig config(store, device);
    QVERIFY_THROWS_EXCEPTION(PreferenceError, config.setHost(u"x"_qs));
    QVERIFY_THROWS_EXCEPTION(PreferenceError, config.setDeviceName(u"x"_qs));
}

QTEST_GUILESS_MAIN(TestAppConfig)
#include "tst_app_config.moc"
