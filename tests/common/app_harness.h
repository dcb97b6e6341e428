#pragma once

// The application as the widget tests drive it: the real start-up sequence over an in-memory
// (or ini) store, with stand-ins only for what the desktop would show or open outside the window
// (file dialog, browser, clipboard) and for the wake lock.
#include "app/app_container.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "fake_ventra_control.h"
#include "platform/device_info.h"
#include "relay/ventra_native.h"
#include "routing/app_router.h"
#include "support/memory_preference_store.h"
#include "support/scripted_desktop_notifier.h"
#include "theme/theme_data.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QWindow>

class FakeFileDialog : public FileDialog
{
public:
    QCoro::Task<std::optional<QStringList>> openFiles(QWidget *) override
    {
        ++opened;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QWidget *, const QString &start) override
    {
        folderStarts.append(start);
        // A copy: QCoro moves from what co_return names, and the answer serves every call.
        std::optional<QString> chosen = folderAnswer;
        co_return chosen;
    }
    std::optional<QStringList> answer;
    int opened = 0;
    std::optional<QString> folderAnswer;
    QStringList folderStarts; // where each folder dialog opened
};

class FakeClipboard : public Clipboard
{
public:
    void setText(const QString &t) override { value = t; }
    QString text() const override { return value; }
    QString value;
};

class RecordingUrlOpener : public UrlOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

class FixedDeviceInfo : public DeviceInfo
{
public:
    std::optional<QString> computerName() const override { return name; }
    std::optional<QString> name = QStringLiteral("Study-PC");
};

class QuietWakeLock : public WakeLock
{
public:
    void acquire(const QString &) override { }
    void release() override { }
};

struct AppHarness
{
    // The theme, once per process.
    static void prepare()
    {
        static bool themed = false;
        if (!std::exchange(themed, true))
            AppTheme::light().apply(*qApp);
    }

    // The container of a test: the given store, quiet stand-ins for the platform, the fake tunnel
    // library, no relay traffic.
    static AppContainer::Parts testParts(std::unique_ptr<PreferenceStore> store, const DeviceInfo &device,
                                         FakeFileDialog **dialog, FakeClipboard **clipboard,
                                         RecordingUrlOpener **opener)
    {
        AppContainer::Parts parts;
        parts.prefs = std::move(store);
        parts.wakeLock = std::make_unique<QuietWakeLock>();
        auto d = std::make_unique<FakeFileDialog>();
        *dialog = d.get();
        parts.fileDialog = std::move(d);
        auto c = std::make_unique<FakeClipboard>();
        *clipboard = c.get();
        parts.clipboard = std::move(c);
        auto o = std::make_unique<RecordingUrlOpener>();
        *opener = o.get();
        parts.urlOpener = std::move(o);
        parts.notifier = std::make_unique<ScriptedDesktopNotifier>();
        parts.device = &device;
        parts.package = {QStringLiteral("1.4.0"), QStringLiteral("12")};
        parts.pickRelayNodes = false;
        parts.tunnelLibrary = QString::fromUtf8(FAKE_VENTRA_FULL);
        return parts;
    }

    explicit AppHarness(std::unique_ptr<PreferenceStore> store = nullptr, const QString &initial = QStringLiteral("/"))
    {
        prepare();
        if (!store) {
            auto memory = std::make_unique<MemoryPreferenceStore>();
            memoryPrefs = memory.get();
            store = std::move(memory);
        }
        startup = runStartup(testParts(std::move(store), device, &dialog, &clipboard, &opener), initial);
        startup.window->resize(720, 640);
        notices = static_cast<ScriptedDesktopNotifier *>(&startup.container->notifier());
    }

    // Shown and exposed, so visibility and geometry are what a user would get.
    bool show()
    {
        startup.window->show();
        return QTest::qWaitForWindowExposed(startup.window.get());
    }

    AppContainer &container() const { return *startup.container; }
    MainWindow &window() const { return *startup.window; }
    AppRouter &router() const { return *startup.window->router(); }
    QWidget *page() const { return router().currentPage(); }

    // A widget of the top page.
    template<typename T = QWidget> T *find(const QString &name) const
    {
        QWidget *top = page();
        return top ? top->findChild<T *>(name) : nullptr;
    }
    // A widget anywhere in the window (overlays such as dialogs and notices).
    template<typename T = QWidget> T *findInWindow(const QString &name) const
    {
        return startup.window->findChild<T *>(name);
    }

    FixedDeviceInfo device;
    MemoryPreferenceStore *memoryPrefs = nullptr;
    FakeFileDialog *dialog = nullptr;
    FakeClipboard *clipboard = nullptr;
    RecordingUrlOpener *opener = nullptr;
    ScriptedDesktopNotifier *notices = nullptr; // the desktop notices the application showed
    Startup startup;
};

// Drags through Qt's own delivery: the events go to the window's QWindow, which finds the
// widget under the point and hands them on, as it does for a drag from a file manager.
struct WindowDrag
{
    WindowDrag(QWidget *window, const QList<QUrl> &urls, QPoint at = {})
        : _window(window->windowHandle())
        , _at(at.isNull() ? window->rect().center() : at)
    {
        _mime.setUrls(urls);
    }

    // True when the window accepted the drag.
    bool enter()
    {
        QDragEnterEvent enter(_at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &_mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(_window, &enter);
        QDragMoveEvent move(_at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &_mime, Qt::LeftButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(_window, &move);
        return move.isAccepted();
    }
    void leave()
    {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(_window, &leave);
    }
    // The drop's accepted action (Qt::IgnoreAction when refused).
    Qt::DropAction drop()
    {
        QDropEvent drop(_at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &_mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(_window, &drop);
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }

private:
    QWindow *_window;
    QPoint _at;
    QMimeData _mime;
};

inline QList<QUrl> fileUrls(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls.append(QUrl::fromLocalFile(p));
    return urls;
}

inline QString writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(content);
    return path;
}
