/*
 * Runs the firewalld form of the firewall check against a private dbus-daemon, on which the test
 * itself serves FakeFirewalld through two adaptors under the firewalld name and object path. Two
 * named connections are opened: the check under test talks over one, and the fake is served on the
 * other. Each row fills the fake's adapter zones, default zone and open ports. It then runs the
 * check on a pool thread while this thread keeps the fake answering, and compares the verdict.
 * Every call the fake receives is logged, so a row can assert that only get and query methods were
 * asked. Other rows take the service away or make it answer an error, and expect an empty verdict.
 */
#include "../common/bus_daemon.h"
#include "../common/required_tool.h"
#include "platform/firewall.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFuture>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace {

// Well-known name that serve() registers the fake under and cleanup() releases between rows.
const QString firewalld = u"org.fedoraproject.FirewallD1"_s;

// A firewalld of our own with the few calls the check makes: zones of adapters, a default zone
// and the ports each zone opens. It records every call, so a test sees that nothing was changed.
class FakeFirewalld : public QObject
{
    Q_OBJECT
public:
    // A missing adapter makes getZoneOfInterface answer an empty string, which the "no zone" rows
    // rely on.
    QHash<QString, QString> zoneOf; // adapter -> zone
    // Stays "public" until a row overrides it.
    QString defaultZone = u"public"_s;
    // Matched as an exact string by queryPort, e.g. "home 8123/tcp".
    QSet<QString> openPorts; // "zone port/tcp"
    // Only "getZoneOfInterface" is checked for; empty means every call answers normally.
    QString failing; // a method that answers with an error
    // Each adaptor slot appends here before answering, in the order the calls arrive.
    QStringList calls;
};

// Parented to the fake, so it is deleted with it when _fake is reset.
class MainAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.fedoraproject.FirewallD1")
public:
    explicit MainAdaptor(FakeFirewalld *parent)
        : QDBusAbstractAdaptor(parent)
        , _f(parent)
    { }
public slots:
    // Logs the call, then answers whatever defaultZone holds at that moment.
    QString getDefaultZone()
    {
        _f->calls.append(u"getDefaultZone"_s);
        return _f->defaultZone;
    }

private:
    FakeFirewalld *_f;
};

// Parented to the fake like MainAdaptor; both are exported at the one object path by
// registerObject.
class ZoneAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.fedoraproject.FirewallD1.zone")
public:
    explicit ZoneAdaptor(FakeFirewalld *parent)
        : QDBusAbstractAdaptor(parent)
        , _f(parent)
    { }
public slots:
    // The trailing QDBusMessage makes QtDBus hand over the incoming call. On failure,
    // setDelayedReply stops the empty return value from being sent, and the error reply goes out
    // over the connection named "firewalld-side". That name is looked up, and it is the _server
    // connection opened in initTestCase.
    QString getZoneOfInterface(const QString &interface, const QDBusMessage &message)
    {
        _f->calls.append(u"getZoneOfInterface "_s + interface);
        if (_f->failing == u"getZoneOfInterface"_s) {
            message.setDelayedReply(true);
            QDBusConnection(u"firewalld-side"_s)
                .send(message.createErrorReply(u"org.fedoraproject.FirewallD1.Exception"_s, u"UNKNOWN_INTERFACE"_s));
            return {};
        }
        // An adapter never put in zoneOf gives an empty string.
        return _f->zoneOf.value(interface);
    }
    // True only for an exact entry, e.g. ("home", "8123", "tcp") looks up "home 8123/tcp".
    bool queryPort(const QString &zone, const QString &port, const QString &protocol)
    {
        _f->calls.append(u"queryPort %1 %2/%3"_s.arg(zone, port, protocol));
        return _f->openPorts.contains(zone + u' ' + port + u'/' + protocol);
    }

private:
    FakeFirewalld *_f;
};

} // namespace

// The firewalld form of the firewall seam against a private bus with a firewalld-shaped
// service of ours: which zone it asks about, what it concludes, the command it offers, and that
// it never asks for anything but answers.
class TestFirewall : public QObject
{
    Q_OBJECT
private slots:
    // Two separate connections are used so that the check's calls cross the bus to the fake. The
    // name "firewalld-side" given here is the one ZoneAdaptor reopens to send its error replies.
    void initTestCase()
    {
        FERRYBOX_FIND_TOOL(program, "dbus-daemon", "dbus-daemon");
        QVERIFY(_dir.isValid());
        const QString error = _bus.start(program, _dir.path(), u"system"_s);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        _client = QDBusConnection::connectToBus(_bus.address(), u"firewall-client"_s);
        _server = QDBusConnection::connectToBus(_bus.address(), u"firewalld-side"_s);
        QVERIFY(_client.isConnected() && _server.isConnected());
    }

    // Runs after every row. Releasing the name and path and deleting the fake with its adaptors
    // lets the next serve() register afresh. A row that never served leaves these calls nothing to
    // undo.
    void cleanup()
    {
        _server.unregisterService(firewalld);
        _server.unregisterObject(u"/org/fedoraproject/FirewallD1"_s);
        _fake.reset();
    }

    // Pool threads started by check() must finish before the connections and the fake go away.
    void cleanupTestCase() { QThreadPool::globalInstance()->waitForDone(); }

    // The expected command is empty whenever the port is already open.
    void verdicts_data()
    {
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<QString>("zoneOfAdapter"); // "" for none
        QTest::addColumn<QString>("defaultZone");
        QTest::addColumn<QStringList>("open");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("command");

        // States are stored as ints and compared as ints in verdicts().
        const int open = int(FirewallVerdict::State::Open);
        const int blocked = int(FirewallVerdict::State::Blocked);
        QTest::addRow("port open in the adapter's zone")
            << u"wlan0"_s << u"home"_s << u"public"_s << QStringList{u"home 8123/tcp"_s} << open << u"home"_s
            << QString();
        QTest::addRow("port closed in the adapter's zone")
            << u"wlan0"_s << u"home"_s << u"public"_s << QStringList{u"public 8123/tcp"_s} << blocked << u"home"_s
            << u"sudo firewall-cmd --zone=home --add-port=8123/tcp"_s;
        // eth1 has no entry, so the zone lookup is empty and the check falls back to "work". With
        // no open ports the state is Blocked, and the command names work.
        QTest::addRow("adapter in no zone: the default zone decides")
            << u"eth1"_s << QString() << u"work"_s << QStringList{} << blocked << u"work"_s
            << u"sudo firewall-cmd --zone=work --add-port=8123/tcp"_s;
        // Open although openPorts is empty. verdicts() still requires a "queryPort trusted
        // 8123/tcp" call, so the port question is asked here too.
        QTest::addRow("trusted zone takes everything")
            << u"eth0"_s << u"trusted"_s << u"public"_s << QStringList{} << open << u"trusted"_s << QString();
        // An empty adapter name goes straight to the default zone, where the port is open.
        QTest::addRow("no adapter known: the default zone")
            << QString() << QString() << u"public"_s << QStringList{u"public 8123/tcp"_s} << open << u"public"_s
            << QString();
    }

    void verdicts()
    {
        QFETCH(QString, adapter);
        QFETCH(QString, zoneOfAdapter);
        QFETCH(QString, defaultZone);
        QFETCH(QStringList, open);
        QFETCH(int, state);
        QFETCH(QString, zone);
        QFETCH(QString, command);
        FakeFirewalld *f = serve();
        // Only rows with a zone get a mapping; the others leave the adapter unknown to the fake.
        if (!zoneOfAdapter.isEmpty())
            f->zoneOf.insert(adapter, zoneOfAdapter);
        f->defaultZone = defaultZone;
        f->openPorts = QSet<QString>(open.cbegin(), open.cend());

        // Port 8123 is the one every openPorts entry and expected command names.
        const FirewallVerdict verdict = check(8123, adapter);
        QCOMPARE(int(verdict.state), state);
        QCOMPARE(verdict.zone, zone);
        QCOMPARE(verdict.command, command);
        // The check offers no way to allow the port in any row.
        QVERIFY(!verdict.canAllow);
        // Questions only: nothing that adds, removes or reloads anything.
        for (const QString &call : std::as_const(f->calls))
            QVERIFY2(call.startsWith(u"get"_s) || call.startsWith(u"query"_s), qPrintable(call));
        // The zone asked about must be the zone reported; e.g. the "adapter in no zone" row needs
        // "queryPort work 8123/tcp".
        QVERIFY(f->calls.contains(u"queryPort %1 8123/tcp"_s.arg(zone)));
    }

    // No firewalld on the bus, or one that fails: nothing is said, and nothing is started.
    void silentWithoutAnAnswer_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("failing");
        QTest::addRow("no firewalld") << false << QString();
        QTest::addRow("firewalld answers an error") << true << u"getZoneOfInterface"_s;
    }

    // When running is false, serve() is never called, so no one owns the firewalld name. Both
    // cases must give a default-constructed verdict.
    void silentWithoutAnAnswer()
    {
        QFETCH(bool, running);
        QFETCH(QString, failing);
        if (running)
            serve()->failing = failing;
        const FirewallVerdict verdict = check(8123, u"wlan0"_s);
        QCOMPARE(verdict, FirewallVerdict{});
    }

    void noBusSaysNothing()
    {
        // A connection looked up by a name that was never opened is not connected. The factory
        // still returns an object, and its check answers empty.
        const QDBusConnection none(u"never-connected"_s);
        QCOMPARE(createFirewalldFirewall(none)->check(8123, u"wlan0"_s), FirewallVerdict{});
    }

private:
    // Adaptors parented to the fake are exported with it at the path. A registration failure only
    // warns; the row then fails on its verdict.
    FakeFirewalld *serve()
    {
        _fake = std::make_unique<FakeFirewalld>();
        new MainAdaptor(_fake.get());
        new ZoneAdaptor(_fake.get());
        if (!_server.registerObject(u"/org/fedoraproject/FirewallD1"_s, _fake.get())
            || !_server.registerService(firewalld))
            qWarning("cannot serve firewalld: %s", qPrintable(_server.lastError().message()));
        return _fake.get();
    }

    // On a pool thread, as the share screen asks; this thread serves the fake meanwhile.
    FirewallVerdict check(quint16 port, const QString &adapter)
    {
        // The lambda captures firewall by reference, which holds because this method waits for the
        // future before firewall goes out of scope.
        const std::unique_ptr<Firewall> firewall = createFirewalldFirewall(_client);
        QFuture<FirewallVerdict> answer =
            QtConcurrent::run([&firewall, port, adapter] { return firewall->check(port, adapter); });
        // Both connections were made on this thread, so the fake's slots run only while this event
        // loop turns; qWaitFor keeps it turning while the pool thread waits for answers. After 10
        // seconds the whole run is aborted.
        if (!QTest::qWaitFor([&] { return answer.isFinished(); }, 10000))
            qFatal("the firewall check did not end");
        return answer.result();
    }

    QTemporaryDir _dir;
    BusDaemon _bus;
    // Placeholders with no name; initTestCase replaces both.
    QDBusConnection _client{QString()};
    QDBusConnection _server{QString()};
    // Null until serve() and again after cleanup().
    std::unique_ptr<FakeFirewalld> _fake;
};

QTEST_GUILESS_MAIN(TestFirewall)
#include "tst_firewall.moc"
