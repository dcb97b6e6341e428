#pragma once

// The application as the share screen's tests drive it: the real container, router and window
// with the stand-ins of the app tests, "/share" showing ShareDetailScreen. A second real
// share controller, on a machine without a network address, gives the share that has neither a
// public nor a LAN link.
#include "../common/app_harness.h"
#include "components/toast.h"
#include "l10n/app_localizations.h"
#include "platform/network_interfaces.h"
#include "screens/share_detail_screen.h"
#include "selection/selected_files_provider.h"
#include "share/keepalive.h"
#include "share/share_controller.h"
#include "share_detail/files_card.h"
#include "support/scripted_firewall.h"

#include <QLabel>
#include <QTemporaryDir>

class NoNetwork : public NetworkInterfaces
{
public:
    std::optional<QList<InterfaceAddress>> addresses() const override
    {
        return QList<InterfaceAddress>{{QStringLiteral("lo"), QStringLiteral("127.0.0.1"), true, false, false}};
    }
};

// Wi-Fi and a wired network, as on a laptop at a desk.
class TwoNetworks : public NetworkInterfaces
{
public:
    std::optional<QList<InterfaceAddress>> addresses() const override
    {
        return QList<InterfaceAddress>{{QStringLiteral("wlan0"), QStringLiteral("192.168.1.9")},
                                       {QStringLiteral("eth0"), QStringLiteral("10.0.0.5")}};
    }
};

class UnreadableNetwork : public NetworkInterfaces
{
public:
    std::optional<QList<InterfaceAddress>> addresses() const override { return std::nullopt; }
};

struct ShareHarness
{
    explicit ShareHarness(std::unique_ptr<PreferenceStore> store = nullptr)
    {
        AppHarness::prepare();
        FakeVentra fake(QString::fromUtf8(FAKE_VENTRA_FULL));
        fake.setCode("");
        fake.setCodeAfter(0);
        fake.setStartResult(0);
        fake.setProgress("[]");

        if (!store)
            store = std::make_unique<MemoryPreferenceStore>();
        FakeFileDialog *dialog = nullptr;
        AppContainer::Parts parts = AppHarness::testParts(std::move(store), device, &dialog, &clipboard, &opener);
        // The fake library's links name hosts that are nowhere; shares that fetch their link
        // come from useOwnShare.
        parts.verifyPublicLinks = false;
        auto scripted = std::make_unique<ScriptedFirewall>();
        firewall = scripted.get();
        parts.firewall = std::move(scripted);
        container = std::make_unique<AppContainer>(std::move(parts));

        QList<AppRouter::Route> routes = appRoutes(*container);
        for (AppRouter::Route &route : routes) {
            if (route.path == QStringLiteral("/share")) {
                route.build = [this](const RouteMatch &, QWidget *parent) -> QWidget * {
                    return offline ? new ShareDetailScreen(*container, *offline, parent)
                                   : new ShareDetailScreen(*container, parent);
                };
            }
        }
        window = std::make_unique<MainWindow>(*container, new AppRouter(routes));
        window->resize(720, 760);
    }

    ~ShareHarness()
    {
        window.reset(); // the screens watch the stores
        offline.reset();
    }

    // From now on "/share" shows a share of its own that finds no network address.
    ShareController &useOfflineShare() { return useOwnShare(noNetwork); }
    // A share that cannot get ready: its server cannot bind, or the adapters cannot be read.
    ShareController &useUnbindableShare() { return useOwnShare(noNetwork, QStringLiteral("192.0.2.1")); }
    ShareController &useShareWithUnreadableNetwork() { return useOwnShare(unreadableNetwork); }

    // `verify`: the share fetches its public link once made (offlinePrefs names the server).
    ShareController &useOwnShare(const NetworkInterfaces &interfaces, const QString &listenAddress = QString(),
                                 bool verify = false)
    {
        ShareController::Environment env;
        env.verifyPublic = verify;
        env.codeDeadline = ownCodeDeadline;
        env.progressRefresh = ownProgressRefresh;
        env.prefs = &offlinePrefs;
        env.keepAlive = &offlineKeepAlive;
        env.tunnel = &container->tunnel();
        env.interfaces = &interfaces;
        env.device = &device;
        env.serverLimits.listenAddress = listenAddress; // an address not on this machine cannot be bound
        offline = std::make_unique<ShareController>(std::move(env));
        return *offline;
    }

    bool show()
    {
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    ShareController &share() const { return offline ? *offline : container->share(); }
    AppRouter &router() const { return *window->router(); }
    QWidget *page() const { return router().currentPage(); }
    template<typename T = QWidget> T *find(const QString &name) const
    {
        QWidget *top = page();
        return top ? top->findChild<T *>(name) : nullptr;
    }
    QWidget *row(qint64 id) const { return find(QStringLiteral("fileRow-") + QString::number(id)); }
    Toast *notice() const { return Toast::current(window.get()); }
    const AppLocalizations &texts() const { return AppLocalizations::of(window.get()); }

    // Files of the given names and sizes in `dir`, as items with ids from 0, into the
    // selection as addFilesFromPaths would put them.
    SharedFileList select(const QTemporaryDir &dir, const QList<std::pair<QString, qint64>> &files)
    {
        SelectedFilesNotifier &selection = container->selection();
        const qsizetype before = selection.files().size();
        for (const auto &[name, size] : files) {
            const QString path = writeFile(dir.filePath(name), QByteArray(size, 'x'));
            selection.add(name, size, QStringLiteral("file"), QDir::toNativeSeparators(path));
        }
        return selection.files().mid(before);
    }

    FixedDeviceInfo device;
    ScriptedFirewall *firewall = nullptr;
    FakeClipboard *clipboard = nullptr;
    RecordingUrlOpener *opener = nullptr;
    std::unique_ptr<AppContainer> container;
    NoNetwork noNetwork;
    TwoNetworks twoNetworks;
    // How long a share of useOwnShare waits for its public link, and reads the library.
    std::chrono::milliseconds ownCodeDeadline{15000};
    std::chrono::milliseconds ownProgressRefresh{1500};
    UnreadableNetwork unreadableNetwork;
    MemoryPreferenceStore offlinePrefs;
    QuietWakeLock offlineLock;
    KeepAliveService offlineKeepAlive{offlineLock};
    std::unique_ptr<ShareController> offline;
    std::unique_ptr<MainWindow> window;
};

inline FakeVentra fakeVentra() { return FakeVentra(QString::fromUtf8(FAKE_VENTRA_FULL)); }
