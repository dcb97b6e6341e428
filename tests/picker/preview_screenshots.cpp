// Takes screenshots of the media preview in a real window on an X display (Xvfb): a photo that is
// selected, with the strip of the selection along the bottom, and a video page, in English,
// Chinese and Arabic. The photos are drawn here; the video is made by ffmpeg when it is installed.
//   xvfb-run -s "-screen 0 1280x1024x24" preview_screenshots OUT_DIR
#include "../common/screen_shot.h"
#include "picker_harness.h"

#include "preview/preview_pager.h"
#include "screens/asset_preview_screen.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRadialGradient>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// A landscape: sky, sun and two rows of hills in the given colours.
QImage scene(QSize size, QColor sky, QColor sun, QColor near, QColor far)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient air(0, 0, 0, size.height());
    air.setColorAt(0, sky.darker(130));
    air.setColorAt(1, sky.lighter(150));
    p.fillRect(image.rect(), air);
    const qreal w = size.width();
    const qreal h = size.height();
    QRadialGradient glow(QPointF(w * 0.7, h * 0.35), h * 0.2);
    glow.setColorAt(0, sun);
    glow.setColorAt(0.6, sun);
    glow.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(w * 0.7, h * 0.35), h * 0.2, h * 0.2);
    for (const auto &[colour, base, swing] : {std::tuple{far, 0.62, 0.10}, std::tuple{near, 0.78, 0.08}}) {
        QPainterPath hill;
        hill.moveTo(0, h);
        hill.lineTo(0, h * base);
        hill.cubicTo(w * 0.3, h * (base - swing), w * 0.55, h * (base + swing), w, h * (base - swing / 2));
        hill.lineTo(w, h);
        p.setBrush(colour);
        p.drawPath(hill);
    }
    return image;
}

QString makeVideo(const QString &path)
{
    const QString ffmpeg = QStandardPaths::findExecutable(u"ffmpeg"_s);
    if (ffmpeg.isEmpty())
        return QString();
    QProcess make;
    make.start(ffmpeg,
               {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=640x360:rate=25"_s, u"-t"_s,
                u"2"_s, u"-c:v"_s, u"libvpx"_s, path});
    return make.waitForFinished(60000) && make.exitCode() == 0 ? path : QString();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication qapp(argc, argv);
    const QString out = screenshotFolder();
    if (out.isEmpty())
        return 2;
    QTemporaryDir dir;
    // The media backend, chosen as at the program's start.
    createSystemPhotoLibrary();

    PickerHarness app;
    app.window().resize(760, 680);
    app.window().move(0, 0);
    app.activate();

    const QList<std::array<QColor, 4>> palettes = {
        {QColor(0x0EA5E9), QColor(0xFDE68A), QColor(0x15803D), QColor(0x4D7C0F)},
        {QColor(0x7C3AED), QColor(0xF472B6), QColor(0x1E3A8A), QColor(0x6D28D9)},
        {QColor(0xF97316), QColor(0xFEF3C7), QColor(0x7C2D12), QColor(0xB45309)},
        {QColor(0x06B6D4), QColor(0xFFFFFF), QColor(0x0F766E), QColor(0x0E7490)},
        {QColor(0xEF4444), QColor(0xFDE047), QColor(0x3F3F46), QColor(0x991B1B)},
        {QColor(0x22C55E), QColor(0xFEF9C3), QColor(0x166534), QColor(0x65A30D)},
    };
    QList<PhotoAsset> assets;
    for (int i = 0; i < 9; ++i) {
        PhotoAsset asset;
        asset.id = u"asset-%1"_s.arg(i);
        const bool video = i == 4;
        asset.type = video ? PhotoAsset::Type::video : PhotoAsset::Type::image;
        const auto &c = palettes[i % palettes.size()];
        const QSize size = i % 3 == 1 ? QSize(1200, 1600) : QSize(1600, 1200);
        const QImage picture = scene(video ? QSize(1920, 1080) : size, c[0], c[1], c[2], c[3]);
        app.photos->thumbnails.insert(asset.id,
                                      picture.scaled(800, 800, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        if (!video)
            app.photos->fullImages.insert(asset.id, picture);
        assets.append(asset);
    }
    if (const QString video = makeVideo(dir.filePath(u"clip.webm"_s)); !video.isEmpty())
        app.photos->files.insert(u"asset-4"_s, video);
    app.photos->assets = assets;
    const QStringList selected = {u"asset-0"_s, u"asset-2"_s, u"asset-4"_s, u"asset-5"_s, u"asset-7"_s};

    bool ok = true;
    for (const QString &code : {u"en"_s, u"zh"_s, u"ar"_s}) {
        app.container().locale().set(AppLocale(code));
        app.router().go(u"/picker"_s);
        auto *preview = new AssetPreviewScreen(
            *app.photos, assets, 2, selected, [](const QString &) {}, createMediaVideoPlayer, &app.router());
        app.router().pushPage(preview);
        ok &= QTest::qWaitFor([&] { return !preview->pager()->isSettling(); }, 3000);
        ok &= shoot(app.window(), out + u"/preview_%1.png"_s.arg(code), 500);

        // The video, two pages on (pages run right to left in Arabic).
        const Qt::Key forward = code == u"ar"_s ? Qt::Key_Left : Qt::Key_Right;
        QTest::keyClick(preview, forward);
        QTest::keyClick(preview, forward);
        ok &= QTest::qWaitFor([&] { return !preview->pager()->isSettling(); }, 3000);
        ok &= shoot(app.window(), out + u"/preview_video_%1.png"_s.arg(code), 1500);
        if (code == u"en"_s && app.photos->files.contains(u"asset-4"_s)) {
            // Playing: the frames replace the thumbnail and the disc goes.
            QTest::keyClick(preview, Qt::Key_Space);
            ok &= shoot(app.window(), out + u"/preview_video_playing_%1.png"_s.arg(code), 800);
        }
        app.router().pop();
    }
    return ok ? 0 : 1;
}
