/*
 * Tests the public-link side of sharing. It covers LinkReport's reading of the library's progress
 * JSON and how ShareController carries a reason, an address, a link and its reach into its state.
 * It also covers the choice of a LAN address, the ServerAddress::check rules, and ServerCheck
 * against loopback sockets. The controller runs on the tunnel library loaded by VentraNative, and
 * FakeVentra, built from the same path, scripts that library's codes, progress and check answers;
 * takeLog hands back and clears the calls it saw. init resets the settings map, the adapter list
 * and the fake before each slot, so no slot sees another's settings or log.
 */
#include "fake_ventra_control.h"
#include "platform/network_interfaces.h"
#include "platform/wake_lock.h"
#include "relay/config.h"
#include "relay/ventra_native.h"
#include "scripted_http.h"
#include "settings/preference_keys.h"
#include "settings/server_address.h"
#include "settings/server_check.h"
#include "share/keepalive.h"
#include "share/public_link.h"
#include "share/share_controller.h"
#include "support/memory_preference_store.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// These macros let both enums be QTest data columns and be carried in QVariant.
Q_DECLARE_METATYPE(PublicReason)
Q_DECLARE_METATYPE(ServerAddress::Problem)

namespace {

class Adapters : public NetworkInterfaces
{
public:
    // The optional is always filled here, so the controller always gets a list of addresses.
    std::optional<QList<InterfaceAddress>> addresses() const override { return list; }
    QList<InterfaceAddress> list{{u"wlan0"_s, u"192.168.1.9"_s}};
};

class QuietWakeLock : public WakeLock
{
public:
    void acquire(const QString &) override { }
    void release() override { }
};

// Builds a progress array of two entries: a download count for item 0, then a last entry holding
// an unregistered link with the given reason word and address.
QByteArray linkEntry(const QString &reason, const QString &address)
{
    return u"[{\"id\":0,\"completions\":0},{\"link\":{\"registered\":false,\"reason\":\"%1\",\"address\":\"%2\","
           "\"failures\":1}}]"_s.arg(reason, address)
               .toUtf8();
}

} // namespace

// Why a share has no public link, from the library's words to the state the screens show; the
// check of a server address against real sockets; whether a public link opens from outside;
// the choice among the computer's addresses; and the rules of the address setting.
class TestPublicLink : public QObject
{
    Q_OBJECT
private slots:
    // FakeVentra is built once for the whole run, from the same library path as _tunnel.
    void initTestCase() { _fake = std::make_unique<FakeVentra>(QString::fromUtf8(FAKE_VENTRA_FULL)); }
    void init();
    void cleanup();
    // Waits for pooled work started by any slot to finish before the test ends.
    void cleanupTestCase() { QThreadPool::globalInstance()->waitForDone(); }

    void linkReportFromProgress_data();
    void linkReportFromProgress();
    void reasonReachesTheState_data();
    void reasonReachesTheState();
    void noServerStillCountsDownloads();
    void laterLinkAndChangingReason();
    void retryWithANewServerStartsAgain();
    void publicLinkIsFetchedOnce_data();
    void publicLinkIsFetchedOnce();
    void addressChoice();
    void serverAddressRules_data();
    void serverAddressRules();
    void serverCheck_data();
    void serverCheck();
    void cancelledCheckSaysNothing();

private:
    std::unique_ptr<ShareController> make(bool verify = false);
    SharedFileList files();
    void startShare(ShareController &c);

    QTemporaryDir _dir;
    VentraNative _tunnel{QString::fromUtf8(FAKE_VENTRA_FULL)};
    std::unique_ptr<FakeVentra> _fake;
    MemoryPreferenceStore _prefs;
    Adapters _adapters;
    QuietWakeLock _wake;
    std::unique_ptr<KeepAliveService> _keepAlive;
};

void TestPublicLink::init()
{
    // Without this, a server host or LAN adapter saved by one slot would decide the next slot's
    // choices.
    _prefs.values.clear();
    _adapters.list = {{u"wlan0"_s, u"192.168.1.9"_s}};
    // Each slot gets a fresh KeepAliveService, and cleanup drops it after the slot.
    _keepAlive = std::make_unique<KeepAliveService>(_wake);
    _fake->setCode("");
    _fake->setStartResult(0);
    _fake->setCodeAfter(0);
    // Empty progress means no counts and no link entry until a slot scripts one.
    _fake->setProgress("[]");
    _fake->setCheck("{\"link\":{\"registered\":true,\"version\":2,\"failures\":0}}");
    // Discards calls logged by earlier slots, so the log counts in each slot start from zero.
    _fake->takeLog();
}

void TestPublicLink::cleanup() { _keepAlive.reset(); }

std::unique_ptr<ShareController> TestPublicLink::make(bool verify)
{
    ShareController::Environment env;
    env.prefs = &_prefs;
    env.keepAlive = _keepAlive.get();
    env.tunnel = &_tunnel;
    env.interfaces = &_adapters;
    // Short intervals make refreshes and deadlines pass within the QTRY waits.
    env.codePoll = 10ms;
    env.codeDeadline = 300ms;
    env.lanRefresh = 100ms;
    env.progressRefresh = 50ms;
    // Only publicLinkIsFetchedOnce passes true. Every other slot makes no request to the public
    // link.
    env.verifyPublic = verify;
    env.verifyTimeout = 2000ms;
    return std::make_unique<ShareController>(std::move(env));
}

SharedFileList TestPublicLink::files()
{
    // Writes five bytes, so the listed size 5 matches the file on disk.
    const QString path = _dir.filePath(u"a.txt"_s);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("hello");
    f.close();
    return {SharedFile{0, u"a.txt"_s, 5, path}};
}

void TestPublicLink::startShare(ShareController &c)
{
    bool done = false;
    // The coroutine lambda starts at once and takes the controller and flag by reference. Both
    // outlive it because QTRY_VERIFY spins the event loop here until start completes.
    [](ShareController &c, SharedFileList items, bool &done) -> QCoro::Task<> {
        co_await c.start(std::move(items));
        done = true;
    }(c, files(), done);
    QTRY_VERIFY(done);
}

void TestPublicLink::linkReportFromProgress_data()
{
    QTest::addColumn<QByteArray>("progress");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<PublicReason>("reason");
    QTest::addColumn<QString>("address");
    // The link entry comes after a counts entry, and its reason word and address are still read
    // from it.
    QTest::addRow("last entry") << linkEntry(u"certificate"_s, u"r:7000"_s) << true << false
                                << PublicReason::Certificate << u"r:7000"_s;
    QTest::addRow("registered") << QByteArray("[{\"link\":{\"registered\":true,\"version\":2}}]") << true << true
                                << PublicReason::None << QString();
    // No link entry gives no report at all, not a report with no reason.
    QTest::addRow("a library without it")
        << QByteArray("[{\"id\":0,\"completions\":3}]") << false << false << PublicReason::None << QString();
    // A reason word that is not known reads as Refused, and the address is kept.
    QTest::addRow("unknown word is a refusal")
        << linkEntry(u"shrug"_s, u"r:7000"_s) << true << false << PublicReason::Refused << u"r:7000"_s;
    // A link value that is not a JSON object yields no report.
    QTest::addRow("link that is not an object")
        << QByteArray("[{\"link\":\"refused\"}]") << false << false << PublicReason::None << QString();
}

void TestPublicLink::linkReportFromProgress()
{
    QFETCH(QByteArray, progress);
    QFETCH(bool, found);
    QFETCH(bool, registered);
    QFETCH(PublicReason, reason);
    QFETCH(QString, address);
    const std::optional<LinkReport> report = LinkReport::fromProgress(QJsonDocument::fromJson(progress).array());
    QCOMPARE(report.has_value(), found);
    if (!report)
        return;
    QCOMPARE(report->registered, registered);
    QCOMPARE(report->reason, reason);
    QCOMPARE(report->address, address);
}

void TestPublicLink::reasonReachesTheState_data()
{
    QTest::addColumn<QString>("host"); // "" for the built-in one
    QTest::addColumn<QByteArray>("progress");
    QTest::addColumn<PublicReason>("reason");
    QTest::addColumn<QString>("address");
    const QString relay = u"relay.test:7000"_s;
    QTest::addRow("refused") << u"relay.test"_s << linkEntry(u"refused"_s, relay) << PublicReason::Refused << relay;
    QTest::addRow("no answer") << u"relay.test"_s << linkEntry(u"no-answer"_s, relay) << PublicReason::NoAnswer
                               << relay;
    QTest::addRow("untrusted certificate")
        << u"relay.test"_s << linkEntry(u"certificate"_s, relay) << PublicReason::Certificate << relay;
    QTest::addRow("older relay") << u"relay.test"_s << linkEntry(u"version-old"_s, relay) << PublicReason::VersionOld
                                 << relay;
    QTest::addRow("newer relay") << u"relay.test"_s << linkEntry(u"version-new"_s, relay) << PublicReason::VersionNew
                                 << relay;
    QTest::addRow("draining") << u"relay.test"_s << linkEntry(u"draining"_s, relay) << PublicReason::Draining << relay;
    QTest::addRow("full") << u"relay.test"_s << linkEntry(u"full"_s, relay) << PublicReason::Full << relay;
    QTest::addRow("not a relay") << u"relay.test"_s << linkEntry(u"protocol"_s, relay) << PublicReason::NotRelay
                                 << relay;
    // For NotFound the state shows the configured name, "relay.test", rather than the relay
    // address the library reported.
    QTest::addRow("own name not found") << u"relay.test"_s << linkEntry(u"resolve"_s, relay) << PublicReason::NotFound
                                        << u"relay.test"_s;
    // With no host set, a failure to resolve the built-in tunnel host reads as NoServer, with that
    // host as the address.
    QTest::addRow("built-in name not found: no server yet")
        << QString() << linkEntry(u"resolve"_s, AppConfig::tunnelHost(AppConfig::defaultHost()))
        << PublicReason::NoServer << AppConfig::tunnelHost(AppConfig::defaultHost());
    // The library gives no link entry here. The address "relay.test:7000" comes from the
    // "relay.test" setting with port 7000 added, not from the library.
    QTest::addRow("library that says nothing")
        << u"relay.test"_s << QByteArray("[]") << PublicReason::NoAnswer << relay;
}

void TestPublicLink::reasonReachesTheState()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, progress);
    QFETCH(PublicReason, reason);
    QFETCH(QString, address);
    // An empty column leaves the setting unset, which picks the built-in server. An empty stored
    // value means no server at all (see noServerStillCountsDownloads).
    if (!host.isEmpty())
        _prefs.values.insert(PreferenceKeys::serverHost.name, host);
    _fake->setProgress(progress.constData());
    auto c = make();
    startShare(*c);
    // publicTried turns true once the controller has settled on either a link or a reason.
    QTRY_VERIFY(c->state()->publicTried);
    QVERIFY(!c->state()->shareUrl);
    QCOMPARE(c->state()->publicReason, reason);
    QCOMPARE(c->state()->publicAddress, address);
    c->stop();
}

// An empty server address: no relay is asked, but the library still runs the share (it counts
// the downloads), and the reason is that no server is set.
void TestPublicLink::noServerStillCountsDownloads()
{
    // The key is stored with an empty value, not left unset, which marks no server.
    _prefs.values.insert(PreferenceKeys::serverHost.name, QString());
    auto c = make();
    startShare(*c);
    QTRY_VERIFY(c->state()->publicTried);
    QCOMPARE(c->state()->publicReason, PublicReason::NoServer);
    QCOMPARE(c->state()->publicAddress, QString());
    const QStringList starts = _fake->takeLog().filter(u"start "_s);
    QCOMPARE(starts.size(), 1);
    // Two spaces after "start": the host argument is empty, and the share code follows it.
    QVERIFY2(starts.front().startsWith(u"start  "_s + c->code()), qPrintable(starts.front()));
    // A later "no-server" word from the library keeps the same reason while the download count
    // still reaches the state.
    _fake->setProgress("[{\"id\":0,\"completions\":2},{\"link\":{\"reason\":\"no-server\"}}]");
    QTRY_COMPARE(c->state()->completions.value(0), 2);
    QCOMPARE(c->state()->publicReason, PublicReason::NoServer);
    c->stop();
}

// The library keeps trying after the first deadline: a new reason replaces the old one, and a
// link made later still reaches the screen.
void TestPublicLink::laterLinkAndChangingReason()
{
    _prefs.values.insert(PreferenceKeys::serverHost.name, u"relay.test"_s);
    _fake->setProgress(linkEntry(u"refused"_s, u"relay.test:7000"_s).constData());
    auto c = make();
    startShare(*c);
    // Each progress refresh replaces the reason: Refused first, then Full.
    QTRY_COMPARE(c->state()->publicReason, PublicReason::Refused);
    _fake->setProgress(linkEntry(u"full"_s, u"relay.test:7000"_s).constData());
    QTRY_COMPARE(c->state()->publicReason, PublicReason::Full);

    _fake->setCode("pub7code");
    _fake->setProgress("[{\"link\":{\"registered\":true,\"version\":2,\"address\":\"relay.test:7000\"}}]");
    // A registered link at relay.test:7000 gives an https page on relay.test with no port. The
    // page path uses /g/ and the download base /d/, both with the library's code.
    QTRY_COMPARE(c->state()->shareUrl, u"https://relay.test/g/pub7code"_s);
    QCOMPARE(c->state()->downloadBase, u"https://relay.test/d/pub7code"_s);
    QCOMPARE(c->state()->publicReason, PublicReason::None);
    c->stop();
}

// Saving another server while a share has no public link sends the share there; the same server
// is only waited on again, without restarting the library.
void TestPublicLink::retryWithANewServerStartsAgain()
{
    _prefs.values.insert(PreferenceKeys::serverHost.name, QString());
    auto c = make();
    startShare(*c);
    QTRY_COMPARE(c->state()->publicReason, PublicReason::NoServer);
    _fake->takeLog();

    c->retryPublic();
    // retryPublic clears publicTried at once, before any event is processed.
    QVERIFY(!c->state()->publicTried); // the screen shows the link being made again
    QTRY_VERIFY(c->state()->publicTried);
    // The server is still the same empty one, so the library is not started again.
    QCOMPARE(_fake->takeLog().filter(u"start "_s).size(), 0);

    _prefs.values.insert(PreferenceKeys::serverHost.name, u"relay.test:8080"_s);
    _fake->setCode("newcode");
    c->retryPublic();
    // Worked: the setting "relay.test:8080" gives an http page on port 8080, yet the library below
    // is started on relay.test:7000. The port typed in the setting is the web front's, and the
    // tunnel port stays 7000.
    QTRY_COMPARE(c->state()->shareUrl, u"http://relay.test:8080/g/newcode"_s);
    const QStringList starts = _fake->takeLog().filter(u"start "_s);
    QCOMPARE(starts.size(), 1);
    QVERIFY2(starts.front().startsWith(u"start relay.test:7000 "_s + c->code()), qPrintable(starts.front()));
    c->stop();
}

void TestPublicLink::publicLinkIsFetchedOnce_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("reach");
    QTest::addColumn<QString>("detail");
    QTest::addRow("page answers") << ScriptedHttp::answer(200, "<html></html>", "text/html")
                                  << int(ShareState::Reach::Verified) << QString();
    QTest::addRow("relay has lost the share")
        << ScriptedHttp::answer(502, "bad gateway") << int(ShareState::Reach::Unreachable) << u"HTTP 502"_s;
    // ScriptedHttp with no answer reads the request but never replies or closes, so only the
    // 2000ms verifyTimeout ends the fetch, inside the 5000ms wait.
    QTest::addRow("nothing answers") << QByteArray() << int(ShareState::Reach::Unreachable) << u"no answer"_s;
}

// Once a public link is there, its page is fetched once, with HEAD (which counts no download),
// and the state says whether it opened.
void TestPublicLink::publicLinkIsFetchedOnce()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, reach);
    QFETCH(QString, detail);
    ScriptedHttp relay(answer);
    _prefs.values.insert(PreferenceKeys::serverHost.name, relay.host());
    _fake->setCode("pub7code");
    auto c = make(true);
    startShare(*c);
    QTRY_VERIFY(c->state()->shareUrl);
    QTRY_COMPARE_WITH_TIMEOUT(int(c->state()->publicReach), reach, 5000);
    QCOMPARE(c->state()->publicReachDetail, detail);
    // Exactly one request line is recorded: a HEAD of the download base with a trailing slash.
    QCOMPARE(relay.requests, QList<QByteArray>{"HEAD /d/pub7code/ HTTP/1.1"});

    // "Try again" fetches it once more.
    c->retryPublic();
    QTRY_COMPARE(relay.requests.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(int(c->state()->publicReach), reach, 5000);
    c->stop();
}

// Two usable addresses: the state offers both; a choice moves the LAN link and tells the library
// at once, and the next share takes the same adapter.
void TestPublicLink::addressChoice()
{
    // The third entry, marked true, is left out of lanChoices, which holds only the two other
    // adapters.
    _adapters.list = {{u"wlan0"_s, u"192.168.1.9"_s}, {u"eth0"_s, u"10.0.0.5"_s}, {u"lo"_s, u"127.0.0.1"_s, true}};
    _prefs.values.insert(PreferenceKeys::serverHost.name, QString());
    auto c = make();
    startShare(*c);
    const int port = c->server()->port();
    const QList<ShareState::LanChoice> both{{u"wlan0"_s, u"192.168.1.9"_s}, {u"eth0"_s, u"10.0.0.5"_s}};
    QCOMPARE(c->state()->lanChoices, both);
    QCOMPARE(c->state()->lanInterface, u"wlan0"_s);
    QCOMPARE(c->state()->lanUrl, u"http://192.168.1.9:%1/%2/"_s.arg(port).arg(c->code()));
    _fake->takeLog();

    // An address that is not among the choices changes nothing.
    c->chooseLanAddress({u"tun9"_s, u"10.8.0.1"_s}); // not one of them
    QCOMPARE(c->state()->lanInterface, u"wlan0"_s);

    c->chooseLanAddress(both[1]);
    QCOMPARE(c->state()->lanUrl, u"http://10.0.0.5:%1/%2/"_s.arg(port).arg(c->code()));
    QCOMPARE(c->state()->lanInterface, u"eth0"_s);
    // The choice reaches the library as one "lan address:port" call and is saved under the
    // adapter's name, not its address.
    QCOMPARE(_fake->takeLog(), QStringList{u"lan 10.0.0.5:%1"_s.arg(port)});
    QCOMPARE(_prefs.values.value(PreferenceKeys::lanAdapter.name).toString(), u"eth0"_s);
    // The refresh keeps the choice.
    QSignalSpy refreshed(c.get(), &ShareController::lanRefreshed);
    // Waits for one periodic LAN refresh, every 100ms here, and checks that it did not fall back
    // to wlan0.
    QVERIFY(refreshed.wait(2000));
    QCOMPARE(c->state()->lanInterface, u"eth0"_s);

    c->stop();
    // Starting again on the same controller picks eth0 back up from the saved adapter name.
    startShare(*c);
    QCOMPARE(QUrl(*c->state()->lanUrl).host(), u"10.0.0.5"_s);

    // Gone adapter: the automatic choice again, and one address offers no menu.
    c->stop();
    _adapters.list = {{u"wlan0"_s, u"192.168.1.9"_s}};
    startShare(*c);
    // The saved eth0 is gone, so the choice falls back to wlan0. A single usable address leaves
    // lanChoices empty.
    QCOMPARE(QUrl(*c->state()->lanUrl).host(), u"192.168.1.9"_s);
    QVERIFY(c->state()->lanChoices.isEmpty());
    c->stop();
}

void TestPublicLink::serverAddressRules_data()
{
    using ServerAddress::Problem;
    QTest::addColumn<QString>("text");
    QTest::addColumn<Problem>("problem");
    // Empty text means no server and passes.
    QTest::addRow("empty: no server") << QString() << Problem::None;
    QTest::addRow("name") << u"relay.example.org"_s << Problem::None;
    // Spaces around the text and a single trailing slash are accepted. Text after a slash is a
    // Path problem.
    QTest::addRow("name and port, spaces and a slash around") << u"  relay.example.org:8080/ "_s << Problem::None;
    QTest::addRow("IPv4 and port") << u"192.168.1.5:8080"_s << Problem::None;
    QTest::addRow("IPv6 in brackets with port") << u"[fd00::1]:8080"_s << Problem::None;
    QTest::addRow("IPv6 in brackets") << u"[::1]"_s << Problem::None;
    QTest::addRow("international name") << u"bücher.example"_s << Problem::None;
    QTest::addRow("https scheme") << u"https://relay.example.org"_s << Problem::Scheme;
    QTest::addRow("ws scheme") << u"ws://relay.example.org:7000"_s << Problem::Scheme;
    QTest::addRow("path") << u"relay.example.org/ferry"_s << Problem::Path;
    QTest::addRow("query") << u"relay.example.org?x=1"_s << Problem::Path;
    QTest::addRow("port zero") << u"relay.example.org:0"_s << Problem::Port;
    // 65536 is one past the largest port.
    QTest::addRow("port too large") << u"relay.example.org:65536"_s << Problem::Port;
    QTest::addRow("port not a number") << u"relay.example.org:http"_s << Problem::Port;
    QTest::addRow("empty port") << u"relay.example.org:"_s << Problem::Port;
    QTest::addRow("space inside") << u"relay example.org"_s << Problem::Spaces;
    QTest::addRow("tab inside") << u"relay\texample.org"_s << Problem::Spaces;
    QTest::addRow("bare IPv6") << u"fd00::1"_s << Problem::Ipv6;
    // Without brackets the port is not read apart from the address, so this is an Ipv6 problem
    // rather than a Port one.
    QTest::addRow("bare IPv6 with a port") << u"fd00::1:8080"_s << Problem::Ipv6;
    // Inside brackets the port is read, so a bad one is a Port problem.
    QTest::addRow("bracketed IPv6 bad port") << u"[fd00::1]:99999"_s << Problem::Port;
    QTest::addRow("brackets around IPv4") << u"[10.0.0.1]"_s << Problem::Invalid;
    QTest::addRow("2000 characters") << QString(2000, u'a') << Problem::TooLong;
    // The same long text with spaces inside gives Spaces, not TooLong, so whitespace is judged
    // ahead of length.
    QTest::addRow("2000 characters with spaces") << QString(2000, u' ') + u"x y"_s << Problem::Spaces;
    QTest::addRow("IPv4 out of range") << u"192.168.1.300"_s << Problem::Invalid;
    QTest::addRow("underscore") << u"relay_1.example"_s << Problem::Invalid;
    QTest::addRow("only a port") << u":8080"_s << Problem::Invalid;
}

void TestPublicLink::serverAddressRules()
{
    QFETCH(QString, text);
    QFETCH(ServerAddress::Problem, problem);
    QCOMPARE(ServerAddress::check(text), problem);
}

void TestPublicLink::serverCheck_data()
{
    QTest::addColumn<QByteArray>("answer"); // of the web front; "closed" for no listener
    QTest::addColumn<QByteArray>("hello"); // what the library's check says
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<PublicReason>("reason");
    QTest::addColumn<int>("version");
    const QByteArray welcomed = "{\"link\":{\"registered\":true,\"version\":2,\"failures\":0}}";
    QTest::addRow("relay") << ScriptedHttp::answer(200, "pong\n") << welcomed << true << PublicReason::None << 2;
    // The web front answers well but the library's check reports certificate: the server is not
    // reachable, and that reason is kept.
    QTest::addRow("relay whose tunnel port is untrusted")
        << ScriptedHttp::answer(200, "pong\n")
        << QByteArray("{\"link\":{\"registered\":false,\"reason\":\"certificate\",\"address\":\"127.0.0.1:7000\"}}")
        << false << PublicReason::Certificate << 0;
    // A 503 "draining" answer gives Draining even though the library's check succeeds.
    QTest::addRow("draining relay") << ScriptedHttp::answer(503, "draining\n") << welcomed << false
                                    << PublicReason::Draining << 0;
    QTest::addRow("a web server") << ScriptedHttp::answer(200, "<html>hello</html>", "text/html") << welcomed << false
                                  << PublicReason::NotRelay << 0;
    QTest::addRow("a 404") << ScriptedHttp::answer(404, "no") << welcomed << false << PublicReason::NotRelay << 0;
    QTest::addRow("not HTTP at all") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << welcomed << false
                                     << PublicReason::NotRelay << 0;
    // A one-megabyte body counts as not a relay, and the check still ends within its time limit.
    QTest::addRow("endless answer") << ScriptedHttp::answer(200, QByteArray(1 << 20, 'p')) << welcomed << false
                                    << PublicReason::NotRelay << 0;
    // A listener that reads but never answers ends as NoAnswer once the 600ms limit passes.
    QTest::addRow("listener that never answers") << QByteArray() << welcomed << false << PublicReason::NoAnswer << 0;
    // "closed" starts a server only to shut it, leaving a loopback port that refuses connections.
    QTest::addRow("nothing listens") << QByteArray("closed") << welcomed << false << PublicReason::Refused << 0;
}

// The check against sockets on loopback: its answer, within its time limit.
void TestPublicLink::serverCheck()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, hello);
    QFETCH(bool, reachable);
    QFETCH(PublicReason, reason);
    QFETCH(int, version);
    ScriptedHttp front(answer == "closed" ? QByteArray() : answer);
    const QString host = front.host();
    if (answer == "closed")
        front.close();
    _fake->setCheck(hello.constData());

    // A 600ms time limit; the second option is left empty.
    ServerCheck check(_tunnel, ServerCheck::Options{600ms, std::nullopt});
    QSignalSpy finished(&check, &ServerCheck::finished);
    QElapsedTimer clock;
    clock.start();
    check.start(host);
    QVERIFY(check.running());
    QVERIFY(finished.wait(5000));
    // 3000ms is five times the limit.
    QVERIFY2(clock.elapsed() < 3000, "the check outlived its time limit");
    QVERIFY(!check.running());
    const auto result = finished.front().front().value<ServerCheckResult>();
    QCOMPARE(result.reachable, reachable);
    QCOMPARE(result.reason, reason);
    QCOMPARE(result.version, version);
    if (reachable) {
        QVERIFY(result.roundTripMs >= 0);
        QCOMPARE(_fake->checkedTunnel(), u"127.0.0.1:7000"_s);
    }
    // Only for these two reasons does the result carry the address that was checked.
    if (reason == PublicReason::Refused || reason == PublicReason::NoAnswer)
        QCOMPARE(result.address, host);
    // A second answer could only come from the time limit: none comes until past it.
    QVERIFY(!finished.wait(qMax(10, int(700 - clock.elapsed()))));
    QCOMPARE(finished.size(), 1);
}

void TestPublicLink::cancelledCheckSaysNothing()
{
    ScriptedHttp silent{QByteArray()};
    auto check = std::make_unique<ServerCheck>(_tunnel, ServerCheck::Options{300ms, std::nullopt});
    QSignalSpy finished(check.get(), &ServerCheck::finished);
    check->start(silent.host());
    // Waits until the request has arrived, so the cancel lands in the middle of the check.
    QTRY_COMPARE(silent.requests.size(), 1);
    check->cancel();
    QVERIFY(!check->running());
    // Cancelling closes the check's connection, which ScriptedHttp counts once the disconnect
    // arrives.
    QTRY_COMPARE(silent.closed, 1); // its request has gone
    // Two of the 300ms time limits pass with no result sent.
    QVERIFY(!finished.wait(600)); // past twice its time limit
    QCOMPARE(finished.size(), 0);
    // Gone in the middle of a check: nothing is left to call it. Nothing can be watched on an
    // object that is gone, so time passes: past twice its time limit.
    check->start(silent.host());
    check.reset();
    QTest::qWait(600);

    // No address: said at once, from the event loop.
    ServerCheck empty(_tunnel);
    QSignalSpy answered(&empty, &ServerCheck::finished);
    empty.start(QString());
    // The spy is connected before start. The NoServer answer arrives on a later pass of the event
    // loop during this wait.
    QVERIFY(answered.wait(1000));
    QCOMPARE(answered.front().front().value<ServerCheckResult>().reason, PublicReason::NoServer);
}

QTEST_GUILESS_MAIN(TestPublicLink)
#include "tst_public_link.moc"
