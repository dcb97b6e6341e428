#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The whole program on a real X server: another application drags files onto the Ferrybox
// window through the X drag-and-drop protocol, the pointer moved by xdotool as a hand would,
// and a share of exactly those files starts and is recorded. Needs Xvfb and xdotool.
class TestWindowDropX11 : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QProcess xvfb;
    QProcess app;
    QProcess source;
    QProcessEnvironment env;
    QString xdotool;

    bool xdo(const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(xdotool, args);
        return p.waitForFinished(10000) && p.exitCode() == 0;
    }

    QString record() const
    {
        QSettings conf(dir.filePath(u"config/Ferrybox/Ferrybox.conf"_s), QSettings::IniFormat);
        return conf.value(u"share_session_v1"_s).toString();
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

private slots:
    void initTestCase()
    {
        const QString server = QStandardPaths::findExecutable(u"Xvfb"_s);
        xdotool = QStandardPaths::findExecutable(u"xdotool"_s);
        if (server.isEmpty() || xdotool.isEmpty())
            QSKIP("needs Xvfb and xdotool");
        QVERIFY(dir.isValid());

        // Xvfb picks a free display and names it on the descriptor we give it.
        xvfb.start(server,
                   {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x1024x24"_s, u"-nolisten"_s, u"tcp"_s});
        QVERIFY(xvfb.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine(), 10000);
        const QString display = QString::fromLatin1(xvfb.readLine()).trimmed();
        QVERIFY(!display.isEmpty());

        env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, u':' + display);
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
        env.insert(u"XDG_RUNTIME_DIR"_s, dir.path());
        env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        // The tunnel goes to a closed port here, never out of the machine.
        QSettings conf(dir.filePath(u"config/Ferrybox/Ferrybox.conf"_s), QSettings::IniFormat);
        conf.setValue(u"server_host"_s, u"127.0.0.1:9"_s);
        conf.setValue(u"app_locale_v1"_s, u"en"_s);
        conf.sync();
    }

    void cleanupTestCase()
    {
        stop(source);
        stop(app);
        stop(xvfb);
    }

    void dragFromAnotherApplication()
    {
        QFile a(dir.filePath(u"minutes.txt"_s));
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write("minutes");
        a.close();
        QVERIFY(QDir(dir.path()).mkpath(u"a folder"_s));

        app.setProcessEnvironment(env);
        app.start(QString::fromUtf8(FERRYBOX_APP), {});
        QVERIFY(app.waitForStarted());
        QVERIFY(xdo({u"search"_s, u"--sync"_s, u"--name"_s, u"^Ferrybox$"_s}));

        source.setProcessEnvironment(env);
        source.start(QString::fromUtf8(DRAG_SOURCE),
                     {u"1000"_s, u"100"_s, dir.filePath(u"a folder"_s), dir.filePath(u"minutes.txt"_s)});
        QVERIFY(source.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(source.canReadLine(), 10000);
        QCOMPARE(source.readLine().trimmed(), QByteArray("ready"));

        // Press in the source, then carry the files over the Ferrybox window.
        QVERIFY(xdo({u"mousemove"_s, u"--sync"_s, u"1080"_s, u"180"_s, u"mousedown"_s, u"1"_s}));
        QVERIFY(xdo({u"mousemove"_s, u"--sync"_s, u"1020"_s, u"170"_s}));
        QVERIFY(xdo({u"mousemove"_s, u"--sync"_s, u"420"_s, u"320"_s}));
        // A target answers each position; keep moving a little until it has said yes.
        QElapsedTimer clock;
        clock.start();
        for (int x = 423; !source.canReadLine() && clock.elapsed() < 10000; x += 3) {
            QVERIFY(xdo({u"mousemove"_s, u"--sync"_s, QString::number(x), u"320"_s}));
            source.waitForReadyRead(100);
        }
        QCOMPARE(source.readLine().trimmed(), QByteArray("accepted"));
        QVERIFY(xdo({u"mouseup"_s, u"1"_s}));

        QTRY_VERIFY_WITH_TIMEOUT(source.canReadLine(), 10000);
        QCOMPARE(source.readLine().trimmed(), QByteArray("result 1")); // a copy, never a move
        QTRY_VERIFY_WITH_TIMEOUT(record().contains(u"minutes.txt"_s), 10000);
        QVERIFY(!record().contains(u"a folder"_s));
        QVERIFY(QFile::exists(dir.filePath(u"minutes.txt"_s)));
    }
};

QTEST_GUILESS_MAIN(TestWindowDropX11)
#include "tst_window_drop_x11.moc"
