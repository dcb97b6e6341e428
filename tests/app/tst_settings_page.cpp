/*
 * Exercises the settings page of an AppHarness whose preferences live in memoryPrefs, a map that
 * tests read directly and can make refuse writes. Each test starts on "/settings" through init's
 * click on settingsButton, then types, clicks and checks what was stored, the router stack and the
 * toast. Server checks run against a ScriptedHttp server for the web front and a FakeVentra
 * library scripted with the hello reply. Their result text is compared only after the parts that
 * vary are replaced. Language tests open languageDialog, pick an option by index and check that
 * every screen, the layout direction and the app_locale_v1 key follow the choice.
 */
#include "../common/app_harness.h"
#include "../share/scripted_http.h"
#include "components/toast.h"
#include "l10n/app_localizations.h"
#include "l10n/language_resolution.h"
#include "relay/config.h"
#include "screens/settings_page.h"
#include "share/completion_notifier.h"
#include "share/share_controller.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

using namespace Qt::StringLiterals;

class TestSettingsPage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AppHarness> app;

    void openSettings()
    {
        QTest::mouseClick(app->find(u"settingsButton"_s), Qt::LeftButton);
        QCOMPARE(app->router().location(), u"/settings"_s);
    }
    QLineEdit *hostField() const { return app->find<QLineEdit>(u"serverAddressField"_s); }
    QLineEdit *nameField() const { return app->find<QLineEdit>(u"deviceNameField"_s); }
    // Searches the whole window rather than the page, and returns null once the dialog is gone,
    // which QTRY_VERIFY(!dialog()) waits for.
    QWidget *dialog() const { return app->findInWindow(u"languageDialog"_s); }
    QString tileLabel() const { return app->find<QLabel>(u"languageLabel"_s)->text(); }
    // Returns an empty string for a missing key as well, so isStored is what tells "never written"
    // from "stored empty".
    QString stored(const QString &key) const { return app->memoryPrefs->values.value(key).toString(); }
    bool isStored(const QString &key) const { return app->memoryPrefs->values.contains(key); }

    void openLanguageDialog()
    {
        QTest::mouseClick(app->find(u"languageTile"_s), Qt::LeftButton);
        QVERIFY(dialog());
        QVERIFY(dialog()->isVisible());
    }

private slots:
    void init()
    {
        app = std::make_unique<AppHarness>();
        QVERIFY(app->show());
        openSettings();
    }

    void cleanup() { app.reset(); }

    // With nothing stored, the name field shows Study-PC, the same name that comes back after an
    // empty name is saved.
    void showsDefaultsWithNothingStored()
    {
        QCOMPARE(hostField()->text(), AppConfig::defaultHost());
        QCOMPARE(nameField()->text(), u"Study-PC"_s);
        QCOMPARE(app->find<QLabel>(u"versionLine"_s)->text(), u"Ferrybox · v1.4.0+12"_s);
        QCOMPARE(tileLabel(), u"Follow system"_s);

        auto *site = app->find<QPushButton>(u"websiteLink"_s);
        QVERIFY(!site->text().isEmpty());
        QTest::mouseClick(site, Qt::LeftButton);
        QCOMPARE(app->opener->opened, QList<QUrl>{QUrl(u"https://"_s + site->text() + u'/')});
    }

    void saveNormalisesShowsSavedAndReturns()
    {
        hostField()->clear();
        QTest::keyClicks(hostField(), u"  192.168.1.5:8080// "_s);
        nameField()->clear();
        QTest::keyClicks(nameField(), u" Living room "_s);
        QTest::mouseClick(app->find(u"saveButton"_s), Qt::LeftButton);

        QCOMPARE(stored(u"server_host"_s), u"192.168.1.5:8080"_s);
        QCOMPARE(stored(u"device_name"_s), u"Living room"_s);
        QCOMPARE(Toast::current(&app->window())->title(), u"Saved"_s);
        QCOMPARE(app->router().locations(), QStringList{u"/"_s});

        openSettings();
        QCOMPARE(hostField()->text(), u"192.168.1.5:8080"_s);
        QCOMPARE(nameField()->text(), u"Living room"_s);
    }

    // A bad address gets its reason under the field and is never saved, with the rest of the
    // form; the page stays open with the text as typed.
    void badAddressIsRefused_data()
    {
        // Each row pairs an address with the English message expected for its rule, e.g. port
        // 70000 gives the port message.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        const AppLocalizations &t = lookupAppLocalizations(AppLocale(u"en"_s));
        QTest::addRow("scheme") << u"https://192.168.1.5:8080"_s << t.settingsServerScheme();
        QTest::addRow("path") << u"relay.example.org/share"_s << t.settingsServerPath();
        QTest::addRow("port out of range") << u"relay.example.org:70000"_s << t.settingsServerPort();
        QTest::addRow("spaces") << u"relay example.org"_s << t.settingsServerSpaces();
        QTest::addRow("IPv6 without brackets") << u"fd00::1"_s << t.settingsServerIpv6();
        QTest::addRow("2000 characters") << QString(2000, u'r') << t.settingsServerTooLong();
        QTest::addRow("not a name") << u"relay_1!"_s << t.settingsServerInvalid();
    }

    void badAddressIsRefused()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        hostField()->clear();
        hostField()->insert(text); // 2,000 key clicks would only slow the test
        // A change to the name as well shows that the whole form is refused, not only the host.
        QTest::keyClicks(nameField(), u"x"_s);
        QTest::mouseClick(app->find(u"saveButton"_s), Qt::LeftButton);
        auto *error = app->find<QLabel>(u"serverAddressError"_s);
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), message);
        QVERIFY(hostField()->property("invalid").toBool());
        QVERIFY(hostField()->hasFocus());
        QCOMPARE(hostField()->text(), text);
        QVERIFY(!isStored(u"server_host"_s));
        QVERIFY(!isStored(u"device_name"_s));
        QCOMPARE(app->router().location(), u"/settings"_s);
        QVERIFY(!Toast::current(&app->window()));

        // "Check" says the same and asks nobody; typing clears the message.
        QTest::mouseClick(app->find(u"serverCheckButton"_s), Qt::LeftButton);
        QVERIFY(error->isVisible());
        QVERIFY(!app->find(u"serverCheckResult"_s)->isVisible());
        QTest::keyClick(hostField(), Qt::Key_End);
        QTest::keyClick(hostField(), Qt::Key_Backspace);
        QVERIFY(!error->isVisible());
        QVERIFY(!hostField()->property("invalid").toBool());
    }

    // "Check" asks the server's web front and the library's hello, off the UI thread, and says
    // what it found under the field.
    void checkButton_data()
    {
        // In expected, {ms} and {port} are placeholders that checkButton fills in before it
        // compares.
        QTest::addColumn<QByteArray>("front");
        QTest::addColumn<QByteArray>("hello");
        QTest::addColumn<QString>("expected"); // {port} stands for the front's port
        QTest::addColumn<bool>("ok");
        const AppLocalizations &t = lookupAppLocalizations(AppLocale(u"en"_s));
        // A hello reply saying that the link registered with version 2; it is the success case,
        // and the garbage row pairs it with a bad front.
        const QByteArray welcomed = "{\"link\":{\"registered\":true,\"version\":2}}";
        QTest::addRow("relay") << ScriptedHttp::answer(200, "pong\n") << welcomed
                               << t.settingsCheckReachable(u"{ms}"_s) + u'\n' + t.settingsCheckVersion(u"2"_s) << true;
        QTest::addRow("garbage on /ping") << ScriptedHttp::answer(200, "<html>router login</html>", "text/html")
                                          << welcomed << t.publicNotRelay(u"127.0.0.1:{port}"_s) << false;
        QTest::addRow("tunnel port refuses")
            << ScriptedHttp::answer(200, "pong\n")
            << QByteArray("{\"link\":{\"registered\":false,\"reason\":\"refused\",\"address\":\"127.0.0.1:7000\"}}")
            << t.publicRefused(u"127.0.0.1:7000"_s) << false;
    }

    void checkButton()
    {
        QFETCH(QByteArray, front);
        QFETCH(QByteArray, hello);
        QFETCH(QString, expected);
        QFETCH(bool, ok);
        // The server replies with this row's front answer, and setCheck gives the library this
        // row's hello reply.
        ScriptedHttp server(front);
        FakeVentra(QString::fromUtf8(FAKE_VENTRA_FULL)).setCheck(hello.constData());
        hostField()->clear();
        QTest::keyClicks(hostField(), server.host());
        auto *button = app->find<QPushButton>(u"serverCheckButton"_s);
        QCOMPARE(button->text(), u"Check"_s);
        QTest::mouseClick(button, Qt::LeftButton);
        // While the check runs, the button reads "Checking…" and is disabled; it is enabled again
        // once the result shows.
        QCOMPARE(button->text(), u"Checking…"_s);
        QVERIFY(!button->isEnabled());
        auto *result = app->find<QLabel>(u"serverCheckResult"_s);
        QTRY_VERIFY(result->isVisible());
        QVERIFY(button->isEnabled());
        // Strips two code points from the label, then turns any number followed by " ms" into
        // "{ms}", e.g. "37 ms" becomes "{ms}", so timing cannot break the comparison.
        QString text = result->text().remove(QChar(0x2066)).remove(QChar(0x2069));
        text.replace(QRegularExpression(u"\\d+ ms"_s), u"{ms}"_s);
        QCOMPARE(text, QString(expected).replace(u"{port}"_s, QString::number(server.serverPort())));
        QCOMPARE(result->property("ok").toBool(), ok);
        // Exactly one request, GET /ping, reaches the web front.
        QCOMPARE(server.requests, QList<QByteArray>{"GET /ping HTTP/1.1"});
        QVERIFY(!isStored(u"server_host"_s)); // checking saves nothing
    }

    // A server that takes the connection and says nothing: the button waits, and leaving the page
    // ends the check without a word after.
    void checkOfASilentServerEndsWithThePage()
    {
        // An empty answer makes the server take the connection and never reply.
        ScriptedHttp silent{QByteArray()};
        hostField()->clear();
        QTest::keyClicks(hostField(), silent.host());
        QTest::mouseClick(app->find(u"serverCheckButton"_s), Qt::LeftButton);
        QTRY_COMPARE(silent.requests.size(), 1);
        QVERIFY(!app->find<QPushButton>(u"serverCheckButton"_s)->isEnabled());
        QTest::mouseClick(app->find(u"backButton"_s), Qt::LeftButton);
        QCOMPARE(app->router().location(), u"/"_s);
        QTRY_COMPARE(silent.closed, 1); // the check has let go of the server
        openSettings();
        // The page is rebuilt when it is opened again, with an idle button and no result from the
        // abandoned check.
        QVERIFY(app->find<QPushButton>(u"serverCheckButton"_s)->isEnabled());
        QVERIFY(!app->find(u"serverCheckResult"_s)->isVisible());
    }

    void openedForTheServer()
    {
        // The query field=server opens the page with the host field focused and all of its text
        // selected.
        app->router().push(u"/settings?field=server"_s);
        QTRY_VERIFY(hostField()->hasFocus());
        QCOMPARE(hostField()->selectedText(), hostField()->text());
    }

    // Saving an empty name stores the key with an empty value, and reopening shows the name
    // Study-PC instead.
    void emptyNameShowsDetectedNameOnReopening()
    {
        nameField()->clear();
        QTest::keyClick(nameField(), Qt::Key_Return); // Enter saves as the button does
        QVERIFY(isStored(u"device_name"_s));
        QCOMPARE(stored(u"device_name"_s), QString());
        QCOMPARE(app->router().location(), u"/"_s);

        openSettings();
        QCOMPARE(nameField()->text(), u"Study-PC"_s);
    }

    void backDiscardsEdits()
    {
        // Back leaves device_name unwritten and shows no toast.
        QTest::keyClicks(nameField(), u" 2"_s);
        QTest::mouseClick(app->find(u"backButton"_s), Qt::LeftButton);
        QCOMPARE(app->router().location(), u"/"_s);
        QVERIFY(!isStored(u"device_name"_s));
        QVERIFY(!Toast::current(&app->window()));
    }

    // A store that cannot write: nothing claims success and the edits stay on screen.
    void failedSaveKeepsThePage()
    {
        // With writes failing, Save must neither toast nor leave the page; the typed "x" stays
        // after Study-PC.
        app->memoryPrefs->failWrites = true;
        QTest::keyClicks(nameField(), u"x"_s);
        QTest::mouseClick(app->find(u"saveButton"_s), Qt::LeftButton);
        QVERIFY(!Toast::current(&app->window()));
        QCOMPARE(app->router().location(), u"/settings"_s);
        QCOMPARE(nameField()->text(), u"Study-PCx"_s);
    }

    // Option indices as the rows use them: 0 follows the system, 1 is zh, 2 en, 5 fr, 7 hi and 8
    // ar.
    void languageDialogSwitchesEveryScreen_data()
    {
        QTest::addColumn<QString>("before"); // the choice in force, "" to follow the system
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("language"); // the language shown afterwards
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("storedCode"); // "" when the key is removed

        QTest::addRow("English") << u"zh"_s << 2 << u"en"_s << u"English"_s << u"en"_s;
        QTest::addRow("Chinese") << QString() << 1 << u"zh"_s << u"简体中文"_s << u"zh"_s;
        QTest::addRow("Arabic, right to left") << u"en"_s << 8 << u"ar"_s << u"العربية"_s << u"ar"_s;
        QTest::addRow("Hindi") << u"en"_s << 7 << u"hi"_s << u"हिन्दी"_s << u"hi"_s;
        QTest::addRow("follow the system again") << u"zh"_s << 0 << QString() << QString() << QString();
        QTest::addRow("the current one is saved again") << u"fr"_s << 5 << u"fr"_s << u"Français"_s << u"fr"_s;
    }

    void languageDialogSwitchesEveryScreen()
    {
        QFETCH(QString, before);
        QFETCH(int, option);
        QFETCH(QString, language);
        QFETCH(QString, label);
        QFETCH(QString, storedCode);

        if (!before.isEmpty())
            app->container().locale().set(AppLocale(before));
        // Plants a stale value first, so that the follow-system row must remove the key and the
        // other rows must overwrite it.
        app->memoryPrefs->values.insert(u"app_locale_v1"_s, u"stale"_s); // shows that the choice is written
        openLanguageDialog();
        // positionOf maps the choice in force to its option index, with nullopt meaning "follow
        // the system"; that option must start out checked.
        auto *current = dialog()->findChild<QPushButton *>(u"languageOption%1"_s.arg(
            SettingsPage::positionOf(before.isEmpty() ? std::nullopt : std::optional(AppLocale(before)))));
        QVERIFY(current->isChecked());

        QTest::mouseClick(dialog()->findChild<QPushButton *>(u"languageOption%1"_s.arg(option)), Qt::LeftButton);
        QTRY_VERIFY(!dialog());

        // When following the system, the expected language is whatever the system candidate
        // resolves to, so the check holds on any machine.
        const AppLocale shown = language.isEmpty() ? resolveAppLocale(systemLocaleCandidate()) : AppLocale(language);
        const AppLocalizations &texts = lookupAppLocalizations(shown);
        QCOMPARE(tileLabel(), label.isEmpty() ? texts.settingsLanguageFollowSystem() : label);
        QCOMPARE(app->find<QLabel>(u"appBarTitle"_s)->text(), texts.settingsTitle());
        QCOMPARE(app->find<QPushButton>(u"saveButton"_s)->text(), texts.settingsSave());
        // The home screen below switched as well, without being rebuilt.
        QWidget *home = app->router().findChild<QWidget *>(u"homeScreen"_s);
        QCOMPARE(home->findChild<QLabel *>(u"homeHeadline"_s)->text(), texts.homeHeadline());
        QCOMPARE(app->router().locations(), QStringList({u"/"_s, u"/settings"_s}));
        // Both the window and the home screen take the new direction, right to left for Arabic.
        QCOMPARE(app->window().layoutDirection(), shown.textDirection());
        QCOMPARE(home->layoutDirection(), shown.textDirection());

        if (storedCode.isEmpty())
            QVERIFY(!isStored(u"app_locale_v1"_s));
        else
            QCOMPARE(stored(u"app_locale_v1"_s), storedCode);
    }

    void dismissingTheDialogChangesNothing_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::addRow("Escape") << true;
        QTest::addRow("a click beside the dialog") << false;
    }

    void dismissingTheDialogChangesNothing()
    {
        QFETCH(bool, escape);
        // Starts from zh with empty prefs and a spy on changed, so any write or signal from a
        // dismissal would show.
        app->container().locale().set(AppLocale(u"zh"_s));
        QSignalSpy changes(&app->container().locale(), &LocaleNotifier::changed);
        app->memoryPrefs->values.clear();

        openLanguageDialog();
        if (escape)
            QTest::keyClick(dialog()->focusWidget(), Qt::Key_Escape);
        else
            QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(!dialog());

        QCOMPARE(changes.size(), 0);
        QVERIFY(app->memoryPrefs->values.isEmpty());
        QCOMPARE(tileLabel(), u"简体中文"_s);
        QCOMPARE(app->router().location(), u"/settings"_s);
    }

    // Focus stays among the options while the dialog is open, and Enter-like keys pick.
    void dialogKeyboard()
    {
        // Focus starts on option 0, Up wraps to 8, Tab wraps back to 0, Down moves to 1, and Space
        // picks it, which is zh.
        openLanguageDialog();
        QWidget *first = dialog()->focusWidget();
        QCOMPARE(first->objectName(), u"languageOption0"_s);
        QTest::keyClick(first, Qt::Key_Up); // wraps to the last
        QCOMPARE(dialog()->focusWidget()->objectName(), u"languageOption8"_s);
        QTest::keyClick(dialog()->focusWidget(), Qt::Key_Tab);
        QCOMPARE(dialog()->focusWidget()->objectName(), u"languageOption0"_s);
        QTest::keyClick(dialog()->focusWidget(), Qt::Key_Down);
        QTest::keyClick(dialog()->focusWidget(), Qt::Key_Space);
        QTRY_VERIFY(!dialog());
        QCOMPARE(app->container().locale().state(), std::optional(AppLocale(u"zh"_s)));
    }

    // The switch is stored at once; a completed download makes a notice in the interface's
    // language only while it is on.
    void downloadNoticesFollowTheSwitch()
    {
        auto *toggle = app->find<QAbstractButton>(u"notificationSwitch"_s);
        // The switch is on when nothing is stored.
        QVERIFY(toggle->isChecked()); // on with nothing stored
        QCOMPARE(app->find<QLabel>(u"notificationLabel"_s)->text(), u"Notify me when a file has been downloaded"_s);
        QCOMPARE(toggle->accessibleName(), u"Notify me when a file has been downloaded"_s);

        QTemporaryDir dir;
        FakeVentra fake(QString::fromUtf8(FAKE_VENTRA_FULL));
        fake.setProgress("[]");
        const QString path = writeFile(dir.filePath(u"a.txt"_s), "alpha");
        bool started = false;
        // The coroutine lambda is called at once, and started turns true only when share.start has
        // finished; run holds the task for the rest of the test.
        auto run = [](ShareController &share, SharedFileList items, bool &done) -> QCoro::Task<> {
            co_await share.start(std::move(items));
            done = true;
        }(app->container().share(), {SharedFile{0, u"a.txt"_s, 5, path}}, started);
        QTRY_VERIFY(started);

        // One completion for id 0 brings a single notice titled "Download complete" with the
        // file's name.
        fake.setProgress(R"([{"id":0,"completions":1}])");
        QTRY_COMPARE_WITH_TIMEOUT(app->notices->shown.size(), 1, 15000);
        QCOMPARE(app->notices->shown.front(), (ScriptedDesktopNotifier::Notice{u"Download complete"_s, u"a.txt"_s}));

        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!toggle->isChecked());
        QCOMPARE(app->memoryPrefs->values.value(u"download_notifications"_s), QVariant(false));
        // With the switch off, the completions rise to 3; the test waits until the share's state
        // shows 3 and then for two periods of CompletionNotifier::defaultWindow, at most 30 s.
        fake.setProgress(R"([{"id":0,"completions":3}])");
        QTRY_COMPARE_WITH_TIMEOUT(app->container().share().state()->completions.value(0), 3, 15000);
        // Past the window in which a notice would have come.
        QTimer window;
        QSignalSpy ticks(&window, &QTimer::timeout);
        window.start(CompletionNotifier::defaultWindow);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 30000);
        QCOMPARE(app->notices->shown.size(), 1);
        // Stops the share and empties the progress before leaving the page.
        app->container().share().stop();
        fake.setProgress("[]");

        // Reopened, the page shows what is stored.
        QTest::mouseClick(app->find(u"backButton"_s), Qt::LeftButton);
        openSettings();
        QVERIFY(!app->find<QAbstractButton>(u"notificationSwitch"_s)->isChecked());
    }

    // The whole row flips the switch; a store that cannot write leaves it as stored.
    void switchRowAndFailingStore()
    {
        auto *toggle = app->find<QAbstractButton>(u"notificationSwitch"_s);
        QWidget *row = app->find(u"notificationRow"_s);
        // Clicks at x = 24 on the row, where the label is; the switch turns off and false is
        // stored.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(24, row->height() / 2)); // on the label
        QVERIFY(!toggle->isChecked());
        QCOMPARE(app->memoryPrefs->values.value(u"download_notifications"_s), QVariant(false));

        // With writes failing, neither a click nor Space may turn the switch back on.
        app->memoryPrefs->failWrites = true;
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!toggle->isChecked());
        QTest::keyClick(toggle, Qt::Key_Space);
        QVERIFY(!toggle->isChecked());
    }
};

QTEST_MAIN(TestSettingsPage)
#include "tst_settings_page.moc"
