/*
 * Tests VentraNative, a static wrapper that loads a library from a configured path and calls into
 * it. The tests use fake libraries named by the FAKE_VENTRA_FULL and FAKE_VENTRA_NOLAN paths,
 * whose calls FakeVentra reads back as a text log. They cover loading that retries while the file
 * is absent, texts passed in and returned, and HttpShare's pieceSent pieces reaching the library
 * in order. cleanup resets the wrapper after every test, so each test sets its own library path
 * first.
 */
#include "fake_ventra_control.h"
#include "lan/http_share.h"
#include "relay/ventra_native.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestVentraNative : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every test function, so state left by one test's library path does not carry into
    // the next.
    void cleanup() { VentraNative::reset(); }
    void missingLibraryFailsEachCallUntilItAppears();
    void callsPassTextsAndFreeReturnedOnes();
    void lanPiecesReachTheLibraryInOrder();
    void transfersWorkWithoutLanProgress();
};

void TestVentraNative::missingLibraryFailsEachCallUntilItAppears()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"libventra.so"_qs);
    VentraNative::setLibraryPath(path);
    // With no file at the path, required calls throw VentraError, and they throw again on each
    // call.
    QVERIFY_THROWS_EXCEPTION(VentraError, VentraNative::stop());
    QVERIFY_THROWS_EXCEPTION(VentraError, VentraNative::currentCode());
    // lanProgress is the one call here that must not throw while the library is absent.
    VentraNative::lanProgress(0, 0, 1); // optional: never throws

    QVERIFY(QFile::copy(QString::fromUtf8(FAKE_VENTRA_FULL), path));
    // After the copy the same path loads. The log then holds only this stop, showing that the
    // earlier failed calls never reached the library.
    VentraNative::stop(); // the next call tries again and now finds it
    FakeVentra fake(path);
    QCOMPARE(fake.takeLog(), QStringList{u"stop"_qs});
}

void TestVentraNative::callsPassTextsAndFreeReturnedOnes()
{
    VentraNative::setLibraryPath(QString::fromUtf8(FAKE_VENTRA_FULL));
    FakeVentra fake(QString::fromUtf8(FAKE_VENTRA_FULL));
    // Empties the log so the final comparison sees only the calls made below.
    fake.takeLog();
    fake.setCode("pub-ç0de");
    QCOMPARE(VentraNative::currentCode(), u"pub-ç0de"_qs);
    fake.setProgress("[{\"id\":0,\"completions\":2}]");
    QCOMPARE(VentraNative::progress(), u"[{\"id\":0,\"completions\":2}]"_qs);
    // Zero live texts means each string the library handed back was released after being
    // converted.
    QCOMPARE(fake.liveTexts(), 0);

    fake.setStartResult(3);
    QCOMPARE(VentraNative::start(u"relay.example:7000"_qs, u"abcd2345"_qs, u"Büro_PC"_qs, u"10.0.0.2:4000"_qs, "[]"), 3);
    // A null QString goes to the library as an empty text, which the log records as "lan " with a
    // trailing space.
    QCOMPARE(VentraNative::updateLan(QString()), 0);
    QCOMPARE(fake.takeLog(), (QStringList{u"start relay.example:7000 abcd2345 Büro_PC 10.0.0.2:4000 []"_qs, u"lan "_qs}));
}

void TestVentraNative::lanPiecesReachTheLibraryInOrder()
{
    VentraNative::setLibraryPath(QString::fromUtf8(FAKE_VENTRA_FULL));
    FakeVentra fake(QString::fromUtf8(FAKE_VENTRA_FULL));
    fake.takeLog();

    QTemporaryDir dir;
    QFile f(dir.filePath(u"data.bin"_qs));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(600 * 1024, 'x'));
    f.close();
    // Shares one 600 KiB file under id 4. Both downloads below are served by HttpShare, so both
    // report through pieceSent.
    HttpShare share({SharedFile{4, u"data.bin"_qs, f.size(), f.fileName()}}, u"abcd2345"_qs);
    share.start();
    QSignalSpy pieces(&share, &HttpShare::pieceSent);

    QNetworkAccessManager nam;
    QUrl url(u"http://127.0.0.1/abcd2345/f/4/data.bin"_qs);
    url.setPort(share.port());
    QNetworkReply *whole = nam.get(QNetworkRequest(url));
    QTRY_VERIFY(whole->isFinished());
    QCOMPARE(whole->readAll().size(), 600 * 1024);
    QNetworkRequest ranged(url);
    ranged.setRawHeader("Range", "bytes=100-199");
    QNetworkReply *part = nam.get(ranged);
    QTRY_VERIFY(part->isFinished());
    QCOMPARE(part->readAll().size(), 100);

    // The whole download arrives as pieces that follow each other, then the range.
    QTRY_VERIFY(!pieces.isEmpty() && pieces.last().at(1).toLongLong() == 100);
    const QStringList log = fake.takeLog();
    QCOMPARE(log.size(), pieces.size());
    qint64 next = 0;
    // Each entry reads "piece id offset length". All entries but the last must follow each other
    // from offset 0 and add up to 614400 bytes, the whole file.
    for (qsizetype i = 0; i + 1 < log.size(); ++i) {
        const QStringList f = log[i].split(u' ');
        QCOMPARE(f.value(1), u"4"_qs);
        QCOMPARE(f.value(2).toLongLong(), next);
        next += f.value(3).toLongLong();
    }
    QCOMPARE(next, 600 * 1024);
    // The range bytes=100-199 is inclusive, so it arrives as offset 100, length 100.
    QCOMPARE(log.last(), u"piece 4 100 100"_qs);
    delete whole;
    delete part;
}

void TestVentraNative::transfersWorkWithoutLanProgress()
{
    VentraNative::setLibraryPath(QString::fromUtf8(FAKE_VENTRA_NOLAN));
    // This fake library has no LAN progress entry point, and serving the text and emitting
    // pieceSent must still work.
    HttpShare share({SharedFile{0, u"t.txt"_qs, 2, QString(), u"text"_qs, u"hi"_qs}}, u"abcd2345"_qs);
    share.start();
    QSignalSpy pieces(&share, &HttpShare::pieceSent);
    QNetworkAccessManager nam;
    QUrl url(u"http://127.0.0.1/abcd2345/f/0"_qs);
    url.setPort(share.port());
    QNetworkReply *reply = nam.get(QNetworkRequest(url));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->readAll(), QByteArray("hi"));
    QTRY_COMPARE(pieces.size(), 1);
    VentraNative::stop(); // the library itself still works
    delete reply;
}

QTEST_GUILESS_MAIN(TestVentraNative)
#include "tst_ventra_native.moc"
