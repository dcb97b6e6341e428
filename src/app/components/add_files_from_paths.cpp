#include "components/add_files_from_paths.h"

#include "app/app_container.h"
#include "components/toast.h"
#include "l10n/app_localizations.h"
#include "platform/path_names.h"
#include "routing/app_router.h"
#include "selection/selected_files_provider.h"
#include "share/share_controller.h"

#include <QFileInfo>
#include <QPointer>

namespace {

// Still on the router's stack (a page popped a moment ago is gone even before it is deleted).
bool mounted(const QPointer<QWidget> &context)
{
    if (!context)
        return false;
    const AppRouter *router = AppRouter::of(context);
    return !router || router->isMounted(context);
}

} // namespace

QCoro::Task<> addFilesFromPaths(QWidget *context, QStringList paths, bool openShareScreen, AppContainer &container)
{
    QPointer<QWidget> guard(context);
    SelectedFilesNotifier &selection = container.selection();
    const qsizetype before = selection.files().size();

    for (const QString &path : std::as_const(paths)) {
        if (path.isEmpty() || selection.containsPath(path))
            continue;
        // One look at the entry, following links: kind and length come from the same answer.
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable())
            continue;
        selection.add(PathNames::itemName(path), info.size(), QStringLiteral("file"), path);
    }

    const SharedFileList &now = selection.files();
    if (now.size() > before) {
        const SharedFileList added = now.mid(before);
        ShareController &share = container.share();
        try {
            co_await share.addFiles(added);
        } catch (const std::exception &) {
            if (!share.state()->active) {
                // Nothing started (the tunnel library is missing): the selection is as it was
                // and the user hears why.
                for (const SharedFile &f : added)
                    selection.removeByPath(f.path);
                if (mounted(guard))
                    Toast::show(guard, AppLocalizations::of(guard).shareFailedTunnel());
                co_return;
            }
            // A share that cannot get ready shows why on its own screen, with Stop.
        }
        if (openShareScreen && mounted(guard)) {
            if (AppRouter *router = AppRouter::of(guard))
                router->push(QStringLiteral("/share"));
        }
        co_return;
    }
    if (mounted(guard))
        Toast::show(guard, AppLocalizations::of(guard).homeDropEmpty());
}
