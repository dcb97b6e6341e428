#pragma once

#include <QObject>
#include <QString>

class WakeLock;

// Holds the platform's wake lock from the moment a share is ready until it is torn down.
// start() and stop() may be called any number of times; only changes reach the lock.
class KeepAliveService : public QObject
{
    Q_OBJECT
public:
    // The lock must outlive the service.
    explicit KeepAliveService(WakeLock &lock, QObject *parent = nullptr);
    ~KeepAliveService() override;

    void start();
    void stop();
    bool isRunning() const { return _running; }

    // The new total of completed downloads and the item just downloaded ("" when none can be
    // named). Nothing on the desktop acts on it; the signal is for whoever wants to.
    void updateDownloads(qint64 total, const QString &name);

signals:
    void downloadsUpdated(qint64 total, const QString &name);

private:
    WakeLock &_lock;
    bool _running = false;
};
