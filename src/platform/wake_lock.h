#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

#ifndef Q_OS_WIN
#include <QDBusConnection>
#endif

// Keeps the computer from sleeping and the display from blanking while held. Both calls are
// idempotent and report nothing: a share goes on whether or not the lock could be had.
class WakeLock
{
public:
    virtual ~WakeLock() = default;

    virtual void acquire(const QString &reason) = 0;
    virtual void release() = 0;
};

// The wake lock of the platform the program runs on. Use it from the UI thread.
std::unique_ptr<WakeLock> createSystemWakeLock();

#ifndef Q_OS_WIN
// An inhibit from org.freedesktop.ScreenSaver on the session bus; when that service is missing
// or refuses, an idle and sleep inhibitor from logind on the system bus. Every bus call is
// asynchronous, so a slow or hung service never stalls the caller's event loop. An inhibit that
// arrives after release(), or after the lock is gone, is given back at once.
class DBusWakeLock : public WakeLock
{
public:
    DBusWakeLock();
    DBusWakeLock(const QDBusConnection &sessionBus, const QDBusConnection &systemBus);
    ~DBusWakeLock() override;
    Q_DISABLE_COPY_MOVE(DBusWakeLock)

    void acquire(const QString &reason) override;
    void release() override;

    bool isHeld() const;
    // An Inhibit call has not been answered yet.
    bool isPending() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};
#endif

// SetThreadExecutionState; built on Windows only. The request belongs to the calling thread, so
// both calls must come from the same long-lived thread, the UI thread.
class WindowsWakeLock : public WakeLock
{
public:
    WindowsWakeLock() = default;
    ~WindowsWakeLock() override;
    Q_DISABLE_COPY_MOVE(WindowsWakeLock)

    void acquire(const QString &reason) override;
    void release() override;

private:
    bool _held = false;
};
