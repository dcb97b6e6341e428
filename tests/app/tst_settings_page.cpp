#include "../common/app_harness.h"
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
    QWidget *dialog() const { return app->findInWindow(u"languageDialog"_s); }
    QString tileLabel() const { return app->find<QLabel>(u"languageLabel"_s)->text(); }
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
        QTest::keyClicks(hostField(), u"  https://192.168.1.5:8080// "_s);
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
        QTest::keyClicks(nameField(), u" 2"_s);
        QTest::mouseClick(app->find(u"backButton"_s), Qt::LeftButton);
        QCOMPARE(app->router().location(), u"/"_s);
        QVERIFY(!isStored(u"device_name"_s));
        QVERIFY(!Toast::current(&app->window()));
    }

    // A store that cannot write: nothing claims success and the edits stay on screen.
    void failedSaveKeepsThePage()
    {
        app->memoryPrefs->failWrites = true;
        QTest::keyClicks(nameField(), u"x"_s);
        QTest::mouseClick(app->find(u"saveButton"_s), Qt::LeftButton);
        QVERIFY(!Toast::current(&app->window()));
        QCOMPARE(app->router().location(), u"/settings"_s);
        QCOMPARE(nameField()->text(), u"Study-PCx"_s);
    }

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
        app->memoryPrefs->values.insert(u"app_locale_v1"_s, u"stale"_s); // shows that the choice is written
        openLanguageDialog();
        auto *current = dialog()->findChild<QPushButton *>(u"languageOption%1"_s.arg(
            SettingsPage::positionOf(before.isEmpty() ? std::nullopt : std::optional(AppLocale(before)))));
        QVERIFY(current->isChecked());

        QTest::mouseClick(dialog()->findChild<QPushButton *>(u"languageOption%1"_s.arg(option)), Qt::LeftButton);
        QTRY_VERIFY(!dialog());

        const AppLocale shown = language.isEmpty() ? resolveAppLocale(systemLocaleCandidate()) : AppLocale(language);
        const AppLocalizations &texts = lookupAppLocalizations(shown);
        QCOMPARE(tileLabel(), label.isEmpty() ? texts.settingsLanguageFollowSystem() : label);
        QCOMPARE(app->find<QLabel>(u"appBarTitle"_s)->text(), texts.settingsTitle());
        QCOMPARE(app->find<QPushButton>(u"saveButton"_s)->text(), texts.settingsSave());
        // The home screen below switched as well, without being rebuilt.
        QWidget *home = app->router().findChild<QWidget *>(u"homeScreen"_s);
        QCOMPARE(home->findChild<QLabel *>(u"homeHeadline"_s)->text(), texts.homeHeadline());
        QCOMPARE(app->router().locations(), QStringList({u"/"_s, u"/settings"_s}));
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
        QVERIFY(toggle->isChecked()); // on with nothing stored
        QCOMPARE(app->find<QLabel>(u"notificationLabel"_s)->text(), u"Notify me when a file has been downloaded"_s);
        QCOMPARE(toggle->accessibleName(), u"Notify me when a file has been downloaded"_s);

        QTemporaryDir dir;
        FakeVentra fake(QString::fromUtf8(FAKE_VENTRA_FULL));
        fake.setProgress("[]");
        const QString path = writeFile(dir.filePath(u"a.txt"_s), "alpha");
        bool started = false;
        auto run = [](ShareController &share, SharedFileList items, bool &done) -> QCoro::Task<> {
            co_await share.start(std::move(items));
            done = true;
        }(app->container().share(), {SharedFile{0, u"a.txt"_s, 5, path}}, started);
        QTRY_VERIFY(started);

        fake.setProgress(R"([{"id":0,"completions":1}])");
        QTRY_COMPARE_WITH_TIMEOUT(app->notices->shown.size(), 1, 15000);
        QCOMPARE(app->notices->shown.front(), (ScriptedDesktopNotifier::Notice{u"Download complete"_s, u"a.txt"_s}));

        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!toggle->isChecked());
        QCOMPARE(app->memoryPrefs->values.value(u"download_notifications"_s), QVariant(false));
        fake.setProgress(R"([{"id":0,"completions":3}])");
        QTRY_COMPARE_WITH_TIMEOUT(app->container().share().state()->completions.value(0), 3, 15000);
        // Past the window in which a notice would have come.
        QTimer window;
        QSignalSpy ticks(&window, &QTimer::timeout);
        window.start(CompletionNotifier::defaultWindow);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 30000);
        QCOMPARE(app->notices->shown.size(), 1);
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
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(24, row->height() / 2)); // on the label
        QVERIFY(!toggle->isChecked());
        QCOMPARE(app->memoryPrefs->values.value(u"download_notifications"_s), QVariant(false));

        app->memoryPrefs->failWrites = true;
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!toggle->isChecked());
        QTest::keyClick(toggle, Qt::Key_Space);
        QVERIFY(!toggle->isChecked());
    }
};

QTEST_MAIN(TestSettingsPage)
#include "tst_settings_page.moc"
