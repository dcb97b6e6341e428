#include "fake_ventra_control.h"
#include "platform/network_interfaces.h"
#include "platform/wake_lock.h"
#include "relay/config.h"
#include "relay/node_selector.h"
#include "relay/ventra_native.h"
#include "settings/preference_keys.h"
#include "share/keepalive.h"
#include "share/share_controller.h"
#include "support/memory_preference_store.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <coroutine>

using namespace std::chrono_literals;
using Counts = QMap<qint64, qint64>;

namespace {

// The preference key of the stored session record; tests check whether it exists and read its JSON
// text.
const QString sessionKey = PreferenceKeys::shareSession.name;

// The controller's pace in these tests.
constexpr auto codePoll = 10ms;
// These are the intervals make() passes to the controller; letPeriodsPass() uses them to wait out
// any timer the controller may have left running.
constexpr auto lanRefresh = 100ms;

// Names a relay node without measuring one; a held answer comes only with release().
class FakeNodes : public NodeSelector
{
public:
    // Records the question, then suspends while hold is set until release(); the answer is node,
    // which stays empty when a test names no node.
    QCoro::Task<std::optional<QString>> pickHost() override
    {
        // Set before any suspension, so a test can see that a measurement has begun even while its
        // answer is held.
        asked = true;
        if (hold)
            co_await Held{this};
        co_return node;
    }
    // Answers every held measurement now.
    void release()
    {
        // std::exchange empties _held before anything resumes, so a resumed call that suspends
        // again lands in the fresh list and is not resumed in this loop.
        for (std::coroutine_handle<> h : std::exchange(_held, {}))
            h.resume();
    }
    // The answer pickHost() gives; init() resets it to none.
    std::optional<QString> node;
    // Whether the controller has asked for a node; a negotiation asks at once, so this shows that
    // one began.
    bool asked = false;
    // When true, answers wait for release().
    bool hold = false;

private:
    // An awaiter that always suspends and only stores the handle, so the coroutine stays paused
    // until release() resumes it.
    struct Held
    {
        FakeNodes *nodes;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { nodes->_held.push_back(h); }
        void await_resume() const noexcept { }
    };
    // Suspended pickHost() calls, in the order they were made; release() resumes and clears them.
    std::vector<std::coroutine_handle<>> _held;
};

// Interfaces that tests change while a share runs; can hold a lookup until released.
class FakeInterfaces : public NetworkInterfaces
{
public:
    // When hold is set, blocks the calling thread until a test calls gate.release(); the list is
    // read under the lock only after that.
    std::optional<QList<InterfaceAddress>> addresses() const override
    {
        if (hold)
            gate.acquire();
        // The test thread calls set() while a lookup may run elsewhere, so both take the same
        // mutex; the list is returned as a copy.
        QMutexLocker l(&lock);
        return list;
    }
    void set(std::optional<QList<InterfaceAddress>> l)
    {
        QMutexLocker g(&lock);
        list = std::move(l);
    }
    mutable QMutex lock;
    std::optional<QList<InterfaceAddress>> list = QList<InterfaceAddress>{{u"wlan0"_qs, u"192.168.1.9"_qs}};
    // Atomic because addresses() may read it on another thread.
    std::atomic<bool> hold = false;
    // A default QSemaphore has no permits, so acquire() blocks until a release().
    mutable QSemaphore gate;
};

// Only whether a lock is held is kept; acquire's argument is ignored, and a second acquire or
// release just sets the same flag.
class CountingWakeLock : public WakeLock
{
public:
    void acquire(const QString &) override { held = true; }
    void release() override { held = false; }
    bool held = false;
};

// Runs a task to its end on the event loop.
template<typename T> void finish(QCoro::Task<T> &&task)
{
    // The wrapper coroutine writes into these by reference; finish() waits until done is set
    // before reading error.
    bool done = false;
    std::exception_ptr error;
    // Any exception from the task is caught and stored instead of escaping the coroutine, so it
    // can be rethrown on the caller's stack.
    auto wrapper = [](QCoro::Task<T> t, bool &d, std::exception_ptr &e) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            e = std::current_exception();
        }
        // Set after success and after an exception alike.
        d = true;
    }(std::move(task), done, error);
    // Spinning the event loop here is what lets the controller's timers and queued work run; a
    // task not done within 10 s fails the test.
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    // Rethrown here so that QVERIFY_THROWS_EXCEPTION around finish() sees, for example, a
    // VentraError from start().
    if (error)
        std::rethrow_exception(error);
}

// Lets `periods` periods of `interval` pass on the event loop, counted in ticks rather than
// measured. Qt fires due timers in the order they fall due, so any timer of the controller with
// this interval, had it survived, would have fired at least periods - 1 times by then, however
// late the loop runs on a loaded machine.
void letPeriodsPass(std::chrono::milliseconds interval, int periods)
{
    QTimer clock;
    // Precise timing keeps ticks near the interval; for example, letPeriodsPass(10ms, 5) returns
    // after five ticks, about 50 ms at the least.
    clock.setTimerType(Qt::PreciseTimer);
    QSignalSpy ticks(&clock, &QTimer::timeout);
    clock.start(interval);
    // The 60 s ceiling only matters if the loop stalls.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= periods, 60000);
}

} // namespace

// Fixtures are members shared by all test functions; init() resets them before each test and
// cleanup() tears down the keep-alive service after it.
class TestShareController : public QObject
{
    Q_OBJECT
private slots:
    // initTestCase() runs once for the whole run; init() and cleanup() run around every test
    // function.
    void initTestCase();
    void init();
    void cleanup();

    void freshStartThenUpdate();
    void stopDuringStartRevivesNothing();
    void addFiles();
    void missingTunnelLibrary();
    void publicLink_data();
    void publicLink();
    void codeOnThirdPoll();
    void negotiationWithoutStartFunction();
    void stopWhileWaitingForCode();
    void stopWhileMeasuringNodes();
    void lanPiecesReachTheTunnelInOrder();
    void refreshProgress_data();
    void refreshProgress();
    void refreshLanFollowsAddress();
    void refreshLanRebindsOnOldPort();
    void persistence();
    void resume_data();
    void resume();
    void resumedShareServesAndKeepsIdsUnique();
    void resumeKeepsThePort_data();
    void resumeKeepsThePort();
    void resumeWhenBindFails();

private:
    // Reads the fixtures at call time, including _bindTo, so tests set them before calling it.
    std::unique_ptr<ShareController> make();
    // Creates the file on first use with its own name as content, so the size equals the UTF-8
    // length of the name, e.g. 5 for "a.txt".
    SharedFile file(qint64 id, const QString &name);

    QTemporaryDir _dir;
    // The controller's tunnel loads its library from this path; tests swap it with
    // setLibraryPath() and init() restores it.
    VentraNative _tunnel{QString::fromUtf8(FAKE_VENTRA_FULL)};
    FakeNodes _nodes;
    // Tests use it to set what the library answers (code, start result, progress, how many polls
    // come before the code) and to read back its log of calls and poll count.
    std::unique_ptr<FakeVentra> _fake;
    MemoryPreferenceStore _prefs;
    FakeInterfaces _interfaces;
    CountingWakeLock _wake;
    // Recreated in init() over the same _wake, so each test starts with a new service.
    std::unique_ptr<KeepAliveService> _keepAlive;
    // The controller's clock in milliseconds; persistence() expects exactly this value as
    // started_at, and resume() moves it by the row's age.
    qint64 _now = 1'700'000'000'000;
    // Listen address for the controller's server; empty unless a test sets it before make().
    QString _bindTo;
};

// One FakeVentra serves the whole run; init() resets its settings and log before each test.
void TestShareController::initTestCase() { _fake = std::make_unique<FakeVentra>(QString::fromUtf8(FAKE_VENTRA_FULL)); }

void TestShareController::init()
{
    // Each reset matches a default some test relies on, since values set by the previous test
    // would otherwise carry over.
    _prefs.values.clear();
    _prefs.failWrites = false;
    _interfaces.set(QList<InterfaceAddress>{{u"wlan0"_qs, u"192.168.1.9"_qs}});
    _interfaces.hold = false;
    _wake.held = false;
    _keepAlive = std::make_unique<KeepAliveService>(_wake);
    // missingTunnelLibrary and negotiationWithoutStartFunction point the tunnel elsewhere.
    _tunnel.setLibraryPath(QString::fromUtf8(FAKE_VENTRA_FULL));
    // An empty code means no code is reported, so the public attempt ends at the deadline without
    // a link.
    _fake->setCode("");
    _fake->setStartResult(0);
    _fake->setCodeAfter(0);
    _fake->setProgress("[]");
    _nodes.node.reset();
    _nodes.asked = false;
    _nodes.hold = false;
    // Drops log entries from earlier tests, so later filters count only this test's calls.
    _fake->takeLog();
}

// Controllers made inside a test are locals and are destroyed before this runs, so none still
// holds the pointer make() gave them.
void TestShareController::cleanup() { _keepAlive.reset(); }

std::unique_ptr<ShareController> TestShareController::make()
{
    // The controller takes raw pointers into these fixtures; the fixtures outlive every
    // controller.
    ShareController::Environment env;
    env.prefs = &_prefs;
    env.keepAlive = _keepAlive.get();
    env.tunnel = &_tunnel;
    env.nodes = &_nodes;
    env.interfaces = &_interfaces;
    // Reads _now on each call, so changes a test makes after make() still take effect.
    env.now = [this] { return _now; };
    // Codes are polled every 10 ms and given up after 300 ms; the LAN address is refreshed every
    // 100 ms and progress every 50 ms.
    env.codePoll = codePoll;
    env.codeDeadline = 300ms;
    env.lanRefresh = lanRefresh;
    env.progressRefresh = 50ms;
    env.serverLimits.listenAddress = _bindTo;
    return std::make_unique<ShareController>(std::move(env));
}

SharedFile TestShareController::file(qint64 id, const QString &name)
{
    const QString path = _dir.filePath(name);
    QFile f(path);
    // An existing file is kept as it is, so calling file() twice with one name refers to the same
    // file.
    if (!f.exists()) {
        f.open(QIODevice::WriteOnly);
        f.write(name.toUtf8());
        f.close();
    }
    return SharedFile{id, name, QFileInfo(path).size(), path};
}

void TestShareController::freshStartThenUpdate()
{
    auto c = make();
    QList<ShareState> seen;
    // A snapshot of every published state lets the test check the first one, not only the last.
    connect(c.get(), &ShareController::changed, this, [&] { seen.append(*c->state()); });
    const SharedFileList three{file(0, u"a.txt"_qs), file(1, u"b b.txt"_qs), file(2, u"c.txt"_qs)};
    finish(c->start(three));

    QVERIFY(seen.size() >= 2);
    // The first publication is an active share that is not ready yet, already carrying the files.
    QVERIFY(seen[0].active && !seen[0].ready);
    QCOMPARE(seen[0].files, three);
    const ShareState running = *c->state();
    QVERIFY(running.ready);
    const QString code = c->code();
    QCOMPARE(running.lanUrl, u"http://192.168.1.9:%1/%2/"_qs.arg(c->server()->port()).arg(code));
    // The file's name is percent-encoded after its id, e.g. "b b.txt" becomes b%20b.txt; an id
    // with no shared file gets no name part.
    QCOMPARE(running.lanFileUrl(1), running.lanUrl->chopped(1) + u"/f/1/b%20b.txt"_qs);
    QCOMPARE(running.lanFileUrl(42), running.lanUrl->chopped(1) + u"/f/42"_qs);
    QVERIFY(_wake.held);
    // The fake reports no code, so after the 300 ms deadline the attempt is marked tried without a
    // link.
    QTRY_VERIFY(c->state()->publicTried); // no code from the library within the deadline
    QVERIFY(!c->state()->shareUrl);
    QVERIFY(_prefs.values.contains(sessionKey));

    // QTRY waits for the 50 ms progress refresh to pick up the new answer.
    _fake->setProgress("[{\"id\":0,\"completions\":1}]");
    QTRY_COMPARE(c->state()->completions.value(0), 1);
    SharedFileList four = three;
    four.append(file(3, u"d.txt"_qs));
    // Starting again while running updates the share in place: the code, the LAN link and the
    // tried flag stay.
    finish(c->start(four));
    QCOMPARE(c->code(), code);
    QCOMPARE(c->state()->lanUrl, running.lanUrl);
    QCOMPARE(c->state()->files, four);
    QVERIFY(c->state()->publicTried);
    // Counts may be kept or cleared by the update; both are accepted.
    QVERIFY(c->state()->completions.isEmpty() || c->state()->completions.value(0) == 1);
    // The update reached the library exactly once.
    QVERIFY(_fake->takeLog().filter(u"files "_qs).size() == 1);

    c->stop();
    // After stop the state equals a default one, the wake lock is released and the record is
    // removed.
    QCOMPARE(*c->state(), ShareState{});
    QVERIFY(!_wake.held);
    QVERIFY(!_prefs.values.contains(sessionKey));
}

void TestShareController::stopDuringStartRevivesNothing()
{
    auto c = make();
    // Blocks the address lookup, so start() stays short of ready until the gate opens.
    _interfaces.hold = true;
    bool done = false;
    // Runs start() without finish(), so the test can act while it is suspended; done marks its
    // return.
    [](ShareController *c, SharedFileList items, bool &done) -> QCoro::Task<> {
        co_await c->start(items);
        done = true;
    }(c.get(), {file(0, u"a.txt"_qs)}, done);
    QTRY_VERIFY(c->state()->active);
    QVERIFY(!c->state()->ready);
    // The server already listens while the share is starting.
    const int port = c->server()->port();
    QVERIFY(port > 0);

    c->stop();
    QCOMPARE(*c->state(), ShareState{});
    // One permit lets the blocked lookup return; start() then continues for a share that is
    // already gone.
    _interfaces.gate.release();
    QTRY_VERIFY(done);
    QCOMPARE(*c->state(), ShareState{});
    QVERIFY(!_wake.held);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    // The port closed by stop() must refuse connections within 500 ms.
    QVERIFY(!probe.waitForConnected(500));
    // No negotiation began (it asks for a relay node at once), and no late timer brings it back.
    QVERIFY(!_nodes.asked);
    // Three LAN refresh periods: any surviving refresh timer would have fired at least twice by
    // now.
    letPeriodsPass(lanRefresh, 3);
    QCOMPARE(*c->state(), ShareState{});
    QVERIFY(!_nodes.asked);
}

void TestShareController::addFiles()
{
    auto c = make();
    // An empty list on an idle controller starts nothing.
    finish(c->addFiles({}));
    QVERIFY(!c->state()->active);

    const SharedFile a = file(0, u"a.txt"_qs);
    // Adding to an idle controller starts a share.
    finish(c->addFiles({a}));
    QCOMPARE(c->state()->files, SharedFileList{a});
    const QString code = c->code();

    QSignalSpy changed(c.get(), &ShareController::changed);
    // An entry that differs from a shared one only in its id counts as already shared, so nothing
    // is published.
    finish(c->addFiles({SharedFile{7, a.name, a.size, a.path}}));
    QCOMPARE(changed.size(), 0); // already shared

    const SharedFile b = file(1, u"b.txt"_qs);
    // A text snippet: no path, kind "text", content "hi", size 2.
    const SharedFile note{2, u"note.txt"_qs, 2, QString(), u"text"_qs, u"hi"_qs};
    // The repeat of a is dropped, b keeps id 1, the first note id 2, and the second note moves to
    // id 3.
    finish(c->addFiles({SharedFile{7, a.name, a.size, a.path}, b, note, note}));
    QCOMPARE(c->code(), code);
    const SharedFileList files = c->state()->files;
    QCOMPARE(files.size(), 4);
    QCOMPARE(files[1], b);
    QCOMPARE(files[2].id, 2);
    QCOMPARE(files[3].id, 3); // a repeated snippet is kept, under an id of its own
}

void TestShareController::missingTunnelLibrary()
{
    auto c = make();
    // A path to a library that does not exist.
    _tunnel.setLibraryPath(_dir.filePath(u"no-such-libventra.so"_qs));
    QSignalSpy changed(c.get(), &ShareController::changed);
    // start() throws VentraError through finish() before publishing any state.
    QVERIFY_THROWS_EXCEPTION(VentraError, finish(c->start({file(0, u"a.txt"_qs)})));
    QCOMPARE(changed.size(), 0);
    QVERIFY(!c->state()->active);
    // Stopping an idle controller still publishes once.
    c->stop();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(*c->state(), ShareState{});
}

void TestShareController::publicLink_data()
{
    QTest::addColumn<QString>("host"); // stored server_host; empty: none stored
    QTest::addColumn<QString>("node"); // what node selection names; empty: none
    QTest::addColumn<QByteArray>("code"); // what the library reports
    QTest::addColumn<int>("startResult");
    QTest::addColumn<QString>("tunnel");
    QTest::addColumn<QString>("shareUrl"); // empty: none
    // The built-in host; the rows show that it alone is combined with node selection.
    const QString def = AppConfig::defaultHost();
    QTest::addRow("default host, no node") << QString() << QString() << QByteArray("pub1") << 0 << def + u":7000"_qs
                                           << u"https://"_qs + def + u"/g/pub1"_qs;
    // A named node replaces the tunnel host, with its port 8443 replaced by 7000; the link stays
    // on the built-in host.
    QTest::addRow("default host, fastest node")
        << QString() << u"eu-2.relay.example:8443"_qs << QByteArray("pub5") << 0 << u"eu-2.relay.example:7000"_qs
        << u"https://"_qs + def + u"/g/pub5"_qs;
    // A stored host with a port gives a plain-http link on that port; the tunnel uses port 7000 on
    // the same host and the named node is not used.
    QTest::addRow("custom host with port") << u"192.168.1.5:8080"_qs << u"ignored.example"_qs << QByteArray("pub2") << 0
                                           << u"192.168.1.5:7000"_qs << u"http://192.168.1.5:8080/g/pub2"_qs;
    QTest::addRow("custom host without port")
        << u"files.mine.example"_qs << QString() << QByteArray("pub6") << 0 << u"files.mine.example:7000"_qs
        << u"https://files.mine.example/g/pub6"_qs;
    // Stored with a scheme, the built-in host is treated as custom, so no node is asked for.
    QTest::addRow("default host with a scheme counts as custom")
        << u"https://"_qs + def << u"ignored.example"_qs << QByteArray("pub3") << 0 << def + u":7000"_qs
        << u"https://"_qs + def + u"/g/pub3"_qs;
    // A nonzero start result means the start was refused: no link, though the attempt counts as
    // tried.
    QTest::addRow("start refused") << QString() << QString() << QByteArray("pub4") << 5 << def + u":7000"_qs
                                   << QString();
    QTest::addRow("no code in time") << QString() << QString() << QByteArray() << 0 << def + u":7000"_qs << QString();
}

void TestShareController::publicLink()
{
    QFETCH(QString, host);
    QFETCH(QString, node);
    QFETCH(QByteArray, code);
    QFETCH(int, startResult);
    // A node is set only when the row names one; init() left none.
    if (!node.isEmpty())
        _nodes.node = node;
    QFETCH(QString, tunnel);
    QFETCH(QString, shareUrl);
    if (!host.isEmpty())
        _prefs.values.insert(u"server_host"_qs, host);
    // The device name appears in the library's start call.
    _prefs.values.insert(u"device_name"_qs, u"Test PC"_qs);
    _fake->setCode(code.constData());
    _fake->setStartResult(startResult);

    auto c = make();
    finish(c->start({file(0, u"a.txt"_qs)}));
    // Waits until the public attempt has ended, with or without a link.
    QTRY_VERIFY(c->state()->publicTried);
    QCOMPARE(c->state()->shareUrl.value_or(QString()), shareUrl);
    if (!shareUrl.isEmpty()) {
        QString base = shareUrl;
        base.replace(u"/g/"_qs, u"/d/"_qs);
        QCOMPARE(c->state()->downloadBase, base);
        QCOMPARE(c->state()->fileUrl(0), base + u"/f/0/a.txt"_qs);
    }
    const QStringList starts = _fake->takeLog().filter(u"start "_qs);
    QCOMPARE(starts.size(), 1);
    // The start call carries the tunnel address, the share code, the device name, then the LAN
    // address and port, and ends with the file list as JSON.
    QVERIFY2(starts[0].startsWith(u"start "_qs + tunnel + u" "_qs + c->code() + u" Test PC 192.168.1.9:"_qs),
             qPrintable(starts[0]));
    QVERIFY(starts[0].endsWith(QString::fromUtf8(SharedFile::listToJson(c->state()->files))));
    QCOMPARE(_nodes.asked, host.isEmpty()); // nodes are chosen only for the built-in host
}

void TestShareController::codeOnThirdPoll()
{
    _fake->setCode("third");
    // Two polls come back empty, so the code arrives on the third.
    _fake->setCodeAfter(2);
    // Built by hand: no intervals or node selector are given, so the controller's own defaults
    // apply.
    ShareController::Environment env;
    env.prefs = &_prefs;
    env.keepAlive = _keepAlive.get();
    env.tunnel = &_tunnel;
    env.interfaces = &_interfaces; // the real 50 ms poll
    ShareController c(std::move(env));
    QElapsedTimer waited;
    waited.start();
    finish(c.start({file(0, u"a.txt"_qs)}));
    QTRY_VERIFY(c.state()->shareUrl);
    // Exactly three polls: none after the code arrived.
    QCOMPARE(_fake->polls(), 3);
    QVERIFY(c.state()->shareUrl->endsWith(u"/g/third"_qs));
    QVERIFY(waited.elapsed() >= 100); // two 50 ms pauses came first
    c.stop();
}

void TestShareController::negotiationWithoutStartFunction()
{
    _tunnel.setLibraryPath(QString::fromUtf8(FAKE_VENTRA_NOSTART));
    auto c = make();
    finish(c->start({file(0, u"a.txt"_qs)}));
    // A library without a start function still lets the attempt end, just without a link.
    QTRY_VERIFY(c->state()->publicTried);
    QVERIFY(!c->state()->shareUrl);
    QVERIFY(c->state()->ready); // the LAN share is unaffected
    c->stop();
}

void TestShareController::stopWhileWaitingForCode()
{
    _fake->setCode("late");
    // In effect the code never comes during the test.
    _fake->setCodeAfter(1000000);
    auto c = make();
    finish(c->start({file(0, u"a.txt"_qs)}));
    // Polling is under way when the share stops.
    QTRY_VERIFY(_fake->polls() > 2);
    c->stop();
    _fake->setCodeAfter(0); // the code turns up after the stop; nobody asks for it any more
    QSignalSpy changed(c.get(), &ShareController::changed);
    // Five poll periods: a surviving poll timer would have run at least four times.
    letPeriodsPass(codePoll, 5);
    QCOMPARE(_fake->polls(), 0);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(*c->state(), ShareState{});
}

// The share goes while the fastest relay node is still being measured: the negotiation ends
// with it, and the late answer starts no tunnel for a share that is gone.
void TestShareController::stopWhileMeasuringNodes()
{
    // Node measurement will wait until release().
    _nodes.hold = true;
    _nodes.node = u"late.relay.example"_qs;
    auto c = make();
    finish(c->start({file(0, u"a.txt"_qs)}));
    // The negotiation has begun and is waiting on the node answer.
    QTRY_VERIFY(_nodes.asked);
    c->stop();
    QSignalSpy changed(c.get(), &ShareController::changed);
    // Resumes the held pickHost(), which continues a negotiation whose share has been stopped.
    _nodes.release();
    QCOMPARE(changed.size(), 0);
    // The late answer started no tunnel.
    QCOMPARE(_fake->takeLog().filter(u"start "_qs), QStringList());

    // Destroyed while measuring: nothing waits on the controller afterwards.
    _nodes.asked = false;
    // Replacing the pointer destroys the first controller.
    c = make();
    finish(c->start({file(0, u"a.txt"_qs)}));
    QTRY_VERIFY(_nodes.asked);
    c.reset();
    // Resuming after the controller is destroyed must neither reach it nor start a tunnel.
    _nodes.release();
    QCOMPARE(_fake->takeLog().filter(u"start "_qs), QStringList());
}

// What the LAN server sends is reported to the tunnel library piece by piece, so LAN downloads
// count too.
void TestShareController::lanPiecesReachTheTunnelInOrder()
{
    // 600 KiB of data, large enough to be sent in several pieces.
    QFile f(_dir.filePath(u"data.bin"_qs));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(600 * 1024, 'x'));
    f.close();
    auto c = make();
    finish(c->start({SharedFile{4, u"data.bin"_qs, f.size(), f.fileName()}}));
    // pieceSent reports each piece the LAN server sends.
    QSignalSpy pieces(c->server(), &HttpShare::pieceSent);
    _fake->takeLog();

    QNetworkAccessManager nam;
    // The LAN file path is /<code>/f/<id>/<name>.
    QUrl url(u"http://127.0.0.1/"_qs + c->code() + u"/f/4/data.bin"_qs);
    url.setPort(c->server()->port());
    std::unique_ptr<QNetworkReply> whole(nam.get(QNetworkRequest(url)));
    QTRY_VERIFY(whole->isFinished());
    QCOMPARE(whole->readAll().size(), 600 * 1024);
    QNetworkRequest ranged(url);
    // An inclusive range of 100 bytes, offsets 100 to 199.
    ranged.setRawHeader("Range", "bytes=100-199");
    std::unique_ptr<QNetworkReply> part(nam.get(ranged));
    QTRY_VERIFY(part->isFinished());
    QCOMPARE(part->readAll().size(), 100);

    // The whole download arrives as pieces that follow each other, then the range.
    QTRY_VERIFY(!pieces.isEmpty() && pieces.last().at(1).toLongLong() == 100);
    const QStringList log = _fake->takeLog().filter(u"piece "_qs);
    // Each reported piece produced exactly one library call.
    QCOMPARE(log.size(), pieces.size());
    qint64 next = 0;
    // Every line but the last belongs to the whole download and reads "piece <id> <offset>
    // <length>"; each offset must equal the sum of the lengths before it, totalling 614400.
    for (qsizetype i = 0; i + 1 < log.size(); ++i) {
        const QStringList fields = log[i].split(u' ');
        QCOMPARE(fields.value(1), u"4"_qs);
        QCOMPARE(fields.value(2).toLongLong(), next);
        next += fields.value(3).toLongLong();
    }
    QCOMPARE(next, 600 * 1024);
    // The range piece: id 4, offset 100, length 100.
    QCOMPARE(log.last(), u"piece 4 100 100"_qs);
    c->stop();
}

void TestShareController::refreshProgress_data()
{
    QTest::addColumn<QByteArray>("progress");
    QTest::addColumn<Counts>("counts");
    // An element without completions counts 0.
    QTest::addRow("missing count is 0") << QByteArray("[{\"id\":0,\"completions\":2},{\"id\":1}]")
                                        << QMap<qint64, qint64>{{0, 2}, {1, 0}};
    // Two elements for id 1: the later one sets the count.
    QTest::addRow("later element wins") << QByteArray("[{\"id\":1,\"completions\":2},{\"id\":1,\"completions\":3}]")
                                        << QMap<qint64, qint64>{{1, 3}};
    // Elements without an id and non-objects are skipped; fractional numbers are cut down, so id
    // 2.9 with 1.5 completions gives 2 and 1.
    QTest::addRow("elements without id and non-objects skipped")
        << QByteArray("[{\"completions\":9},7,\"x\",{\"id\":2.9,\"completions\":1.5}]") << QMap<qint64, qint64>{{2, 1}};
    // JSON null yields no counts.
    QTest::addRow("null is empty") << QByteArray("null") << QMap<qint64, qint64>{};
}

void TestShareController::refreshProgress()
{
    QFETCH(QByteArray, progress);
    QFETCH(Counts, counts);
    auto c = make();
    finish(c->start({file(0, u"a.txt"_qs), file(1, u"b.txt"_qs), file(2, u"c.txt"_qs)}));
    QSignalSpy announced(_keepAlive.get(), &KeepAliveService::downloadsUpdated);
    _fake->setProgress(progress.constData());
    // Refreshes directly instead of waiting for the 50 ms timer.
    c->_refreshProgress();
    QCOMPARE(c->state()->completions, counts);
    // Only the first row counts two completions for file 0; the keep-alive service then announces
    // the count and the file's name once.
    if (counts.value(0) == 2) {
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced[0], (QList<QVariant>{qint64(2), u"a.txt"_qs}));
    }

    // The same text again publishes nothing; broken answers keep the counts.
    QSignalSpy changed(c.get(), &ShareController::changed);
    // Same text as before: nothing new to publish.
    c->_refreshProgress();
    // Not JSON, a top-level object, and an id given as a string: each is rejected and the counts
    // stay.
    for (const char *broken : {"not json", "{\"id\":0}", "[{\"id\":\"0\",\"completions\":1}]"}) {
        _fake->setProgress(broken);
        c->_refreshProgress();
    }
    QCOMPARE(changed.size(), 0);
    QCOMPARE(c->state()->completions, counts);
}

void TestShareController::refreshLanFollowsAddress()
{
    auto c = make();
    finish(c->start({file(0, u"a.txt"_qs)}));
    QTRY_VERIFY(c->state()->publicTried);
    const QString port = QString::number(c->server()->port());
    _fake->takeLog();

    // Within a refresh period the LAN link follows the new address and the library is told the new
    // address and port.
    _interfaces.set(QList<InterfaceAddress>{{u"wlan0"_qs, u"192.168.7.20"_qs}});
    QTRY_COMPARE(c->state()->lanUrl, u"http://192.168.7.20:"_qs + port + u"/"_qs + c->code() + u"/"_qs);
    {
        const QStringList log = _fake->takeLog();
        QVERIFY2(log.contains(u"lan 192.168.7.20:"_qs + port), qPrintable(log.join(u'|')));
    }

    // With no addresses the LAN link goes away.
    _interfaces.set(QList<InterfaceAddress>{});
    QTRY_VERIFY(!c->state()->lanUrl);
    // The library keeps the server's port on loopback: it serves relayed requests through it.
    {
        const QStringList log = _fake->takeLog();
        QVERIFY2(log.contains(u"lan 127.0.0.1:"_qs + port), qPrintable(log.join(u'|')));
    }

    // IPv6 addresses are bracketed in the link.
    _interfaces.set(QList<InterfaceAddress>{{u"wlan0"_qs, u"2001:db8::5"_qs}});
    QTRY_COMPARE(c->state()->lanUrl, u"http://[2001:db8::5]:"_qs + port + u"/"_qs + c->code() + u"/"_qs);

    // An unreadable interface list ends the run and changes nothing.
    QSignalSpy changed(c.get(), &ShareController::changed);
    QSignalSpy refreshed(c.get(), &ShareController::lanRefreshed);
    // nullopt stands for a list that cannot be read.
    _interfaces.set(std::nullopt);
    QTRY_VERIFY(refreshed.size() >= 2); // the second run began after the change
    QCOMPARE(changed.size(), 0);
}

void TestShareController::refreshLanRebindsOnOldPort()
{
    auto c = make();
    finish(c->start({file(0, u"a.txt"_qs)}));
    const int port = c->server()->port();
    const auto url = c->state()->lanUrl;
    QSignalSpy refreshed(c.get(), &ShareController::lanRefreshed);
    // The server loses its listening socket; the next LAN refresh listens again.
    c->server()->simulateListenerLoss();
    // It listens again on the same port, so the published link is still valid.
    QTRY_COMPARE(c->server()->port(), port);
    QTRY_VERIFY(refreshed.size() >= 2); // the run that listened again, and one after it
    QCOMPARE(c->state()->lanUrl, url);
}

void TestShareController::persistence()
{
    auto c = make();
    const SharedFile a = file(0, u"a.txt"_qs);
    finish(c->start({a}));
    const QString record = _prefs.values.value(sessionKey).toString();
    // The record's keys come in this order: code, started_at (taken from _now), files, port.
    QCOMPARE(record,
             u"{\"code\":\""_qs + c->code() + u"\",\"started_at\":1700000000000,\"files\":"_qs
                 + QString::fromUtf8(SharedFile::listToJson({a})) + u",\"port\":"_qs
                 + QString::number(c->server()->port()) + u"}"_qs);

    const SharedFile b = file(1, u"b.txt"_qs);
    finish(c->addFiles({b}));
    QVERIFY(_prefs.values.value(sessionKey).toString().contains(u"b.txt"_qs));

    // A store that fails changes nothing for the share.
    _prefs.failWrites = true;
    finish(c->addFiles({file(2, u"c.txt"_qs)}));
    // The addition still takes effect even though its record was not written.
    QCOMPARE(c->state()->files.size(), 3);
    c->stop();
    QCOMPARE(*c->state(), ShareState{});
    _prefs.failWrites = false;
    // The failed removal leaves the last written record behind.
    QVERIFY(_prefs.values.contains(sessionKey)); // the outdated record stays
}

void TestShareController::resume_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<QList<qint64>>("resumedIds"); // empty: nothing resumed, record removed

    // Creates a.txt on disk, so records that name it point to an existing file.
    const QString fileA = file(0, u"a.txt"_qs).path;
    // Never created, so records naming it point to a missing file.
    const QString gone = _dir.filePath(u"deleted.txt"_qs);
    // Builds a record without a port; code and started_at can be replaced to test bad values.
    const auto rec = [](const QString &files, const QString &code = u"\"abcd2345\""_qs,
                        const QString &startedAt = u"1700000000000"_qs) -> QString {
        return u"{\"code\":"_qs + code + u",\"started_at\":"_qs + startedAt + u",\"files\":"_qs + files + u"}"_qs;
    };
    const QString a =
        u"{\"id\":4,\"name\":\"a.txt\",\"size\":5,\"path\":\""_qs + fileA + u"\",\"kind\":\"file\",\"text\":null}"_qs;
    const QString deleted =
        u"{\"id\":5,\"name\":\"d.txt\",\"size\":5,\"path\":\""_qs + gone + u"\",\"kind\":\"file\",\"text\":null}"_qs;
    const QString text = u"{\"id\":9,\"name\":\"n.txt\",\"size\":2,\"path\":\"\",\"kind\":\"text\",\"text\":\"hi\"}"_qs;
    // One day is 86,400,000 ms.
    const qint64 day = 86'400'000;
    using Ids = QList<qint64>;

    // Ages are measured from started_at: exactly 24 h still resumes, one minute more does not, and
    // a start 5 s in the future resumes.
    QTest::addRow("23h59m old") << rec(u"["_qs + a + u"]"_qs) << day - 60'000 << Ids{4};
    QTest::addRow("exactly 24h") << rec(u"["_qs + a + u"]"_qs) << day << Ids{4};
    QTest::addRow("24h01m old") << rec(u"["_qs + a + u"]"_qs) << day + 60'000 << Ids{};
    QTest::addRow("started in the future") << rec(u"["_qs + a + u"]"_qs) << qint64(-5000) << Ids{4};
    // The missing file is dropped; the snippet has no path and is kept.
    QTest::addRow("deleted file skipped, text kept")
        << rec(u"["_qs + a + u","_qs + deleted + u","_qs + text + u"]"_qs) << qint64(1000) << Ids{4, 9};
    // No file left means no resume, and the record is removed.
    QTest::addRow("all files deleted") << rec(u"["_qs + deleted + u"]"_qs) << qint64(1000) << Ids{};
    QTest::addRow("fractional started_at")
        << rec(u"["_qs + a + u"]"_qs, u"\"abcd2345\""_qs, u"1700000000000.75"_qs) << qint64(1000) << Ids{4};
    // Path and kind fall back to defaults; 7 and the element without an id are skipped.
    QTest::addRow("defaults for path and kind, non-objects skipped")
        << rec(u"[7,{\"id\":1,\"name\":\"t\",\"size\":0,\"kind\":\"text\"},{\"name\":\"x\",\"size\":1}]"_qs)
        << qint64(0) << Ids{1};
    // A record with a field of the wrong type or a missing field is rejected as a whole.
    QTest::addRow("code as number") << rec(u"["_qs + a + u"]"_qs, u"12345678"_qs) << qint64(0) << Ids{};
    QTest::addRow("files as object") << rec(u"{}"_qs) << qint64(0) << Ids{};
    QTest::addRow("files missing") << u"{\"code\":\"abcd2345\",\"started_at\":1700000000000}"_qs << qint64(0) << Ids{};
    QTest::addRow("no code") << u"{\"started_at\":1700000000000,\"files\":["_qs + a + u"]}"_qs << qint64(0) << Ids{};
    QTest::addRow("id as string") << rec(u"[{\"id\":\"4\",\"name\":\"a.txt\",\"size\":5,\"path\":\""_qs + fileA
                                         + u"\"}]"_qs)
                                  << qint64(0) << Ids{};
    QTest::addRow("name as number") << rec(u"[{\"id\":4,\"name\":5,\"size\":5,\"path\":\""_qs + fileA + u"\"}]"_qs)
                                    << qint64(0) << Ids{};
    QTest::addRow("not JSON") << u"{\"code\":"_qs << qint64(0) << Ids{};
    QTest::addRow("top level array") << u"[]"_qs << qint64(0) << Ids{};
    // 1e300 does not fit a millisecond count, so the record is rejected.
    QTest::addRow("huge started_at") << rec(u"["_qs + a + u"]"_qs, u"\"abcd2345\""_qs, u"1e300"_qs) << qint64(0)
                                     << Ids{};
}

void TestShareController::resume()
{
    QFETCH(QString, record);
    QFETCH(qint64, ageMs);
    QFETCH(QList<qint64>, resumedIds);
    _prefs.values.insert(sessionKey, record);
    // Sets the clock before make(), so the controller sees the record at the row's age; the clock
    // is restored afterwards.
    _now = 1'700'000'000'000 + ageMs;
    auto c = make();
    finish(c->tryResume());
    _now = 1'700'000'000'000;

    QList<qint64> ids;
    for (const SharedFile &f : c->state()->files)
        ids.append(f.id);
    QCOMPARE(ids, resumedIds);
    // The record is kept only when the share was resumed.
    QCOMPARE(_prefs.values.contains(sessionKey), !resumedIds.isEmpty());
    if (!resumedIds.isEmpty()) {
        QVERIFY(c->state()->ready);
        QCOMPARE(c->code(), u"abcd2345"_qs);
        // Resuming does not rewrite a record that has no port.
        QCOMPARE(_prefs.values.value(sessionKey).toString(), record); // not rewritten
        QVERIFY(_wake.held);
        QTRY_VERIFY(c->state()->publicTried);
    }
}

void TestShareController::resumedShareServesAndKeepsIdsUnique()
{
    const SharedFile a = file(0, u"a.txt"_qs);
    _prefs.values.insert(sessionKey,
                         QString(u"{\"code\":\"abcd2345\",\"started_at\":1700000000000,\"files\":["_qs
                                 + QString::fromUtf8(SharedFile{0, a.name, a.size, a.path}.toJson()) + u"]}"_qs));
    auto c = make();
    finish(c->tryResume());
    QVERIFY(c->state()->lanUrl->endsWith(u"/abcd2345/"_qs));

    // The selection restarts at id 0 after a restart; the newcomer must not shadow item 0.
    finish(c->addFiles({file(0, u"b.txt"_qs)}));
    QCOMPARE(c->state()->files.size(), 2);
    QCOMPARE(c->state()->files[1].id, 1);

    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(c->server()->port()));
    QVERIFY(s.waitForConnected(2000));
    // Connection: close makes the server end the reply, so the read loop below finishes.
    s.write("GET /abcd2345/f/1 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    while (s.waitForReadyRead(2000))
        reply += s.readAll();
    // The body is the file's content, which is its own name.
    QVERIFY2(reply.endsWith("b.txt"), reply.constData());
}

void TestShareController::resumeKeepsThePort_data()
{
    QTest::addColumn<QString>("portKey"); // the record's "port" entry, or none
    QTest::addColumn<QString>("expect"); // "same" or "new"
    // %1 is filled with the port found below.
    QTest::addRow("the stored port, still free") << u",\"port\":%1"_qs << u"same"_qs;
    // "new taken" keeps that port busy while the share resumes.
    QTest::addRow("the stored port, taken meanwhile") << u",\"port\":%1"_qs << u"new taken"_qs;
    QTest::addRow("a record without a port") << QString() << u"new"_qs;
    // 70000 is above 65535, so the stored port cannot be used.
    QTest::addRow("a port out of range") << u",\"port\":70000"_qs << u"new"_qs;
}

// Links sent before a restart keep working: the resumed share binds its old port first.
void TestShareController::resumeKeepsThePort()
{
    QFETCH(QString, portKey);
    QFETCH(QString, expect);
    // Listening on port 0 picks a free port, which the test then reads.
    QTcpServer finder; // a port that was free a moment ago
    QVERIFY(finder.listen(QHostAddress::AnyIPv4));
    const int old = finder.serverPort();
    // Stays open only in the row where the port must be taken.
    if (expect != u"new taken")
        finder.close();
    const SharedFile a = file(0, u"a.txt"_qs);
    const QString record = u"{\"code\":\"abcd2345\",\"started_at\":1700000000000,\"files\":["_qs
        + QString::fromUtf8(a.toJson()) + u"]"_qs + (portKey.contains(u"%1"_qs) ? portKey.arg(old) : portKey) + u"}"_qs;
    _prefs.values.insert(sessionKey, record);
    auto c = make();
    finish(c->tryResume());
    QVERIFY(c->state()->ready);
    const int port = c->server()->port();
    // The old port is reused only when it was free.
    QCOMPARE(port == old, expect == u"same");
    QVERIFY(c->state()->lanUrl->endsWith(u":%1/abcd2345/"_qs.arg(port)));
    // A record that named a port names the one the links now carry; others stay as they were.
    const QString now = _prefs.values.value(sessionKey).toString();
    // When the record named a port, it is rewritten with the one now used, e.g. a new port after
    // the old one was taken.
    if (portKey.contains(u"%1"_qs))
        QVERIFY2(now.endsWith(u",\"port\":%1}"_qs.arg(port)), qPrintable(now));
    else
        QCOMPARE(now, record);
}

void TestShareController::resumeWhenBindFails()
{
    const SharedFile a = file(0, u"a.txt"_qs);
    _prefs.values.insert(sessionKey,
                         QString(u"{\"code\":\"abcd2345\",\"started_at\":1700000000000,\"files\":["_qs
                                 + QString::fromUtf8(a.toJson()) + u"]}"_qs));
    _bindTo = u"198.51.100.1"_qs; // a documentation address, never one of this machine's
    auto c = make();
    // make() has already copied the address into the environment, so clearing it affects later
    // controllers only.
    _bindTo.clear();
    finish(c->tryResume());
    // A failed bind leaves the share active but not ready, with Bind as the failure, and removes
    // the record.
    QVERIFY(c->state()->active);
    QVERIFY(!c->state()->ready); // stays Starting until the user stops it
    QVERIFY(c->state()->failure == ShareState::Failure::Bind); // and says why
    QVERIFY(!_prefs.values.contains(sessionKey));
    c->stop();
    QCOMPARE(*c->state(), ShareState{});
}

// A test main without a GUI application; the .moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestShareController)
#include "tst_share_controller.moc"
