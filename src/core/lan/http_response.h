#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <utility>

// A response head as it goes on the wire, with the headers every answer carries.
class HttpResponseHead
{
public:
    explicit HttpResponseHead(int status);

    int status() const { return _status; }
    void set(QByteArrayView name, const QByteArray &value);
    void setContentType(QByteArrayView type) { _contentType = type.toByteArray(); }
    void setContentLength(qint64 length) { _contentLength = length; }
    void setClose(bool close) { _close = close; }
    // HTTP/1.0 clients that asked for keep-alive get it confirmed.
    void setKeepAliveHint(bool hint) { _keepAliveHint = hint; }

    QByteArray serialize() const;

private:
    int _status;
    QList<std::pair<QByteArray, QByteArray>> _headers;
    QByteArray _contentType = "text/plain; charset=utf-8";
    qint64 _contentLength = 0;
    bool _close = false;
    bool _keepAliveHint = false;
};

// IMF-fixdate (RFC 7231), e.g. "Tue, 14 Nov 2023 22:13:20 GMT".
QByteArray httpDate(const QDateTime &time);

// encodeURIComponent: everything but letters, digits and -_.!~*'() is percent-encoded.
QByteArray uriComponent(const QString &text);
