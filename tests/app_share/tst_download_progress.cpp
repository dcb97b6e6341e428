// Live progress while receivers download, under real slow curl downloads from their own
// loopback addresses: the row's bar, rate and receivers on the share screen, the count on the
// home banner, the texts in another language, and how it all goes when the downloads end.
#include "share_harness.h"

#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

class TestDownloadProgress : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ShareHarness> app;
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> curls;

    // Through the server on loopback, as the relay's requests come in too; from `from`, so each
    // address is a receiver of its own.
    void download(const SharedFile &f, const QString &from)
    {
        const QString url =
            u"http://127.0.0.1:%1/%2/f/%3"_s.arg(app->share().server()->port()).arg(app->share().code()).arg(f.id);
        auto p = std::make_unique<QProcess>();
        p->start(u"curl"_s,
                 {u"-s"_s, u"-o"_s, u"/dev/null"_s, u"--interface"_s, from, u"--limit-rate"_s, u"1m"_s, url});
        curls.push_back(std::move(p));
    }
    void stopDownloads()
    {
        for (const auto &p : curls) {
            p->kill();
            p->waitForFinished();
        }
        curls.clear();
    }

    QProgressBar *bar(qint64 id) const { return app->row(id)->findChild<QProgressBar *>(u"fileProgress"_s); }
    QLabel *rowLabel(qint64 id, const QString &name) const { return app->row(id)->findChild<QLabel *>(name); }
    QLabel *bannerDownloading() const { return app->find<QLabel>(u"bannerDownloading"_s); }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        app = std::make_unique<ShareHarness>();
        app->container->locale().set(AppLocale(u"en"_s));
        QVERIFY(app->show());
    }

    void cleanup()
    {
        stopDownloads();
        app.reset();
    }

    void rowAndBannerFollowRunningDownloads()
    {
        const SharedFileList items =
            app->select(dir, {{u"talk-recording.mp4"_s, 64 * 1024 * 1024}, {u"notes.txt"_s, 1536}});
        app->share().start(items);
        app->router().push(u"/share"_s);
        QTRY_VERIFY(app->find<FilesCard>(u"filesCard"_s));
        const qint64 movie = items[0].id;
        const qint64 notes = items[1].id;
        QVERIFY(!bar(movie)->isVisible());
        QVERIFY(!rowLabel(movie, u"fileReceivers"_s)->isVisible());

        download(items[0], u"127.0.0.2"_s);
        download(items[0], u"127.0.0.3"_s);
        QTRY_COMPARE_WITH_TIMEOUT(rowLabel(movie, u"fileReceivers"_s)->text(), u"↓ 2 downloading"_s, 10000);
        QVERIFY(rowLabel(movie, u"fileReceivers"_s)->isVisible());
        QVERIFY(bar(movie)->isVisible());
        QTRY_VERIFY(bar(movie)->value() > bar(movie)->minimum());
        const int reached = bar(movie)->value();
        QVERIFY(reached < bar(movie)->maximum());
        // curl reads in bursts and pauses between them; the bar follows what has gone out.
        QTRY_VERIFY_WITH_TIMEOUT(bar(movie)->value() > reached, 30000);
        // The rate in the size's units, per second.
        QTRY_VERIFY(rowLabel(movie, u"fileSpeed"_s)->isVisible());
        QVERIFY2(QRegularExpression(u"^\\d+(\\.\\d)?(B|KB|MB)/s$"_s)
                     .match(rowLabel(movie, u"fileSpeed"_s)->text())
                     .hasMatch(),
                 qPrintable(rowLabel(movie, u"fileSpeed"_s)->text()));
        // The bar sits inside its row, under the name.
        QVERIFY(app->row(movie)->rect().contains(bar(movie)->geometry()));
        QVERIFY(bar(movie)->geometry().top() > rowLabel(movie, u"fileName"_s)->geometry().bottom());
        // The other item is not being downloaded.
        QVERIFY(!bar(notes)->isVisible());
        QVERIFY(!rowLabel(notes, u"fileReceivers"_s)->isVisible());

        // The texts follow the language, plural form included.
        app->container->locale().set(AppLocale(u"ar"_s));
        QTRY_COMPARE(rowLabel(movie, u"fileReceivers"_s)->text(),
                     QString(u"↓ "_s + app->texts().shareReceiversDownloading(2)));
        QVERIFY(app->texts().shareReceiversDownloading(2) != app->texts().shareReceiversDownloading(3));
        app->container->locale().set(AppLocale(u"en"_s));

        // Home: the banner says how many are downloading beside its item count.
        app->router().pop();
        QTRY_VERIFY(bannerDownloading() && bannerDownloading()->isVisible());
        QTRY_COMPARE(bannerDownloading()->text(), u"  ·  2 downloading"_s);
        QCOMPARE(app->find<QLabel>(u"bannerSubtitle"_s)->text(), u"2 files · tap to view link"_s);

        stopDownloads();
        QTRY_VERIFY_WITH_TIMEOUT(!bannerDownloading()->isVisible(), 5000);
        app->router().push(u"/share"_s);
        QTRY_VERIFY(app->row(movie));
        QVERIFY(!bar(movie)->isVisible());
        QVERIFY(!rowLabel(movie, u"fileReceivers"_s)->isVisible());
        QVERIFY(!rowLabel(movie, u"fileSpeed"_s)->isVisible());
    }

    // One address downloading two items is one receiver on the banner; stopping the share
    // clears the banner's count with the rest.
    void bannerCountsReceiversOnce()
    {
        const SharedFileList items = app->select(dir, {{u"a.bin"_s, 32 * 1024 * 1024}, {u"b.bin"_s, 32 * 1024 * 1024}});
        app->share().start(items);
        QTRY_VERIFY(app->share().state()->ready);
        download(items[0], u"127.0.0.2"_s);
        download(items[1], u"127.0.0.2"_s);
        QTRY_VERIFY_WITH_TIMEOUT(app->share().downloadProgress()->items.size() == 2, 10000);
        QTRY_COMPARE(bannerDownloading()->text(), u"  ·  1 downloading"_s);
        QVERIFY(bannerDownloading()->isVisible());

        app->share().stop();
        QVERIFY(app->share().downloadProgress()->idle());
        QVERIFY(!bannerDownloading()->isVisible());
    }
};

QTEST_MAIN(TestDownloadProgress)
#include "tst_download_progress.moc"
