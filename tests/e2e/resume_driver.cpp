// Drives ShareController as the application does, with the real preference store:
//   resume_driver SETTINGS.ini start FILE...   starts a share and serves until killed
//   resume_driver SETTINGS.ini resume          resumes the recorded share, if any
// Prints "code CODE port PORT" once the share is ready, or "nothing" when nothing resumed.
#include "platform/settings_preference_store.h"
#include "platform/wake_lock.h"
#include "relay/ventra_native.h"
#include "selection/selected_files_provider.h"
#include "share/keepalive.h"
#include "share/share_controller.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

namespace {
class NoWakeLock : public WakeLock
{
public:
    void acquire(const QString &) override { }
    void release() override { }
};
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    SettingsPreferenceStore prefs(args[1]);
    NoWakeLock lock;
    KeepAliveService keepAlive(lock);
    VentraNative tunnel; // the library beside this program
    ShareController::Environment env;
    env.prefs = &prefs;
    env.keepAlive = &keepAlive;
    env.tunnel = &tunnel;
    ShareController controller(std::move(env));
    QTextStream out(stdout);

    [](ShareController &c, QStringList args, QTextStream &out) -> QCoro::Task<> {
        if (args[2] == QLatin1String("resume")) {
            co_await c.tryResume();
        } else {
            SelectedFilesNotifier selection;
            for (const QString &path : args.mid(3))
                selection.add(QFileInfo(path).fileName(), QFileInfo(path).size(), QStringLiteral("file"), path);
            co_await c.addFiles(selection.files());
        }
        if (c.state()->ready)
            out << "code " << c.code() << " port " << c.server()->port() << Qt::endl;
        else
            out << "nothing" << Qt::endl;
    }(controller, args, out);
    return app.exec();
}
