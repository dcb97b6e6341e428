#include "../common/bus_daemon.h"
#include "../common/required_tool.h"
#include "../share/notice_rig.h"
#include "platform/desktop_notifier.h"
#include "settings/preference_keys.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>

#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

enum class Server { Plain, Markup, Holds };

struct Call
{
    QString app;
    uint replaces;
    QString summary;
    QString body;
    QVariantMap hints;
    int timeout;
};

// A notification server of our own that records what it is asked.
class NotificationServer
    : public QObject
    , protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationServer(Server mode)
        : _mode(mode)
    { }

    QList<Call> calls;
    int capabilityQuestions = 0;

    void answerHeld()
    {
        for (const QDBusMessage &m : std::as_const(_held))
            _heldOn->send(m.createReply(QVariant::fromValue(QStringList{u"body"_s})));
        _held.clear();
    }

public slots:
    QStringList GetCapabilities()
    {
        ++capabilityQuestions;
        if (_mode == Server::Holds) {
            setDelayedReply(true);
            _held.append(message());
            _heldOn = connection();
            return {};
        }
        return _mode == Server::Markup ? QStringList{u"body"_s, u"body-markup"_s} : QStringList{u"body"_s};
    }
    uint Notify(const QString &app, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int timeout)
    {
        calls.append({app, replaces, summary, body, hints, timeout});
        return uint(calls.size());
    }
    // Answered only after every earlier call on the caller's connection has been handled.
    void Sync() { }

private:
    Server _mode;
    QList<QDBusMessage> _held;
    std::optional<QDBusConnection> _heldOn;
};

} // namespace

// The D-Bus notifier against a private session bus with a notification server of our own, alone
// and behind a running share's download counts.
class TestDesktopNotifier : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void noticeReachesTheServer_data();
    void noticeReachesTheServer();
    void noServerShowsNothing();
    void hungServerHoldsNobody();
    void completionsThroughTheBus_data();
    void completionsThroughTheBus();

private:
    NotificationServer *serve(Server mode);
    bool roundTrip();

    QTemporaryDir _dir;
    BusDaemon _bus;
    int _round = 0;
    QDBusConnection _client{QString()};
    QDBusConnection _serverSide{QString()};
    std::unique_ptr<NotificationServer> _server;
};

void TestDesktopNotifier::initTestCase()
{
    // Notices need a real bus to be tested.
    FERRYBOX_FIND_TOOL(program, "dbus-daemon", "dbus-daemon");
    QVERIFY(_dir.isValid());
    const QString error = _bus.start(program, _dir.path());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestDesktopNotifier::init()
{
    ++_round;
    _client = QDBusConnection::connectToBus(_bus.address(), u"client-%1"_s.arg(_round));
    _serverSide = QDBusConnection::connectToBus(_bus.address(), u"server-%1"_s.arg(_round));
    QVERIFY(_client.isConnected() && _serverSide.isConnected());
}

void TestDesktopNotifier::cleanup()
{
    _serverSide.unregisterService(u"org.freedesktop.Notifications"_s);
    QDBusConnection::disconnectFromBus(u"client-%1"_s.arg(_round));
    QDBusConnection::disconnectFromBus(u"server-%1"_s.arg(_round));
    _server.reset();
}

// The shares looked up their LAN address on pool threads; those must be gone before the leak check.
void TestDesktopNotifier::cleanupTestCase() { QThreadPool::globalInstance()->waitForDone(); }

NotificationServer *TestDesktopNotifier::serve(Server mode)
{
    _server = std::make_unique<NotificationServer>(mode);
    if (!_serverSide.registerObject(u"/org/freedesktop/Notifications"_s, _server.get(), QDBusConnection::ExportAllSlots)
        || !_serverSide.registerService(u"org.freedesktop.Notifications"_s))
        qWarning("cannot serve notifications: %s", qPrintable(_serverSide.lastError().message()));
    return _server.get();
}

// Once true, the server has handled every call the client sent before, answered or not.
bool TestDesktopNotifier::roundTrip()
{
    const QDBusMessage ping =
        QDBusMessage::createMethodCall(u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s,
                                       u"org.freedesktop.Notifications"_s, u"Sync"_s);
    QDBusPendingCallWatcher watcher(_client.asyncCall(ping, 5000));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    return watcher.isFinished() || finished.wait(5000);
}

void TestDesktopNotifier::noticeReachesTheServer_data()
{
    QTest::addColumn<Server>("mode");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("received");
    const QString name = u"Tom & Jerry <1>.txt\nnotes.txt"_s;
    QTest::addRow("plain body") << Server::Plain << name << name;
    QTest::addRow("markup escaped") << Server::Markup << name << u"Tom &amp; Jerry &lt;1&gt;.txt\nnotes.txt"_s;
}

void TestDesktopNotifier::noticeReachesTheServer()
{
    QFETCH(Server, mode);
    QFETCH(QString, body);
    QFETCH(QString, received);
    NotificationServer *server = serve(mode);
    DBusDesktopNotifier notifier(_client);

    notifier.show(u"Download complete"_s, body);
    QTRY_COMPARE(server->calls.size(), 1);
    const Call &call = server->calls.front();
    QCOMPARE(call.app, u"Ferrybox"_s);
    QCOMPARE(call.replaces, 0u);
    QCOMPARE(call.summary, u"Download complete"_s);
    QCOMPARE(call.body, received);
    QCOMPARE(call.hints.value(u"category"_s).toString(), u"transfer.complete"_s);
    QCOMPARE(call.timeout, -1);
}

void TestDesktopNotifier::noServerShowsNothing()
{
    {
        DBusDesktopNotifier notifier(_client);
        notifier.show(u"Download complete"_s, u"a.txt"_s);
        // Calls of one connection are routed in order: once this is answered (with "no such
        // service"), the notifier's question has met the empty bus too.
        QVERIFY(roundTrip());
    }
    // A server that comes later gets the next notice: nothing got stuck.
    NotificationServer *server = serve(Server::Plain);
    DBusDesktopNotifier notifier(_client);
    notifier.show(u"Download complete"_s, u"b.txt"_s);
    QTRY_COMPARE(server->calls.size(), 1);
    QCOMPARE(server->calls.front().body, u"b.txt"_s);

    // No session bus at all.
    DBusDesktopNotifier unconnected(QDBusConnection(u"never-connected"_s));
    unconnected.show(u"Download complete"_s, u"c.txt"_s);
    QVERIFY(roundTrip());
    QCOMPARE(server->calls.size(), 1);
}

void TestDesktopNotifier::hungServerHoldsNobody()
{
    NotificationServer *server = serve(Server::Holds);
    auto notifier = std::make_unique<DBusDesktopNotifier>(_client);
    notifier->show(u"Download complete"_s, u"a.txt"_s);
    notifier->show(u"Download complete"_s, u"b.txt"_s);
    // show() returned at once both times; the server has the questions and holds them.
    QTRY_COMPARE(server->capabilityQuestions, 2);
    QVERIFY(server->calls.isEmpty());

    // An answer that comes after the notifier is gone still sends the notice, and harms nothing.
    notifier.reset();
    server->answerHeld();
    QTRY_COMPARE(server->calls.size(), 2);
}

void TestDesktopNotifier::completionsThroughTheBus_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<bool>("serverThere");
    QTest::addColumn<bool>("settingOn");
    QTest::addColumn<int>("notices");
    QTest::addRow("one completion") << 1 << true << true << 1;
    QTest::addRow("fifty in a burst") << 50 << true << true << 1;
    QTest::addRow("setting off") << 3 << true << false << 0;
    QTest::addRow("no server on the bus") << 3 << false << true << 0;
}

void TestDesktopNotifier::completionsThroughTheBus()
{
    QFETCH(int, items);
    QFETCH(bool, serverThere);
    QFETCH(bool, settingOn);
    QFETCH(int, notices);
    NotificationServer *server = serverThere ? serve(Server::Plain) : nullptr;
    DBusDesktopNotifier notifier(_client);
    constexpr auto window = 300ms;
    NoticeRig rig(notifier, window);
    PreferenceKeys::downloadNotifications.write(rig.prefs, settingOn);
    QVERIFY(NoticeRig::finish(rig.share->start(rig.items(items))));

    QMap<qint64, qint64> counts;
    for (int i = 0; i < items; ++i)
        counts.insert(i, 1);
    rig.setCounts(counts);
    QVERIFY(rig.countsShown(counts));
    QVERIFY(NoticeRig::letPeriodsPass(window, 3));
    if (!server) {
        QVERIFY(rig.share->state()->active); // the share goes on as if nothing happened
        return;
    }
    QVERIFY(roundTrip());
    QCOMPARE(server->calls.size(), notices);
    if (notices) {
        QCOMPARE(server->calls.front().summary, QString::number(items));
        QVERIFY(server->calls.front().body.startsWith(u"item-0.txt"_s));
        QCOMPARE(server->calls.front().body.count(u'\n'), items - 1);
    }
}

QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktop_notifier.moc"
