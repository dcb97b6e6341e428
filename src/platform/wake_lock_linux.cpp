#include "platform/wake_lock.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include <optional>

namespace {

// Both services show this name beside the reason in their lists of inhibitors.
QString appName() { return QStringLiteral("Ferrybox"); }

// Long enough for a busy desktop, short enough that a hung service does not keep a call
// (and a late cookie) around for the bus default of 25 s.
constexpr int callTimeoutMs = 10000;

template<typename Handler> void onFinished(const QDBusPendingCall &call, Handler handler)
{
    // No parent: the reply must be handled even when the lock is gone by then.
    auto *watcher = new QDBusPendingCallWatcher(call);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [handler = std::move(handler)](QDBusPendingCallWatcher *w) {
                         handler(*w);
                         // Frees the reply and with it any descriptor it carried.
                         w->deleteLater();
                     });
}

} // namespace

struct DBusWakeLock::State : std::enable_shared_from_this<State>
{
    QDBusConnection session;
    QDBusConnection system;
    QString reason;
    bool wanted = false;
    bool pending = false;
    std::optional<uint> cookie;
    int inhibitorFd = -1;

    State(const QDBusConnection &sessionBus, const QDBusConnection &systemBus)
        : session(sessionBus)
        , system(systemBus)
    { }

    bool held() const { return cookie.has_value() || inhibitorFd >= 0; }

    void inhibitScreenSaver()
    {
        if (!session.isConnected()) {
            inhibitLogind();
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
        call << appName() << reason;
        pending = true;
        onFinished(session.asyncCall(call, callTimeoutMs),
                   [self = shared_from_this()](const QDBusPendingCallWatcher &w) {
                       const QDBusPendingReply<uint> reply = w;
                       if (reply.isError()) {
                           // Missing, or a desktop whose screen saver does not take inhibits: logind still can.
                           if (self->wanted)
                               self->inhibitLogind();
                           else
                               self->pending = false;
                           return;
                       }
                       self->pending = false;
                       if (self->wanted)
                           self->cookie = reply.value();
                       else
                           self->unInhibit(reply.value());
                   });
    }

    void unInhibit(uint value)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
        call << value;
        // Nothing to do with the answer, so none is asked for.
        session.send(call);
    }

    void inhibitLogind()
    {
        if (!system.isConnected()) {
            pending = false;
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("idle:sleep") << appName() << reason << QStringLiteral("block");
        pending = true;
        onFinished(system.asyncCall(call, callTimeoutMs),
                   [self = shared_from_this()](const QDBusPendingCallWatcher &w) {
                       self->pending = false;
                       const QDBusPendingReply<QDBusUnixFileDescriptor> reply = w;
                       // Unwanted, the inhibitor ends when the reply carrying its descriptor is freed.
                       if (reply.isError() || !self->wanted)
                           return;
                       const QDBusUnixFileDescriptor fd = reply.value();
                       if (fd.isValid())
                           self->inhibitorFd = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
                   });
    }

    void release()
    {
        wanted = false;
        if (cookie) {
            unInhibit(*cookie);
            cookie.reset();
        }
        if (inhibitorFd >= 0) {
            ::close(inhibitorFd);
            inhibitorFd = -1;
        }
    }
};

DBusWakeLock::DBusWakeLock()
    : DBusWakeLock(QDBusConnection::sessionBus(), QDBusConnection::systemBus())
{ }

DBusWakeLock::DBusWakeLock(const QDBusConnection &sessionBus, const QDBusConnection &systemBus)
    : _state(std::make_shared<State>(sessionBus, systemBus))
{ }

DBusWakeLock::~DBusWakeLock() { _state->release(); }

void DBusWakeLock::acquire(const QString &reason)
{
    State &s = *_state;
    if (s.wanted)
        return;
    s.wanted = true;
    s.reason = reason;
    // A reply still on its way was released but not yet given back: it is kept instead.
    if (!s.pending && !s.held())
        s.inhibitScreenSaver();
}

void DBusWakeLock::release()
{
    if (_state->wanted)
        _state->release();
}

bool DBusWakeLock::isHeld() const { return _state->held(); }

bool DBusWakeLock::isPending() const { return _state->pending; }

std::unique_ptr<WakeLock> createSystemWakeLock() { return std::make_unique<DBusWakeLock>(); }
