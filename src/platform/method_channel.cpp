/*
 * Backs each channel on the desktop with one that has no native side; the name is kept only for
 * the error message.
 */
#include "platform/method_channel.h"

namespace {

class UnansweredChannel : public MethodChannel
{
public:
    explicit UnansweredChannel(QString name)
        : _name(std::move(name))
    { }
    QString name() const override { return _name; }
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant) override
    {
        // The throw sits inside the coroutine, so the error reaches whoever awaits the task, not
        // the caller of invokeMethod.
        throw MethodChannelError(QStringLiteral("notImplemented"),
                                 QStringLiteral("no native handler for ") + method + QStringLiteral(" on ") + _name);
        co_return QVariant();
    }

private:
    QString _name;
};

} // namespace

std::unique_ptr<MethodChannel> createSystemMethodChannel(const QString &name)
{
    return std::make_unique<UnansweredChannel>(name);
}
