// The files card on the share screen, over the real share controller: summary, the folding
// rule, the rows with their sizes and download counts, what a tap copies, the highlight and
// its timer.
#include "share_harness.h"

#include <QSignalSpy>
#include <QTimer>

using namespace Qt::StringLiterals;

// Drives the files card on the share screen through ShareHarness: init builds a fresh harness in
// English, each test selects files into a temporary directory, starts the real share controller
// and opens /share, and cleanup destroys the harness. Rows are reached by file id through the
// harness, and the checks cover row visibility, label texts, the clipboard, the notice and the
// card's flash state. The fake tunnel library, reached through fakeVentra(), decides per test
// whether a public link, a failed attempt or a download report comes back. The highlight uses one
// "flashTimer" child of the card, which the last tests watch across taps and across leaving the
// screen.
class TestFilesCard : public QObject
{
    Q_OBJECT

private:
    // Rebuilt in init and reset in cleanup, so no share, route or clipboard content carries from
    // one test to the next.
    std::unique_ptr<ShareHarness> app;
    // One directory for the whole class; every file a test selects is created in it.
    QTemporaryDir dir;

    // Creates count files named file-0.bin, file-1.bin and so on, each size bytes, then starts the
    // share and opens /share. It does not wait for the card, so callers wait with QTRY. The
    // returned items give the ids the rows are found by.
    SharedFileList startShare(int count, qint64 size = 10)
    {
        QList<std::pair<QString, qint64>> files;
        for (int i = 0; i < count; ++i)
            files.append({u"file-%1.bin"_s.arg(i), size});
        const SharedFileList items = app->select(dir, files);
        app->share().start(items);
        app->router().push(u"/share"_s);
        return items;
    }
    FilesCard *card() const { return app->find<FilesCard>(u"filesCard"_s); }
    // Counts rows that both exist and are visible, one per file in the share state. A folded card
    // therefore counts 0 whether or not its rows exist.
    int rowCount() const
    {
        int n = 0;
        for (const SharedFile &f : app->share().state()->files)
            n += app->row(f.id) && app->row(f.id)->isVisible() ? 1 : 0;
        return n;
    }
    // Precondition: the row for id already exists.
    QLabel *rowLabel(qint64 id, const QString &name) const { return app->row(id)->findChild<QLabel *>(name); }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        app = std::make_unique<ShareHarness>();
        // Set before show() so every compared text below is the English one.
        app->container->locale().set(AppLocale(u"en"_s));
        QVERIFY(app->show());
    }

    void cleanup() { app.reset(); }

    void folding_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("expanded");
        // Six items or fewer start open and seven or more start folded; the three rows check that
        // boundary from both sides and at one item.
        QTest::addRow("6 items open") << 6 << true;
        QTest::addRow("7 items start folded") << 7 << false;
        QTest::addRow("1 item opens") << 1 << true;
    }

    // Decided once from the share it starts with; adding items later changes nothing, the
    // header flips it.
    void folding()
    {
        QFETCH(int, items);
        QFETCH(bool, expanded);
        startShare(items);
        QTRY_VERIFY(card());
        // The first checks depend only on the count the share started with.
        QCOMPARE(card()->isExpanded(), expanded);
        QCOMPARE(rowCount(), expanded ? items : 0);

        const SharedFileList more = app->select(dir, {{u"later-a.txt"_s, 1}, {u"later-b.txt"_s, 1}});
        app->share().addFiles(more);
        // Waits until the controller has taken the two new files, so the checks after it are on
        // the updated share.
        QTRY_COMPARE(app->share().state()->files.size(), items + 2);
        QCOMPARE(card()->isExpanded(), expanded);
        // A card that started open shows the new rows too; one that started folded still shows
        // none.
        QTRY_COMPARE(rowCount(), expanded ? items + 2 : 0);

        // The header click toggles the fold both ways, and the row count follows at once.
        QTest::mouseClick(app->find(u"filesHeader"_s), Qt::LeftButton);
        QCOMPARE(card()->isExpanded(), !expanded);
        QCOMPARE(rowCount(), expanded ? 0 : items + 2);
    }

    void summaryAndRows()
    {
        const SharedFileList items = app->select(dir, {{u"Quarterly report.pdf"_s, 1536}, {u"notes.txt"_s, 1023}});
        app->share().start(items);
        app->router().push(u"/share"_s);
        QTRY_VERIFY(card());
        // 1536 + 1023 = 2559 bytes, shown as 2.5KB, so the size is rounded to one decimal.
        QCOMPARE(app->find<QLabel>(u"filesSummary"_s)->text(), u"2 files · 2.5KB"_s);
        QCOMPARE(rowLabel(items[0].id, u"fileName"_s)->text(), u"Quarterly report.pdf"_s);
        QCOMPARE(rowLabel(items[0].id, u"fileSize"_s)->text(), u"1.5KB"_s);
        // 1023 bytes stays in bytes, while 1536 alone above shows as 1.5KB.
        QCOMPARE(rowLabel(items[1].id, u"fileSize"_s)->text(), u"1023B"_s);
        // No progress has been reported yet, so neither the download count nor its separator
        // shows.
        QVERIFY(!rowLabel(items[0].id, u"fileDownloads"_s)->isVisible());
        QVERIFY(!rowLabel(items[0].id, u"fileSeparator"_s)->isVisible());

        // Counts come from the tunnel library's progress report; an id it does not name
        // counts as never downloaded.
        fakeVentra().setProgress(R"([{"id":0,"completions":2},{"id":99,"completions":5}])");
        // The report reaches the row asynchronously, so the wait is up to 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(rowLabel(items[0].id, u"fileDownloads"_s)->isVisible(), 5000);
        QCOMPARE(rowLabel(items[0].id, u"fileDownloads"_s)->text(), u"✓ Downloaded 2 times"_s);
        // The separator appears only together with the download count, between it and the size.
        QVERIFY(rowLabel(items[0].id, u"fileSeparator"_s)->isVisible());
        QCOMPARE(rowLabel(items[0].id, u"fileSeparator"_s)->text(), u"  ·  "_s);
        // The report names only ids 0 and 99, so the second row keeps its count hidden.
        QVERIFY(!rowLabel(items[1].id, u"fileDownloads"_s)->isVisible());
    }

    void oneItemSummary()
    {
        const SharedFileList items = app->select(dir, {{u"a.bin"_s, 1536}});
        app->share().start(items);
        app->router().push(u"/share"_s);
        QTRY_VERIFY(card());
        // With one item the summary uses the singular "file".
        QCOMPARE(app->find<QLabel>(u"filesSummary"_s)->text(), u"1 file · 1.5KB"_s);
    }

    void tapCopiesTheRowsLink_data()
    {
        QTest::addColumn<bool>("publicLink");
        // A code from the fake library gives a public link.
        QTest::addRow("the public per-item link") << true;
        // Start result 3 makes the public attempt fail, which leaves only the LAN link.
        QTest::addRow("the LAN per-item link, with a title that says so") << false;
    }

    void tapCopiesTheRowsLink()
    {
        QFETCH(bool, publicLink);
        FakeVentra fake = fakeVentra();
        if (publicLink)
            fake.setCode("k7p2x9");
        else
            fake.setStartResult(3);
        const SharedFileList items = app->select(dir, {{u"a b.txt"_s, 3}, {u"c.txt"_s, 3}});
        app->share().start(items);
        app->router().push(u"/share"_s);
        // Waits for the public attempt to end, so the link kind the tap copies is already settled.
        QTRY_VERIFY(app->share().state()->publicTried);
        QTRY_VERIFY(card());

        QTest::mouseClick(app->row(items[0].id), Qt::LeftButton);
        const ShareState &s = *app->share().state();
        // value() throws std::bad_optional_access if the state has no link of that kind, which
        // would end the test.
        const QString want = publicLink ? s.fileUrl(items[0].id).value() : s.lanFileUrl(items[0].id).value();
        // The space in "a b.txt" is percent-encoded, and the path carries the item id, 0 here.
        QVERIFY(want.endsWith(u"/f/0/a%20b.txt"_s));
        QCOMPARE(app->clipboard->value, want);
        QCOMPARE(app->notice()->detail(), want);
        QCOMPARE(app->notice()->title(),
                 publicLink ? app->texts().shareCopiedFileLink(u"a b.txt"_s)
                            : u"Copied local network link for a b.txt (works on the same network)"_s);
        // The tapped row becomes the highlighted one.
        QCOMPARE(card()->flashId(), std::optional<qint64>(items[0].id));
    }

    void rowWithoutAnyUrlIgnoresTaps()
    {
        fakeVentra().setStartResult(3);
        // Together with the failed public attempt, the offline share leaves the row with neither a
        // public nor a LAN link.
        app->useOfflineShare();
        const SharedFileList items = startShare(2);
        QTRY_VERIFY(app->share().state()->publicTried);
        QTRY_VERIFY(card());
        // Confirms the precondition: there is no LAN address to fall back to.
        QVERIFY(!app->share().state()->lanUrl);

        QTest::mouseClick(app->row(items[0].id), Qt::LeftButton);
        QVERIFY(app->clipboard->value.isEmpty());
        QVERIFY(!app->notice());
        QVERIFY(!card()->flashId());
        // The "flashed" property is what the row's highlight reads; here it was never set.
        QVERIFY(!app->row(items[0].id)->property("flashed").toBool());
    }

    void secondTapMovesTheHighlight()
    {
        fakeVentra().setCode("k7p2x9");
        const SharedFileList items = startShare(3);
        QTRY_VERIFY(app->share().state()->shareUrl);
        QTRY_VERIFY(card());
        // The card's single highlight timer, found by object name before any tap.
        auto *timer = card()->findChild<QTimer *>(u"flashTimer"_s);

        QTest::mouseClick(app->row(items[0].id), Qt::LeftButton);
        QVERIFY(app->row(items[0].id)->property("flashed").toBool());
        QTest::mouseClick(app->row(items[2].id), Qt::LeftButton);
        QCOMPARE(card()->flashId(), std::optional<qint64>(items[2].id));
        // The highlight moves to the row tapped second and is cleared from the first.
        QVERIFY(!app->row(items[0].id)->property("flashed").toBool());
        QVERIFY(app->row(items[2].id)->property("flashed").toBool());
        QVERIFY(!app->row(items[1].id)->property("flashed").toBool());
        // One timer, restarted by the second tap.
        QVERIFY(timer->isActive());
        // The highlight lasts 380 ms from the latest tap.
        QCOMPARE(timer->interval(), 380);

        QSignalSpy ended(timer, &QTimer::timeout);
        // Waits up to 2 s for the timer to end the highlight.
        QVERIFY(ended.wait(2000));
        QCOMPARE(ended.size(), 1);
        QVERIFY(!card()->flashId());
        // When the timer fires, both the card's flash id and the row's property are cleared.
        QVERIFY(!app->row(items[2].id)->property("flashed").toBool());
    }

    void leavingRightAfterATapLeavesNoTimer()
    {
        fakeVentra().setCode("k7p2x9");
        const SharedFileList items = startShare(2);
        QTRY_VERIFY(app->share().state()->shareUrl);
        QTRY_VERIFY(card());
        // QPointer turns null when the timer is deleted, so its deletion can be seen without a
        // dangling pointer.
        QPointer<QTimer> timer = card()->findChild<QTimer *>(u"flashTimer"_s);
        QTest::mouseClick(app->row(items[1].id), Qt::LeftButton);
        QVERIFY(timer->isActive());

        // Leaving /share while the highlight runs deletes the card, and its timer with it.
        app->router().pop();
        QTRY_VERIFY(timer.isNull());
        // Only the home route remains.
        QCOMPARE(app->router().locations(), QStringList{u"/"_s});
    }
};

// QTEST_MAIN supplies main() and the application object; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestFilesCard)
#include "tst_files_card.moc"
