/*
 * Assembles the whole application for the picker, guide and paste tests and exposes handles to its
 * scripted parts. The constructor builds the test parts, swaps in the system clipboard plus
 * scripted permissions, clock and photo library, lets the caller's callback adjust them, then runs
 * the real start-up. Raw pointers to each scripted object are kept before ownership moves into the
 * parts, so a test can still steer them. Accessors reach the container, router, current page and
 * selection; show or activate must run before tests that need an exposed or focused window.
 */
#pragma once

// The application as the picker, guide and paste tests drive it: the real start-up, screens and
// share controller with the fake tunnel library, the app tests' stand-ins, and scripted
// permissions, clock and photo library. The clipboard is Qt's own (in process on the offscreen
// platform), so a paste reads it the way the program does.
#include "../common/app_harness.h"
#include "components/toast.h"
#include "l10n/app_localizations.h"
#include "selection/selected_files_provider.h"
#include "share/share_controller.h"
#include "support/scripted_clock.h"
#include "support/scripted_permissions.h"
#include "support/scripted_photo_library.h"

#include <functional>

struct PickerHarness
{
    using Adjust = std::function<void(AppContainer::Parts &)>;

    // The adjust callback runs after every default part is set, so it can replace any of them
    // before start-up uses the parts.
    explicit PickerHarness(const QString &initial = QStringLiteral("/"), const Adjust &adjust = {})
    {
        AppHarness::prepare();
        auto memory = std::make_unique<MemoryPreferenceStore>();
        // Start-up begins in English whatever the host locale is.
        memory->setString(QStringLiteral("app_locale_v1"), QStringLiteral("en"));
        prefs = memory.get();
        FakeClipboard *unused = nullptr;
        // testParts fills dialog and opener through the out-pointers; its fake clipboard pointer
        // is thrown away, since the next line replaces the clipboard.
        AppContainer::Parts parts = AppHarness::testParts(std::move(memory), device, &dialog, &unused, &opener);
        parts.clipboard = createSystemClipboard();
        auto p = std::make_unique<ScriptedPermissions>();
        permissions = p.get();
        parts.permissions = std::move(p);
        // The clock starts at 14:07:30 unless a test sets now.
        auto c = std::make_unique<ScriptedClock>(QTime(14, 7, 30));
        clock = c.get();
        parts.clock = std::move(c);
        auto l = std::make_unique<ScriptedPhotoLibrary>();
        photos = l.get();
        parts.photoLibrary = std::move(l);
        if (adjust)
            adjust(parts);
        startup = runStartup(std::move(parts), initial);
        // Default size; screenshot programs resize again after construction.
        startup.window->resize(720, 640);
    }

    bool show()
    {
        startup.window->show();
        // False when the window is not exposed within QTest's default timeout.
        return QTest::qWaitForWindowExposed(startup.window.get());
    }
    // Shown and holding the keyboard, so shortcuts reach it.
    bool activate()
    {
        // Activation needs an exposed window first.
        if (!show())
            return false;
        startup.window->activateWindow();
        return QTest::qWaitForWindowActive(startup.window.get());
    }

    AppContainer &container() const { return *startup.container; }
    SelectedFilesNotifier &selection() const { return startup.container->selection(); }
    ShareController &share() const { return startup.container->share(); }
    MainWindow &window() const { return *startup.window; }
    AppRouter &router() const { return *startup.window->router(); }
    QWidget *page() const { return router().currentPage(); }
    const AppLocalizations &english() const { return lookupAppLocalizations(AppLocale(QStringLiteral("en"))); }

    template<typename T = QWidget> T *find(const QString &name) const
    {
        QWidget *top = page();
        // Returns null when no page is current or no child has that name.
        return top ? top->findChild<T *>(name) : nullptr;
    }

    QString toast() const
    {
        // Title of the toast on screen, or an empty string when none is.
        const Toast *t = Toast::current(startup.window.get());
        return t ? t->title() : QString();
    }
    QStringList selectedNames() const
    {
        QStringList out;
        for (const SharedFile &f : selection().files())
            out.append(f.name);
        return out;
    }
    QStringList sharedNames() const
    {
        QStringList out;
        for (const SharedFile &f : share().state()->files)
            out.append(f.name);
        return out;
    }

    // Declared before startup, so it is destroyed after it, as members are destroyed in reverse
    // order.
    FixedDeviceInfo device;
    MemoryPreferenceStore *prefs = nullptr;
    FakeFileDialog *dialog = nullptr;
    RecordingUrlOpener *opener = nullptr;
    ScriptedPermissions *permissions = nullptr;
    ScriptedClock *clock = nullptr;
    ScriptedPhotoLibrary *photos = nullptr;
    Startup startup;
};
