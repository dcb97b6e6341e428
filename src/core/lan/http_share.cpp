#include "lan/http_share.h"

#include "core/log_categories.h"
#include "lan/lan_worker.h"
#include "platform/resource_limits.h"

#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <chrono>

#include <mutex>
#include <utility>

HttpShare::HttpShare(const SharedFileList &files, const QString &code, QObject *parent)
    : HttpShare(files, code, Limits{}, parent)
{ }

namespace {

// Live progress is measured this often while downloads run: smooth enough for a bar, and no
// work per piece on this thread.
constexpr std::chrono::milliseconds meterInterval{250};

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A relayed connection on its way to a worker; closed if it never gets there (the worker went
// before the queued call ran).
class HeldSocket
{
public:
    explicit HeldSocket(qintptr descriptor)
        : _descriptor(descriptor)
    { }
    ~HeldSocket()
    {
        if (_descriptor < 0)
            return;
        QTcpSocket closer;
        if (closer.setSocketDescriptor(_descriptor))
            closer.abort();
    }
    HeldSocket(const HeldSocket &) = delete;
    HeldSocket &operator=(const HeldSocket &) = delete;
    qintptr take() { return std::exchange(_descriptor, -1); }

private:
    qintptr _descriptor;
};

// The system's default of 1024 descriptors is soon reached by a share with many receivers.
HttpShare::Limits resolved(HttpShare::Limits limits)
{
    static std::once_flag raised;
    std::call_once(raised, [] { ResourceLimits::raiseDescriptorLimit(); });
    if (limits.maxConnections <= 0) {
        // A connection may hold its socket and an open file; some descriptors stay for the rest.
        const qint64 fds = ResourceLimits::descriptorLimit();
        limits.maxConnections = static_cast<int>(std::clamp<qint64>((fds - 96) / 2, 8, 1 << 20));
    }
    return limits;
}

} // namespace

HttpShare::HttpShare(const SharedFileList &files, const QString &code, const Limits &limits, QObject *parent)
    : QObject(parent)
    , _code(code)
    , _shared(std::make_shared<LanShared>(code, resolved(limits)))
    , _meterTimer(new QTimer(this))
{
    _meterTimer->setInterval(meterInterval);
    connect(_meterTimer, &QTimer::timeout, this, &HttpShare::_measure);
    _shared->meter.wake = [this] { QMetaObject::invokeMethod(this, &HttpShare::_startMeter, Qt::QueuedConnection); };
    _shared->setFiles(std::make_shared<const SharedFileList>(files));
    // Posted, not called: pieceSent is emitted on this (the UI) thread, in order.
    _shared->wake = [this] { QMetaObject::invokeMethod(this, &HttpShare::_drainReports, Qt::QueuedConnection); };

    const int count = limits.workers > 0 ? limits.workers : std::clamp(QThread::idealThreadCount(), 1, 4);
    for (int i = 0; i < count; ++i) {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("ferrybox-lan-%1").arg(i));
        auto *worker = new LanWorker(_shared);
        worker->moveToThread(thread);
        thread->start();
        _threads.append(thread);
        _workers.append(worker);
    }
}

HttpShare::~HttpShare()
{
    for (LanWorker *worker : std::as_const(_workers)) {
        _onWorker(worker, [worker] {
            worker->closeListeners();
            worker->abortAll();
        });
        // Deleted on its own thread as that thread finishes.
        worker->deleteLater();
    }
    for (QThread *thread : std::as_const(_threads)) {
        thread->quit();
        thread->wait();
        delete thread;
    }
}

template<typename Fn> void HttpShare::_onWorker(LanWorker *worker, Fn &&fn) const
{
    QMetaObject::invokeMethod(worker, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
}

void HttpShare::_drainReports()
{
    // A stopped share's pieces must not reach the counts of whatever runs next.
    if (_stopped)
        return;
    const QList<LanShared::Piece> pieces = _shared->takeReports();
    for (const LanShared::Piece &p : pieces)
        emit pieceSent(p.id, p.offset, p.length);
}

void HttpShare::_startMeter()
{
    if (_stopped || _meterTimer->isActive())
        return;
    _measure(); // the receivers show at once; the rate from the next measurement
    _meterTimer->start();
}

void HttpShare::_measure()
{
    auto next = std::make_shared<const DownloadProgress>(_shared->meter.measure(steadyMs()));
    if (next->idle())
        _meterTimer->stop(); // a new download wakes it
    if (*next == *_progress)
        return;
    _progress = std::move(next);
    emit progressChanged();
}

SharedFileList HttpShare::files() const { return *_shared->files(); }

void HttpShare::start()
{
    _stopped = false;
    _bind();
}

int HttpShare::port() const
{
    bool listening = false;
    LanWorker *first = _workers.front();
    _onWorker(first, [&] { listening = first->isListening(); });
    return listening ? _port : 0;
}

void HttpShare::updateFiles(const SharedFileList &items)
{
    _shared->setFiles(std::make_shared<const SharedFileList>(items));
}

void HttpShare::ensureRunning()
{
    if (_stopped || port() != 0)
        return;
    try {
        _bind();
    } catch (const HttpShareError &e) {
        // The next refresh tries again.
        qCDebug(lcLan) << "listening again failed:" << e.what();
    }
}

void HttpShare::stop()
{
    _stopped = true;
    LanWorker *first = _workers.front();
    _onWorker(first, [first] { first->closeListeners(); });
    for (LanWorker *worker : std::as_const(_workers))
        _onWorker(worker, [worker] { worker->abortAll(); });
    _shared->takeReports();
    // Every answer has ended: the meter lets them go and sleeps.
    _meterTimer->stop();
    _shared->meter.measure(steadyMs());
    if (!_progress->idle()) {
        _progress = std::make_shared<const DownloadProgress>();
        emit progressChanged();
    }
}

int HttpShare::connectionCount() const
{
    int n = 0;
    for (LanWorker *worker : _workers)
        _onWorker(worker, [&n, worker] { n += worker->connectionCount(); });
    return n;
}

void HttpShare::simulateListenerLoss()
{
    LanWorker *first = _workers.front();
    _onWorker(first, [first] { first->closeListeners(); });
}

bool HttpShare::adoptRelayed(qintptr descriptor, const QByteArray &request)
{
    // The worker list is fixed for the server's life; the caller keeps the server alive meanwhile.
    if (_workers.isEmpty() || descriptor < 0)
        return false;
    LanWorker *worker = _workers[static_cast<qsizetype>(_relayedTurn.fetch_add(1) % unsigned(_workers.size()))];
    auto held = std::make_shared<HeldSocket>(descriptor);
    QMetaObject::invokeMethod(
        worker, [worker, held, request] { worker->adoptRelayed(held->take(), request); }, Qt::QueuedConnection);
    return true;
}

void HttpShare::_bind()
{
    int bound = 0;
    QString error;
    LanWorker *first = _workers.front();
    _onWorker(first, [&] {
        // Links already handed out keep working when the old port is still free.
        if (_port >= 1)
            bound = first->listen(_port, _workers, nullptr);
        if (!bound)
            bound = first->listen(0, _workers, &error);
    });
    if (!bound)
        throw HttpShareError(error.toStdString());
    _port = bound;
}

void HttpShare::setReceiver(std::shared_ptr<ReceiveDesk> desk) { _shared->receiver = std::move(desk); }
