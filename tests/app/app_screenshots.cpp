// Takes screenshots of the real application window on a real X display (Xvfb), from the X
// server's own pixels: home (idle, with a notice, with the share banner, with the drop frame),
// settings and its language dialog, in English, Chinese and Arabic.
//   xvfb-run -s "-screen 0 1280x1024x24" app_screenshots OUT_DIR
#include "../common/app_harness.h"
#include "../common/screen_shot.h"
#include "components/file_drop_zone.h"
#include "components/toast.h"
#include "fake_ventra_control.h"
#include "l10n/app_localizations.h"
#include "platform/settings_preference_store.h"
#include "selection/selected_files_provider.h"
#include "share/share_controller.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication qapp(argc, argv);
    // With no output folder there is nowhere to write, so the run ends with 2 before any window
    // opens.
    const QString out = screenshotFolder();
    if (out.isEmpty())
        return 2;

    QTemporaryDir dir;
    const QStringList names = {u"Quarterly report.pdf"_s, u"holiday-photo.jpg"_s, u"notes.txt"_s};
    QStringList files;
    // Each file is 180000 bytes, so the share banner shows real, equal sizes.
    for (const QString &n : names)
        files.append(writeFile(dir.filePath(n), QByteArray(180'000, 'x')));

    FakeVentra(QString::fromUtf8(FAKE_VENTRA_FULL)).setCode("k7p2x9");
    // Preferences go to a file in the temporary folder, so the user's own settings are never read
    // or changed.
    AppHarness app(std::make_unique<SettingsPreferenceStore>(dir.filePath(u"prefs.ini"_s)));
    // A fixed size and origin keep every screenshot the same frame across languages.
    app.window().resize(760, 680);
    app.window().move(0, 0);
    app.show();
    app.window().activateWindow();

    // Collects every failure without stopping, so one bad shot still leaves the rest written; the
    // exit code is 1 if any failed.
    bool ok = true;
    for (const QString &code : {u"en"_s, u"zh"_s, u"ar"_s}) {
        app.container().locale().set(AppLocale(code));
        // go rather than push, so each language starts with home alone on the stack.
        app.router().go(u"/"_s);
        ok &= shoot(app.window(), out + u"/home_idle_%1.png"_s.arg(code));
        Toast::show(app.page(), AppLocalizations::of(app.page()).homeDropEmpty());
        ok &= shoot(app.window(), out + u"/home_notice_%1.png"_s.arg(code));
        // Removed at once, so the notice does not show in the later shots.
        delete Toast::current(app.page());

        WindowDrag drag(&app.window(), fileUrls(files));
        drag.enter();
        auto *zone = app.page()->findChild<FileDropZone *>();
        // Waits up to 3 s for the drop frame's pulse to pass 0.85, so the shot catches it near
        // full strength.
        ok &= QTest::qWaitFor([zone] { return zone->pulse() > 0.85; }, 3000);
        ok &= shoot(app.window(), out + u"/home_drop_%1.png"_s.arg(code));
        // Leaving without dropping keeps the selection empty for the banner step.
        drag.leave();

        SelectedFilesNotifier &selection = app.container().selection();
        for (const QString &f : files)
            selection.add(QFileInfo(f).fileName(), QFileInfo(f).size(), u"file"_s, f);
        app.container().share().start(selection.files());
        // Waits up to 5 s for the share to report ready before the banner shot.
        ok &= QTest::qWaitFor([&] { return app.container().share().state()->ready; }, 5000);
        ok &= shoot(app.window(), out + u"/home_banner_%1.png"_s.arg(code));

        app.router().push(u"/settings"_s);
        ok &= shoot(app.window(), out + u"/settings_%1.png"_s.arg(code));
        QTest::mouseClick(app.find(u"languageTile"_s), Qt::LeftButton);
        ok &= shoot(app.window(), out + u"/settings_language_%1.png"_s.arg(code));
        // The dialog is closed only if it was found, so a missing one does not stop the loop.
        if (QWidget *dialog = app.findInWindow(u"languageDialog"_s))
            dialog->close();

        // The share is stopped and the selection cleared, so the next language starts idle with no
        // files.
        app.container().share().stop();
        selection.clear();
    }
    return ok ? 0 : 1;
}
