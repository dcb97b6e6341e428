/*
 * Picks the media backend before the QApplication exists, then sets the application identity, icon
 * and light theme, runs the startup sequence, shows the window it returns and enters the event
 * loop.
 */
#include "app/main_window.h"
#include "app/startup.h"
#include "platform/media_backend.h"
#include "theme/theme_data.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    chooseMediaBackend();
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ferrybox"));
    QApplication::setApplicationName(QStringLiteral("Ferrybox"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/brand/logo.png")));
    AppTheme::light().apply(app);

    Startup startup = runStartup({});
    startup.window->show();
    return app.exec();
}
