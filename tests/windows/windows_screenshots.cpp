// Screenshots of the real window drawn by Qt's Windows platform (under Wine or on Windows): home,
// the share screen with its link and QR code, and settings, in English, Chinese and Arabic.
//   windows_screenshots.exe OUT_DIR
#include "../common/app_harness.h"
#include "fake_ventra_control.h"
#include "platform/settings_preference_store.h"
#include "selection/selected_files_provider.h"
#include "share/share_controller.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Waits 400 ms, then cuts the window's client area out of a grab of the whole screen (window id
// 0), so whatever covers the window ends up in the picture too.
bool shoot(QWidget &window, const QString &path)
{
    QTest::qWait(400); // the system draws what was painted
    const QRect g = window.geometry();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height());
    const bool ok = shot.save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(QDir::toNativeSeparators(path)));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication qapp(argc, argv);
    if (QGuiApplication::platformName() != u"windows"_s) {
        std::fputs("run this with Qt's Windows platform\n", stderr);
        return 2;
    }
    // With no argument, the pictures go to the current directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"."_s;
    QDir().mkpath(out);

    QTemporaryDir dir;
    QStringList files;
    // Three 180,000-byte files with Latin, Chinese and Arabic names give the share screen
    // something to list; the program exits 1 if one cannot be made.
    for (const QString &n : {u"Quarterly report.pdf"_s, u"会议纪要.md"_s, u"تقرير المشروع.docx"_s}) {
        QFile f(dir.filePath(n));
        if (!f.open(QIODevice::WriteOnly) || !f.write(QByteArray(180'000, 'x')))
            return 1;
        files.append(f.fileName());
    }

    FakeVentra(QString::fromUtf8(FAKE_VENTRA_FULL)).setCode("k7p2x9");
    // Preferences live in a file inside the temporary directory, which goes away when dir is
    // destroyed.
    AppHarness app(std::make_unique<SettingsPreferenceStore>(dir.filePath(u"prefs.ini"_s)));
    app.window().resize(760, 760);
    // Placed at the top-left so the grabbed region lies on the primary screen.
    app.window().move(0, 0);
    app.show();
    app.window().activateWindow();

    bool ok = true;
    for (const QString &code : {u"en"_s, u"zh"_s, u"ar"_s}) {
        app.container().locale().set(AppLocale(code));
        app.router().go(u"/"_s);
        ok &= shoot(app.window(), out + u"/home_%1.png"_s.arg(code));

        SelectedFilesNotifier &selection = app.container().selection();
        for (const QString &f : files)
            selection.add(QFileInfo(f).fileName(), QFileInfo(f).size(), u"file"_s, f);
        app.container().share().start(selection.files());
        app.router().push(u"/share"_s);
        // After 10 s qWaitFor gives up and marks the run failed, but the share screen is still
        // shot.
        ok &= QTest::qWaitFor([&] { return app.container().share().state()->shareUrl.has_value(); }, 10000);
        ok &= shoot(app.window(), out + u"/share_%1.png"_s.arg(code));

        app.router().push(u"/settings"_s);
        ok &= shoot(app.window(), out + u"/settings_%1.png"_s.arg(code));

        // Stopping the share and clearing the selection lets the next locale start from an empty
        // selection instead of listing the files twice.
        app.container().share().stop();
        selection.clear();
    }
    return ok ? 0 : 1;
}
