/*
 * Turns the clipboard into a share. Files go through addFilesFromPaths. Anything else is added to
 * the selection as a text item and handed to the share controller, and the share screen is pushed
 * if asked. shareText holds the page only through a QPointer and checks mounted before each notice
 * or push, since the page can be popped while it waits.
 */
#include "components/paste_share.h"

#include "app/app_container.h"
#include "components/add_files_from_paths.h"
#include "components/picker_text_item.h"
#include "components/toast.h"
#include "core/log_categories.h"
#include "l10n/app_localizations.h"
#include "platform/gui/clipboard.h"
#include "routing/app_router.h"
#include "selection/selected_files_provider.h"
#include "share/share_controller.h"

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

QCoro::Task<> shareClipboard(QWidget *context, bool openShareScreen, AppContainer &container)
{
    // Paths win over text when the clipboard holds both.
    const ClipboardContents pasted = container.clipboard().contents();
    if (!pasted.paths.isEmpty())
        co_await addFilesFromPaths(context, pasted.paths, openShareScreen, container);
    else
        co_await shareText(context, pasted.text, openShareScreen, container);
}

QCoro::Task<> shareText(QWidget *context, QString text, bool openShareScreen, AppContainer &container)
{
    QPointer<QWidget> guard(context);
    // Blank text adds nothing; if the page is still mounted, it shows the empty-drop notice.
    if (PickerTextItem::isBlank(text)) {
        if (mounted(guard))
            Toast::show(guard, AppLocalizations::of(guard).homeDropEmpty());
        co_return;
    }
    SelectedFilesNotifier &selection = container.selection();
    // This runs before any suspension, so the raw context pointer is still usable here.
    const QString name = PickerTextItem::name(AppLocalizations::of(context), container.clock().timeOfDay());
    const SharedFile item = PickerTextItem::add(selection, name, text);

    ShareController &share = container.share();
    try {
        SharedFileList added;
        added.append(item);
        co_await share.addFiles(std::move(added));
    } catch (const std::exception &e) {
        // After addFiles throws and no share is active, the text item is removed from the
        // selection again and the tunnel failure notice is shown. An active share keeps the item.
        if (!share.state()->active) {
            qCWarning(lcShare) << "no share could start for the pasted text:" << e.what();
            const SharedFileList &now = selection.files();
            for (qsizetype i = 0; i < now.size(); ++i) {
                // Matched by id; only the first match is removed.
                if (now[i].id == item.id) {
                    selection.removeAt(i);
                    break;
                }
            }
            if (mounted(guard))
                Toast::show(guard, AppLocalizations::of(guard).shareFailedTunnel());
            co_return;
        }
        // A share that cannot get ready shows why on its own screen, with Stop.
    }
    // Also reached after a throw when a share is active, so the share screen still opens.
    if (openShareScreen && mounted(guard)) {
        if (AppRouter *router = AppRouter::of(guard))
            router->push(QStringLiteral("/share"));
    }
}
