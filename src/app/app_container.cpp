/*
 * Builds the application's object graph. Each platform facility comes from Parts or falls back to
 * the system's own, and the services built on them (keep-alive, config, two tunnel bindings,
 * language, selection, share and receive controllers) take references to those members. Members
 * built in the initializer list follow their declaration order in the header; the body creates the
 * rest in dependency order. Both notices look up the language when they fire, so a language change
 * applies to the next notice. The destructor tears down the completion notices, share and receive
 * in a fixed order.
 */
#include "app/app_container.h"

#include "core/build_config.h"
#include "l10n/app_localizations.h"
#include "l10n/language_resolution.h"
#include "platform/device_info.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/file_dialog.h"
#include "platform/gui/url_opener.h"
#include "platform/settings_preference_store.h"
#include "platform/wake_lock.h"
#include "providers/category_counts_provider.h"
#include "relay/config.h"
#include "relay/node_selector.h"
#include "relay/ventra_native.h"
#include "selection/selected_files_provider.h"
#include "settings/preference_keys.h"
#include "share/completion_notifier.h"
#include "share/keepalive.h"
#include "share/share_controller.h"

namespace {

// A notice names the item when one download completed; otherwise it counts them and names the
// first few items, one per line.
std::pair<QString, QString> downloadNotice(const LocaleNotifier &locale, const CompletionNotifier::Group &group)
{
    // A saved language choice wins; without one the system's candidate is used, and
    // resolveAppLocale settles on a supported locale.
    const std::optional<AppLocale> candidate = locale.state() ? locale.state() : systemLocaleCandidate();
    const AppLocalizations &t = lookupAppLocalizations(resolveAppLocale(candidate));
    if (group.count == 1)
        return {t.notifyDownloadComplete(), group.names.value(0)};
    // With five names, the body is the first three names followed by a notifyMoreFiles(2) line.
    // The title counts group.count, which may differ from the number of names.
    constexpr qsizetype named = 3;
    QStringList lines = group.names.mid(0, named);
    if (group.names.size() > named)
        lines.append(t.notifyMoreFiles(group.names.size() - named));
    return {t.notifyDownloadsComplete(group.count), lines.join(u'\n')};
}

// A finished batch of received files: how many, and the first few names, one per line.
std::pair<QString, QString> receivedNotice(const LocaleNotifier &locale, const QStringList &names)
{
    const std::optional<AppLocale> candidate = locale.state() ? locale.state() : systemLocaleCandidate();
    const AppLocalizations &t = lookupAppLocalizations(resolveAppLocale(candidate));
    constexpr qsizetype named = 3;
    QStringList lines = names.mid(0, named);
    if (names.size() > named)
        lines.append(t.notifyMoreFiles(names.size() - named));
    // Unlike downloads, the count in the title is the length of the names list itself.
    return {t.notifyFilesReceived(names.size()), lines.join(u'\n')};
}

} // namespace

// Both values are compile-time macros from the build settings.
PackageInfo PackageInfo::current() { return {QStringLiteral(FERRYBOX_VERSION), QStringLiteral(FERRYBOX_BUILD_NUMBER)}; }

// Parts are moved out, so the caller's Parts is left empty. A missing device points at the shared
// system DeviceInfo, which the container does not own.
AppContainer::AppContainer(Parts parts)
    : _prefs(parts.prefs ? std::move(parts.prefs) : std::make_unique<SettingsPreferenceStore>())
    , _wakeLock(parts.wakeLock ? std::move(parts.wakeLock) : createSystemWakeLock())
    , _fileDialog(parts.fileDialog ? std::move(parts.fileDialog) : createSystemFileDialog())
    , _clipboard(parts.clipboard ? std::move(parts.clipboard) : createSystemClipboard())
    , _urlOpener(parts.urlOpener ? std::move(parts.urlOpener) : createSystemUrlOpener())
    , _permissions(parts.permissions ? std::move(parts.permissions) : createSystemPermissions())
    , _photoLibrary(parts.photoLibrary ? std::move(parts.photoLibrary) : createSystemPhotoLibrary())
    , _clock(parts.clock ? std::move(parts.clock) : createSystemClock())
    , _notifier(parts.notifier ? std::move(parts.notifier) : createSystemDesktopNotifier())
    , _vibrator(parts.vibrator ? std::move(parts.vibrator) : createSystemVibrator())
    , _appChannel(parts.appChannel ? std::move(parts.appChannel)
                                   : createSystemMethodChannel(QStringLiteral("app.quayside.client/apps")))
    , _firewall(parts.firewall ? std::move(parts.firewall) : createSystemFirewall())
    , _device(parts.device ? parts.device : &DeviceInfo::system())
    , _package(std::move(parts.package))
{
    _keepAlive = std::make_unique<KeepAliveService>(*_wakeLock);
    _config = std::make_unique<AppConfig>(*_prefs, *_device);
    // Both bindings load the same library file; the second takes the Receive role so a receiving
    // session can run beside the share's.
    _tunnel = std::make_unique<VentraNative>(parts.tunnelLibrary);
    _receiveTunnel = std::make_unique<VentraNative>(parts.tunnelLibrary, VentraNative::Role::Receive);
    _locale = localeProvider.overrideWithValue(parts.initialLocale).create(*_prefs);
    _selection = std::make_unique<SelectedFilesNotifier>();
    _categoryCounts = std::make_unique<CategoryCountsProvider>();

    ShareController::Environment env;
    env.prefs = _prefs.get();
    env.keepAlive = _keepAlive.get();
    env.device = _device;
    env.config = _config.get();
    env.tunnel = _tunnel.get();
    env.verifyPublic = parts.verifyPublicLinks;
    // Without node measuring, _nodes stays null, the share's environment keeps its default, and
    // the receive side is handed null.
    if (parts.pickRelayNodes) {
        NodeSelector::Options options;
        options.prefs = _prefs.get();
        _nodes = std::make_unique<NodeSelector>(std::move(options));
        env.nodes = _nodes.get();
    }
    _share = std::make_unique<ShareController>(std::move(env));
    // The caller's receive settings are kept, but prefs, tunnel, config and nodes are always
    // overwritten with the container's own.
    ReceiveController::Environment receive = std::move(parts.receive);
    receive.prefs = _prefs.get();
    receive.tunnel = _receiveTunnel.get();
    receive.config = _config.get();
    receive.nodes = _nodes.get();
    _receive = std::make_unique<ReceiveController>(std::move(receive));
    // One notice per finished batch; the switch for download notices covers them too.
    QObject::connect(_receive.get(), &ReceiveController::batchReceived, _receive.get(),
                     [this](const QStringList &names, const QString &) {
                         // The preference is read on every batch and counts as on when unset; an
                         // empty batch gets no notice.
                         if (names.isEmpty() || !PreferenceKeys::downloadNotifications.read(*_prefs).value_or(true))
                             return;
                         const auto [title, body] = receivedNotice(*_locale, names);
                         _notifier->show(title, body);
                     });
    _completions = std::make_unique<CompletionNotifier>(
        *_share, *_prefs, *_notifier,
        [this](const CompletionNotifier::Group &group) { return downloadNotice(*_locale, group); });
}

// The notices watch the controller, so they go first; the controller's destructor closes the
// share's sockets but keeps the record.
AppContainer::~AppContainer()
{
    // Without these resets, reverse declaration order would destroy _receive before _share.
    _completions.reset();
    _share.reset();
    // Its destructor closes the server but keeps the record for the next start.
    _receive.reset();
}
