// The live download figures: how running answers become receivers, bytes and a rate, first on
// the meter alone, then through the LAN server under real clients (curl, aria2c) that download
// slowly from their own loopback addresses.
#include "../common/required_tool.h"
#include "lan/http_share.h"
#include "lan/transfer_meter.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// One answer as the meter sees it: who, which bytes, how many went out, whether it has ended.
struct Answer
{
    QString peer;
    qint64 start;
    qint64 length;
    qint64 sent;
    bool ended = false;
};

} // namespace

Q_DECLARE_METATYPE(QList<Answer>)

class TestTransferMeter : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;

    QString writeFile(const QString &name, qint64 size)
    {
        QFile f(_dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
            return {};
        return f.fileName();
    }

    // A slow download from its own loopback address (every 127/8 address reaches us on Linux).
    static std::unique_ptr<QProcess> slowCurl(const QString &url, const QString &from, const QString &rate)
    {
        auto p = std::make_unique<QProcess>();
#ifdef Q_OS_WIN
        const QString discard = u"NUL"_s;
#else
        const QString discard = u"/dev/null"_s;
#endif
        p->start(u"curl"_s, {u"-s"_s, u"-o"_s, discard, u"--interface"_s, from, u"--limit-rate"_s, rate, url});
        return p;
    }

    static DownloadProgress latest(const HttpShare &share) { return *share.progress(); }
    static bool ended(QProcess &p, int ms) { return p.state() == QProcess::NotRunning || p.waitForFinished(ms); }

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void figuresOfOneItem_data()
    {
        QTest::addColumn<QList<Answer>>("answers");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<int>("receivers");

        QTest::addRow("a whole download half sent")
            << QList<Answer>{{u"192.168.1.20"_s, 0, 1000, 500}} << qint64(500) << qint64(1000) << 1;
        QTest::addRow("a resumed download counts from where it resumed")
            << QList<Answer>{{u"192.168.1.20"_s, 600, 400, 100}} << qint64(100) << qint64(400) << 1;
        // As aria2c -x4 does: a whole request cut off once its segment is in, ranged segments
        // for the rest, one of them already done; the bar fills once, not four times.
        QTest::addRow("segments of one address are one download")
            << QList<Answer>{{u"192.168.1.20"_s, 0, 1000, 250, true},
                             {u"192.168.1.20"_s, 250, 250, 250, true},
                             {u"192.168.1.20"_s, 500, 250, 100},
                             {u"192.168.1.20"_s, 750, 250, 0}}
            << qint64(600) << qint64(1000) << 1;
        QTest::addRow("a segment taken over by a second connection counts once")
            << QList<Answer>{{u"192.168.1.20"_s, 0, 500, 300}, {u"192.168.1.20"_s, 200, 300, 200}} << qint64(400)
            << qint64(500) << 1;
        QTest::addRow("two addresses are two receivers")
            << QList<Answer>{{u"192.168.1.20"_s, 0, 1000, 700}, {u"192.168.1.31"_s, 0, 1000, 100}} << qint64(800)
            << qint64(2000) << 2;
        QTest::addRow("an IPv4 address written as IPv6 is the same receiver")
            << QList<Answer>{{u"192.168.1.20"_s, 0, 500, 10}, {u"::ffff:192.168.1.20"_s, 500, 500, 20}} << qint64(30)
            << qint64(1000) << 1;
        QTest::addRow("relayed requests each count, the relay hides who asks")
            << QList<Answer>{{u"127.0.0.1"_s, 0, 1000, 10}, {u"127.0.0.1"_s, 0, 1000, 20}, {u"::1"_s, 0, 1000, 30}}
            << qint64(60) << qint64(3000) << 3;
        QTest::addRow("a receiver whose answers all ended is gone")
            << QList<Answer>{{u"192.168.1.20"_s, 0, 1000, 1000, true}, {u"192.168.1.31"_s, 0, 1000, 5}} << qint64(5)
            << qint64(1000) << 1;
    }

    void figuresOfOneItem()
    {
        QFETCH(QList<Answer>, answers);
        QFETCH(qint64, sent);
        QFETCH(qint64, expected);
        QFETCH(int, receivers);
        TransferMeter meter;
        std::vector<TransferMeter::Running> running;
        for (const Answer &a : answers) {
            running.push_back(meter.begin(7, QHostAddress(a.peer), a.start, a.length));
            running.back().add(a.sent);
            if (a.ended)
                running.back().end();
        }
        const DownloadProgress p = meter.measure(0);
        QCOMPARE(p.items.keys(), QList<qint64>{7});
        const DownloadProgress::Item item = p.item(7).value();
        QCOMPARE(item.sent, sent);
        QCOMPARE(item.expected, expected);
        QCOMPARE(item.receivers, receivers);
        QCOMPARE(p.receivers, receivers);
        QVERIFY(!item.bytesPerSecond); // one measurement knows no time yet
    }

    // One receiver taking two items is one receiver of the share; the finished parts of a
    // segmented download stay in its bar until its last segment ends, and then it is gone.
    void receiversAcrossItemsAndEndings()
    {
        TransferMeter meter;
        TransferMeter::Running a = meter.begin(1, QHostAddress(u"10.0.0.5"_s), 0, 100);
        TransferMeter::Running b = meter.begin(2, QHostAddress(u"10.0.0.5"_s), 0, 100);
        TransferMeter::Running c = meter.begin(2, QHostAddress(u"10.0.0.5"_s), 100, 100);
        DownloadProgress p = meter.measure(0);
        QCOMPARE(p.receivers, 1);
        QCOMPARE(p.item(1)->receivers, 1);
        QCOMPARE(p.item(2)->receivers, 1);

        b.add(100);
        b.end();
        a.end();
        p = meter.measure(250);
        QVERIFY(!p.item(1));
        QCOMPARE(p.item(2)->sent, 100);
        QCOMPARE(p.item(2)->expected, 200);

        c.add(100);
        c.end();
        QVERIFY(meter.measure(500).idle());
    }

    // The meter sleeps when nothing runs and wakes once, on the first answer after that.
    void wakesOncePerBusyPeriod()
    {
        TransferMeter meter;
        int wakes = 0;
        meter.wake = [&wakes] { ++wakes; };
        TransferMeter::Running first = meter.begin(0, QHostAddress(u"10.0.0.5"_s), 0, 10);
        TransferMeter::Running second = meter.begin(0, QHostAddress(u"10.0.0.6"_s), 0, 10);
        QCOMPARE(wakes, 1);
        first.end();
        QVERIFY(!meter.measure(0).idle());
        second = TransferMeter::Running(); // moving over a running answer ends it
        QVERIFY(meter.measure(250).idle());
        TransferMeter::Running third = meter.begin(0, QHostAddress(u"10.0.0.5"_s), 0, 10);
        QCOMPARE(wakes, 2);
    }

    // Bytes over time, smoothed: the second measurement gives the rate of its interval; a pause
    // lowers it gradually instead of dropping it to zero.
    void rateIsSmoothed()
    {
        TransferMeter meter;
        TransferMeter::Running r = meter.begin(3, QHostAddress(u"10.0.0.5"_s), 0, 1'000'000);
        r.add(50'000); // before the first measurement: over no known time
        QVERIFY(!meter.measure(1000).item(3)->bytesPerSecond);
        r.add(1000);
        QCOMPARE(meter.measure(1250).item(3)->bytesPerSecond.value(), qint64(4000));
        const qint64 paused = meter.measure(1500).item(3)->bytesPerSecond.value();
        QVERIFY2(paused > 1000 && paused < 4000, QByteArray::number(paused).constData());
    }

    // Real clients through the LAN server: two addresses downloading one item are two
    // receivers, a third download from one of them (another item) adds none to the share; the
    // rate follows curl's limit; when they stop the figures go and the updates stop.
    void realDownloadsFromTwoAddresses()
    {
        // Wine has no curl.exe; Windows 10 and later have it.
        FERRYBOX_NEED_TOOL("curl", "curl");
        const QString big = writeFile(u"big.bin"_s, 64 * 1024 * 1024);
        const QString other = writeFile(u"other.bin"_s, 64 * 1024 * 1024);
        HttpShare::Limits limits;
        limits.listenAddress = u"127.0.0.1"_s;
        HttpShare share({SharedFile{0, u"big.bin"_s, 64 << 20, big}, SharedFile{1, u"other.bin"_s, 64 << 20, other}},
                        u"abcd2345"_s, limits);
        share.start();
        const QString base = u"http://127.0.0.1:%1/abcd2345/f/"_s.arg(share.port());
        QSignalSpy updates(&share, &HttpShare::progressChanged);

        auto one = slowCurl(base + u"0/big.bin"_s, u"127.0.0.2"_s, u"200k"_s);
        auto two = slowCurl(base + u"0/big.bin"_s, u"127.0.0.3"_s, u"200k"_s);
        auto three = slowCurl(base + u"1/other.bin"_s, u"127.0.0.2"_s, u"200k"_s);
        QTRY_VERIFY_WITH_TIMEOUT(latest(share).item(0) && latest(share).item(0)->receivers == 2 && latest(share).item(1)
                                     && latest(share).item(0)->bytesPerSecond,
                                 10000);
        QCOMPARE(latest(share).receivers, 2);
        QCOMPARE(latest(share).item(1)->receivers, 1);
        const DownloadProgress::Item item = *latest(share).item(0);
        QCOMPARE(item.expected, qint64(2) * (64 << 20));
        QVERIFY(item.sent > 0 && item.sent < item.expected);
        // Two downloads at 200 KiB/s each on average (curl reads in bursts); loose bounds, the
        // machine may be busy.
        const auto rate = [&] { return latest(share).item(0)->bytesPerSecond.value_or(0); };
        QTRY_VERIFY2_WITH_TIMEOUT(rate() > 50 * 1024 && rate() < 4 * 1024 * 1024,
                                  QByteArray::number(rate()).constData(), 20000);

        // A few updates a second, not one per piece.
        const qsizetype before = updates.size();
        QTest::qWait(1000); // a real second: the rate of updates is what is measured
        QVERIFY2(updates.size() - before <= 6, QByteArray::number(updates.size() - before).constData());

        for (QProcess *p : {one.get(), two.get(), three.get()}) {
            p->kill();
            ended(*p, 5000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(latest(share).idle(), 5000);
        const qsizetype settled = updates.size();
        QVERIFY(!updates.wait(600)); // over two of the meter's 250 ms ticks: asleep until the next download
        QCOMPARE(updates.size(), settled);
    }

    // aria2c with eight connections from one address: one receiver, one bar that never claims
    // more than the file.
    void segmentedDownloadIsOneReceiver()
    {
        FERRYBOX_NEED_TOOL("aria2c", "aria2");
        const qint64 size = 8 * 1024 * 1024;
        const QString path = writeFile(u"segmented.bin"_s, size);
        HttpShare::Limits limits;
        limits.listenAddress = u"127.0.0.1"_s;
        HttpShare share({SharedFile{0, u"segmented.bin"_s, size, path}}, u"abcd2345"_s, limits);
        share.start();
        QTemporaryDir out;
        QProcess aria;
        aria.start(u"aria2c"_s,
                   {u"-x8"_s, u"-s8"_s, u"-k1M"_s, u"--interface=127.0.0.4"_s, u"--max-overall-download-limit=2M"_s,
                    u"--allow-overwrite=true"_s, u"-q"_s, u"-d"_s, out.path(),
                    u"http://127.0.0.1:%1/abcd2345/f/0/s.bin"_s.arg(share.port())});

        int seenConnections = 0;
        QSignalSpy updates(&share, &HttpShare::progressChanged);
        while (aria.state() != QProcess::NotRunning && updates.wait(5000)) {
            const DownloadProgress p = latest(share);
            if (p.idle())
                continue;
            seenConnections = std::max(seenConnections, share.connectionCount());
            QCOMPARE(p.receivers, 1);
            QCOMPARE(p.item(0)->receivers, 1);
            QVERIFY(p.item(0)->sent <= p.item(0)->expected);
            QVERIFY(p.item(0)->expected <= size);
        }
        QVERIFY(ended(aria, 60000));
        QCOMPARE(aria.exitCode(), 0);
        QCOMPARE(QFileInfo(out.filePath(u"segmented.bin"_s)).size(), size); // named by the server
        QVERIFY2(seenConnections > 1, "aria2c opened one connection only");
        QTRY_VERIFY(latest(share).idle());
    }

    // Stopping the share drops its downloads and their figures at once.
    void stopClearsTheFigures()
    {
        FERRYBOX_NEED_TOOL("curl", "curl");
        const QString big = writeFile(u"stopped.bin"_s, 64 * 1024 * 1024);
        HttpShare::Limits limits;
        limits.listenAddress = u"127.0.0.1"_s;
        HttpShare share({SharedFile{0, u"stopped.bin"_s, 64 << 20, big}}, u"abcd2345"_s, limits);
        share.start();
        auto curl = slowCurl(u"http://127.0.0.1:%1/abcd2345/f/0"_s.arg(share.port()), u"127.0.0.2"_s, u"100k"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!latest(share).idle(), 10000);
        share.stop();
        QVERIFY(latest(share).idle());
        curl->kill();
        ended(*curl, 5000);
    }
};

QTEST_GUILESS_MAIN(TestTransferMeter)
#include "tst_transfer_meter.moc"
