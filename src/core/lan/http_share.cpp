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
    , _limits(limits)
    , _thread(std::make_unique<QThread>())
{
    _thread->setObjectName(QStringLiteral("ferrybox-lan"));
    _worker = new LanWorker(code, limits);
    _worker->setFiles(std::make_shared<const SharedFileList>(files));
    _worker->moveToThread(_thread.get());
    // Queued onto this thread: reports reach the tunnel library from the main loop, in order.
    connect(_worker, &LanWorker::pieceSent, this, [this](qint32 id, qint64 offset, qint64 length) {
        VentraNative::lanProgress(id, offset, length);
        emit pieceSent(id, offset, length);
    });
    _thread->start();
}

HttpShare::~HttpShare()
{
    QMetaObject::invokeMethod(_worker, [w = _worker] {
        w->closeListeners();
        w->abortAll();
    }, Qt::BlockingQueuedConnection);
    // Deleted on its own thread as that thread finishes.
    _worker->deleteLater();
    _thread->quit();
    _thread->wait();
}

SharedFileList HttpShare::files() const
{
    return *_worker->files();
}

void HttpShare::start()
{
    _stopped = false;
    _bind();
}

int HttpShare::port() const
{
    bool listening = false;
    QMetaObject::invokeMethod(_worker, [&] { listening = _worker->isListening(); }, Qt::BlockingQueuedConnection);
    return listening ? _port : 0;
}

void HttpShare::updateFiles(const SharedFileList &items)
{
    _worker->setFiles(std::make_shared<const SharedFileList>(items));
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
    QMetaObject::invokeMethod(_worker, [this] {
        _worker->closeListeners();
        _worker->abortAll();
    }, Qt::BlockingQueuedConnection);
}

int HttpShare::connectionCount() const
{
    int n = 0;
    QMetaObject::invokeMethod(_worker, [&] { n = _worker->connectionCount(); }, Qt::BlockingQueuedConnection);
    return n;
}

void HttpShare::simulateListenerLoss()
{
    QMetaObject::invokeMethod(_worker, [this] { _worker->closeListeners(); }, Qt::BlockingQueuedConnection);
}

void HttpShare::_bind()
{
    int bound = 0;
    QString error;
    QMetaObject::invokeMethod(_worker, [&] {
        // Links already handed out keep working when the old port is still free.
        if (_port >= 1)
            bound = _worker->listen(_port, nullptr);
        if (!bound)
            bound = _worker->listen(0, &error);
    }, Qt::BlockingQueuedConnection);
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
