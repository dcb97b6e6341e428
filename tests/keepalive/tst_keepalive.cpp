/*
 * Tests DBusWakeLock and KeepAliveService against fake screen saver and logind services on two
 * private dbus-daemon instances, one standing for the session bus and one for the system bus.
 * Before each test, init opens four fresh connections: the lock's side and the service side of
 * each bus. After each test, cleanup drops the service names, disconnects them all and deletes the
 * fakes. The fakes record the calls they get and, by their Service mode, answer at once, refuse
 * with an error, or hold the reply until answerHeld, so a test can release or destroy the lock
 * before a reply arrives. roundTrip lets a test wait until the screen saver has handled everything
 * the lock sent, and the logind fake hands out pipe write ends whose closing the test sees through
 * writerClosed.
 */
#include "../common/bus_daemon.h"
#include "../common/required_tool.h"
#include "platform/wake_lock.h"
#include "share/keepalive.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// How a fake answers Inhibit: at once (Answers), with an AccessDenied error (Fails), or only when
// answerHeld is called (Holds). Absent is never given to a fake; tests leave that service unserved
// instead.
enum class Service { Absent, Answers, Fails, Holds };

// Given to acquire; the logind test checks that it reaches logind unchanged as the third Inhibit
// argument.
const QString reason = u"Sharing files"_s;

// Fake org.freedesktop.ScreenSaver that records each Inhibit and UnInhibit and hands out numbered
// cookies.
class ScreenSaverService
    : public QObject
    , protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit ScreenSaverService(Service mode)
        : _mode(mode)
    { }

    QList<QStringList> inhibits; // app name and reason of each call
    QList<uint> cookies; // handed out, in order
    // Cookies given back, in order of arrival; tests compare this list with cookies to see that
    // each release returned exactly what was handed out.
    QList<uint> unInhibits;

    // Replies to every held Inhibit with a fresh cookie, sent through the connection of the last
    // held call.
    void answerHeld()
    {
        for (const QDBusMessage &call : std::as_const(_held))
            _heldOn->send(call.createReply(QVariant::fromValue(issueCookie())));
        _held.clear();
    }

public slots:
    // The call is recorded before the mode is looked at, so refused and held calls count in
    // inhibits too.
    uint Inhibit(const QString &app, const QString &why)
    {
        inhibits.append({app, why});
        if (_mode == Service::Fails) {
            // Once an error reply is sent, Qt drops the returned 0.
            sendErrorReply(QDBusError::AccessDenied, u"inhibit refused"_s);
            return 0;
        }
        if (_mode == Service::Holds) {
            // With a delayed reply, Qt does not send the returned 0; the kept message is answered
            // later by answerHeld.
            setDelayedReply(true);
            _held.append(message());
            _heldOn = connection();
            return 0;
        }
        return issueCookie();
    }

    // Records any cookie without checking it, so a repeated or unknown cookie shows up in the
    // comparison with cookies.
    void UnInhibit(uint cookie) { unInhibits.append(cookie); }

    // Answered only after every earlier call on the caller's connection has been handled.
    void Sync() { }

private:
    uint issueCookie()
    {
        // Cookies count up from 4100: the first is 4100, the second 4101.
        const uint cookie = 4100 + uint(cookies.size());
        cookies.append(cookie);
        return cookie;
    }

    Service _mode;
    QList<QDBusMessage> _held;
    // QDBusConnection has no default constructor, so this stays empty until a call is held.
    std::optional<QDBusConnection> _heldOn;
};

// Fake org.freedesktop.login1.Manager whose Inhibit hands out the write end of a pipe as the
// inhibitor.
class LogindManager
    : public QObject
    , protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    explicit LogindManager(Service mode)
        : _mode(mode)
    { }

    // Closes the read ends kept for writerClosed; the write ends belong to the lock.
    ~LogindManager() override
    {
        for (int fd : std::as_const(readEnds))
            ::close(fd);
    }

    QList<QStringList> inhibits; // what, who, why, mode
    QList<int> readEnds; // our end of each inhibitor handed out

    // As for the screen saver, but each held call gets a new pipe's write end.
    void answerHeld()
    {
        for (const QDBusMessage &call : std::as_const(_held))
            _heldOn->send(call.createReply(QVariant::fromValue(handOut())));
        _held.clear();
    }

public slots:
    // Same modes as the screen saver fake; the four arguments are recorded in call order.
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        inhibits.append({what, who, why, mode});
        if (_mode == Service::Fails) {
            sendErrorReply(QDBusError::AccessDenied, u"inhibit refused"_s);
            return {};
        }
        if (_mode == Service::Holds) {
            setDelayedReply(true);
            _held.append(message());
            _heldOn = connection();
            return {};
        }
        return handOut();
    }

private:
    // The caller gets the write end of a pipe; ours reads EOF once every copy of it is closed.
    QDBusUnixFileDescriptor handOut()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        readEnds.append(ends[0]);
        QDBusUnixFileDescriptor fd;
        // fd takes ownership of ends[1] and closes it when done, so the only write end left open
        // is the caller's.
        fd.giveFileDescriptor(ends[1]);
        return fd;
    }

    Service _mode;
    QList<QDBusMessage> _held;
    std::optional<QDBusConnection> _heldOn;
};

// Polls with a zero timeout, so this never blocks. True only when the read end is readable and
// read returns 0, which is EOF; a write end still open gives no event and false.
bool writerClosed(int readEnd)
{
    pollfd p{readEnd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char c;
    return ::read(readEnd, &c, 1) == 0;
}

} // namespace

// Each test builds its own DBusWakeLock on the lock connections and serves only the fakes its case
// needs.
class TestKeepAlive : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void keepAliveHoldsTheLockWhileStarted();
    void lockSequences_data();
    void lockSequences();
    void cookieArrivingAfterTheLockIsLetGo_data();
    void cookieArrivingAfterTheLockIsLetGo();
    void logindInhibitorHeldAsDescriptor_data();
    void logindInhibitorHeldAsDescriptor();
    void failuresAreIgnored_data();
    void failuresAreIgnored();

private:
    QDBusConnection openConnection(const BusDaemon &bus, const QString &role);
    ScreenSaverService *serveScreenSaver(Service mode);
    LogindManager *serveLogind(Service mode);
    bool roundTrip(const QDBusConnection &connection);

    QTemporaryDir _dir;
    BusDaemon _sessionBus;
    BusDaemon _systemBus;
    // Makes each test's connection names unique, so connectToBus opens new connections instead of
    // finding ones a prior test named.
    int _round = 0;
    // Every name opened this round, disconnected in cleanup.
    QStringList _connected;
    // The lock's side and the services' side of each bus, fresh for every test.
    QDBusConnection _lockSession{QString()};
    // Built from an empty name because QDBusConnection has no default constructor; init replaces
    // them before any test runs.
    QDBusConnection _lockSystem{QString()};
    QDBusConnection _serviceSession{QString()};
    QDBusConnection _serviceSystem{QString()};
    // Set only when a test served that service; tests check them to know whether a fake exists.
    std::unique_ptr<ScreenSaverService> _screenSaver;
    std::unique_ptr<LogindManager> _logind;
};

void TestKeepAlive::initTestCase()
{
    // The wake lock needs a real bus to be tested.
    FERRYBOX_FIND_TOOL(program, "dbus-daemon", "dbus-daemon");
    QVERIFY(_dir.isValid());
    const QString sessionError = _sessionBus.start(program, _dir.path(), u"session"_s);
    QVERIFY2(sessionError.isEmpty(), qPrintable(sessionError));
    // A second private bus stands for the system bus, where logind lives.
    const QString systemError = _systemBus.start(program, _dir.path(), u"system"_s);
    QVERIFY2(systemError.isEmpty(), qPrintable(systemError));
}

void TestKeepAlive::init()
{
    // Each init bumps the round, so every test gets fresh connection names.
    ++_round;
    _lockSession = openConnection(_sessionBus, u"lock-session"_s);
    _lockSystem = openConnection(_systemBus, u"lock-system"_s);
    _serviceSession = openConnection(_sessionBus, u"service-session"_s);
    _serviceSystem = openConnection(_systemBus, u"service-system"_s);
}

void TestKeepAlive::cleanup()
{
    // Given up by the bus at once; a name left to a closing connection could still be taken
    // when the next test asks for it.
    _serviceSession.unregisterService(u"org.freedesktop.ScreenSaver"_s);
    _serviceSystem.unregisterService(u"org.freedesktop.login1"_s);
    // Connections are dropped before the fakes are deleted, so no call can reach a deleted object.
    for (const QString &name : std::as_const(_connected))
        QDBusConnection::disconnectFromBus(name);
    _connected.clear();
    _screenSaver.reset();
    _logind.reset();
}

void TestKeepAlive::cleanupTestCase()
{
    _sessionBus.stop();
    _systemBus.stop();
}

QDBusConnection TestKeepAlive::openConnection(const BusDaemon &bus, const QString &role)
{
    // For example, role lock-session in round 3 gives the name lock-session-3.
    const QString name = role + u'-' + QString::number(_round);
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), name);
    // Recorded even when the connection failed, so cleanup removes the name either way.
    _connected.append(name);
    // A failed connection is returned anyway, with only a warning; to the lock it looks like a bus
    // where no service answers.
    if (!connection.isConnected())
        qWarning("cannot connect to %s: %s", qPrintable(bus.address()), qPrintable(connection.lastError().message()));
    return connection;
}

ScreenSaverService *TestKeepAlive::serveScreenSaver(Service mode)
{
    _screenSaver = std::make_unique<ScreenSaverService>(mode);
    const auto options = QDBusConnection::ExportAllSlots;
    // The same object is exported at both paths, so a call on either path reaches it.
    if (!_serviceSession.registerObject(u"/org/freedesktop/ScreenSaver"_s, _screenSaver.get(), options)
        || !_serviceSession.registerObject(u"/ScreenSaver"_s, _screenSaver.get(), options)
        || !_serviceSession.registerService(u"org.freedesktop.ScreenSaver"_s))
        qWarning("cannot serve the screen saver: %s", qPrintable(_serviceSession.lastError().message()));
    return _screenSaver.get();
}

LogindManager *TestKeepAlive::serveLogind(Service mode)
{
    _logind = std::make_unique<LogindManager>(mode);
    if (!_serviceSystem.registerObject(u"/org/freedesktop/login1"_s, _logind.get(), QDBusConnection::ExportAllSlots)
        || !_serviceSystem.registerService(u"org.freedesktop.login1"_s))
        qWarning("cannot serve logind: %s", qPrintable(_serviceSystem.lastError().message()));
    return _logind.get();
}

// Once this returns true, the screen saver has seen every call sent before on that connection.
bool TestKeepAlive::roundTrip(const QDBusConnection &connection)
{
    // The bus delivers one connection's messages in order and the fake handles them in order, so
    // the Sync reply comes after every earlier call is handled.
    const QDBusMessage call =
        QDBusMessage::createMethodCall(u"org.freedesktop.ScreenSaver"_s, u"/org/freedesktop/ScreenSaver"_s,
                                       u"org.freedesktop.ScreenSaver"_s, u"Sync"_s);
    QDBusPendingCallWatcher watcher(connection.asyncCall(call, 5000));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    // The reply may already be in, so the spy is waited on only if the call has not finished.
    if (!watcher.isFinished() && !finished.wait(5000))
        return false;
    // An error, such as no screen saver on the bus, gives false; tests call this only when a
    // screen saver is served.
    return !watcher.isError();
}

void TestKeepAlive::keepAliveHoldsTheLockWhileStarted()
{
    ScreenSaverService *screenSaver = serveScreenSaver(Service::Answers);
    DBusWakeLock lock(_lockSession, _lockSystem);
    KeepAliveService keepAlive(lock);
    QSignalSpy announced(&keepAlive, &KeepAliveService::downloadsUpdated);

    // Starting twice must still take only one inhibit.
    keepAlive.start();
    keepAlive.start();
    QTRY_VERIFY(lock.isHeld());
    QCOMPARE(screenSaver->inhibits.size(), 1);
    QCOMPARE(screenSaver->inhibits.at(0).at(0), u"Ferrybox"_s);
    QVERIFY(!screenSaver->inhibits.at(0).at(1).trimmed().isEmpty());

    // Only the first update is announced: the one with -1 and no name emits no downloadsUpdated.
    keepAlive.updateDownloads(3, u"a.txt"_s);
    keepAlive.updateDownloads(-1, QString());
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.at(0).at(0).toLongLong(), 3);
    QCOMPARE(announced.at(0).at(1).toString(), u"a.txt"_s);

    keepAlive.stop();
    keepAlive.stop();
    QVERIFY(!lock.isHeld());
    // UnInhibit is not waited for by the lock, so the round trip is needed before reading
    // unInhibits.
    QVERIFY(roundTrip(_lockSession));
    // Equal lists mean one UnInhibit, carrying the single cookie handed out.
    QCOMPARE(screenSaver->unInhibits, screenSaver->cookies);
    QCOMPARE(screenSaver->inhibits.size(), 1); // downloads announced nothing on the bus

    // The next share takes a new inhibit.
    keepAlive.start();
    QTRY_VERIFY(lock.isHeld());
    QCOMPARE(screenSaver->inhibits.size(), 2);
}

void TestKeepAlive::lockSequences_data()
{
    // a = acquire, r = release, s = wait until the Inhibit reply has been handled
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("inhibits");
    QTest::addColumn<int>("unInhibits");
    QTest::addColumn<bool>("held");
    // Example: ara sends one Inhibit, and the release and acquire during the wait send no
    // UnInhibit, ending held; asrsa takes two cookies and gives back only the first.
    QTest::addRow("acquire twice while the reply is pending") << u"aa"_s << 1 << 0 << true;
    QTest::addRow("acquire twice") << u"asa"_s << 1 << 0 << true;
    QTest::addRow("release before any acquire") << u"r"_s << 0 << 0 << false;
    QTest::addRow("release twice") << u"asrr"_s << 1 << 1 << false;
    QTest::addRow("release while the reply is pending") << u"ar"_s << 1 << 1 << false;
    QTest::addRow("release and acquire while the reply is pending") << u"ara"_s << 1 << 0 << true;
    QTest::addRow("acquire again after a release") << u"asrsa"_s << 2 << 1 << true;
}

void TestKeepAlive::lockSequences()
{
    QFETCH(QString, steps);
    QFETCH(int, inhibits);
    QFETCH(int, unInhibits);
    QFETCH(bool, held);

    ScreenSaverService *screenSaver = serveScreenSaver(Service::Answers);
    DBusWakeLock lock(_lockSession, _lockSystem);
    // Each s waits until the pending Inhibit reply is handled before the next step.
    for (const QChar step : steps) {
        if (step == u'a')
            lock.acquire(reason);
        else if (step == u'r')
            lock.release();
        else
            QTRY_VERIFY(!lock.isPending());
    }
    // Waiting for no reply pending, then a round trip, makes sure any UnInhibit the lock sent has
    // arrived.
    QTRY_VERIFY(!lock.isPending());
    QVERIFY(roundTrip(_lockSession));
    QCOMPARE(screenSaver->inhibits.size(), inhibits);
    // The given-back cookies must be the first ones handed out, in the same order.
    QCOMPARE(screenSaver->unInhibits, screenSaver->cookies.mid(0, unInhibits));
    QCOMPARE(lock.isHeld(), held);
}

void TestKeepAlive::cookieArrivingAfterTheLockIsLetGo_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::addRow("released") << false;
    QTest::addRow("destroyed") << true;
}

// The Inhibit reply arrives only after the lock was released or destroyed; the cookie it brings
// must still be given back.
void TestKeepAlive::cookieArrivingAfterTheLockIsLetGo()
{
    QFETCH(bool, destroy);
    ScreenSaverService *screenSaver = serveScreenSaver(Service::Holds);
    auto lock = std::make_unique<DBusWakeLock>(_lockSession, _lockSystem);

    lock->acquire(reason);
    QVERIFY(lock->isPending()); // the caller's loop was not held up waiting for the answer
    QTRY_COMPARE(screenSaver->inhibits.size(), 1);
    if (destroy)
        lock.reset();
    else
        lock->release();
    QVERIFY(roundTrip(_lockSession));
    // Nothing may be given back while no cookie has been handed out.
    QVERIFY(screenSaver->unInhibits.isEmpty());

    screenSaver->answerHeld();
    // After the held reply, exactly the late cookie comes back, whether the lock was released or
    // destroyed.
    QTRY_COMPARE(screenSaver->unInhibits, screenSaver->cookies);
    QCOMPARE(screenSaver->cookies.size(), 1);
    if (lock) {
        QVERIFY(!lock->isPending());
        QVERIFY(!lock->isHeld());
    }
}

// In every row logind must be asked; the last row releases before logind's descriptor arrives.
void TestKeepAlive::logindInhibitorHeldAsDescriptor_data()
{
    QTest::addColumn<Service>("screenSaver");
    QTest::addColumn<bool>("sessionConnected");
    QTest::addColumn<bool>("releaseBeforeReply");
    QTest::addRow("screen saver not on the bus") << Service::Absent << true << false;
    QTest::addRow("screen saver refuses") << Service::Fails << true << false;
    QTest::addRow("no session bus") << Service::Absent << false << false;
    QTest::addRow("released before the descriptor arrives") << Service::Absent << true << true;
}

void TestKeepAlive::logindInhibitorHeldAsDescriptor()
{
    QFETCH(Service, screenSaver);
    QFETCH(bool, sessionConnected);
    QFETCH(bool, releaseBeforeReply);

    if (screenSaver != Service::Absent)
        serveScreenSaver(screenSaver);
    LogindManager *logind = serveLogind(releaseBeforeReply ? Service::Holds : Service::Answers);
    // A connection of that name was never opened, so it stands for a missing session bus.
    const QDBusConnection session = sessionConnected ? _lockSession : QDBusConnection(u"never-connected"_s);
    DBusWakeLock lock(session, _lockSystem);

    lock.acquire(reason);
    QTRY_COMPARE(logind->inhibits.size(), 1);
    QCOMPARE(logind->inhibits.at(0), (QStringList{u"idle:sleep"_s, u"Ferrybox"_s, reason, u"block"_s}));
    if (releaseBeforeReply) {
        lock.release();
        logind->answerHeld();
        QTRY_VERIFY(!lock.isPending());
    } else {
        QTRY_VERIFY(lock.isHeld());
        QCOMPARE(logind->readEnds.size(), 1);
        // While held, the lock's copy of the write end keeps the pipe open.
        QVERIFY(!writerClosed(logind->readEnds.at(0)));
        lock.release();
    }
    QVERIFY(!lock.isHeld());
    QCOMPARE(logind->readEnds.size(), 1);
    // Released, or released before the reply, the write end must end up closed.
    QTRY_VERIFY(writerClosed(logind->readEnds.at(0)));
    // A served screen saver never handed out a cookie here, so it must get no UnInhibit.
    if (_screenSaver)
        QVERIFY(_screenSaver->unInhibits.isEmpty());
}

// Every row leaves the lock unheld; each served fake gets exactly one Inhibit.
void TestKeepAlive::failuresAreIgnored_data()
{
    QTest::addColumn<Service>("screenSaver");
    QTest::addColumn<Service>("logind");
    QTest::addColumn<bool>("connected");
    QTest::addRow("no service on either bus") << Service::Absent << Service::Absent << true;
    QTest::addRow("screen saver refuses, no logind") << Service::Fails << Service::Absent << true;
    QTest::addRow("both refuse") << Service::Fails << Service::Fails << true;
    QTest::addRow("no bus connected") << Service::Absent << Service::Absent << false;
}

void TestKeepAlive::failuresAreIgnored()
{
    QFETCH(Service, screenSaver);
    QFETCH(Service, logind);
    QFETCH(bool, connected);

    if (screenSaver != Service::Absent)
        serveScreenSaver(screenSaver);
    if (logind != Service::Absent)
        serveLogind(logind);
    const QDBusConnection nowhere(u"never-connected"_s);
    DBusWakeLock lock(connected ? _lockSession : nowhere, connected ? _lockSystem : nowhere);

    lock.acquire(reason);
    // Failures must end the wait rather than leave the lock pending.
    QTRY_VERIFY(!lock.isPending());
    QVERIFY(!lock.isHeld());
    if (_screenSaver)
        QCOMPARE(_screenSaver->inhibits.size(), 1);
    if (_logind)
        QCOMPARE(_logind->inhibits.size(), 1);

    // Releasing a lock that holds nothing, even twice, sends no UnInhibit.
    lock.release();
    lock.release();
    if (_screenSaver) {
        QVERIFY(roundTrip(_lockSession));
        QVERIFY(_screenSaver->unInhibits.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestKeepAlive)
#include "tst_keepalive.moc"
