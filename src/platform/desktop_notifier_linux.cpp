#include "platform/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QStringList>
#include <QVariantMap>

namespace {

Q_LOGGING_CATEGORY(lcNotify, "ferrybox.notify", QtCriticalMsg)

QString service() { return QStringLiteral("org.freedesktop.Notifications"); }
QString path() { return QStringLiteral("/org/freedesktop/Notifications"); }

// A desktop that hangs must not keep calls (and their closures) around for the bus default of 25 s.
constexpr int callTimeoutMs = 5000;

template<typename Handler> void onFinished(const QDBusPendingCall &call, Handler handler)
{
    // No parent: the answer is handled even when the notifier is gone by then.
    auto *watcher = new QDBusPendingCallWatcher(call);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [handler = std::move(handler)](QDBusPendingCallWatcher *w) {
                         handler(*w);
                         w->deleteLater();
                     });
}

// Body markup of org.freedesktop.Notifications is a small XML subset: only these three are special.
QString escapeMarkup(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

struct DBusDesktopNotifier::State
{
    explicit State(const QDBusConnection &bus)
        : bus(bus)
    { }

    QDBusConnection bus;
};

DBusDesktopNotifier::DBusDesktopNotifier()
    : DBusDesktopNotifier(QDBusConnection::sessionBus())
{ }

DBusDesktopNotifier::DBusDesktopNotifier(const QDBusConnection &sessionBus)
    : _state(std::make_shared<State>(sessionBus))
{ }

DBusDesktopNotifier::~DBusDesktopNotifier() = default;

void DBusDesktopNotifier::show(const QString &title, const QString &body)
{
    if (!_state->bus.isConnected()) {
        qCDebug(lcNotify) << "no session bus; notice dropped";
        return;
    }
    // Whether the body is read as markup is the server's choice, so it is asked first. A bus
    // without the service answers this with an error at once, and nothing is shown.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(service(), path(), service(), QStringLiteral("GetCapabilities"));
    onFinished(_state->bus.asyncCall(ask, callTimeoutMs), [state = _state, title, body](QDBusPendingCallWatcher &w) {
        const QDBusPendingReply<QStringList> capabilities = w;
        if (capabilities.isError()) {
            qCDebug(lcNotify) << "no notification service:" << capabilities.error().message();
            return;
        }
        const bool markup = capabilities.value().contains(QStringLiteral("body-markup"));
        QDBusMessage notify = QDBusMessage::createMethodCall(service(), path(), service(), QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("category"), QStringLiteral("transfer.complete"));
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
        notify << QStringLiteral("Ferrybox") << uint(0) << QStringLiteral("folder-download") << title
               << (markup ? escapeMarkup(body) : body) << QStringList() << hints << int(-1);
        onFinished(state->bus.asyncCall(notify, callTimeoutMs), [](QDBusPendingCallWatcher &sent) {
            if (sent.isError())
                qCDebug(lcNotify) << "notice refused:" << sent.error().message();
        });
    });
}

std::unique_ptr<DesktopNotifier> createSystemDesktopNotifier() { return std::make_unique<DBusDesktopNotifier>(); }
