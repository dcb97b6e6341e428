#pragma once

#include "l10n/locale_provider.h"
#include "platform/clock.h"
#include "platform/desktop_notifier.h"
#include "platform/firewall.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/file_dialog.h"
#include "platform/gui/photo_library.h"
#include "platform/gui/url_opener.h"
#include "platform/method_channel.h"
#include "platform/permissions.h"
#include "platform/preference_store.h"
#include "platform/vibrator.h"
#include "platform/wake_lock.h"
#include "receive/receive_controller.h"

#include <QString>

#include <memory>

class AppConfig;
class CategoryCountsProvider;
class CompletionNotifier;
class DeviceInfo;
class KeepAliveService;
class NodeSelector;
class SelectedFilesNotifier;
class ShareController;
class VentraNative;

// The application's version and build number (CMake settings).
struct PackageInfo
{
    QString version;
    QString buildNumber;

    // "1.4.0+12"
    QString versionLine() const { return buildNumber.isEmpty() ? version : version + u'+' + buildNumber; }
    static PackageInfo current();
};

// The global state: the stores every screen watches (language, selection, share) and the
// platform facilities they call. It lives for the whole run; the application never disposes it,
// so closing the window leaves a running share recorded for the next start.
class AppContainer
{
public:
    // What the container is made of. Anything left empty becomes the system's own.
    struct Parts
    {
        std::unique_ptr<PreferenceStore> prefs;
        std::unique_ptr<WakeLock> wakeLock;
        std::unique_ptr<FileDialog> fileDialog;
        std::unique_ptr<Clipboard> clipboard;
        std::unique_ptr<UrlOpener> urlOpener;
        std::unique_ptr<Permissions> permissions;
        std::unique_ptr<PhotoLibrary> photoLibrary;
        std::unique_ptr<Clock> clock;
        std::unique_ptr<DesktopNotifier> notifier;
        std::unique_ptr<Vibrator> vibrator;
        // The native host's channel "app.quayside.client/apps" (installed applications).
        std::unique_ptr<MethodChannel> appChannel;
        std::unique_ptr<Firewall> firewall;
        const DeviceInfo *device = nullptr;
        PackageInfo package = PackageInfo::current();
        // The saved language choice the language store starts with.
        LocaleNotifier::State initialLocale;
        // Measure relay nodes for the built-in service (tests and offline runs switch it off).
        bool pickRelayNodes = true;
        // The tunnel library file; empty: the one beside the executable.
        QString tunnelLibrary;
        // Fetch a new public link once through the relay to tell whether it opens from outside.
        bool verifyPublicLinks = true;
        // How receive sessions run (their base folder, the server's limits); the store is the
        // container's own.
        ReceiveController::Environment receive;
    };

    explicit AppContainer(Parts parts);
    ~AppContainer();
    Q_DISABLE_COPY_MOVE(AppContainer)

    PreferenceStore &prefs() const { return *_prefs; }
    // The server and device name settings.
    AppConfig &config() const { return *_config; }
    VentraNative &tunnel() const { return *_tunnel; }
    // The binding of the library's receiving session, which runs beside the share's.
    VentraNative &receiveTunnel() const { return *_receiveTunnel; }
    LocaleNotifier &locale() const { return *_locale; }
    SelectedFilesNotifier &selection() const { return *_selection; }
    ShareController &share() const { return *_share; }
    ReceiveController &receive() const { return *_receive; }
    CategoryCountsProvider &categoryCounts() const { return *_categoryCounts; }
    FileDialog &fileDialog() const { return *_fileDialog; }
    Clipboard &clipboard() const { return *_clipboard; }
    UrlOpener &urlOpener() const { return *_urlOpener; }
    Permissions &permissions() const { return *_permissions; }
    PhotoLibrary &photoLibrary() const { return *_photoLibrary; }
    const Clock &clock() const { return *_clock; }
    DesktopNotifier &notifier() const { return *_notifier; }
    Vibrator &vibrator() const { return *_vibrator; }
    MethodChannel &appChannel() const { return *_appChannel; }
    Firewall &firewall() const { return *_firewall; }
    // For work on pool threads that may outlive the container (at exit, in tests).
    std::shared_ptr<Firewall> sharedFirewall() const { return _firewall; }
    // The relay node choice; null when nodes are not measured.
    NodeSelector *nodes() const { return _nodes.get(); }
    const DeviceInfo &device() const { return *_device; }
    const PackageInfo &package() const { return _package; }

private:
    std::unique_ptr<PreferenceStore> _prefs;
    std::unique_ptr<WakeLock> _wakeLock;
    std::unique_ptr<KeepAliveService> _keepAlive;
    std::unique_ptr<AppConfig> _config;
    std::unique_ptr<VentraNative> _tunnel;
    std::unique_ptr<VentraNative> _receiveTunnel;
    std::unique_ptr<NodeSelector> _nodes;
    std::unique_ptr<LocaleNotifier> _locale;
    std::unique_ptr<SelectedFilesNotifier> _selection;
    std::unique_ptr<ShareController> _share;
    std::unique_ptr<ReceiveController> _receive;
    std::unique_ptr<CategoryCountsProvider> _categoryCounts;
    std::unique_ptr<FileDialog> _fileDialog;
    std::unique_ptr<Clipboard> _clipboard;
    std::unique_ptr<UrlOpener> _urlOpener;
    std::unique_ptr<Permissions> _permissions;
    std::unique_ptr<PhotoLibrary> _photoLibrary;
    std::unique_ptr<Clock> _clock;
    std::unique_ptr<DesktopNotifier> _notifier;
    std::unique_ptr<Vibrator> _vibrator;
    std::unique_ptr<MethodChannel> _appChannel;
    std::shared_ptr<Firewall> _firewall;
    // Download notices; it watches the share, so it goes before it.
    std::unique_ptr<CompletionNotifier> _completions;
    const DeviceInfo *_device;
    PackageInfo _package;
};
