#include "app/startup.h"

#include "app/main_window.h"
#include "core/log_categories.h"
#include "platform/settings_preference_store.h"
#include "routing/app_router.h"
#include "share/share_controller.h"

#include <QCoro/QCoroTask>

Startup::~Startup()
{
    window.reset(); // the screens watch the container's stores
}

Startup runStartup(AppContainer::Parts parts, const QString &initialLocation)
{
    if (!parts.prefs)
        parts.prefs = std::make_unique<SettingsPreferenceStore>();
    parts.initialLocale = LocaleNotifier::load(*parts.prefs);

    Startup result;
    result.container = std::make_unique<AppContainer>(std::move(parts));
    try {
        // A share recorded by the last run listens again before anything is drawn.
        QCoro::waitFor(result.container->share().tryResume());
    } catch (const std::exception &e) {
        // The resume keeps its own failures; start-up goes on to the home screen regardless.
        qCWarning(lcShare) << "resuming the recorded share failed:" << e.what();
    }
    // So does a receive session: a sender's page that reloads finds it and resumes its uploads.
    result.container->receive().tryResume();
    AppRouter *router = buildAppRouter(*result.container, initialLocation);
    result.window = std::make_unique<MainWindow>(*result.container, router);
    return result;
}
