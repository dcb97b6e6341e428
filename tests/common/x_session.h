#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// A private X display (Xvfb) and the environment for running Ferrybox on it as a user would:
// its own configuration folder, no session bus, English, and the tunnel aimed at a closed port so
// nothing leaves the machine. xdotool plays the user's hands.
class XSession
{
public:
    ~XSession() { stop(xvfb); }

    // The missing tools, or "" when Xvfb and xdotool are there.
    QString missingTools()
    {
        _server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        return _server.isEmpty() || xdotool.isEmpty()
            ? QStringLiteral("Xvfb or xdotool is not installed (Debian packages xvfb, xdotool)")
            : QString();
    }

    // Starts the display; the error, or "" once it runs. `home` holds the configuration.
    QString start(const QString &home)
    {
        // Xvfb picks a free display and names it on the descriptor we give it.
        xvfb.start(_server,
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!xvfb.waitForStarted())
            return QStringLiteral("Xvfb did not start: ") + xvfb.errorString();
        while (!xvfb.canReadLine()) {
            if (!xvfb.waitForReadyRead(10000))
                return QStringLiteral("Xvfb named no display");
        }
        const QString display = QString::fromLatin1(xvfb.readLine()).trimmed();
        if (display.isEmpty())
            return QStringLiteral("Xvfb named no display");

        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), u':' + display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QSettings conf(configFile(home), QSettings::IniFormat);
        conf.setValue(QStringLiteral("server_host"), QStringLiteral("127.0.0.1:9"));
        conf.setValue(QStringLiteral("app_locale_v1"), QStringLiteral("en"));
        conf.sync();
        return {};
    }

    static QString configFile(const QString &home) { return home + QStringLiteral("/config/Ferrybox/Ferrybox.conf"); }

    // Runs a program on the display; its output. `ok` tells whether it ended well.
    QString run(const QString &program, const QStringList &args, bool *ok = nullptr) const
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        const bool done = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (ok)
            *ok = done;
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    bool xdo(const QStringList &args) const
    {
        bool ok = false;
        run(xdotool, args, &ok);
        return ok;
    }

    static void stop(QProcess &p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }

    QProcess xvfb;
    QProcessEnvironment env;
    QString xdotool;

private:
    QString _server;
};
