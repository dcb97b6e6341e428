/*
 * Runs dbus-daemon in the foreground on a socket beside a configuration file it writes into the
 * given directory. start blocks until the daemon prints its address, which address() then returns.
 * stop, also run by the destructor, ends the daemon.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>

// A private session bus for a test: dbus-daemon with a configuration of our own, so nothing of the
// machine's buses is touched and nothing is activated.
class BusDaemon
{
public:
    ~BusDaemon() { stop(); }

    // The error, or "" once the bus listens on DIR/NAME.socket.
    QString start(const QString &program, const QString &dir, const QString &name = QStringLiteral("session"))
    {
        const QString config = dir + u'/' + name + QStringLiteral(".conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write ") + config;
        // The default policy lets any peer send, receive and own any name, so a test's services
        // can claim whatever names they use.
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig>\n"
                                  "  <type>session</type>\n"
                                  "  <listen>unix:path=%1</listen>\n"
                                  "  <auth>EXTERNAL</auth>\n"
                                  "  <policy context=\"default\">\n"
                                  "    <allow send_destination=\"*\"/>\n"
                                  "    <allow receive_sender=\"*\"/>\n"
                                  "    <allow own=\"*\"/>\n"
                                  "  </policy>\n"
                                  "</busconfig>\n")
                       .arg(dir + u'/' + name + QStringLiteral(".socket"))
                       .toUtf8());
        file.close();

        _process.start(
            program,
            {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        if (!_process.waitForStarted(10000))
            return QStringLiteral("dbus-daemon did not start: ") + _process.errorString();
        // Waits for a whole line so a partly written address is never read; each wait allows 10 s,
        // so a daemon that stays silent fails with its stderr.
        while (!_process.canReadLine()) {
            if (!_process.waitForReadyRead(10000))
                return QStringLiteral("dbus-daemon printed no address: ")
                    + QString::fromUtf8(_process.readAllStandardError());
        }
        _address = QString::fromUtf8(_process.readLine()).trimmed();
        return {};
    }

    void stop()
    {
        // A daemon never started or already stopped returns here, so an explicit stop followed by
        // the destructor's is harmless.
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.terminate();
        // A daemon still running 5 s after SIGTERM is killed.
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    QString address() const { return _address; }

private:
    QProcess _process;
    // Empty until start succeeds; stop leaves it as it was.
    QString _address;
};
