#pragma once

#include "app/app_container.h"

#include <QString>

#include <memory>

class AppRouter;
class MainWindow;

// What start-up made: the state container and the window with its router. The container
// outlives the window.
struct Startup
{
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<MainWindow> window;

    ~Startup();
    Startup() = default;
    Startup(Startup &&) noexcept = default;
    Startup &operator=(Startup &&) noexcept = default;
};

// The start-up sequence, strictly in order: open the preference store, load the saved
// language, create the state container with it, resume a recorded share and wait until that
// has run to its end, continue a recorded receive session, build the routes and the window.
// The window is not shown: the caller shows it, and its first frame already has the resumed
// share. Needs a QApplication with the theme applied.
Startup runStartup(AppContainer::Parts parts, const QString &initialLocation = QStringLiteral("/"));
