#include "app_container.h"

#include "build_config.h"
#include "platform/clipboard.h"
#include "platform/device_info.h"
#include "platform/file_dialog.h"
#include "platform/settings_preference_store.h"
#include "platform/url_opener.h"
#include "platform/wake_lock.h"
#include "providers/category_counts_provider.h"
#include "relay/config.h"
#include "relay/node_selector.h"
#include "relay/ventra_native.h"
#include "selection/selected_files_provider.h"
#include "share/keepalive.h"
#include "share/share_controller.h"

PackageInfo PackageInfo::current() { return {QStringLiteral(FERRYBOX_VERSION), QStringLiteral(FERRYBOX_BUILD_NUMBER)}; }

AppContainer::AppContainer(Parts parts)
    : _prefs(parts.prefs ? std::move(parts.prefs) : std::make_unique<SettingsPreferenceStore>())
    , _wakeLock(parts.wakeLock ? std::move(parts.wakeLock) : createSystemWakeLock())
    , _fileDialog(parts.fileDialog ? std::move(parts.fileDialog) : createSystemFileDialog())
    , _clipboard(parts.clipboard ? std::move(parts.clipboard) : createSystemClipboard())
    , _urlOpener(parts.urlOpener ? std::move(parts.urlOpener) : createSystemUrlOpener())
    , _device(parts.device ? parts.device : &DeviceInfo::system())
    , _package(std::move(parts.package))
{
    _keepAlive = std::make_unique<KeepAliveService>(*_wakeLock);
    _config = std::make_unique<AppConfig>(*_prefs, *_device);
    _tunnel = std::make_unique<VentraNative>(parts.tunnelLibrary);
    _locale = localeProvider.overrideWithValue(parts.initialLocale).create(*_prefs);
    _selection = std::make_unique<SelectedFilesNotifier>();
    _categoryCounts = std::make_unique<CategoryCountsProvider>();

    ShareController::Environment env;
    env.prefs = _prefs.get();
    env.keepAlive = _keepAlive.get();
    env.device = _device;
    env.config = _config.get();
    env.tunnel = _tunnel.get();
    if (parts.pickRelayNodes) {
        NodeSelector::Options options;
        options.prefs = _prefs.get();
        _nodes = std::make_unique<NodeSelector>(std::move(options));
        env.nodes = _nodes.get();
    }
    _share = std::make_unique<ShareController>(std::move(env));
}

// The controller goes first: its destructor closes the share's sockets but keeps the record.
AppContainer::~AppContainer() { _share.reset(); }
