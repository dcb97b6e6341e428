// The tunnel library's log switch: VENTRA_LOG, read by a process of its own that talks to a
// relay on loopback which takes every connection and drops it at once.
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

class TestVentraLog : public QObject
{
    Q_OBJECT
private slots:
    void relayFailuresFollowTheLevel_data();
    void relayFailuresFollowTheLevel();
};

void TestVentraLog::relayFailuresFollowTheLevel_data()
{
    QTest::addColumn<QByteArray>("level"); // the variable's value; null: not set at all
    QTest::addColumn<bool>("shown"); // whether the dropped links leave debug lines
    QTest::addRow("debug shows the dropped links") << QByteArray("debug") << true;
    QTest::addRow("info leaves debug lines out") << QByteArray("info") << false;
    QTest::addRow("warn leaves debug lines out") << QByteArray("warn") << false;
    QTest::addRow("not set: silent") << QByteArray() << false;
    QTest::addRow("empty: silent") << QByteArray("") << false;
    QTest::addRow("an unknown level: silent") << QByteArray("verbose") << false;
}

void TestVentraLog::relayFailuresFollowTheLevel()
{
    QFETCH(QByteArray, level);
    QFETCH(bool, shown);

    QTcpServer relay;
    QVERIFY(relay.listen(QHostAddress::LocalHost, 0));
    int accepted = 0;
    connect(&relay, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = relay.nextPendingConnection()) {
            ++accepted;
            s->abort();
            s->deleteLater();
        }
    });

    QTemporaryDir state; // the library keeps share secrets there
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"VENTRA_LOG"_qs);
    if (!level.isNull())
        env.insert(u"VENTRA_LOG"_qs, QString::fromUtf8(level));
    env.insert(u"XDG_STATE_HOME"_qs, state.path());
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QString::fromUtf8(VENTRA_LOG_PROBE), {u"127.0.0.1:%1"_qs.arg(relay.serverPort())});
    QVERIFY(probe.waitForStarted());

    // The first attempt is two connections (TLS, then plain TCP); a third comes only after both
    // failed and were handled, so by then their lines are written.
    QTRY_VERIFY_WITH_TIMEOUT(accepted >= 3, 30000);
    probe.closeWriteChannel();
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);

    const QByteArray err = probe.readAllStandardError();
    if (!shown) {
        QVERIFY2(err.isEmpty(), err.constData());
        return;
    }
    QVERIFY2(err.contains("ventra debug: no link to the relay at 127.0.0.1:"), err.constData());
    QVERIFY2(err.contains("ventra debug: relay link closed while"), err.constData());
    for (const QByteArray &line : err.split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(line.startsWith("ventra debug: "), line.constData());
    }
}

QTEST_GUILESS_MAIN(TestVentraLog)
#include "tst_ventra_log.moc"
