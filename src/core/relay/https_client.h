#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSslConfiguration>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QUrl;

// A small HTTPS GET client with separate limits for the connection, the response head and the
// body. Requests made through one client share its connections; close() (or destruction) drops
// them at once.
class HttpsClient
{
public:
    HttpsClient(std::chrono::milliseconds connectTimeout, QSslConfiguration tls);
    ~HttpsClient();
    HttpsClient(const HttpsClient &) = delete;
    HttpsClient &operator=(const HttpsClient &) = delete;

    enum class Body { Keep, Discard };

    // The body of a 2xx response (empty when discarded); nothing on any failure, time-out,
    // other status, or a kept body larger than maxBody.
    QCoro::Task<std::optional<QByteArray>> get(const QUrl &url, std::chrono::milliseconds headTimeout,
                                               std::chrono::milliseconds bodyTimeout, Body body, qint64 maxBody = 0);
    void close();

private:
    std::chrono::milliseconds _connectTimeout;
    QSslConfiguration _tls;
    QNetworkAccessManager *_nam = nullptr;
};
