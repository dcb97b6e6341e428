#include "lan/http_share.h"

#include "lan/lan_worker.h"
#include "platform/network_interfaces.h"
#include "relay/ventra_native.h"

#include <QRegularExpression>
#include <QThread>

HttpShare::HttpShare(const SharedFileList &files, const QString &code, QObject *parent)
    : HttpShare(files, code, Limits{}, parent)
{
}

HttpShare::HttpShare(const SharedFileList &files, const QString &code, const Limits &limits, QObject *parent)
    : QObject(parent)
    , _code(code)
    , _shared(std::make_shared<LanShared>(code, limits))
{
    _shared->setFiles(std::make_shared<const SharedFileList>(files));
    // Posted, not called: reports reach the tunnel library from this (the UI) thread, in order.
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

template<typename Fn>
void HttpShare::_onWorker(LanWorker *worker, Fn &&fn) const
{
    QMetaObject::invokeMethod(worker, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
}

void HttpShare::_drainReports()
{
    const QList<LanShared::Piece> pieces = _shared->takeReports();
    for (const LanShared::Piece &p : pieces) {
        VentraNative::lanProgress(p.id, p.offset, p.length);
        emit pieceSent(p.id, p.offset, p.length);
    }
}

SharedFileList HttpShare::files() const
{
    return *_shared->files();
}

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
    } catch (const HttpShareError &) {
        // The next refresh tries again.
    }
}

void HttpShare::stop()
{
    _stopped = true;
    LanWorker *first = _workers.front();
    _onWorker(first, [first] { first->closeListeners(); });
    for (LanWorker *worker : std::as_const(_workers))
        _onWorker(worker, [worker] { worker->abortAll(); });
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

int HttpShare::_lanScore(const QString &interfaceName, const QString &address)
{
    static const QRegularExpression enDigit(QStringLiteral("^en\\d"));
    const QString name = interfaceName.toLower();
    int score = -1;
    if (name.contains(QLatin1String("wlan")) || name.contains(QLatin1String("wifi")))
        score = 100;
    else if (name.startsWith(QLatin1String("eth")) || enDigit.match(name).hasMatch())
        score = 80;
    else
        return -1;

    if (address.startsWith(QLatin1String("192.168.")))
        score += 3;
    else if (address.startsWith(QLatin1String("172.")))
        score += 2;
    else if (address.startsWith(QLatin1String("10.")))
        score += 1;
    return score;
}

std::optional<QString> HttpShare::lanIp()
{
    return lanIp(NetworkInterfaces::system());
}

std::optional<QString> HttpShare::lanIp(const NetworkInterfaces &interfaces)
{
    const std::optional<QList<InterfaceAddress>> all = interfaces.addresses();
    if (!all)
        throw HttpShareError("the list of network interfaces cannot be read");
    std::optional<QString> best;
    int bestScore = 0;
    for (const InterfaceAddress &a : *all) {
        if (a.loopback || a.linkLocal)
            continue;
        const int score = _lanScore(a.interfaceName, a.address);
        if (score > bestScore) {
            bestScore = score;
            best = a.address;
        }
    }
    return best;
}
