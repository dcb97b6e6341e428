// Takes screenshots of the installed-apps tab inside the picker over a scripted app channel (a
// phone's answers): a few applications selected, a search, and the packaging veil of a split
// application, in English, Chinese and Arabic.
//   xvfb-run -s "-screen 0 1280x1024x24" apps_screenshots OUT_DIR
#include "../common/screen_shot.h"
#include "picker_harness.h"

#include "drag_select/drag_select.h"
#include "picker/apps_list_tab.h"
#include "screens/picker_screen.h"
#include "support/scripted_method_channel.h"
#include "support/scripted_vibrator.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTabBar>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// One fake installed application: the fields become the JSON objects of getInstalledApps, and
// colour plus mark produce its icon.
struct Sample
{
    QString name;
    QString package;
    qint64 size;
    bool system;
    bool splits;
    // A default, invalid QColor means the app has no icon: main skips it when filling the icon
    // map, so getAppIcon answers an empty string.
    QColor colour;
    QString mark; // drawn on the icon
};

const QList<Sample> &samples()
{
    // Built once on first call; appsJson and the icon loop in main both walk it in the same order.
    static const QList<Sample> list = {
        {u"Camera"_s, u"com.android.camera2"_s, 5'452'595, true, false, QColor(0x37, 0x41, 0x51), u"◉"_s},
        {u"Ferry Tracker"_s, u"com.harbour.ferry"_s, 19'293'798, false, false, QColor(0x0E, 0xA5, 0xE9), u"⛴"_s},
        {u"Galaxy Quest"_s, u"com.stellar.quest"_s, 1'288'490'188, false, true, QColor(0x7C, 0x3A, 0xED), u"★"_s},
        {u"Notes"_s, u"com.simple.notes"_s, 3'250'585, false, false, QColor(0xF5, 0x9E, 0x0B), u"✎"_s},
        {u"Podcast Pilot"_s, u"fm.pod.pilot"_s, 25'165'824, false, false, QColor(0xEC, 0x48, 0x99), u"♫"_s},
        {u"Tide Tables"_s, u"org.sea.tides"_s, 8'178'892, false, false, QColor(0x14, 0xB8, 0xA6), u"≋"_s},
        {u"微信"_s, u"com.tencent.mm"_s, 276'824'064, false, true, QColor(0x22, 0xC5, 0x5E), u"微"_s},
        {u"أذكار المسلم"_s, u"com.athkar.app"_s, 12'058'624, false, false, QColor(0x0F, 0x76, 0x6E), u"☾"_s},
        {u"Settings"_s, u"com.android.settings"_s, 31'457'280, true, false, QColor(), QString()}, // no icon
    };
    return list;
}

// A launcher icon: a rounded square in the application's colour with a white mark, as PNG bytes.
QByteArray icon(const Sample &s)
{
    // Transparent fill keeps the corners outside the rounded square clear in the PNG.
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Vertical gradient from an 18% lighter shade at the top to the plain colour at the bottom.
    QLinearGradient fill(0, 0, 0, 96);
    fill.setColorAt(0, s.colour.lighter(118));
    fill.setColorAt(1, s.colour);
    QPainterPath shape;
    // Inset 2 px on each side, so the 92 px square with 24 px corners sits centred in the 96 px
    // image.
    shape.addRoundedRect(QRectF(2, 2, 92, 92), 24, 24);
    p.fillPath(shape, fill);
    QFont font = p.font();
    font.setPixelSize(50);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 96, 96), Qt::AlignCenter, s.mark);
    // Painting is ended before the image is saved.
    p.end();
    // A QBuffer opened without its own array writes into an internal QByteArray, which data()
    // hands back.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

QString appsJson()
{
    QJsonArray array;
    for (const Sample &s : samples())
        array.append(QJsonObject{{u"appName"_s, s.name},
                                 {u"packageName"_s, s.package},
                                 {u"apkPath"_s, QString(u"/data/app/"_s + s.package + u"/base.apk"_s)},
                                 {u"apkSize"_s, s.size},
                                 {u"isSystem"_s, s.system},
                                 {u"hasSplits"_s, s.splits}});
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication qapp(argc, argv);
    // An empty folder exits with 2, apart from the 1 returned for failed waits or shots.
    const QString out = screenshotFolder();
    if (out.isEmpty())
        return 2;

    // Package name to base64 PNG. Declared before the harness, so the handler that captures it by
    // reference never outlives it.
    QHash<QString, QString> icons;
    for (const Sample &s : samples())
        if (s.colour.isValid())
            icons.insert(s.package, QString::fromLatin1(icon(s).toBase64()));

    // Set when the harness runs the callback during construction; the channel itself moves into
    // parts, and this pointer is kept for hold and release below.
    ScriptedMethodChannel *channel = nullptr;
    PickerHarness app(u"/"_s, [&](AppContainer::Parts &parts) {
        auto c = std::make_unique<ScriptedMethodChannel>();
        channel = c.get();
        c->handlers.insert(u"getInstalledApps"_s, [](const QVariant &) { return QVariant(appsJson()); });
        c->handlers.insert(u"getAppIcon"_s, [&icons](const QVariant &a) {
            // An unknown package or a missing packageName yields an empty string from
            // QHash::value.
            return QVariant(icons.value(a.toMap().value(u"packageName"_s).toString()));
        });
        c->handlers.insert(u"packageXapk"_s, [](const QVariant &a) {
            // Answers a path named after the package, e.g. com.tencent.mm gives
            // /cache/xapk/com.tencent.mm.xapk.
            return QVariant(u"/cache/xapk/"_s + a.toMap().value(u"packageName"_s).toString() + u".xapk"_s);
        });
        parts.appChannel = std::move(c);
        parts.vibrator = std::make_unique<ScriptedVibrator>();
    });
    // Fixed size and origin give shots of the same extent in every locale.
    app.window().resize(760, 900);
    app.window().move(0, 0);
    app.activate();

    bool ok = true;
    for (const QString &code : {u"en"_s, u"zh"_s, u"ar"_s}) {
        // Each locale pass clears the selection and reopens the picker from the root, so earlier
        // selections do not leak into its shots.
        app.container().locale().set(AppLocale(code));
        app.selection().clear();
        app.router().go(u"/"_s);
        app.router().push(u"/picker"_s);
        auto *picker = qobject_cast<PickerScreen *>(app.page());
        // The desktop picker has no apps tab; shown here as a phone build would show it.
        auto *pages = app.find<QStackedWidget>(u"pickerPages"_s);
        auto *tab = qobject_cast<AppsListTab *>(picker->_tabView(PickerTab::apps, pages));
        auto *tabs = app.find<QTabBar>(u"pickerTabs"_s);
        // The tab and its page go in at the same index 1, keeping the tab bar and stacked pages
        // aligned so setCurrentIndex shows the apps tab.
        tabs->insertTab(1, PickerScreen::_tabLabel(PickerTab::apps, AppLocalizations::of(picker)));
        pages->insertWidget(1, tab);
        tabs->setCurrentIndex(1);
        // A timed-out wait only marks failure; the run continues to the remaining shots.
        ok &= QTest::qWaitFor([&] { return !tab->loading(); }, 3000);

        // Galaxy Quest has splits, so the wait below also covers its packaging finishing before
        // the three-file check.
        for (const QString &package : {u"com.harbour.ferry"_s, u"com.stellar.quest"_s, u"org.sea.tides"_s})
            tab->drag().tapToggle(package);
        ok &= QTest::qWaitFor([&] { return !tab->packaging() && app.selection().files().size() == 3; }, 3000);
        ok &= shoot(app.window(), out + u"/apps_tab_%1.png"_s.arg(code), 400);

        // Holding the channel delays the packageXapk answer for the split app, so the shot catches
        // the packaging veil; release then lets packaging end.
        channel->hold();
        tab->drag().tapToggle(u"com.tencent.mm"_s);
        ok &= shoot(app.window(), out + u"/apps_tab_packaging_%1.png"_s.arg(code), 400);
        channel->release();
        ok &= QTest::qWaitFor([&] { return !tab->packaging(); }, 3000);

        auto *search = tab->findChild<QLineEdit *>(u"appsSearch"_s);
        search->setFocus();
        QTest::keyClicks(search, u" CAM "_s);
        ok &= shoot(app.window(), out + u"/apps_tab_search_%1.png"_s.arg(code));
        // Emptied so the next locale's pass does not start with the search text.
        search->clear();
    }
    // Zero only if every wait and shot in every locale succeeded.
    return ok ? 0 : 1;
}
