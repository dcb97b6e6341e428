/*
 * Tests AppsListTab over a ScriptedMethodChannel, a SelectedFilesNotifier store and a
 * ScriptedVibrator. Fixture scripts the channel's handlers, builds the tab, waits for the list to
 * load and shows the tab in a fixed 420×520 window. Clicks and drags then go to fixed points in
 * the list's viewport. Tests check the sorted and filtered rows, the drag selection keyed by
 * package name, and the files that reach the store with their names, sizes and paths. They also
 * check the calls made to the channel and the vibrator. Several tests use channel.hold() and
 * release() to keep answers pending, so the states in between can be checked, including
 * overlapping toggles and a tab destroyed before its answer.
 */
#include "picker_harness.h"

#include "../common/queued_work.h"

#include "drag_select/drag_select.h"
#include "picker/apps_list_tab.h"
#include "screens/picker_screen.h"
#include "support/scripted_method_channel.h"
#include "support/scripted_vibrator.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The apk path is derived from the package, so two apps with different packages never share a
// path.
AppInfo app(const QString &name, const QString &package, qint64 size = 1000, bool system = false, bool splits = false)
{
    return AppInfo{name, package, u"/data/app/"_s + package + u"/base.apk"_s, size, system, splits};
}

// Writes each app under the same keys that AppInfo::fromJson reads, as one compact JSON string
// like the one the native side sends.
QString toJson(const QList<AppInfo> &apps)
{
    QJsonArray array;
    for (const AppInfo &a : apps)
        array.append(QJsonObject{{u"appName"_s, a.appName},
                                 {u"packageName"_s, a.packageName},
                                 {u"apkPath"_s, a.apkPath},
                                 {u"apkSize"_s, a.apkSize},
                                 {u"isSystem"_s, a.isSystem},
                                 {u"hasSplits"_s, a.hasSplits}});
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Five applications; sorted by lower-case name they read alpha, Cam Scanner, Camera, notes, Zebra Game.
QList<AppInfo> sample()
{
    // Camera is a system app. Zebra Game is the only split app, at 80,000,000 bytes. Those rows
    // give the APK/XAPK and system cases below real data.
    return {app(u"Camera"_s, u"com.android.camera"_s, 5 * 1024 * 1024, true),
            app(u"Zebra Game"_s, u"com.zebra.game"_s, 80'000'000, false, true), app(u"notes"_s, u"com.cam.notes"_s),
            app(u"Cam Scanner"_s, u"com.scan.cam"_s, 12345), app(u"alpha"_s, u"org.alpha"_s)};
}

// An 8×8 image in one colour, saved as PNG and sent as Base64, the form getAppIcon answers in.
QString pngBase64(QColor colour)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(buffer.data().toBase64());
}

QStringList namesOf(const QList<AppInfo> &apps)
{
    QStringList out;
    for (const AppInfo &a : apps)
        out.append(a.appName);
    return out;
}

// The tab over a scripted native side, shown in a window of its own.
struct Fixture
{
    // Installs a getInstalledApps handler that always returns the given answer, then opens the
    // tab.
    void start(const QList<AppInfo> &apps) { start(QVariant(toJson(apps))); }
    void start(const QVariant &answer)
    {
        channel.handlers.insert(u"getInstalledApps"_s, [answer](const QVariant &) { return answer; });
        open();
    }
    void open()
    {
        // The tab is built before it is shown. QTRY_VERIFY spins the event loop until the app list
        // has loaded or failed, and fails the test after its timeout.
        tab = std::make_unique<AppsListTab>(store, channel, vibrator);
        QTRY_VERIFY(!tab->loading());
        show();
    }
    // In a window without a layout, so the offscreen platform is not asked to follow size hints.
    void show()
    {
        window.resize(420, 520);
        tab->setParent(&window);
        tab->setGeometry(0, 0, 420, 520);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    QListView *list() const { return tab->findChild<QListView *>(u"appsList"_s); }
    QWidget *viewport() const { return list()->viewport(); }
    QLineEdit *search() const { return tab->findChild<QLineEdit *>(u"appsSearch"_s); }
    QWidget *overlay() const { return tab->findChild<QWidget *>(u"appsPackagingOverlay"_s); }
    // A point 120 px from the left and 32 px into the given row, assuming the list is not
    // scrolled.
    QPoint rowPoint(int row) const { return QPoint(120, row * AppsListTab::rowHeight + 32); }
    void clickRow(int row) const { QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowPoint(row)); }
    QStringList storeNames() const
    {
        QStringList out;
        for (const SharedFile &f : store.files())
            out.append(f.name);
        return out;
    }
    // Counts the calls to method. When package is given, only the calls whose packageName argument
    // equals it are counted.
    int calls(const QString &method, const QString &package = {}) const
    {
        int n = 0;
        for (const auto &[m, args] : channel.calls)
            if (m == method && (package.isEmpty() || args.toMap().value(u"packageName"_s) == package))
                ++n;
        return n;
    }
    // Reads a pixel of what the viewport renders now, by grabbing it into an image.
    QColor pixelAt(QPoint p) const { return viewport()->grab().toImage().pixelColor(p); }

    // Members are destroyed in reverse order, so tab goes first. Its QObject destructor detaches
    // it from window, so the window never deletes it a second time. The store, channel and
    // vibrator all outlive the tab that refers to them.
    QWidget window;
    SelectedFilesNotifier store;
    ScriptedMethodChannel channel;
    ScriptedVibrator vibrator;
    std::unique_ptr<AppsListTab> tab;
};

} // namespace

class TestAppsListTab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Sets up the application once and installs the English strings for every test in this
        // class.
        AppHarness::prepare();
        AppLocalizations::install(qApp, &lookupAppLocalizations(AppLocale(u"en"_s)));
    }

    void sortsAndFiltersByName_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");

        // Sorting compares lower-case names. "alpha" comes first, and "cam scanner" comes before
        // "camera" because a space sorts before 'e'.
        const QStringList all{u"alpha"_s, u"Cam Scanner"_s, u"Camera"_s, u"notes"_s, u"Zebra Game"_s};
        QTest::addRow("no query: every application, by lower-case name") << QString() << all;
        QTest::addRow("only spaces is no query") << u"   "_s << all;
        // The query is trimmed and matched without regard to case, against names only. " CAM "
        // therefore matches two names, and "com.zebra" matches none.
        QTest::addRow("CAM in spaces: names with cam in any case, not packages")
            << u" CAM "_s << QStringList{u"Cam Scanner"_s, u"Camera"_s};
        QTest::addRow("a package name is not searched") << u"com.zebra"_s << QStringList();
        // Spaces inside the query are kept: "m s" matches the "m S" in "Cam Scanner" and nothing
        // else.
        QTest::addRow("inner spaces count") << u"m s"_s << QStringList{u"Cam Scanner"_s};
    }
    void sortsAndFiltersByName()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);

        Fixture f;
        f.start(sample());
        QCOMPARE(namesOf(f.tab->apps()),
                 (QStringList{u"alpha"_s, u"Cam Scanner"_s, u"Camera"_s, u"notes"_s, u"Zebra Game"_s}));
        QTest::keyClicks(f.search(), query);
        QCOMPARE(namesOf(f.tab->shown()), shown);
        QCOMPARE(f.list()->model()->rowCount(), shown.size());
        // Positions of the drag refer to the filtered rows.
        if (!shown.isEmpty()) {
            // Row 0 is the first filtered row, and the drag selection is keyed by package name. A
            // click must therefore select the first shown app, not the first app in the full list.
            f.clickRow(0);
            QCOMPARE(f.tab->drag().dragSelected().keys(), QStringList{f.tab->shown().first().packageName});
        }
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("splits");
        QTest::addColumn<QString>("file");

        QTest::addRow("My:App? gives My_App_.apk") << u"My:App?"_s << false << u"My_App_.apk"_s;
        QTest::addRow("a slash between spaces gives _.apk") << u" / "_s << false << u"_.apk"_s;
        QTest::addRow("all nine characters") << u"a\\b/c:d*e?f\"g<h>i|j"_s << false << u"a_b_c_d_e_f_g_h_i_j.apk"_s;
        QTest::addRow("an empty name takes the package") << QString() << false << u"com.x.y.apk"_s;
        QTest::addRow("only spaces takes the package") << u"   "_s << false << u"com.x.y.apk"_s;
        QTest::addRow("other letters stay") << u"Čamera 相机"_s << false << u"Čamera 相机.apk"_s;
        QTest::addRow("split applications end in .xapk") << u"Big: Game"_s << true << u"Big_ Game.xapk"_s;
    }
    void fileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, splits);
        QFETCH(QString, file);

        Fixture f;
        // The packaging answer names a file that depends on the package, so the test can check
        // that the stored path came from it.
        f.channel.handlers.insert(u"packageXapk"_s, [](const QVariant &args) {
            return QVariant(u"/cache/"_s + args.toMap().value(u"packageName"_s).toString() + u".xapk"_s);
        });
        const AppInfo a = app(name, u"com.x.y"_s, 4242, false, splits);
        f.start(QList<AppInfo>{a});
        f.clickRow(0);
        QTRY_COMPARE(f.store.files().size(), 1);
        const SharedFile &item = f.store.files().first();
        QCOMPARE(item.name, file);
        QCOMPARE(item.size, 4242);
        QCOMPARE(item.kind, u"file"_s);
        // Only split apps are packaged. A plain app is added with its own apk path, and the size
        // always comes from AppInfo, here 4242.
        QCOMPARE(item.path, splits ? u"/cache/com.x.y.xapk"_s : a.apkPath);
        // Each tap vibrates once, with the arguments recorded here.
        QCOMPARE(f.vibrator.calls, (QList<std::pair<int, int>>{{35, 255}}));
    }

    void tags_data()
    {
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("splits");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QList<QRgb>>("colours");

        // Colours are in 0xAARRGGBB form. The kind tag always comes first; the system tag, when
        // present, follows it.
        QTest::addRow("a plain application") << false << false << QStringList{u"APK"_s} << QList<QRgb>{0xFF0EA5E9};
        QTest::addRow("split: XAPK in amber") << false << true << QStringList{u"XAPK"_s} << QList<QRgb>{0xFFF59E0B};
        QTest::addRow("system: 系统 in red after the kind")
            << true << false << QStringList{u"APK"_s, u"系统"_s} << QList<QRgb>{0xFF0EA5E9, 0xFFEF4444};
        QTest::addRow("system and split")
            << true << true << QStringList{u"XAPK"_s, u"系统"_s} << QList<QRgb>{0xFFF59E0B, 0xFFEF4444};
    }
    void tags()
    {
        QFETCH(bool, system);
        QFETCH(bool, splits);
        QFETCH(QStringList, labels);
        QFETCH(QList<QRgb>, colours);
        QStringList gotLabels;
        QList<QRgb> gotColours;
        for (const auto &[label, colour] : AppsListTab::appTags(app(u"A"_s, u"a"_s, 1, system, splits))) {
            gotLabels.append(label);
            gotColours.append(colour);
        }
        QCOMPARE(gotLabels, labels);
        QCOMPARE(gotColours, colours);
    }

    // Icons arrive per row: bytes show as the image, none or undecodable bytes as the generic
    // symbol, and a failed request is asked again at the next redraw.
    void icons()
    {
        Fixture f;
        // c.flaky fails its first request with a MethodChannelError and returns the red icon after
        // that.
        int failuresLeft = 1;
        const QString red = pngBase64(Qt::red);
        f.channel.handlers.insert(u"getAppIcon"_s, [&](const QVariant &args) -> QVariant {
            const QString package = args.toMap().value(u"packageName"_s).toString();
            if (package == u"a.with.icon"_s)
                return red;
            if (package == u"b.no.icon"_s)
                return QVariant();
            if (package == u"c.flaky"_s) {
                if (failuresLeft-- > 0)
                    throw MethodChannelError(u"error"_s, u"busy"_s);
                return red;
            }
            // Any other package, here d.broken, gets valid Base64 of bytes that are not an image,
            // so that row must show the generic symbol.
            return QString::fromLatin1(QByteArray("not an image").toBase64());
        });
        f.start(QList<AppInfo>{app(u"a"_s, u"a.with.icon"_s), app(u"b"_s, u"b.no.icon"_s), app(u"c"_s, u"c.flaky"_s),
                               app(u"d"_s, u"d.broken"_s)});
        // On the first paint every visible row asks for its icon once. Only a.with.icon's row
        // turns red.
        QTRY_COMPARE(f.calls(u"getAppIcon"_s, u"c.flaky"_s), 1);
        QTRY_COMPARE(f.pixelAt(QPoint(36, 32)), QColor(Qt::red));
        QVERIFY(f.pixelAt(QPoint(36, 64 + 32)) != QColor(Qt::red));
        QVERIFY(f.pixelAt(QPoint(36, 2 * 64 + 32)) != QColor(Qt::red));

        // Only the failed one is asked again.
        f.viewport()->repaint();
        QTRY_COMPARE(f.calls(u"getAppIcon"_s, u"c.flaky"_s), 2);
        QTRY_COMPARE(f.pixelAt(QPoint(36, 2 * 64 + 32)), QColor(Qt::red));
        f.viewport()->repaint(); // whose icon requests are sent from the event loop
        // queuedWorkDone() lets queued requests run out, so the counts below include any request a
        // repaint would have sent.
        QVERIFY(test_tools::queuedWorkDone());
        for (const QString &package : {u"a.with.icon"_s, u"b.no.icon"_s, u"c.flaky"_s, u"d.broken"_s})
            QCOMPARE(f.calls(u"getAppIcon"_s, package), package == u"c.flaky"_s ? 2 : 1);
        QVERIFY(f.pixelAt(QPoint(36, 3 * 64 + 32)) != QColor(Qt::red));
    }

    void iconRequestsDoNotPileUpWhileOneIsPending()
    {
        Fixture f;
        f.start(QList<AppInfo>{app(u"a"_s, u"a.a"_s)});
        // With no getAppIcon handler every request fails, and each failure is asked again at a
        // later paint.
        QTRY_VERIFY(f.calls(u"getAppIcon"_s) >= 1); // no handler: each fails and is asked again later
        f.channel.hold();
        const int before = f.calls(u"getAppIcon"_s);
        f.viewport()->repaint();
        // While one request is held, a repaint sends exactly one new request.
        QTRY_COMPARE(f.calls(u"getAppIcon"_s), before + 1);
        for (int i = 0; i < 3; ++i)
            f.viewport()->repaint();
        QVERIFY(test_tools::queuedWorkDone());
        // Three more repaints send nothing while that request is still pending.
        QCOMPARE(f.calls(u"getAppIcon"_s), before + 1);
        f.channel.release();
    }

    void packagingShowsTheOverlayUntilTheAnswer()
    {
        Fixture f;
        f.channel.handlers.insert(u"packageXapk"_s, [](const QVariant &) { return QVariant(u"/cache/zebra.xapk"_s); });
        f.start(sample());
        QVERIFY(!f.overlay()->isVisible());
        f.channel.hold();
        // Zebra Game is row 4 in the sorted order and the only split app, so tapping it starts
        // packageXapk.
        f.clickRow(4); // Zebra Game
        QVERIFY(f.tab->packaging());
        QVERIFY(f.overlay()->isVisible());
        QCOMPARE(f.tab->findChild<QLabel *>(u"appsPackagingText"_s)->text(), u"Packaging XAPK..."_s);
        // Nothing reaches the store until the packaging answer arrives; the overlay shows in the
        // meantime.
        QVERIFY(f.store.files().isEmpty());
        QCOMPARE(f.calls(u"packageXapk"_s, u"com.zebra.game"_s), 1);
        f.channel.release();
        QTRY_VERIFY(!f.tab->packaging());
        QVERIFY(!f.overlay()->isVisible());
        QCOMPARE(f.storeNames(), QStringList{u"Zebra Game.xapk"_s});
        QCOMPARE(f.store.files().first().path, u"/cache/zebra.xapk"_s);
        // The file takes its path from the packaging answer and its size from the app's apkSize.
        QCOMPARE(f.store.files().first().size, 80'000'000);
    }

    // A packaging that gives no file deselects the application without a word, and the overlay goes.
    void packagingWithoutAFile_data()
    {
        // The kinds are: 0 returns null, 1 throws, 2 returns an empty string, 3 returns a number.
        QTest::addColumn<int>("kind");
        QTest::addRow("none") << 0;
        QTest::addRow("an error from the native side") << 1;
        QTest::addRow("an empty path") << 2;
        QTest::addRow("a number instead of a path") << 3;
    }
    void packagingWithoutAFile()
    {
        QFETCH(int, kind);
        Fixture f;
        f.channel.handlers.insert(u"packageXapk"_s, [kind](const QVariant &) -> QVariant {
            switch (kind) {
            case 0: return QVariant();
            case 1: throw MethodChannelError(u"io"_s, u"disk full"_s);
            case 2: return u""_s;
            default: return 42;
            }
        });
        f.start(sample());
        f.channel.hold();
        f.clickRow(4);
        // A tap that comes while packaging is pending is still handled: alpha needs no packaging
        // and is added at once.
        f.clickRow(0); // alpha, while Zebra Game is packaged
        QVERIFY(f.overlay()->isVisible());
        f.channel.release();
        QTRY_VERIFY(!f.tab->packaging());
        QVERIFY(!f.overlay()->isVisible());
        // When packaging fails, Zebra Game is silently removed from the drag selection, and only
        // alpha is left selected.
        QCOMPARE(f.tab->drag().dragSelected().keys(), QStringList{u"org.alpha"_s});
        QCOMPARE(f.storeNames(), QStringList{u"alpha.apk"_s});
        // A failed packaging adds no vibration of its own.
        QCOMPARE(f.vibrator.calls.size(), 2); // the two taps only
    }

    // Toggles while a packaging call is pending never add an application twice.
    void overlappingSyncsAddOnce()
    {
        Fixture f;
        f.channel.handlers.insert(u"packageXapk"_s, [](const QVariant &) { return QVariant(u"/cache/zebra.xapk"_s); });
        f.start(sample());
        f.channel.hold();
        // The three taps toggle on, off and on while the answer is held. Only one packageXapk call
        // is made and one file added.
        f.clickRow(4);
        f.clickRow(4);
        f.clickRow(4);
        f.clickRow(3); // notes
        // The selection keeps the order of the taps, so the store lists Zebra Game before notes
        // once the answer comes.
        QCOMPARE(f.tab->drag().dragSelected().keys(), (QStringList{u"com.zebra.game"_s, u"com.cam.notes"_s}));
        f.channel.release();
        QTRY_COMPARE(f.storeNames(), (QStringList{u"Zebra Game.xapk"_s, u"notes.apk"_s}));
        QTRY_VERIFY(!f.tab->packaging());
        QCOMPARE(f.calls(u"packageXapk"_s), 1);
        QVERIFY(!f.overlay()->isVisible());

        // Deselected while it is packaged: nothing is added.
        f.channel.hold();
        // Removing an app from the store needs no native call, so it happens at once.
        f.clickRow(4); // off: removed at once
        QCOMPARE(f.storeNames(), QStringList{u"notes.apk"_s});
        f.clickRow(4); // on: packaging
        f.clickRow(4); // off again before the answer
        f.channel.release();
        QTRY_VERIFY(!f.tab->packaging());
        // The second selection still sends its packaging call, but its answer is dropped because
        // the app was deselected before it arrived.
        QCOMPARE(f.calls(u"packageXapk"_s), 2);
        QCOMPARE(f.storeNames(), QStringList{u"notes.apk"_s});
        QCOMPARE(f.tab->drag().dragSelected().keys(), QStringList{u"com.cam.notes"_s});
    }

    // The kinds are: 0 null, 1 bad JSON, 2 a size given as text, 3 no handler, 4 a thrown error, 5
    // an object instead of an array. Each must end loading with an empty list.
    void failingListIsEmptyWithoutAMessage_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addRow("none") << 0;
        QTest::addRow("not JSON") << 1;
        QTest::addRow("an element of the wrong shape") << 2;
        QTest::addRow("no handler") << 3;
        QTest::addRow("an error from the native side") << 4;
        QTest::addRow("an object, not an array") << 5;
    }
    void failingListIsEmptyWithoutAMessage()
    {
        QFETCH(int, kind);
        Fixture f;
        switch (kind) {
        case 0: f.start(QVariant()); break;
        case 1: f.start(QVariant(u"[{\"appName\":"_s)); break;
        case 2: f.start(QVariant(u"[{\"appName\":\"A\",\"apkSize\":\"big\"}]"_s)); break;
        case 3: f.open(); break;
        case 4:
            f.channel.handlers.insert(u"getInstalledApps"_s, [](const QVariant &) -> QVariant {
                throw MethodChannelError(u"error"_s, u"no permission"_s);
            });
            f.open();
            break;
        default: f.start(QVariant(u"{}"_s)); break;
        }
        QVERIFY(!f.tab->loading());
        QVERIFY(f.tab->apps().isEmpty());
        QCOMPARE(f.list()->model()->rowCount(), 0);
        QVERIFY(f.search()->isVisible());
        // No visible label may carry text, so a failure shows no message. The search field stays
        // visible.
        for (const QLabel *label : f.tab->findChildren<QLabel *>())
            QVERIFY2(!label->isVisible() || label->text().isEmpty(), qPrintable(label->text()));
    }

    void loadingShowsOnlyTheIndicator()
    {
        Fixture f;
        f.channel.handlers.insert(u"getInstalledApps"_s, [](const QVariant &) { return QVariant(toJson(sample())); });
        // Holding the load answer keeps the tab in its loading state after it is shown.
        f.channel.hold();
        f.tab = std::make_unique<AppsListTab>(f.store, f.channel, f.vibrator);
        f.show();
        QVERIFY(f.tab->loading());
        QVERIFY(f.tab->findChild<QWidget *>(u"appsLoading"_s)->isVisible());
        // While loading, only the indicator shows; the search field is hidden.
        QVERIFY(!f.search()->isVisible());
        f.channel.release();
        QTRY_VERIFY(!f.tab->loading());
        QVERIFY(f.search()->isVisible());
        QCOMPARE(f.tab->apps().size(), 5);
        // Gone before its answer: nothing runs on.
        f.channel.hold();
        auto late = std::make_unique<AppsListTab>(f.store, f.channel, f.vibrator);
        // This tab is destroyed while its getInstalledApps answer is still held. After the
        // release, queued work must finish without reaching the deleted tab.
        late.reset();
        f.channel.release();
        QVERIFY(test_tools::queuedWorkDone());
    }

    void dragSelectsRowsAndAddsThemWhenItEnds()
    {
        Fixture f;
        f.start(sample());
        QWidget *vp = f.viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, f.rowPoint(0));
        QTest::mouseMove(vp, f.rowPoint(1));
        QTest::mouseMove(vp, f.rowPoint(2));
        // During a drag the three rows crossed are selected, but the store gets nothing until the
        // press is released.
        QCOMPARE(f.tab->drag().dragSelected().size(), 3);
        QVERIFY(f.store.files().isEmpty());
        QTest::mouseRelease(vp, Qt::LeftButton, {}, f.rowPoint(2));
        // On release the rows are added in row order, with one vibration each.
        QCOMPARE(f.storeNames(), (QStringList{u"alpha.apk"_s, u"Cam Scanner.apk"_s, u"Camera.apk"_s}));
        QCOMPARE(f.vibrator.calls.size(), 3);
    }

    void dragBelowTheLastRowAnchorsNothing()
    {
        Fixture f;
        // Three rows at 64 px each end at y 192, so y 260 is empty viewport below the last row.
        f.start(sample().mid(0, 3)); // 192 px of rows
        QWidget *vp = f.viewport();
        QVERIFY(vp->height() > 300);
        // A drag that starts below the last row anchors nothing. Moving back over the rows selects
        // none of them and does not vibrate.
        QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(120, 260));
        QTest::mouseMove(vp, f.rowPoint(2));
        QTest::mouseMove(vp, f.rowPoint(0));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, f.rowPoint(0));
        QVERIFY(f.tab->drag().dragSelected().isEmpty());
        QVERIFY(f.vibrator.calls.isEmpty());
        QVERIFY(f.store.files().isEmpty());
        // A click there is no row either.
        QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(120, 260));
        QVERIFY(f.tab->drag().dragSelected().isEmpty());
    }

    void deselectRemovesTheItemsWithItsPath()
    {
        Fixture f;
        f.start(sample());
        f.clickRow(1); // Cam Scanner
        const QString path = f.tab->shown().at(1).apkPath;
        // A second store item with the same path, added from outside the tab, plus an unrelated
        // one.
        f.store.add(u"same file, added elsewhere"_s, 1, u"file"_s, path);
        f.store.add(u"keep"_s, 1, u"file"_s, u"/elsewhere/keep.bin"_s);
        QCOMPARE(f.store.files().size(), 3);
        // Deselecting removes every store item with the app's path, including the one added
        // elsewhere, and keeps the rest.
        f.clickRow(1);
        QCOMPARE(f.storeNames(), QStringList{u"keep"_s});
        // The clear bar empties the tab's selection the same way.
        f.clickRow(0);
        f.clickRow(2);
        QCOMPARE(f.store.files().size(), 3);
        auto *bar = f.tab->findChild<QWidget *>(u"dragClearBar"_s);
        // After rows 0 and 2 are selected, the clear bar's count label shows the number 2, and its
        // button removes both apps from the store.
        QCOMPARE(bar->findChild<QLabel *>(u"dragClearCount"_s)->text(), u"已选 2 项"_s);
        QTest::mouseClick(bar->findChild<QWidget *>(u"dragClearButton"_s), Qt::LeftButton);
        QCOMPARE(f.storeNames(), QStringList{u"keep"_s});
    }

    void aSelectedPackageThatIsNotListedIsDropped()
    {
        Fixture f;
        f.start(sample());
        // Toggling a package that is not in the list neither selects it nor adds a file.
        f.tab->drag().tapToggle(u"gone.app"_s);
        QVERIFY(f.tab->drag().dragSelected().isEmpty());
        QVERIFY(f.store.files().isEmpty());
    }

    void spaceTogglesTheCurrentRow()
    {
        Fixture f;
        f.start(sample());
        f.list()->setFocus();
        f.list()->setCurrentIndex(f.list()->model()->index(2, 0));
        // With the list focused, Space toggles the current row on, and Return toggles it off
        // again.
        QTest::keyClick(f.list(), Qt::Key_Space);
        QCOMPARE(f.storeNames(), QStringList{u"Camera.apk"_s});
        QTest::keyClick(f.list(), Qt::Key_Return);
        QVERIFY(f.store.files().isEmpty());
    }

    // On the desktop nobody answers the channel: the picker's apps page is an empty list.
    void desktopChannelGivesAnEmptyList()
    {
        // A full picker on the desktop channel, whose calls all fail with notImplemented. The apps
        // page must still finish loading, with no rows.
        PickerHarness harness;
        QVERIFY(harness.show());
        harness.router().push(u"/picker"_s);
        auto *picker = qobject_cast<PickerScreen *>(harness.page());
        QVERIFY(picker);
        auto *tab = qobject_cast<AppsListTab *>(picker->_tabView(PickerTab::apps, picker));
        QVERIFY(tab);
        QTRY_VERIFY(!tab->loading());
        QVERIFY(tab->apps().isEmpty());
        // The tab view is deleted here so it does not outlive the test.
        delete tab;
    }
};

QTEST_MAIN(TestAppsListTab)
#include "tst_apps_list_tab.moc"
