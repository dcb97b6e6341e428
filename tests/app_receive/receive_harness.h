#pragma once

// The application as the receive screen's tests and screenshots drive it: the real start-up,
// container, router and window with the stand-ins of the app tests; receive sessions make their
// folders under `root` and listen on loopback only.
#include "../common/app_harness.h"
#include "../receive/tus_exchange.h"
#include "platform/network_interfaces.h"
#include "receive/receive_controller.h"

#include <chrono>

struct ReceiveHarness
{
    ReceiveHarness(const QString &root, std::unique_ptr<PreferenceStore> store,
                   const NetworkInterfaces *interfaces = nullptr,
                   std::chrono::milliseconds refresh = std::chrono::milliseconds(20))
    {
        AppHarness::prepare();
        AppContainer::Parts parts = AppHarness::testParts(std::move(store), device, &dialog, &clipboard, &opener);
        parts.receive.downloads = root + QStringLiteral("/Downloads");
        parts.receive.limits.keepFreeBytes = 0;
        parts.receive.serverLimits.listenAddress = QStringLiteral("127.0.0.1");
        parts.receive.refresh = refresh;
        parts.receive.interfaces = interfaces;
        // A relay that does not answer is told within seconds.
        parts.receive.publicTiming.codeDeadline = std::chrono::milliseconds(3000);
        parts.receive.publicTiming.linkPoll = std::chrono::milliseconds(100);
        startup = runStartup(std::move(parts));
        startup.window->resize(720, 900);
        notices = static_cast<ScriptedDesktopNotifier *>(&startup.container->notifier());
    }

    bool show()
    {
        startup.window->show();
        return QTest::qWaitForWindowExposed(startup.window.get());
    }

    AppContainer &container() const { return *startup.container; }
    ReceiveController &receive() const { return startup.container->receive(); }
    AppRouter &router() const { return *startup.window->router(); }
    int port() const { return receive().server() ? receive().server()->port() : 0; }
    QString code() const { return receive().state()->code; }

    template<typename T = QWidget> T *find(const QString &name) const
    {
        QWidget *top = router().currentPage();
        return top ? top->findChild<T *>(name) : nullptr;
    }
    bool visible(const QString &name) const
    {
        const QWidget *w = find(name);
        return w && w->isVisible();
    }

    FixedDeviceInfo device;
    FakeFileDialog *dialog = nullptr;
    FakeClipboard *clipboard = nullptr;
    RecordingUrlOpener *opener = nullptr;
    ScriptedDesktopNotifier *notices = nullptr;
    Startup startup;
};
