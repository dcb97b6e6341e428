// Takes screenshots of the recent tab on the picker in a real window on an X display (Xvfb): the
// desktop library over a Pictures and Videos folder of drawn photos and a clip made by ffmpeg,
// some of them selected, in English, Chinese and Arabic; and the denied state in English.
//   xvfb-run -s "-screen 0 1280x1024x24" recent_screenshots OUT_DIR
#include "../common/screen_shot.h"
#include "picker_harness.h"

#include "picker/recent_tab.h"
#include "screens/picker_screen.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabBar>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// A landscape or a portrait: a sky, a sun, hills and, on some, a lake.
QImage photo(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    const QColor sky = QColor::fromHsv((190 + seed * 23) % 360, 120 + seed * 11 % 100, 230);
    QLinearGradient air(0, 0, 0, h);
    air.setColorAt(0, sky.darker(140));
    air.setColorAt(1, sky.lighter(140));
    p.fillRect(image.rect(), air);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv((40 + seed * 9) % 60, 140, 255));
    p.drawEllipse(QPointF(w * (0.2 + (seed % 5) * 0.15), h * 0.3), h * 0.09, h * 0.09);
    for (int layer = 0; layer < 3; ++layer) {
        const qreal base = 0.5 + layer * 0.14;
        QPainterPath hill;
        hill.moveTo(0, h);
        hill.lineTo(0, h * base);
        hill.cubicTo(w * 0.35, h * (base - 0.12), w * 0.6, h * (base + 0.1), w, h * (base - 0.05));
        hill.lineTo(w, h);
        p.setBrush(QColor::fromHsv((90 + seed * 37 + layer * 25) % 360, 150, 170 - layer * 40));
        p.drawPath(hill);
    }
    if (seed % 3 == 0) {
        p.setBrush(QColor(255, 255, 255, 70));
        p.drawEllipse(QPointF(w * 0.5, h * 0.9), w * 0.4, h * 0.06);
    }
    return image;
}

bool write(const QString &path, const QImage &image, const QDateTime &when)
{
    if (!image.save(path))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

QString makeVideo(const QString &path, const QDateTime &when)
{
    const QString ffmpeg = QStandardPaths::findExecutable(u"ffmpeg"_s);
    if (ffmpeg.isEmpty())
        return QString();
    QProcess make;
    make.start(ffmpeg,
               {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=640x360:rate=25"_s, u"-t"_s,
                u"3"_s, u"-pix_fmt"_s, u"yuv420p"_s, path});
    if (!make.waitForFinished(60000) || make.exitCode() != 0)
        return QString();
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime) ? path
                                                                                                        : QString();
}

void useHome(const QString &home)
{
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + u"/config"_s));
}

// The recent tab as a page of the picker, under a tab of its own.
RecentTab *openRecent(PickerHarness &app)
{
    app.router().go(u"/picker"_s);
    auto *picker = qobject_cast<PickerScreen *>(app.page());
    auto *pages = picker->findChild<QStackedWidget *>(u"pickerPages"_s);
    auto *tabs = picker->findChild<QTabBar *>(u"pickerTabs"_s);
    auto *tab = static_cast<RecentTab *>(picker->_tabView(PickerTab::recent, pages));
    pages->addWidget(tab);
    tabs->addTab(PickerScreen::_tabLabel(PickerTab::recent, AppLocalizations::of(picker)));
    tabs->setCurrentIndex(tabs->count() - 1);
    return tab;
}

void tapMark(RecentTab *tab, int index)
{
    QWidget *vp = tab->grid()->viewport();
    const QPoint corner = tab->cellRect(index).topRight().toPoint() + QPoint(-8, 8);
    for (QAbstractButton *m : vp->findChildren<QAbstractButton *>(u"recentMark"_s)) {
        if (m->isVisible() && m->geometry().contains(corner)) {
            QTest::mouseClick(m, Qt::LeftButton, {}, m->rect().center());
            return;
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication qapp(argc, argv);
    const QString out = screenshotFolder();
    if (out.isEmpty())
        return 2;

    QTemporaryDir home;
    QDir root(home.path());
    root.mkpath(u"Pictures/Holiday"_s);
    root.mkpath(u"Videos"_s);
    const QDateTime now = QDateTime::currentDateTime();
    int made = 0;
    for (int i = 0; i < 22; ++i) {
        const QSize size = i % 4 == 1 ? QSize(900, 1200) : QSize(1200, 900);
        const QString name = (i % 2 ? u"Pictures/Holiday/IMG_%1.jpg"_s : u"Pictures/IMG_%1.jpg"_s).arg(4100 + i);
        made += write(root.filePath(name), photo(size, i), now.addSecs(-600 * (i + 1)));
    }
    const QString video = makeVideo(root.filePath(u"Videos/harbour.mp4"_s), now.addSecs(-900));
    std::printf("%d photos%s\n", made, video.isEmpty() ? ", no video (ffmpeg missing)" : " and a video");
    useHome(home.path());

    PickerHarness app(u"/"_s, [](AppContainer::Parts &parts) { parts.photoLibrary = createSystemPhotoLibrary(); });
    app.window().resize(760, 720);
    app.window().move(0, 0);
    app.activate();

    bool ok = true;
    for (const QString &code : {u"en"_s, u"zh"_s, u"ar"_s}) {
        app.container().locale().set(AppLocale(code));
        app.selection().clear();
        RecentTab *tab = openRecent(app);
        ok &= QTest::qWaitFor([&] { return !tab->isLoading() && tab->grid()->viewport()->width() > 0; }, 10000);
        ok &= QTest::qWaitFor(
            [&] {
                for (int i = 0; i < std::min<qsizetype>(12, tab->assets().size()); ++i) {
                    if (tab->assets()[i].type == PhotoAsset::Type::image
                        && tab->thumbnailOf(tab->assets()[i].id).isNull())
                        return false;
                }
                return true;
            },
            10000);
        for (const int i : {0, 2, 3, 6})
            tapMark(tab, i);
        ok &= QTest::qWaitFor([&] { return app.selection().files().size() == 4; }, 5000);
        ok &= shoot(app.window(), out + u"/recent_tab_%1.png"_s.arg(code), 1500);
    }

    // No Videos folder: access is denied.
    QTemporaryDir bare;
    QDir(bare.path()).mkpath(u"Pictures"_s);
    useHome(bare.path());
    app.container().locale().set(AppLocale(u"en"_s));
    app.selection().clear();
    RecentTab *denied = openRecent(app);
    ok &= QTest::qWaitFor([&] { return denied->isDenied(); }, 5000);
    ok &= shoot(app.window(), out + u"/recent_tab_denied_en.png"_s);
    return ok ? 0 : 1;
}
