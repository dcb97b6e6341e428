#include "relay/https_client.h"

#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

HttpsClient::HttpsClient(std::chrono::milliseconds connectTimeout, QSslConfiguration tls)
    : _connectTimeout(connectTimeout)
    , _tls(std::move(tls))
    , _nam(new QNetworkAccessManager)
{ }

HttpsClient::~HttpsClient() { close(); }

void HttpsClient::close()
{
    if (!_nam)
        return;
    // Callers usually sit inside the last reply's finished signal; destroying the manager (and
    // with it its connections) right there would pull the reply out from under Qt.
    _nam->deleteLater();
    _nam = nullptr;
}

QCoro::Task<std::optional<QByteArray>> HttpsClient::get(const QUrl &url, std::chrono::milliseconds headTimeout,
                                                        std::chrono::milliseconds bodyTimeout, Body body,
                                                        qint64 maxBody)
{
    if (!_nam)
        co_return std::nullopt;
    QNetworkRequest request(url);
    request.setSslConfiguration(_tls);
    // A status outside 2xx counts as a failure, redirects included.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The phase signals below are those of the HTTP/1.1 path.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    QPointer<QNetworkReply> reply = _nam->get(request);

    // Qt does not report the end of the connection phase as such. The connection limit runs
    // until the request has been written (so it covers look-up, TCP and the TLS handshake, or
    // just the queueing on a reused connection); the head limit from then until the head is
    // parsed (metaDataChanged); the body limit from then until the reply finishes.
    enum class Phase { Connect, Head, Body };
    Phase phase = Phase::Connect;
    bool failed = false;
    QByteArray data;
    QTimer limit;
    limit.setSingleShot(true);

    const auto fail = [&] {
        failed = true;
        if (reply)
            reply->abort();
    };
    QObject::connect(&limit, &QTimer::timeout, &limit, fail);
    QObject::connect(reply, &QNetworkReply::requestSent, &limit, [&] {
        if (phase != Phase::Connect)
            return;
        phase = Phase::Head;
        limit.start(headTimeout);
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &limit, [&] {
        if (phase == Phase::Body)
            return;
        phase = Phase::Body;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299) {
            fail(); // the body of a refusal is of no use, and the client is dropped anyway
            return;
        }
        limit.start(bodyTimeout);
    });
    const auto drain = [&] {
        const QByteArray chunk = reply->readAll();
        if (body == Body::Discard || failed)
            return;
        if (data.size() + chunk.size() > maxBody) {
            fail();
            return;
        }
        data += chunk;
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &limit, drain);

    limit.start(_connectTimeout);
    // The finished signal itself: QCoro's header-only part, all the Windows tool chain may have.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    limit.stop();
    if (!reply)
        co_return std::nullopt;
    reply->deleteLater();
    if (!failed)
        drain();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (failed || reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
        co_return std::nullopt;
    co_return body == Body::Keep ? data : QByteArray();
}
