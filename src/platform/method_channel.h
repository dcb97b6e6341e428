#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <memory>
#include <stdexcept>

// A call on a method channel that failed: the native side answered with an error, or there is no
// native side for the channel at all (code "notImplemented").
class MethodChannelError : public std::runtime_error
{
public:
    MethodChannelError(QString code, const QString &message)
        : std::runtime_error(message.toStdString())
        , _code(std::move(code))
    { }
    const QString &code() const { return _code; }

private:
    QString _code;
};

// A named channel to the native host of the application: a method name and arguments out, one
// answer back. Arguments and answers are what the standard codec carries: null, booleans, numbers,
// strings, byte arrays, lists and maps (QVariantList / QVariantMap).
class MethodChannel
{
public:
    virtual ~MethodChannel() = default;
    virtual QString name() const = 0;
    // The answer (a null QVariant for none); throws MethodChannelError.
    virtual QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) = 0;
};

// The desktop has no native host behind any channel: every call fails with "notImplemented".
std::unique_ptr<MethodChannel> createSystemMethodChannel(const QString &name);
