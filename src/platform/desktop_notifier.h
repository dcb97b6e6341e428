#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

#ifndef Q_OS_WIN
#include <QDBusConnection>
#endif

// Shows a short notice through the desktop's own notification service. Fire and forget: the
// caller's loop never waits for the service, and a desktop without one shows nothing.
class DesktopNotifier
{
public:
    virtual ~DesktopNotifier() = default;

    // title is plain text; body is plain text too, its lines separated by "\n".
    virtual void show(const QString &title, const QString &body) = 0;
};

// The notification service of the platform the program runs on. Use it from the UI thread.
std::unique_ptr<DesktopNotifier> createSystemDesktopNotifier();

#ifndef Q_OS_WIN
// org.freedesktop.Notifications on the session bus. Servers that read markup in the body get
// the body escaped, so a file name such as "a<b>.txt" shows as written.
class DBusDesktopNotifier : public DesktopNotifier
{
public:
    DBusDesktopNotifier();
    explicit DBusDesktopNotifier(const QDBusConnection &sessionBus);
    ~DBusDesktopNotifier() override;
    Q_DISABLE_COPY_MOVE(DBusDesktopNotifier)

    void show(const QString &title, const QString &body) override;

private:
    struct State;
    std::shared_ptr<State> _state;
};
#endif

// A tray icon's balloon (Shell_NotifyIcon), which Windows 10 and later show as a toast; the icon
// stays only while a notice is up. Built on Windows only.
class WindowsDesktopNotifier : public DesktopNotifier
{
public:
    WindowsDesktopNotifier();
    ~WindowsDesktopNotifier() override;
    Q_DISABLE_COPY_MOVE(WindowsDesktopNotifier)

    void show(const QString &title, const QString &body) override;

private:
    struct State;
    std::unique_ptr<State> _state;
};
