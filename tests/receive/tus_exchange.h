#pragma once

// The upload protocol spoken on raw sockets, so tests send exactly the bytes they mean.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpSocket>

struct Reply
{
    int status = 0;
    QHash<QByteArray, QByteArray> headers; // lower-case names
};

inline Reply exchange(int port, const QByteArray &request, int cutAfterBody = -1)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!s.waitForConnected(5000))
        return {};
    if (cutAfterBody >= 0) {
        s.write(request.left(request.indexOf("\r\n\r\n") + 4 + cutAfterBody));
        // A graceful end: the server reads every byte sent, then sees the body end early.
        s.disconnectFromHost();
        if (s.state() != QAbstractSocket::UnconnectedState)
            s.waitForDisconnected(5000);
        return {};
    }
    s.write(request);
    QByteArray in;
    while (!in.contains("\r\n\r\n") && s.waitForReadyRead(5000))
        in += s.readAll();
    Reply r;
    const QList<QByteArray> lines = in.left(in.indexOf("\r\n\r\n")).split('\n');
    if (lines.isEmpty())
        return r;
    r.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A Location is relative to the request, resolved as a browser does.
    if (const QByteArray location = r.headers.value("location"); !location.isEmpty() && !location.startsWith('/')) {
        const QByteArray target = request.split(' ').value(1);
        r.headers.insert("location", target.left(target.lastIndexOf('/') + 1) + location);
    }
    return r;
}

inline QByteArray head(const QByteArray &method, const QByteArray &target, const QByteArray &cookie,
                       const QList<QByteArray> &fields = {}, qint64 length = -1)
{
    QByteArray h = method + ' ' + target + " HTTP/1.1\r\nHost: x\r\nTus-Resumable: 1.0.0\r\n";
    if (!cookie.isEmpty())
        h += "Cookie: fb_sender=" + cookie + "\r\n";
    for (const QByteArray &f : fields)
        h += f + "\r\n";
    if (length >= 0)
        h += "Content-Length: " + QByteArray::number(length) + "\r\n";
    return h + "\r\n";
}

// A sender's cookie, as opening the session's page gives it.
inline QByteArray senderCookie(int port, const QString &code)
{
    const Reply page = exchange(port, "GET /" + code.toLatin1() + "/ HTTP/1.1\r\nHost: x\r\n\r\n");
    const QByteArray set = page.headers.value("set-cookie");
    return set.mid(set.indexOf('=') + 1, set.indexOf(';') - set.indexOf('=') - 1);
}

// Announces a file; its upload's path, or empty when refused.
inline QString createUpload(int port, const QString &code, const QByteArray &cookie, const QByteArray &name,
                            qint64 size, int *status = nullptr)
{
    const Reply r =
        exchange(port,
                 head("POST", "/" + code.toLatin1() + "/files", cookie,
                      {"Upload-Length: " + QByteArray::number(size), "Upload-Metadata: filename " + name.toBase64()}));
    if (status)
        *status = r.status;
    return r.status == 201 ? QString::fromLatin1(r.headers.value("location")) : QString();
}

// Sends bytes at offset; the status.
inline int patchUpload(int port, const QString &location, const QByteArray &cookie, qint64 offset,
                       const QByteArray &bytes)
{
    return exchange(
               port,
               head("PATCH", location.toLatin1(), cookie,
                    {"Upload-Offset: " + QByteArray::number(offset), "Content-Type: application/offset+octet-stream"},
                    bytes.size())
                   + bytes)
        .status;
}
