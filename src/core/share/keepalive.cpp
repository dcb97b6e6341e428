/*
 * Holds the wake lock only while running and passes download totals on as a signal.
 */
#include "share/keepalive.h"

#include "platform/wake_lock.h"

KeepAliveService::KeepAliveService(WakeLock &lock, QObject *parent)
    : QObject(parent)
    , _lock(lock)
{ }

KeepAliveService::~KeepAliveService() { stop(); }

void KeepAliveService::start()
{
    if (_running)
        return;
    _running = true;
    _lock.acquire(QStringLiteral("Sharing files"));
}

void KeepAliveService::stop()
{
    if (!_running)
        return;
    _running = false;
    _lock.release();
}

void KeepAliveService::updateDownloads(qint64 total, const QString &name)
{
    // Negative totals are dropped, so listeners only ever get a zero or positive count.
    if (total < 0)
        return;
    emit downloadsUpdated(total, name);
}
