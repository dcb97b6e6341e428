#pragma once

#include "platform/method_channel.h"
#include "support/scripted_gate.h"

#include <QHash>
#include <QList>

#include <functional>
#include <utility>

// A channel whose native side is a test: `handlers` answer by method name (a handler may throw
// MethodChannelError); a method without one fails with "notImplemented". Every call is recorded;
// hold() keeps all answers back until release().
class ScriptedMethodChannel : public MethodChannel
{
public:
    explicit ScriptedMethodChannel(QString name = QStringLiteral("app.quayside.client/apps"))
        : _name(std::move(name))
    { }

    QString name() const override { return _name; }

    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments) override
    {
        calls.append({method, arguments});
        co_await _gate.wait();
        const auto handler = handlers.value(method);
        if (!handler)
            throw MethodChannelError(QStringLiteral("notImplemented"), QStringLiteral("no handler for ") + method);
        co_return handler(arguments);
    }

    void hold() { _gate.hold(); }
    void release() { _gate.release(); }

    QHash<QString, std::function<QVariant(const QVariant &)>> handlers;
    QList<std::pair<QString, QVariant>> calls;

private:
    QString _name;
    ScriptedGate _gate;
};
