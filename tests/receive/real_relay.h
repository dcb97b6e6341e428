#pragma once

// A real ferrybox-relay on loopback, inside a network namespace of the test process alone: the
// tunnel port 7000 the application always dials is then its own, whatever else runs on the
// machine. Public pages are fetched with curl.

#include "../common/required_tool.h"

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace real_relay {

// Moves the calling thread, and every thread and child it starts from now on, into a new network
// namespace with loopback up. Empty on success, else why not.
inline QString enterPrivateNetwork()
{
    if (::geteuid() != 0)
        return QStringLiteral("a network namespace of its own needs root; the test command runs as root");
    if (::unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("unshare(CLONE_NEWNET): ") + QString::fromLocal8Bit(std::strerror(errno));
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &lo) == 0
        && (lo.ifr_flags |= IFF_UP | IFF_RUNNING, ::ioctl(s, SIOCSIFFLAGS, &lo) == 0);
    if (s >= 0)
        ::close(s);
    return up ? QString() : QStringLiteral("loopback did not come up in the new namespace");
}

class Relay
{
public:
    ~Relay() { stop(); }

    // Starts it with its key in `secretFile`, so public codes outlive a restart of the relay. The
    // namespace is the suite's own, so a fixed front port is free.
    bool start(const QString &secretFile, int frontPort = 18080)
    {
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.start(QStringLiteral(RELAY_BINARY),
                       {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:") + QString::number(frontPort),
                        QStringLiteral("--secret-file"), secretFile, QStringLiteral("--drain-seconds"),
                        QStringLiteral("0")});
        static const QRegularExpression front(QStringLiteral("web front on 127\\.0\\.0\\.1:(\\d+)"));
        while (_process.waitForReadyRead(10'000)) {
            said += _process.readAll();
            if (const auto m = front.match(QString::fromUtf8(said)); m.hasMatch()) {
                port = m.captured(1).toInt();
                return true;
            }
        }
        said += _process.readAll();
        return false;
    }
    void stop()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.kill();
        _process.waitForFinished(10'000);
    }
    // The Server address the application is given for it.
    QString host() const { return QStringLiteral("127.0.0.1:") + QString::number(port); }

    int port = 0;
    QByteArray said;

private:
    QProcess _process;
};

struct Page
{
    int status = 0;
    QByteArray body;
};

// A GET of the page as a browser elsewhere opens it, redirects followed.
inline Page fetch(const QString &url)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("-L"), QStringLiteral("--max-time"), QStringLiteral("10"),
                QStringLiteral("-w"), QStringLiteral("\n%{http_code}"), url});
    if (!curl.waitForFinished(15'000))
        return {};
    const QByteArray out = curl.readAllStandardOutput();
    const qsizetype cut = out.lastIndexOf('\n');
    return {out.mid(cut + 1).toInt(), out.left(std::max<qsizetype>(cut, 0))};
}

// What only the upload page carries: its file input for many files.
inline bool isUploadPage(const Page &page)
{
    return page.status == 200 && page.body.contains("<input id=\"input\" type=\"file\" multiple");
}

} // namespace real_relay
