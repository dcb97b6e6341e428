#include "../common/required_tool.h"
#include "../common/x_session.h"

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
    XSession x;
    QProcess app;
    QProcess source;

    bool xdo(const QStringList &args) { return x.xdo(args); }

    QString record() const
    {
        QSettings conf(XSession::configFile(dir.path()), QSettings::IniFormat);
        return conf.value(u"share_session_v1"_s).toString();
    }

private slots:
    void initTestCase()
    {
        const QString missing = x.missingTools();
        if (!missing.isEmpty())
            FERRYBOX_MISSING_TOOL(missing);
        QVERIFY(dir.isValid());
        const QString error = x.start(dir.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase()
    {
        XSession::stop(source);
        XSession::stop(app);
    }

    void dragFromAnotherApplication()
    {
        QFile a(dir.filePath(u"minutes.txt"_s));
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write("minutes");
        a.close();
        QVERIFY(QDir(dir.path()).mkpath(u"a folder"_s));

        app.setProcessEnvironment(x.env);
        app.start(QString::fromUtf8(FERRYBOX_APP), {});
        QVERIFY(app.waitForStarted());
        QVERIFY(xdo({u"search"_s, u"--sync"_s, u"--name"_s, u"^Ferrybox$"_s}));

        source.setProcessEnvironment(x.env);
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
