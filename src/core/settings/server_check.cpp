/*
 * Checks a server in two stages against one deadline. start sends a GET for /ping and reads its
 * answer in _pinged. If that answer is "pong", it asks the tunnel library for a hello, which runs
 * on the thread pool. Every callback carries the run number it began with and is dropped once _run
 * has moved on. _finish resets the state before it emits the result.
 */
#include "settings/server_check.h"

#include "core/log_categories.h"
#include "relay/config.h"
#include "relay/ventra_native.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// A /ping answer is five bytes; anything much longer is not one.
constexpr qint64 maxPingBytes = 64;

QString hostPort(const QUrl &url)
{
    // An IPv6 host is bracketed so its colons are not taken for the port separator.
    const QString host =
        url.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host() + QLatin1Char(']') : url.host();
    // With no port in the URL, 443 is assumed for https and 80 otherwise.
    return host + QLatin1Char(':') + QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

} // namespace

ServerCheck::ServerCheck(VentraNative &tunnel, Options options, QObject *parent)
    : QObject(parent)
    , _tunnel(tunnel)
    , _options(std::move(options))
{
    // Lets ServerCheckResult travel through queued connections and QVariant.
    qRegisterMetaType<ServerCheckResult>();
}

ServerCheck::ServerCheck(VentraNative &tunnel, QObject *parent)
    : ServerCheck(tunnel, Options{}, parent)
{ }

ServerCheck::~ServerCheck() { cancel(); }

void ServerCheck::cancel()
{
    // Invalidates every callback already queued or connected, since each compares its captured run
    // with _run.
    ++_run;
    _running = false;
    // The request goes with its manager (later: this may run inside one of its signals); the
    // library's check, if one runs, ends on its own time limit and nobody hears of it.
    if (_nam) {
        const QList<QNetworkReply *> replies = _nam->findChildren<QNetworkReply *>();
        for (QNetworkReply *reply : replies)
            reply->disconnect(this);
        // Ownership leaves the unique_ptr here; the manager's replies, its children, go with it.
        _nam.release()->deleteLater();
    }
}

void ServerCheck::start(const QString &host)
{
    // Any earlier check is dropped first, so only one run is ever live.
    cancel();
    _running = true;
    _host = host.trimmed();
    // One deadline covers both the ping and the later tunnel hello.
    _deadline = std::chrono::steady_clock::now() + _options.timeout;
    if (_host.isEmpty()) {
        ServerCheckResult result;
        result.reason = PublicReason::NoServer;
        const quint64 run = _run;
        // Always answered from the event loop, as a real check is.
        QMetaObject::invokeMethod(
            this,
            [this, run, result] {
                if (run == _run)
                    _finish(result);
            },
            Qt::QueuedConnection);
        return;
    }
    _nam = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(QUrl(AppConfig::linkBase(_host) + QStringLiteral("/ping")));
    request.setTransferTimeout(int(_options.timeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // A redirect is not followed; its 3xx status fails the 200 test and counts as NotRelay.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (_options.tls)
        request.setSslConfiguration(*_options.tls);
    // Shared, so the finished lambda's copy still measures from before the request went out.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QNetworkReply *reply = _nam->get(request);
    // A server that sends without end is not a relay; stop reading early.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > maxPingBytes) {
            // Marks why the reply was aborted, so _pinged can tell OperationCanceledError from an
            // oversized body apart from other cancels.
            reply->setProperty("endless", true);
            reply->abort();
        }
    });
    // A peer that took the request and closed without an HTTP answer is another kind of server.
    connect(reply, &QNetworkReply::requestSent, this, [reply] { reply->setProperty("sent", true); });
    const quint64 run = _run;
    connect(reply, &QNetworkReply::finished, this, [this, reply, clock, run] {
        if (run == _run)
            _pinged(reply, clock->elapsed());
    });
}

void ServerCheck::_pinged(QNetworkReply *reply, qint64 elapsedMs)
{
    ServerCheckResult result;
    result.address = hostPort(reply->url());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // One byte past the limit is read, so an oversized body can never equal "pong\n".
    const QByteArray body = reply->isOpen() ? reply->read(maxPingBytes + 1) : QByteArray();
    switch (reply->error()) {
    case QNetworkReply::NoError:
        if (status == 200 && body == "pong\n") {
            result.reachable = true;
            result.roundTripMs = elapsedMs;
        } else {
            result.reason = PublicReason::NotRelay;
        }
        break;
    case QNetworkReply::HostNotFoundError:
        result.reason = PublicReason::NotFound;
        // For a name that did not resolve, the bare host is reported, without a port.
        result.address = reply->url().host();
        break;
    case QNetworkReply::ConnectionRefusedError: result.reason = PublicReason::Refused; break;
    case QNetworkReply::OperationCanceledError:
        result.reason = reply->property("endless").toBool() ? PublicReason::NotRelay : PublicReason::NoAnswer;
        break;
    case QNetworkReply::RemoteHostClosedError:
        result.reason = reply->property("sent").toBool() ? PublicReason::NotRelay : PublicReason::NoAnswer;
        break;
    case QNetworkReply::TimeoutError: result.reason = PublicReason::NoAnswer; break;
    case QNetworkReply::SslHandshakeFailedError: result.reason = PublicReason::Certificate; break;
    default:
        // A relay going away answers its ping with 503 "draining".
        result.reason = status == 503 && body.startsWith("draining") ? PublicReason::Draining : PublicReason::NotRelay;
        break;
    }
    if (!result.reachable) {
        qCDebug(lcRelay) << "server check: /ping of" << _host << "failed:" << reply->errorString();
        _finish(result);
        return;
    }

    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(_deadline - std::chrono::steady_clock::now());
    std::function<QString()> hello;
    try {
        // The hello gets whatever time remains, but at least 500 ms even when the ping used up the
        // deadline; relayCheck returns a callable that does the work later.
        hello = _tunnel.relayCheck(AppConfig::tunnelHost(_host), qint32(std::max<qint64>(left.count(), 500)));
    } catch (const VentraError &e) {
        // An older library: the web front answered, which is all that can be told.
        qCDebug(lcRelay) << "server check without a tunnel hello:" << e.what();
        _finish(result);
        return;
    }
    // Parented to this, so it goes away with the check; deleteLater is used because it is still
    // inside its own signal.
    auto *watcher = new QFutureWatcher<QString>(this);
    const quint64 run = _run;
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, run, result]() mutable {
        watcher->deleteLater();
        if (run != _run)
            return;
        QString text;
        try {
            // result() rethrows a failure of the hello; text then stays empty, fromJson fails, and
            // the result becomes NoAnswer.
            text = watcher->result();
        } catch (const std::exception &e) {
            qCDebug(lcRelay) << "server check: the tunnel hello failed:" << e.what();
        }
        const std::optional<LinkReport> link = LinkReport::fromJson(text.toUtf8());
        if (!link) {
            result.reachable = false;
            result.reason = PublicReason::NoAnswer;
        } else if (link->registered) {
            result.version = link->version;
        } else {
            result.reachable = false;
            // A refusal that gives no reason is reported as NoAnswer rather than as None.
            result.reason = link->reason == PublicReason::None ? PublicReason::NoAnswer : link->reason;
            if (!link->address.isEmpty())
                result.address = link->address;
        }
        _finish(result);
    });
    // The hello runs on the thread pool, off the UI thread.
    watcher->setFuture(QtConcurrent::run(std::move(hello)));
}

void ServerCheck::_finish(ServerCheckResult result)
{
    // State is reset before the emit, so a slot may call start() again at once and get a fresh
    // run.
    cancel();
    emit finished(result);
}
