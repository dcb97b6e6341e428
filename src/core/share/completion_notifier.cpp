/*
 * Watches the share for rising per-item download counts and collects the new ones into a group.
 * The first rise starts a single-shot window, and _flush then shows one notice for the whole group
 * through the injected formatter. The counts are tied to the share's code, so a new or ended share
 * starts the bookkeeping over.
 */
#include "share/completion_notifier.h"

#include "platform/desktop_notifier.h"
#include "settings/preference_keys.h"
#include "share/share_controller.h"

CompletionNotifier::CompletionNotifier(ShareController &share, PreferenceStore &prefs, DesktopNotifier &notifier,
                                       Format format, std::chrono::milliseconds window, QObject *parent)
    : QObject(parent)
    , _share(share)
    , _prefs(prefs)
    , _notifier(notifier)
    , _format(std::move(format))
{
    _window.setSingleShot(true);
    _window.setInterval(window);
    connect(&_window, &QTimer::timeout, this, &CompletionNotifier::_flush);
    connect(&_share, &ShareController::changed, this, &CompletionNotifier::_onShareChanged);
    // Seeds _code and _seen from the share as it already is, so existing counts never raise a
    // notice.
    _onShareChanged();
}

CompletionNotifier::~CompletionNotifier() = default;

void CompletionNotifier::_onShareChanged()
{
    const ShareController::State state = _share.state();
    const QString &code = _share.code();
    // With no active share, the counts are forgotten, so the next share starts from a clean
    // baseline.
    if (!state->active || code.isEmpty()) {
        _code.clear();
        _seen.clear();
        return;
    }
    if (code != _code) {
        // A share seen for the first time: whatever it counts already is not news.
        _code = code;
        _seen = state->completions;
        return;
    }
    for (const SharedFile &item : state->files) {
        // Missing entries read as 0. For example, seen 3 and now 5 adds 2 to the group; now 2
        // after the share grows is skipped.
        const qint64 now = state->completions.value(item.id);
        const qint64 before = _seen.value(item.id);
        if (now <= before)
            continue;
        _seen.insert(item.id, now);
        _group.count += now - before;
        if (!_groupIds.contains(item.id)) {
            _groupIds.append(item.id);
            _group.names.append(item.name);
        }
    }
    // Not restarted by later rises, so the window runs from the first completion of the burst.
    if (_group.count > 0 && !_window.isActive())
        _window.start();
}

void CompletionNotifier::_flush()
{
    // The group is emptied even when no notice follows, so counts that were silenced are not shown
    // later.
    const Group group = std::exchange(_group, {});
    _groupIds.clear();
    if (group.count == 0)
        return;
    // An unreadable or absent preference counts as on.
    if (!PreferenceKeys::downloadNotifications.read(_prefs).value_or(true))
        return;
    const auto [title, body] = _format(group);
    _notifier.show(title, body);
}
