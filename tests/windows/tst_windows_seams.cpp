#include "lan/http_share.h"
#include "platform/desktop_notifier.h"
#include "platform/firewall.h"
#include "platform/network_interfaces.h"
#include "platform/settings_preference_store.h"
#include "platform/wake_lock.h"
#include "tunnel/user_state_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTest>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include "common/under_wine.h"

#include <chrono>
#include <future>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Sets the state to `flags` and gives back the one it replaces: the only way Windows tells a
// thread's execution state.
EXECUTION_STATE swapExecutionState(EXECUTION_STATE flags) { return ::SetThreadExecutionState(flags); }

// Whether the shell holds an icon for the notifier's window (NIM_MODIFY fails for an unknown one).
bool trayIconShown()
{
    const HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, L"FerryboxDesktopNotifier", nullptr);
    if (!window)
        return false;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_TIP;
    wcscpy(data.szTip, L"Ferrybox");
    return ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

std::optional<QString> registryString(const QString &key, const QString &name)
{
    wchar_t value[256];
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t *>(key.utf16()),
                       reinterpret_cast<const wchar_t *>(name.utf16()), RRF_RT_REG_SZ, nullptr, value, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return QString::fromWCharArray(value);
}

// Runs `ask` on a thread of its own, as the share screen does, and gives up waiting after
// `limit`: a COM call that never returns fails the case instead of hanging the suite.
template<typename T, typename F> std::optional<T> answerWithin(std::chrono::seconds limit, F ask)
{
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> answer = promise->get_future();
    std::thread([promise, ask] { promise->set_value(ask()); }).detach();
    if (answer.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return answer.get();
}

const char *stateName(FirewallVerdict::State state)
{
    switch (state) {
    case FirewallVerdict::State::Open: return "open";
    case FirewallVerdict::State::Blocked: return "blocked";
    case FirewallVerdict::State::Unknown: break;
    }
    return "unknown";
}

} // namespace

class TestWindowsSeams : public QObject
{
    Q_OBJECT

private slots:
    // The store's own values of this suite only: on a real machine the user's settings stay.
    void cleanupTestCase()
    {
        SettingsPreferenceStore store;
        for (const QString &key : {u"seam_test_server"_s, u"seam_test_port"_s, u"seam_test_flag"_s})
            store.remove(key);
    }

    // The address the share links carry is one of the system's own, and not loopback while the
    // system has another IPv4 address.
    void lanAddressFromTheAdapters()
    {
        const std::optional<QList<InterfaceAddress>> all = NetworkInterfaces::system().addresses();
        QVERIFY(all);
        QVERIFY(!all->isEmpty());
        const std::optional<QString> chosen = HttpShare::lanIp();
        QVERIFY(chosen);
        bool listed = false;
        bool otherIpv4 = false;
        for (const InterfaceAddress &a : *all) {
            qInfo().noquote() << "adapter" << a.interfaceName << a.address << int(a.kind);
            listed = listed || a.address == *chosen;
            otherIpv4 = otherIpv4 || (!a.ipv6 && !a.loopback);
        }
        qInfo().noquote() << "lan-address" << *chosen;
        QVERIFY2(listed, qPrintable(*chosen));
        if (otherIpv4)
            QVERIFY(!chosen->startsWith(u"127."_s));
    }

    void keepAwakeHoldsAndGivesBack()
    {
        const EXECUTION_STATE awake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;
        std::unique_ptr<WakeLock> lock = createSystemWakeLock();
        lock->acquire(u"sharing"_s);
        lock->acquire(u"sharing again"_s);
        QCOMPARE(swapExecutionState(awake) & awake, awake);
        lock->release();
        QCOMPARE(swapExecutionState(ES_CONTINUOUS) & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED), 0u);

        // Dropping a held lock gives the request back as well.
        lock->acquire(u"sharing"_s);
        lock.reset();
        QCOMPARE(swapExecutionState(ES_CONTINUOUS) & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED), 0u);
    }

    // The notice puts an icon in the tray for as long as it lasts; the notifier takes it away.
    void notificationShowsATrayIcon()
    {
        if (!::FindWindowW(L"Shell_TrayWnd", nullptr))
            QSKIP("no taskbar runs here: Windows then shows no notice either");
        {
            std::unique_ptr<DesktopNotifier> notifier = createSystemDesktopNotifier();
            QVERIFY(!trayIconShown());
            // Longer than the balloon holds, with a pair of surrogates on the cut.
            notifier->show(u"Ferrybox: 3 downloads"_s, u"Résumé 報告.pdf\n"_s + QString(300, u'x') + u"😀"_s);
            QVERIFY(trayIconShown());
            notifier->show(u"Ferrybox"_s, u"again"_s);
            QVERIFY(trayIconShown());
        }
        QVERIFY(!trayIconShown());
    }

    void userStateFolderIsLocalAppData()
    {
        const std::filesystem::path dir = ventra::userStateDir();
        QVERIFY(!dir.empty());
        const QString expected = QDir::toNativeSeparators(
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Ferrybox"_s);
        QCOMPARE(QString::fromStdWString(dir.wstring()), expected);
    }

    // The firewall is asked over COM on a thread of its own, as the share screen asks it, and
    // answers in time with a verdict the screen can show.
    void firewallAnswersInTime()
    {
        using namespace std::chrono_literals;
        const std::shared_ptr<Firewall> firewall = createSystemFirewall();
        const auto ask = [firewall] { return firewall->check(8123, u"ferry0"_s); };
        const std::optional<FirewallVerdict> verdict = answerWithin<FirewallVerdict>(30s, ask);
        QVERIFY2(verdict, "the firewall check did not answer within 30 s");
        qInfo() << "firewall:" << stateName(verdict->state) << "canAllow" << verdict->canAllow;
        // Zone and command are firewalld's; the offer to allow is only for a blocked port.
        QVERIFY(verdict->zone.isEmpty());
        QVERIFY(verdict->command.isEmpty());
        QVERIFY(!verdict->canAllow || verdict->state == FirewallVerdict::State::Blocked);
        if (!underWine())
            return; // allow() would add a real rule behind the elevation prompt
        // Wine's INetFwPolicy2 is made, but answers E_NOTIMPL for the current profiles and the
        // firewall's state: the check says it does not know, and the share screen stays silent.
        QCOMPARE(verdict->state, FirewallVerdict::State::Unknown);
        QVERIFY(!verdict->canAllow);
        // Wine's netsh is a stub that takes the rule's arguments, adds nothing and exits 0; what
        // runs here is the elevated start and the wait for its exit code.
        const std::optional<bool> allowed = answerWithin<bool>(90s, [firewall] { return firewall->allow(); });
        QVERIFY2(allowed, "allow() did not return within 90 s");
        QVERIFY(*allowed);
        QCOMPARE(answerWithin<FirewallVerdict>(30s, ask), verdict);
    }

    // Settings live in the registry (HKCU\Software\Ferrybox\Ferrybox) and survive a new store.
    void settingsGoToTheRegistry()
    {
        const QString key = u"Software\\Ferrybox\\Ferrybox"_s;
        const QString text = u"relay.example:8080 — 中继"_s;
        {
            SettingsPreferenceStore store;
            QVERIFY(store.setString(u"seam_test_server"_s, text));
            QVERIFY(store.setInt(u"seam_test_port"_s, 8123));
            QVERIFY(store.setBool(u"seam_test_flag"_s, true));
        }
        QCOMPARE(registryString(key, u"seam_test_server"_s), text);
        SettingsPreferenceStore again;
        QCOMPARE(again.getString(u"seam_test_server"_s), text);
        QCOMPARE(again.getInt(u"seam_test_port"_s), 8123);
        QCOMPARE(again.getBool(u"seam_test_flag"_s), true);
        QVERIFY(again.remove(u"seam_test_server"_s));
        QCOMPARE(registryString(key, u"seam_test_server"_s), std::nullopt);
        QCOMPARE(SettingsPreferenceStore().getString(u"seam_test_server"_s), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestWindowsSeams)
#include "tst_windows_seams.moc"
