/*
 * Tests ReceiveController end to end: each test builds one through _make from an Environment that
 * points at a fresh temporary folder, an in-memory preference store and a clock the test moves by
 * hand, then drives it as a sender would, using senderCookie, createUpload and patchUpload against
 * its LAN server. The public-link tests add a real relay and the tunnel library inside the suite's
 * own network namespace. initTestCase has to run first, because the state folder and the namespace
 * must be set before any thread starts. init replaces the folder and the store for every test, so
 * a session record written in one test never reaches the next.
 */
#include "real_relay.h"
#include "receive/receive_controller.h"
#include "relay/config.h"
#include "relay/ventra_native.h"
#include "settings/preference_keys.h"
#include "support/memory_preference_store.h"
#include "tus_exchange.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestReceiveController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sessionsGetFoldersOfTheirOwn();
    void askedFilesWaitForTheAnswer_data();
    void askedFilesWaitForTheAnswer();
    void unansweredQuestionIsADecline();
    void batchNoticeComesOnceWhenAllLanded();
    void restartContinuesTheSession();
    void unusableRecordsAreDropped_data();
    void unusableRecordsAreDropped();
    void unusableFolderFails();
    void publicLinkThroughTheRelay();
    void whyThereIsNoPublicLink_data();
    void whyThereIsNoPublicLink();
    void receiveCommandPrintsThePublicLink();

private:
    // Copies tunnel into env.tunnel unchanged. The tests that pass none never read publicLink.
    std::unique_ptr<ReceiveController> _make(VentraNative *tunnel = nullptr);
    QTemporaryDir _state; // the tunnel library's secrets, which keep a code's public link
    QString _network; // why the suite has no network of its own; empty when it has

    // Made anew in init and dropped in cleanup, so the Downloads folders, relay key and session
    // folders of one test are gone before the next.
    std::unique_ptr<QTemporaryDir> _tmp;
    std::unique_ptr<MemoryPreferenceStore> _store;
    MemoryPreferenceStore &_prefs() { return *_store; }
    // Read through the env.now lambda on every call, so a test moves the controller's time by
    // adding to it. For example, _now += 65'000 carries it past the 60'000 ms question window.
    qint64 _now = 0;
};

void TestReceiveController::initTestCase()
{
    // _state belongs to the test object, not to one test, so the tunnel library's state outlives
    // the controllers that one test resets and rebuilds.
    qputenv("XDG_STATE_HOME", _state.path().toUtf8());
    // Before any server or library thread starts, so that all of them are in it.
    _network = real_relay::enterPrivateNetwork();
}

void TestReceiveController::init()
{
    _tmp = std::make_unique<QTemporaryDir>();
    _store = std::make_unique<MemoryPreferenceStore>();
    // The LAN server stamps offers with the wall clock; the controller's own clock starts there.
    _now = QDateTime::currentMSecsSinceEpoch();
}

// Only the folder is removed here. _store is replaced at the next init.
void TestReceiveController::cleanup() { _tmp.reset(); }

std::unique_ptr<ReceiveController> TestReceiveController::_make(VentraNative *tunnel)
{
    ReceiveController::Environment env;
    env.prefs = _store.get();
    // Captures this, not a copy of _now, so later changes to _now reach a controller that already
    // exists.
    env.now = [this] { return _now; };
    env.downloads = _tmp->path() + u"/Downloads"_s;
    env.limits.keepFreeBytes = 0;
    // The LAN server listens on loopback only, which is also the only interface that is up inside
    // the private namespace.
    env.serverLimits.listenAddress = u"127.0.0.1"_s;
    env.refresh = std::chrono::milliseconds(20);
    // The 60'000 ms that unansweredQuestionIsADecline expects when it checks deadlineMs.
    env.questionMs = 60'000;
    env.tunnel = tunnel;
    // Short limits keep waiting for a code and polling for the link well inside the 10-second QTRY
    // timeouts below.
    env.publicTiming.codeDeadline = std::chrono::milliseconds(5000);
    env.publicTiming.linkPoll = std::chrono::milliseconds(100);
    return std::make_unique<ReceiveController>(env);
}

void TestReceiveController::sessionsGetFoldersOfTheirOwn()
{
    auto c = _make();
    QVERIFY(c->start());
    // The folder is named from the session start, taken from _now, under Downloads in the
    // temporary folder.
    const QString first = c->state()->folder;
    QCOMPARE(first,
             _tmp->path() + u"/Downloads/"_s
                 + ReceiveController::sessionFolderName(QDateTime::fromMSecsSinceEpoch(_now)));
    QVERIFY(QFileInfo(first).isDir());
    QCOMPARE(c->state()->status, ReceiveState::Status::Ready);
    QVERIFY(c->state()->localUrl.endsWith(c->state()->code + u'/'));
    QVERIFY(PreferenceKeys::receiveSession.read(_prefs()));

    // A second session in the same minute never writes into the first one's folder.
    QVERIFY(c->start());
    // The same _now gives the same name again, so the second session gets " (2)" appended.
    QCOMPARE(c->state()->folder, first + u" (2)"_s);

    // A chosen base folder is used as it is.
    _prefs().setString(PreferenceKeys::receiveFolder.name, _tmp->path() + u"/elsewhere"_s);
    QVERIFY(c->start());
    // A chosen base replaces Downloads, and the session folder name starts with "Ferrybox "
    // beneath it.
    QVERIFY(c->state()->folder.startsWith(_tmp->path() + u"/elsewhere/Ferrybox "_s));

    c->stop();
    QCOMPARE(c->state()->status, ReceiveState::Status::Idle);
    // Stopping also deletes the session record that tryResume would otherwise pick up.
    QVERIFY(!PreferenceKeys::receiveSession.read(_prefs()));
}

void TestReceiveController::askedFilesWaitForTheAnswer_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addRow("accepted") << true;
    QTest::addRow("declined") << false;
}

void TestReceiveController::askedFilesWaitForTheAnswer()
{
    QFETCH(bool, accept);
    auto c = _make();
    // The true second argument makes uploads wait for an answer. The accepted and declined rows
    // both go through that question.
    QVERIFY(c->start(QString(), true));
    const int port = c->server()->port();
    const QString code = c->state()->code;
    const QByteArray cookie = senderCookie(port, code);
    QVERIFY(!cookie.isEmpty());
    const QString a = createUpload(port, code, cookie, "notes.txt", 5);
    const QString b = createUpload(port, code, cookie, "photo.jpg", 3);
    QVERIFY(!a.isEmpty() && !b.isEmpty());

    QTRY_VERIFY(c->state()->question.has_value());
    QCOMPARE(c->state()->question->names, (QStringList{u"notes.txt"_s, u"photo.jpg"_s}));
    // 5 + 3: the lengths given to the two createUpload calls.
    QCOMPARE(c->state()->question->totalBytes, 8);
    // Before the answer nothing may be written.
    QCOMPARE(patchUpload(port, a, cookie, 0, "hello"), 423);
    QCOMPARE(QDir(c->state()->folder).entryList(QDir::Files), QStringList());

    c->answer(c->state()->question->sender, accept);
    QVERIFY(!c->state()->question);
    // The same PATCH that was refused with 423 before the answer now gets 204 if accepted or 403
    // if declined.
    QCOMPARE(patchUpload(port, a, cookie, 0, "hello"), accept ? 204 : 403);
    // Only notes.txt ever gets bytes, so at most one file completes. photo.jpg stays listed in
    // files.
    QTRY_COMPARE(c->state()->receivedFiles, accept ? 1 : 0);
    QCOMPARE(c->state()->files.size(), 2);
    QCOMPARE(c->state()->files[0].declined, !accept);
    QCOMPARE(QFileInfo::exists(c->state()->folder + u"/notes.txt"_s), accept);
}

void TestReceiveController::unansweredQuestionIsADecline()
{
    auto c = _make();
    QVERIFY(c->start(QString(), true));
    const int port = c->server()->port();
    const QByteArray cookie = senderCookie(port, c->state()->code);
    QVERIFY(!createUpload(port, c->state()->code, cookie, "late.txt", 4).isEmpty());
    QTRY_VERIFY(c->state()->question.has_value());
    // The deadline is checked only to within 5 s of _now + 60'000, because the LAN server stamps
    // the offer with the wall clock, not with _now.
    QVERIFY(qAbs(c->state()->question->deadlineMs - (_now + 60'000)) < 5'000);

    // Five seconds past the deadline, so the controller's next refresh finds the question expired.
    _now += 65'000;
    QTRY_VERIFY(!c->state()->question.has_value());
    QVERIFY(c->state()->files.value(0).declined);
}

void TestReceiveController::batchNoticeComesOnceWhenAllLanded()
{
    auto c = _make();
    QVERIFY(c->start(QString(), false));
    QSignalSpy batches(c.get(), &ReceiveController::batchReceived);
    const int port = c->server()->port();
    const QString code = c->state()->code;
    const QByteArray cookie = senderCookie(port, code);
    const QString a = createUpload(port, code, cookie, "a.bin", 4);
    const QString b = createUpload(port, code, cookie, "b.bin", 4);
    QCOMPARE(patchUpload(port, a, cookie, 0, "aaaa"), 204);
    QCOMPARE(patchUpload(port, b, cookie, 0, "bb"), 204);
    // b is still arriving: no notice for a alone.
    QTRY_COMPARE(c->state()->receivedFiles, 1);
    // b has 2 of its 4 bytes, so a is complete but the batch is not.
    QCOMPARE(c->state()->files[1].landed, 2);
    QVERIFY(batches.isEmpty());
    // Continues b at offset 2, which completes it and with it the whole batch.
    QCOMPARE(patchUpload(port, b, cookie, 2, "bb"), 204);
    QTRY_COMPARE(batches.size(), 1);
    QCOMPARE(batches[0][0].toStringList(), (QStringList{u"a.bin"_s, u"b.bin"_s}));
    // The second signal argument is the session folder the files landed in.
    QCOMPARE(batches[0][1].toString(), c->state()->folder);
    // A stalled sender does not hold back the notice for the rest.
    const QString d = createUpload(port, code, cookie, "d.bin", 4);
    const QString e = createUpload(port, code, cookie, "e.bin", 4);
    QCOMPARE(patchUpload(port, d, cookie, 0, "d"), 204);
    QCOMPARE(patchUpload(port, e, cookie, 0, "eeee"), 204);
    QTRY_COMPARE(c->state()->receivedFiles, 3);
    // d stalls at 1 of 4 bytes while e completes.
    QCOMPARE(c->state()->files[2].landed, 1);
    QVERIFY(batches.size() == 1);
    // Just over three seconds later by the controller's clock, the notice comes without d: the
    // second batch lists only e.bin.
    _now += 3'001;
    QTRY_COMPARE(batches.size(), 2);
    QCOMPARE(batches[1][0].toStringList(), QStringList{u"e.bin"_s});
}

void TestReceiveController::restartContinuesTheSession()
{
    QString code, folder, location;
    QByteArray cookie;
    int port = 0;
    {
        auto c = _make();
        QVERIFY(c->start(QString(), false));
        code = c->state()->code;
        folder = c->state()->folder;
        port = c->server()->port();
        cookie = senderCookie(port, code);
        location = createUpload(port, code, cookie, "half.bin", 8);
        QCOMPARE(patchUpload(port, location, cookie, 0, "1234"), 204);
        // The program ends without stopping the session.
    }
    // An hour later is still inside the one-day age beyond which unusableRecordsAreDropped expects
    // a record to be refused.
    _now += 3'600'000;
    auto c = _make();
    QVERIFY(c->tryResume());
    QCOMPARE(c->state()->code, code);
    QCOMPARE(c->state()->folder, folder);
    QCOMPARE(c->server()->port(), port); // links given out before keep working
    // The same sender continues where it stopped.
    QCOMPARE(patchUpload(port, location, cookie, 4, "5678"), 204);
    QTRY_COMPARE(c->state()->receivedFiles, 1);
    QFile f(folder + u"/half.bin"_s);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("12345678"));
}

void TestReceiveController::unusableRecordsAreDropped_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<qint64>("age");
    // The test fills in %f with a folder and %t with the start time. Each row changes one thing
    // about this otherwise usable record.
    const QByteArray good = R"({"code":"abcd2345","folder":"%f","port":0,"ask_first":true,"started_at":%t})";
    // One millisecond over a full day.
    QTest::addRow("more than a day old") << good << qint64(24LL * 3600 * 1000 + 1);
    QTest::addRow("not JSON") << QByteArray("{") << qint64(0);
    QTest::addRow("code with look-alikes") << QByteArray(good).replace("abcd2345", "abcl2345") << qint64(0);
    QTest::addRow("code with a path") << QByteArray(good).replace("abcd2345", "../x2345") << qint64(0);
    QTest::addRow("no folder") << QByteArray(good).replace("%f", "") << qint64(0);
    QTest::addRow("no start time") << QByteArray(R"({"code":"abcd2345","folder":"%f"})") << qint64(0);
}

void TestReceiveController::unusableRecordsAreDropped()
{
    QFETCH(QByteArray, record);
    QFETCH(qint64, age);
    // The start time is _now minus the row's age, so age 0 means a record started just now.
    record.replace("%f", (_tmp->path() + u"/in"_s).toUtf8()).replace("%t", QByteArray::number(_now - age));
    PreferenceKeys::receiveSession.write(_prefs(), QString::fromUtf8(record));
    auto c = _make();
    QVERIFY(!c->tryResume());
    QVERIFY(!c->running());
    QVERIFY(!PreferenceKeys::receiveSession.read(_prefs()));
    // A refused record must not create the folder it names.
    QVERIFY(!QFileInfo::exists(_tmp->path() + u"/in"_s));
}

void TestReceiveController::unusableFolderFails()
{
    // A regular file stands where a folder is expected, so the session folder cannot be made.
    QFile blocker(_tmp->path() + u"/file"_s);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto c = _make();
    QSignalSpy changed(c.get(), &ReceiveController::stateChanged);
    QVERIFY(!c->start(blocker.fileName()));
    QCOMPARE(c->state()->status, ReceiveState::Status::Failed);
    QVERIFY(!c->state()->error.isEmpty());
    QVERIFY(!c->running());
    // Even a failed start emits stateChanged, so a listener still sees the Failed status.
    QVERIFY(!changed.isEmpty());
}

void TestReceiveController::publicLinkThroughTheRelay()
{
    // Without a namespace of its own, the suite reports why through FERRYBOX_MISSING_TOOL instead
    // of using the machine's port 7000.
    if (!_network.isEmpty())
        FERRYBOX_MISSING_TOOL(_network);
    FERRYBOX_NEED_TOOL("curl", "curl");
    real_relay::Relay relay;
    // If the relay does not come up, its captured output becomes the failure message.
    QVERIFY2(relay.start(_tmp->path() + u"/relay.key"_s), relay.said.constData());
    _prefs().setString(PreferenceKeys::serverHost.name, relay.host());
    VentraNative tunnel(QStringLiteral(REAL_VENTRA), VentraNative::Role::Receive);
    auto c = _make(&tunnel);
    QVERIFY(c->start());
    // Waits up to 10 s for the tunnel to register with the relay and a URL to appear.
    QTRY_VERIFY_WITH_TIMEOUT(!c->state()->publicLink->url.isEmpty(), 10'000);
    const QString url = c->state()->publicLink->url;
    QVERIFY2(url.startsWith(u"http://"_s + relay.host() + u"/g/"_s), qPrintable(url));
    QVERIFY(real_relay::isUploadPage(real_relay::fetch(url)));
    // A path on the LAN address that is not a session code must not serve the upload page.
    QVERIFY(!real_relay::isUploadPage(real_relay::fetch(c->state()->localUrl + u"nothing"_s)));

    // A share in the same loaded library runs beside the receiving session, and its stop leaves it.
    VentraNative share(QStringLiteral(REAL_VENTRA));
    // A second tunnel in the same library, sharing under its own code through the relay's tunnel
    // host. 0 is the success result that is checked.
    QCOMPARE(share.start(AppConfig::tunnelHost(relay.host()), u"abcd2345"_s, u"Test PC"_s, u"127.0.0.1:9"_s, "[]"), 0);
    QTRY_VERIFY(!share.currentCode().isEmpty());
    // The two tunnels hold different codes, so stopping the share cannot take the receiving
    // session's link with it.
    QVERIFY(share.currentCode() != tunnel.currentCode());
    QVERIFY(real_relay::isUploadPage(real_relay::fetch(url)));
    share.stop();
    QVERIFY(real_relay::isUploadPage(real_relay::fetch(url)));

    // A restart continues the session under its code, so the same link comes back.
    c.reset();
    // The tunnel object outlives the reset, and the record left in _store lets tryResume pick the
    // code up again.
    c = _make(&tunnel);
    QVERIFY(c->tryResume());
    QTRY_COMPARE_WITH_TIMEOUT(c->state()->publicLink->url, url, 10'000);
    QVERIFY(real_relay::isUploadPage(real_relay::fetch(url)));

    // Stop withdraws it from the relay.
    c->stop();
    QVERIFY(!c->state()->publicLink);
    // The relay may take a moment to forget the code, hence the retries for up to 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(real_relay::fetch(url).status, 404, 5000);
}

void TestReceiveController::whyThereIsNoPublicLink_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<PublicReason>("reason");
    QTest::addColumn<QString>("address");
    // Nothing listens on the tunnel port in this network: the relay is down.
    QTest::addRow("relay down") << u"127.0.0.1:18080"_s << PublicReason::Refused << u"127.0.0.1:7000"_s;
    QTest::addRow("no server set") << QString() << PublicReason::NoServer << QString();
}

void TestReceiveController::whyThereIsNoPublicLink()
{
    QFETCH(QString, server);
    QFETCH(PublicReason, reason);
    QFETCH(QString, address);
    if (!_network.isEmpty())
        FERRYBOX_MISSING_TOOL(_network);
    _prefs().setString(PreferenceKeys::serverHost.name, server);
    VentraNative tunnel(QStringLiteral(REAL_VENTRA), VentraNative::Role::Receive);
    auto c = _make(&tunnel);
    QVERIFY(c->start());
    // The LAN side works meanwhile.
    QVERIFY(!c->state()->localUrl.isEmpty());
    // tried becomes true once the attempt has ended, whether or not a link came of it.
    QTRY_VERIFY_WITH_TIMEOUT(c->state()->publicLink->tried, 10'000);
    QCOMPARE(c->state()->publicLink->url, QString());
    QCOMPARE(c->state()->publicLink->reason, reason);
    QCOMPARE(c->state()->publicLink->address, address);
}

void TestReceiveController::receiveCommandPrintsThePublicLink()
{
    if (!_network.isEmpty())
        FERRYBOX_MISSING_TOOL(_network);
    FERRYBOX_NEED_TOOL("curl", "curl");
    real_relay::Relay relay;
    QVERIFY2(relay.start(_tmp->path() + u"/relay.key"_s), relay.said.constData());
    QProcess command;
    // HOME and XDG_CONFIG_HOME point into the temporary folder, so the command finds and writes no
    // configuration outside it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, _tmp->path());
    env.insert(u"XDG_CONFIG_HOME"_s, _tmp->path() + u"/config"_s);
    command.setProcessEnvironment(env);
    command.setProcessChannelMode(QProcess::MergedChannels);
    command.start(QStringLiteral(SHARE_BINARY),
                  {u"--server"_s, relay.host(), u"--receive"_s, _tmp->path() + u"/in"_s, u"--accept-all"_s});
    QByteArray said;
    static const QRegularExpression line(u"Public link: (\\S+)"_s);
    QRegularExpressionMatch found;
    // Each poll adds the newest output to said and matches against all of it, so a line split
    // across two reads is still found.
    QTRY_VERIFY_WITH_TIMEOUT((said += command.readAll(), found = line.match(QString::fromUtf8(said))).hasMatch(),
                             10'000);
    QVERIFY(real_relay::isUploadPage(real_relay::fetch(found.captured(1))));

    // Without the relay, the command says why there is no public link and keeps receiving.
    command.kill();
    command.waitForFinished();
    relay.stop();
    said.clear();
    // relay.host() still gives the old port, but nothing listens there now.
    command.start(QStringLiteral(SHARE_BINARY),
                  {u"--server"_s, relay.host(), u"--receive"_s, _tmp->path() + u"/in"_s, u"--accept-all"_s});
    // Waits up to 30 s for the LAN-only notice. That is longer than the other waits, since the
    // command first has to give up on the relay.
    QTRY_VERIFY_WITH_TIMEOUT((said += command.readAll()).contains("Receiving works on this network only."), 30'000);
    QVERIFY2(said.contains("No public link: "), said.constData());
    QVERIFY(said.contains("--server HOST for this run"));
    // The command goes on receiving instead of exiting over the missing link.
    QCOMPARE(command.state(), QProcess::Running);
    command.kill();
    command.waitForFinished();
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestReceiveController)
#include "tst_receive_controller.moc"
