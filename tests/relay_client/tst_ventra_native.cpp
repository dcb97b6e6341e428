/*
 * Tests that VentraNative loads a library from a path and forwards each call to it, checked
 * against a fake library that logs every call and counts the texts it handed out that have not yet
 * been freed. While the library is missing, each required call throws a VentraError, the optional
 * lanProgress stays silent, and the next call tries the load again. Each Role reaches its own
 * session's functions, and setLibraryPath moves a binding to another library. A FakeVentra opened
 * on the same path sees the same log, so takeLog is called first to drop earlier entries.
 */
#include "fake_ventra_control.h"
#include "relay/ventra_native.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestVentraNative : public QObject
{
    Q_OBJECT
private slots:
    void missingLibraryFailsEachCallUntilItAppears();
    void callsPassTextsAndFreeReturnedOnes();
    void eachRoleDrivesItsOwnSession_data();
    void eachRoleDrivesItsOwnSession();
    void lanPiecesReachTheLibrary();
    void lanProgressIsOptional();
};

void TestVentraNative::missingLibraryFailsEachCallUntilItAppears()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"libventra.so"_qs);
    VentraNative tunnel(path);
    QCOMPARE(tunnel.libraryPath(), path);
    QVERIFY_THROWS_EXCEPTION(VentraError, tunnel.stop());
    QVERIFY_THROWS_EXCEPTION(VentraError, tunnel.currentCode());
    tunnel.lanProgress(0, 0, 1); // optional: never throws

    QVERIFY(QFile::copy(QString::fromUtf8(FAKE_VENTRA_FULL), path));
    tunnel.stop(); // the next call tries again and now finds it
    FakeVentra fake(path);
    // The log holds only the retried stop, because the two calls that failed never reached a
    // library.
    QCOMPARE(fake.takeLog(), QStringList{u"stop"_qs});
}

void TestVentraNative::callsPassTextsAndFreeReturnedOnes()
{
    VentraNative tunnel(QString::fromUtf8(FAKE_VENTRA_FULL));
    FakeVentra fake(QString::fromUtf8(FAKE_VENTRA_FULL));
    fake.takeLog();
    fake.setCode("pub-ç0de");
    QCOMPARE(tunnel.currentCode(), u"pub-ç0de"_qs);
    fake.setProgress("[{\"id\":0,\"completions\":2}]");
    QCOMPARE(tunnel.progress(), u"[{\"id\":0,\"completions\":2}]"_qs);
    // Zero live texts shows that every text the library returned for currentCode and progress was
    // handed back to be freed.
    QCOMPARE(fake.liveTexts(), 0);

    fake.setStartResult(3);
    // The non-ASCII device name and code pass through intact, and start returns the library's own
    // result unchanged, here 3.
    QCOMPARE(tunnel.start(u"relay.example:7000"_qs, u"abcd2345"_qs, u"Büro_PC"_qs, u"10.0.0.2:4000"_qs, "[]"), 3);
    // An empty address still reaches the library; it is logged as "lan " with nothing after the
    // space.
    QCOMPARE(tunnel.updateLan(QString()), 0);
    QCOMPARE(fake.takeLog(),
             (QStringList{u"start relay.example:7000 abcd2345 Büro_PC 10.0.0.2:4000 []"_qs, u"lan "_qs}));
}

void TestVentraNative::eachRoleDrivesItsOwnSession_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QStringList>("calls"); // the library's log of a start and a stop
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("progress");
    QTest::addRow("share") << int(VentraNative::Role::Share)
                           << QStringList{u"start relay.example:7000 abcd2345 PC 10.0.0.2:4000 [{\"id\":1}]"_qs,
                                          u"stop"_qs}
                           << u"share-code"_qs << u"[{\"id\":1,\"completions\":2}]"_qs;
    // A receive session prefixes each logged call with "receive", so the log shows which session's
    // functions the binding reached.
    QTest::addRow("receiving session") << int(VentraNative::Role::Receive)
                                       << QStringList{u"receive start relay.example:7000 abcd2345 PC 10.0.0.2:4000"_qs,
                                                      u"receive stop"_qs}
                                       << u"receive-code"_qs << u"[{\"link\":{\"registered\":true}}]"_qs;
}

// Two bindings over the one loaded library, each reaching the functions of its own session.
void TestVentraNative::eachRoleDrivesItsOwnSession()
{
    QFETCH(int, role);
    QFETCH(QStringList, calls);
    QFETCH(QString, code);
    QFETCH(QString, progress);
    VentraNative tunnel(QString::fromUtf8(FAKE_VENTRA_FULL), VentraNative::Role(role));
    FakeVentra fake(QString::fromUtf8(FAKE_VENTRA_FULL));
    fake.takeLog();
    // The two sessions get distinct codes and progress, so a binding that read the other role's
    // functions would fail the comparisons below.
    fake.setStartResult(0);
    fake.setCode("share-code");
    fake.setProgress(R"([{"id":1,"completions":2}])");
    fake.setReceiveCode("receive-code");
    fake.setReceiveProgress(R"([{"link":{"registered":true}}])");

    QCOMPARE(tunnel.start(u"relay.example:7000"_qs, u"abcd2345"_qs, u"PC"_qs, u"10.0.0.2:4000"_qs, R"([{"id":1}])"), 0);
    QCOMPARE(tunnel.currentCode(), code);
    QCOMPARE(tunnel.progress(), progress);
    if (tunnel.role() == VentraNative::Role::Receive) {
        // What only a share has never reaches the share's functions.
        QVERIFY_THROWS_EXCEPTION(VentraError, tunnel.updateFiles("[]"));
        QVERIFY_THROWS_EXCEPTION(VentraError, tunnel.updateLan(u"10.0.0.3:4000"_qs));
        // On a receiver lanProgress neither throws nor logs: the expected calls are only a start
        // and a stop.
        tunnel.lanProgress(1, 0, 10);
    }
    tunnel.stop();
    QCOMPARE(fake.takeLog(), calls);
    QCOMPARE(fake.liveTexts(), 0);
    // Resets the codes left in the shared fake library before the next data row runs.
    fake.setCode("");
    fake.setReceiveCode("");
}

void TestVentraNative::lanPiecesReachTheLibrary()
{
    VentraNative tunnel(QString::fromUtf8(FAKE_VENTRA_FULL));
    FakeVentra fake(QString::fromUtf8(FAKE_VENTRA_FULL));
    fake.takeLog();
    // Each piece is an id, an offset and a length; the second piece starts at 262144, where the
    // first one ended.
    tunnel.lanProgress(4, 0, 262144);
    tunnel.lanProgress(4, 262144, 10);
    QCOMPARE(fake.takeLog(), (QStringList{u"piece 4 0 262144"_qs, u"piece 4 262144 10"_qs}));
}

// A library without the optional function: pieces go nowhere, everything else works; another
// binding over a full library reports them.
void TestVentraNative::lanProgressIsOptional()
{
    VentraNative tunnel(QString::fromUtf8(FAKE_VENTRA_NOLAN));
    // This library lacks the function, so the piece goes nowhere and logs nothing, while stop
    // still works.
    tunnel.lanProgress(0, 0, 2);
    tunnel.stop();
    FakeVentra nolan(QString::fromUtf8(FAKE_VENTRA_NOLAN));
    QCOMPARE(nolan.takeLog(), QStringList{u"stop"_qs});

    // After the path changes, the next call loads the full library, which does report pieces.
    tunnel.setLibraryPath(QString::fromUtf8(FAKE_VENTRA_FULL));
    FakeVentra full(QString::fromUtf8(FAKE_VENTRA_FULL));
    full.takeLog();
    tunnel.lanProgress(0, 0, 2);
    QCOMPARE(full.takeLog(), QStringList{u"piece 0 0 2"_qs});
}

QTEST_GUILESS_MAIN(TestVentraNative)
#include "tst_ventra_native.moc"
