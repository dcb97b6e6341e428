#pragma once

// A running share whose download counts a test sets through the fake tunnel library, with a
// CompletionNotifier watching it. Tests of the notices and of the desktop notifier share it.
#include "fake_ventra_control.h"
#include "platform/desktop_notifier.h"
#include "platform/network_interfaces.h"
#include "platform/wake_lock.h"
#include "relay/ventra_native.h"
#include "share/completion_notifier.h"
#include "share/keepalive.h"
#include "share/share_controller.h"
#include "support/memory_preference_store.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>

class FixedInterfaces : public NetworkInterfaces
{
public:
    std::optional<QList<InterfaceAddress>> addresses() const override
    {
        return QList<InterfaceAddress>{{QStringLiteral("wlan0"), QStringLiteral("192.168.1.9")}};
    }
};

class IdleWakeLock : public WakeLock
{
public:
    void acquire(const QString &) override { }
    void release() override { }
};

struct NoticeRig
{
    // The title of a notice is the number of completions, its body the names, one per line.
    static std::pair<QString, QString> plainText(const CompletionNotifier::Group &group)
    {
        return {QString::number(group.count), group.names.join(u'\n')};
    }

    NoticeRig(DesktopNotifier &notifier, std::chrono::milliseconds window)
    {
        fake.setProgress("[]");
        ShareController::Environment env;
        env.prefs = &prefs;
        env.keepAlive = &keepAlive;
        env.tunnel = &tunnel;
        env.interfaces = &interfaces;
        env.progressRefresh = std::chrono::milliseconds(50);
        env.codeDeadline = std::chrono::milliseconds(100);
        env.serverLimits.listenAddress = QStringLiteral("127.0.0.1");
        share = std::make_unique<ShareController>(std::move(env));
        notices = std::make_unique<CompletionNotifier>(*share, prefs, notifier, &NoticeRig::plainText, window);
    }
    ~NoticeRig()
    {
        notices.reset();
        share->stop();
    }

    // n items named item-0.txt, item-1.txt..., with ids 0 to n - 1.
    SharedFileList items(int n, int firstId = 0)
    {
        SharedFileList list;
        for (int i = firstId; i < firstId + n; ++i) {
            const QString name = QStringLiteral("item-%1.txt").arg(i);
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write(name.toUtf8());
            f.close();
            list.append(SharedFile{i, name, f.size(), f.fileName()});
        }
        return list;
    }

    // Runs a share operation (start, addFiles) to its end on the event loop.
    static bool finish(QCoro::Task<> &&task)
    {
        bool done = false;
        auto wrapper = [](QCoro::Task<> t, bool &d) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) { }
            d = true;
        }(std::move(task), done);
        return QTest::qWaitFor([&] { return done; }, 10000);
    }

    // What the library reports next: item id -> complete copies.
    void setCounts(const QMap<qint64, qint64> &counts)
    {
        QJsonArray entries;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            entries.append(QJsonObject{{QStringLiteral("id"), it.key()}, {QStringLiteral("completions"), it.value()}});
        fake.setProgress(QJsonDocument(entries).toJson(QJsonDocument::Compact).constData());
    }
    bool countsShown(const QMap<qint64, qint64> &counts) const
    {
        return QTest::qWaitFor([&] { return share->state()->completions == counts; }, 10000);
    }

    // Waits until a timer of this interval would have fired `periods` times: long enough for a
    // notice that was going to come to have come, counted in ticks rather than measured.
    static bool letPeriodsPass(std::chrono::milliseconds interval, int periods)
    {
        QTimer clock;
        QSignalSpy ticks(&clock, &QTimer::timeout);
        clock.start(interval);
        return QTest::qWaitFor([&] { return ticks.size() >= periods; }, 60000);
    }

    QTemporaryDir dir;
    MemoryPreferenceStore prefs;
    IdleWakeLock wake;
    KeepAliveService keepAlive{wake};
    VentraNative tunnel{QString::fromUtf8(FAKE_VENTRA_FULL)};
    FakeVentra fake{QString::fromUtf8(FAKE_VENTRA_FULL)};
    FixedInterfaces interfaces;
    std::unique_ptr<ShareController> share;
    std::unique_ptr<CompletionNotifier> notices;
};
