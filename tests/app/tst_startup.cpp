/*
 * Checks the program's real start-up against an ini-backed preference store that was filled before
 * start, as a later run of the program would find it. Before each test, init removes any leftover
 * ini and writes a fresh six-byte report.pdf. The record helpers write and read the share session
 * key directly through their own short-lived store on the same path, and start() builds a harness
 * over another store on that path. The tests check whether a saved share resumes before the first
 * frame, which saved language the first page shows, and that a drop on the shown window starts and
 * records a share.
 */
#include "../common/app_harness.h"
#include "l10n/app_localizations.h"
#include "platform/settings_preference_store.h"
#include "settings/preference_keys.h"
#include "share/share_controller.h"

#include <QDateTime>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// The real start-up over the native store's ini form, as a second run of the program finds it.
class TestStartup : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves every test of the class, so init has to clear the ini between
    // tests.
    QTemporaryDir dir;
    QString ini;
    QString file;

    std::unique_ptr<AppHarness> start()
    {
        // Each harness opens its own store on the same ini file, so it reads exactly what record()
        // wrote there.
        return std::make_unique<AppHarness>(std::make_unique<SettingsPreferenceStore>(ini));
    }

    void record(qint64 ageMs, const QString &path)
    {
        // started_at is now minus ageMs: with ageMs 3'600'000 the share started one hour ago. The
        // size of 6 matches the six bytes of "report" that init writes.
        const QString json =
            uR"({"code":"abcd2345","started_at":%1,"files":[{"id":0,"name":"report.pdf","size":6,"path":"%2","kind":"file","text":null}]})"_s
                .arg(QDateTime::currentMSecsSinceEpoch() - ageMs)
                .arg(path);
        // The temporary store is destroyed at the end of this statement, before start() opens the
        // file again.
        SettingsPreferenceStore(ini).setString(PreferenceKeys::shareSession.name, json);
    }

    std::optional<QString> storedRecord() const
    {
        return SettingsPreferenceStore(ini).getString(PreferenceKeys::shareSession.name);
    }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        ini = dir.filePath(u"ferrybox.ini"_s);
        // Removing the file lets no preference from an earlier test reach this one.
        QFile::remove(ini);
        file = writeFile(dir.filePath(u"report.pdf"_s), "report");
    }

    void firstFrameShowsTheResumedShare_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<bool>("resumed");

        QTest::addRow("a share of an hour ago") << qint64(3'600'000) << true << true;
        // 86'400'000 ms is 24 hours, so this row is a minute past one day.
        QTest::addRow("older than a day") << qint64(86'400'000 + 60'000) << true << false;
        // A fresh record whose file no longer exists must not resume either.
        QTest::addRow("its file is gone") << qint64(60'000) << false << false;
    }

    void firstFrameShowsTheResumedShare()
    {
        QFETCH(qint64, ageMs);
        QFETCH(bool, fileExists);
        QFETCH(bool, resumed);
        record(ageMs, fileExists ? file : dir.filePath(u"gone.pdf"_s));

        const auto app = start();
        // Nothing has run since start-up returned: this is what the first frame draws.
        const ShareController::State state = app->container().share().state();
        QCOMPARE(state->active, resumed);
        QWidget *banner = app->find(u"activeBanner"_s);
        // The window is never shown in this test, so visibility is asked relative to it rather
        // than on screen.
        QCOMPARE(banner->isVisibleTo(&app->window()), resumed);
        // grab() renders the unshown window off-screen, which is what its first frame would draw.
        const QImage frame = app->window().grab().toImage();
        if (!resumed) {
            // A share that is not resumed is also dropped from the store.
            QVERIFY(!storedRecord());
            return;
        }
        QVERIFY(state->ready); // listening before the first frame
        QVERIFY(app->container().share().server()->port() > 0);
        QCOMPARE(app->container().share().code(), u"abcd2345"_s);
        QCOMPARE(app->find<QLabel>(u"bannerSubtitle"_s)->text(), u"1 file · tap to view link"_s);
        const QPoint inBanner =
            banner->mapTo(&app->window(), QPoint(banner->width() / 2, 4)) * frame.devicePixelRatio();
        QCOMPARE(frame.pixelColor(inBanner), QColor(0xDC, 0xFC, 0xE7));
    }

    void savedLanguageBeforeTheFirstFrame_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("shown");

        QTest::addRow("Chinese") << u"zh"_s << u"zh"_s;
        QTest::addRow("Arabic") << u"ar"_s << u"ar"_s;
        // A saved "in" must come up as "id".
        QTest::addRow("old code for Indonesian") << u"in"_s << u"id"_s;
        // A language that is not offered falls back to English.
        QTest::addRow("not one of the eight") << u"de"_s << u"en"_s;
    }

    void savedLanguageBeforeTheFirstFrame()
    {
        QFETCH(QString, saved);
        QFETCH(QString, shown);
        // The key is written by its stored name, as an earlier run left it on disk.
        SettingsPreferenceStore(ini).setString(u"app_locale_v1"_s, saved);
        const auto app = start();
        const AppLocale locale(shown);
        QCOMPARE(app->find<QLabel>(u"homeHeadline"_s)->text(), lookupAppLocalizations(locale).homeHeadline());
        QCOMPARE(app->page()->objectName(), u"homeScreen"_s);
        // The page's direction follows the locale, so Arabic lays out right to left.
        QCOMPARE(app->page()->layoutDirection(), locale.textDirection());
        QCOMPARE(app->window().windowTitle(), u"Ferrybox"_s);
    }

    // A file URL dropped on the shown window starts a share, opens its page and records it.
    void dropOnTheWindowStartsARecordedShare()
    {
        const auto app = start();
        // The drag needs a window that is actually shown, and the drop only counts after enter()
        // is accepted.
        QVERIFY(app->show());
        WindowDrag drag(&app->window(), {QUrl::fromLocalFile(file)});
        QVERIFY(drag.enter());
        QCOMPARE(drag.drop(), Qt::CopyAction);
        QTRY_COMPARE(app->router().location(), u"/share"_s);
        QTRY_VERIFY(app->container().share().state()->ready);
        QCOMPARE(app->container().share().state()->files.size(), 1);
        QCOMPARE(app->container().share().state()->files[0].name, u"report.pdf"_s);
        // The record is written some time after the drop, so it is polled.
        QTRY_VERIFY(storedRecord() && storedRecord()->contains(u"report.pdf"_s));
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
