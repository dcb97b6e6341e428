// The receive screen over the real receive controller: a sender on loopback announces files,
// the question shows them, Accept lets the bytes land and Decline refuses them; the ask switch;
// the folder actions; Stop; and a restart that continues the session. The public link through a
// real ferrybox-relay, in a network namespace of the suite's own, and why there is none.
#include "../receive/real_relay.h"
#include "receive_harness.h"

#include "components/card_button.h"
#include "components/qr_view.h"
#include "l10n/app_localizations.h"
#include "l10n/public_link_texts.h"
#include "platform/settings_preference_store.h"
#include "receive_detail/question_card.h"
#include "relay/ventra_native.h"
#include "settings/preference_keys.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// Tests the receive screen over ReceiveHarness. Each test gets a fresh English harness that is
// shown and backed by a memory store, unless it passes its own store. Senders are played by
// senderCookie, createUpload, patchUpload and exchange against the session's loopback port. The
// relay tests depend on the private network entered in initTestCase.
class TestReceiveScreen : public QObject
{
    Q_OBJECT

private:
    // Serves as the root for Downloads in every test, so folders from earlier tests remain in it.
    QTemporaryDir tmp;
    std::unique_ptr<ReceiveHarness> app;

    // Without a store the harness gets a memory store, so nothing outlives it. English is set so
    // the text comparisons hold.
    std::unique_ptr<ReceiveHarness> make(std::unique_ptr<PreferenceStore> store = nullptr)
    {
        if (!store)
            store = std::make_unique<MemoryPreferenceStore>();
        auto made = std::make_unique<ReceiveHarness>(tmp.path(), std::move(store));
        made->container().locale().set(AppLocale(u"en"_s));
        return made;
    }
    // The home screen's card, as the user opens a session.
    static bool openFromHome(ReceiveHarness &h)
    {
        // Returns false when the card is not on the current page. It returns true only when the
        // route reached /receive and a session is running.
        auto *card = h.find<CardButton>(u"receiveFilesCard"_s);
        if (!card)
            return false;
        card->click();
        return h.router().location() == u"/receive"_s && h.receive().running();
    }
    // Each file row's status line, in the order of the rows.
    QStringList statuses() const
    {
        QStringList out;
        for (const QLabel *l : app->router().currentPage()->findChildren<QLabel *>(u"receivedStatus"_s))
            out.append(QString(l->text()).remove(QChar(0x2066)).remove(QChar(0x2069)));
        return out;
    }
    // Holds the running session's own folder, not the Downloads root.
    QString folder() const { return app->receive().state()->folder; }
    // The app with the real tunnel library for its receive sessions and this server address.
    void makeWithServer(const QString &server)
    {
        auto store = std::make_unique<MemoryPreferenceStore>();
        store->setString(PreferenceKeys::serverHost.name, server);
        app = make(std::move(store));
        // The build provides REAL_VENTRA, and with it the real tunnel library replaces the
        // harness's one for receive sessions.
        app->container().receiveTunnel().setLibraryPath(QStringLiteral(REAL_VENTRA));
        QVERIFY(app->show());
    }
    static QString withoutIsolates(QString text) { return text.remove(QChar(0x2066)).remove(QChar(0x2069)); }

    // XDG_STATE_HOME is pointed here in initTestCase.
    QTemporaryDir state; // the tunnel library's secrets
    QString network; // why the suite has no network of its own; empty when it has

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // It is set before any harness exists, so the library keeps its secrets in this folder.
        qputenv("XDG_STATE_HOME", state.path().toUtf8());
        // Returns a reason when no private network could be entered. The relay tests skip with
        // that reason.
        network = real_relay::enterPrivateNetwork();
    }
    void init()
    {
        app = make();
        QVERIFY(app->show());
    }
    // Destroying the harness after each test ends its session.
    void cleanup() { app.reset(); }

    void answerDecidesWhatLands_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addRow("accepted") << true;
        QTest::addRow("declined") << false;
    }
    void answerDecidesWhatLands()
    {
        QFETCH(bool, accept);
        QVERIFY(openFromHome(*app));
        QVERIFY(app->visible(u"receiveLinkCard"_s));
        QVERIFY(!app->visible(u"questionCard"_s));
        // The code is what the sender needs; the QR code carries the link the row shows.
        const QString link = app->find<QrView>(u"receiveQr"_s)->text();
        // The link must end with the session code between slashes.
        QVERIFY2(link.endsWith(u'/' + app->code() + u'/'), qPrintable(link));
        QCOMPARE(app->find(u"linkText"_s)->property("text").toString().remove(QChar(0x2066)).remove(QChar(0x2069)),
                 link);

        const int port = app->port();
        const QByteArray cookie = senderCookie(port, app->code());
        // Without a cookie the uploads below cannot be created.
        QVERIFY(!cookie.isEmpty());
        // createUpload returns the upload's location, which is empty on failure.
        const QString a = createUpload(port, app->code(), cookie, "notes.txt", 5);
        const QString b = createUpload(port, app->code(), cookie, "photo.jpg", 3);
        QVERIFY(!a.isEmpty() && !b.isEmpty());

        QTRY_VERIFY(app->visible(u"questionCard"_s));
        QStringList names;
        for (const QLabel *l : app->find(u"questionCard"_s)->findChildren<QLabel *>(u"questionFileName"_s))
            names.append(l->text());
        QCOMPARE(names, (QStringList{u"notes.txt"_s, u"photo.jpg"_s}));
        // 5 + 3 bytes gives the summary 8B.
        QCOMPARE(app->find<QLabel>(u"questionSummary"_s)->text(), u"2 files · 8B"_s);
        QVERIFY(app->find<QLabel>(u"questionCountdown"_s)->text().startsWith(u"Declined automatically in "_s));
        QCOMPARE(statuses(), (QStringList{u"5B  ·  Waiting for your answer"_s, u"3B  ·  Waiting for your answer"_s}));
        // Nothing is written before the answer.
        QCOMPARE(patchUpload(port, a, cookie, 0, "hello"), 423);

        app->find<QPushButton>(accept ? u"acceptButton"_s : u"declineButton"_s)->click();
        QTRY_VERIFY(!app->visible(u"questionCard"_s));
        // After the answer, an accepted upload takes bytes (204) and a declined one is refused
        // (403).
        QCOMPARE(patchUpload(port, a, cookie, 0, "hello"), accept ? 204 : 403);
        QCOMPARE(patchUpload(port, b, cookie, 0, "abc"), accept ? 204 : 403);
        if (accept) {
            QTRY_COMPARE(statuses(), (QStringList{u"5B  ·  ✓ Done"_s, u"3B  ·  ✓ Done"_s}));
            QFile f(folder() + u"/notes.txt"_s);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("hello"));
            // One notice for the batch, once both have landed.
            QTRY_COMPARE(app->notices->shown.size(), 1);
            QCOMPARE(app->notices->shown[0].title, u"2 files received"_s);
            QCOMPARE(app->notices->shown[0].body, u"notes.txt\nphoto.jpg"_s);
        } else {
            QTRY_COMPARE(statuses(), (QStringList{u"5B  ·  Declined"_s, u"3B  ·  Declined"_s}));
            // No file and no part of one; only the session's own record of its senders.
            QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{u".ferrybox-senders.json"_s});
            // An absence cannot be polled, so a short wait gives a stray notice time to appear.
            QTest::qWait(100);
            QVERIFY(app->notices->shown.isEmpty());
        }

        // Home shows the way back to the running session.
        app->router().pop();
        QTRY_VERIFY(app->visible(u"receiveBanner"_s));
        QCOMPARE(app->find<QLabel>(u"receiveBannerSubtitle"_s)->text(),
                 accept ? u"2 files received · tap to view link"_s : u"0 files received · tap to view link"_s);
        app->find<CardButton>(u"receiveBanner"_s)->click();
        QCOMPARE(app->router().location(), u"/receive"_s);
        // Coming back through the banner still shows both rows.
        QCOMPARE(statuses().size(), 2);
    }

    void switchOffAcceptsWithoutAsking()
    {
        QVERIFY(openFromHome(*app));
        auto *toggle = app->find<QAbstractButton>(u"askFirstSwitch"_s);
        QVERIFY(toggle->isChecked());
        // Clicking the row flips the switch and writes the preference at once.
        app->find<CardButton>(u"askFirstRow"_s)->click();
        QVERIFY(!toggle->isChecked());
        QCOMPARE(PreferenceKeys::receiveAskFirst.read(app->container().prefs()), false);

        const int port = app->port();
        const QByteArray cookie = senderCookie(port, app->code());
        const QString a = createUpload(port, app->code(), cookie, "song.mp3", 4);
        // With no question asked, the bytes land right away. The second patch continues at offset
        // 2, so the status goes from 2B / 4B to done.
        QCOMPARE(patchUpload(port, a, cookie, 0, "ab"), 204);
        QTRY_COMPARE(statuses(), QStringList{u"2B / 4B"_s});
        // The progress bar shows only while the file is part way in.
        QVERIFY(app->find(u"receivedProgress"_s)->isVisible());
        QCOMPARE(patchUpload(port, a, cookie, 2, "cd"), 204);
        QTRY_COMPARE(statuses(), QStringList{u"4B  ·  ✓ Done"_s});
        QVERIFY(!app->visible(u"questionCard"_s));
        QTRY_COMPARE(app->notices->shown.size(), 1);
        QCOMPARE(app->notices->shown[0].title, u"1 file received"_s);

        // The next session starts with the switch as it was left.
        app->find<QPushButton>(u"stopReceivingButton"_s)->click();
        // The new session reads ask-first from the stored preference.
        QVERIFY(openFromHome(*app));
        QVERIFY(!app->receive().state()->askFirst);
        QVERIFY(!app->find<QAbstractButton>(u"askFirstSwitch"_s)->isChecked());
    }

    void folderActions()
    {
        QVERIFY(openFromHome(*app));
        const QString first = folder();
        // The session folder is created under Downloads, named with the "Ferrybox " prefix and a
        // suffix.
        QVERIFY(first.startsWith(tmp.path() + u"/Downloads/Ferrybox "_s));
        QCOMPARE(app->find<QLabel>(u"receiveFolder"_s)->toolTip(), QDir::toNativeSeparators(first));

        app->find<QPushButton>(u"showFolderButton"_s)->click();
        // The fake opener records the file URL it was asked to open.
        QTRY_COMPARE(app->opener->opened, QList<QUrl>{QUrl::fromLocalFile(first)});

        // Another folder, before anything arrived: the session moves there and keeps its link.
        const QString link = app->receive().state()->localUrl;
        // The fake dialog returns folderAnswer; setting it before the click is what makes the
        // dialog choose.
        app->dialog->folderAnswer = tmp.path() + u"/Elsewhere"_s;
        QVERIFY(QDir().mkpath(*app->dialog->folderAnswer));
        app->find<QPushButton>(u"changeFolderButton"_s)->click();
        const QString inside = *app->dialog->folderAnswer + u"/Ferrybox "_s;
        QTRY_VERIFY2(folder().startsWith(inside), qPrintable(folder()));
        // The dialog opens at the Downloads root the session started under.
        QCOMPARE(app->dialog->folderStarts, QStringList{tmp.path() + u"/Downloads"_s});
        QCOMPARE(app->receive().state()->localUrl, link);
        // The old session folder, still empty, is removed when the session moves.
        QVERIFY(!QFileInfo::exists(first));
        QCOMPARE(PreferenceKeys::receiveFolder.read(app->container().prefs()), *app->dialog->folderAnswer);
        QCOMPARE(app->find<QLabel>(u"receiveFolder"_s)->toolTip(), QDir::toNativeSeparators(folder()));

        // A cancelled dialog changes nothing.
        const QString moved = folder();
        // An empty answer plays a cancelled dialog.
        app->dialog->folderAnswer.reset();
        app->find<QPushButton>(u"changeFolderButton"_s)->click();
        QTest::qWait(50);
        QCOMPARE(folder(), moved);
        // The dialog was still opened a second time, even though nothing changed.
        QCOMPARE(app->dialog->folderStarts.size(), 2);

        // Once files arrive the session keeps its folder.
        app->receive().setAskFirst(false);
        const QByteArray cookie = senderCookie(app->port(), app->code());
        QVERIFY(!createUpload(app->port(), app->code(), cookie, "a.txt", 1).isEmpty());
        QTRY_VERIFY(!app->find<QPushButton>(u"changeFolderButton"_s)->isEnabled());
    }

    void stopEndsTheSession()
    {
        QVERIFY(openFromHome(*app));
        const int port = app->port();
        const QString code = app->code();
        QVERIFY(!senderCookie(port, code).isEmpty());
        app->find<QPushButton>(u"stopReceivingButton"_s)->click();
        QTRY_COMPARE(app->router().location(), u"/"_s);
        QVERIFY(!app->receive().running());
        // Stop also clears the stored session record.
        QVERIFY(!PreferenceKeys::receiveSession.read(app->container().prefs()));
        QTRY_VERIFY(app->router().currentPage()->isVisible());
        QVERIFY(!app->visible(u"receiveBanner"_s));
        // The link no longer answers.
        QCOMPARE(exchange(port, "GET /" + code.toLatin1() + "/ HTTP/1.1\r\nHost: x\r\n\r\n").status, 0);
    }

    void restartContinuesTheSession()
    {
        // The session is kept in an ini inside tmp, so it survives the harness being destroyed.
        // The memory-store harness from init is reset first.
        const QString ini = tmp.filePath(u"restart.ini"_s);
        app.reset();
        app = make(std::make_unique<SettingsPreferenceStore>(ini));
        QVERIFY(app->show());
        QVERIFY(openFromHome(*app));
        // Turning ask-first off lets the upload land without a question.
        app->find<CardButton>(u"askFirstRow"_s)->click();
        const int port = app->port();
        const QString code = app->code();
        const QString before = folder();
        const QByteArray cookie = senderCookie(port, code);
        const QString location = createUpload(port, code, cookie, "half.bin", 8);
        QCOMPARE(patchUpload(port, location, cookie, 0, "1234"), 204);
        QTRY_COMPARE(statuses(), QStringList{u"4B / 8B"_s});

        // The program ends without stopping the session, and starts again.
        app.reset();
        // A new harness on the same ini must resume the session with the same code, port and
        // folder.
        app = make(std::make_unique<SettingsPreferenceStore>(ini));
        QVERIFY(app->show());
        QVERIFY(app->receive().running());
        QCOMPARE(app->code(), code);
        QCOMPARE(app->port(), port);
        QCOMPARE(folder(), before);
        QVERIFY(app->visible(u"receiveBanner"_s));
        app->find<CardButton>(u"receiveBanner"_s)->click();
        QCOMPARE(app->router().location(), u"/receive"_s);
        QVERIFY(!app->find<QAbstractButton>(u"askFirstSwitch"_s)->isChecked());

        // The upload continues at offset 4, where the first run stopped.
        QCOMPARE(patchUpload(port, location, cookie, 4, "5678"), 204);
        QTRY_COMPARE(statuses(), QStringList{u"8B  ·  ✓ Done"_s});
        QFile f(before + u"/half.bin"_s);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("12345678"));
        app->receive().stop();
    }

    void publicLinkTakesThePlaceOfTheLanLink()
    {
        // Skips unless the private network was entered. curl must also be present.
        if (!network.isEmpty())
            FERRYBOX_MISSING_TOOL(network);
        FERRYBOX_NEED_TOOL("curl", "curl");
        real_relay::Relay relay;
        // On failure the relay's own output is shown.
        QVERIFY2(relay.start(tmp.filePath(u"relay.key"_s)), relay.said.constData());
        makeWithServer(relay.host());
        QVERIFY(openFromHome(*app));
        // Waits up to 10 s for the relay to hand out the public link.
        QTRY_VERIFY_WITH_TIMEOUT(!app->receive().state()->publicLink->url.isEmpty(), 10'000);
        const QString url = app->receive().state()->publicLink->url;
        // The public link lives on the relay host under /g/.
        QVERIFY2(url.startsWith(u"http://"_s + relay.host() + u"/g/"_s), qPrintable(url));
        QTRY_COMPARE(app->find<QrView>(u"receiveQr"_s)->text(), url);
        QCOMPARE(withoutIsolates(app->find(u"linkText"_s)->property("text").toString()), url);
        QVERIFY(!app->visible(u"publicLinkNote"_s));
        QVERIFY(!app->visible(u"receiveLocalOnly"_s));
        app->find<QAbstractButton>(u"linkCopy"_s)->click();
        QCOMPARE(app->clipboard->value, url);
        QVERIFY(real_relay::isUploadPage(real_relay::fetch(url)));

        // Stop ends the public link with the session.
        app->find<QPushButton>(u"stopReceivingButton"_s)->click();
        QTRY_COMPARE(app->router().location(), u"/"_s);
        // After stop, the relay must answer 404 within 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(real_relay::fetch(url).status, 404, 5000);
    }

    void relayDownSaysWhy()
    {
        if (!network.isEmpty())
            FERRYBOX_MISSING_TOOL(network);
        // Nothing listens on the tunnel port in this network.
        makeWithServer(u"127.0.0.1:18080"_s);
        QVERIFY(openFromHome(*app));
        const QString local = app->receive().state()->localUrl;
        // The reason appears only after the tunnel attempt fails, so it is polled.
        QTRY_VERIFY_WITH_TIMEOUT(app->visible(u"publicReason"_s), 10'000);
        // The link that works stays in place, with the share screen's reason and action.
        QCOMPARE(app->find<QrView>(u"receiveQr"_s)->text(), local);
        const AppLocalizations &t = lookupAppLocalizations(AppLocale(u"en"_s));
        QCOMPARE(withoutIsolates(app->find<QLabel>(u"publicReasonText"_s)->text()),
                 PublicLinkTexts::reason(t, PublicReason::Refused, u"127.0.0.1:7000"_s));
        auto *action = app->find<QPushButton>(u"publicReasonAction"_s);
        QCOMPARE(action->text(), PublicLinkTexts::action(t, PublicAction::ServerSettings));
        QTest::mouseClick(action, Qt::LeftButton);
        // The action opens the settings page with its server field selected.
        QCOMPARE(app->router().location(), u"/settings?field=server"_s);
        app->receive().stop();
    }
};

QTEST_MAIN(TestReceiveScreen)
#include "tst_receive_screen.moc"
