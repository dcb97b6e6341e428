/*
 * Checks that download counts set on a running share become grouped desktop notices, which
 * ScriptedDesktopNotifier records. Each slot starts a share of numbered items through NoticeRig,
 * sets per-item download counts, waits until the share state shows them, and compares the notices
 * shown. A Notice holds the number of new downloads as text and the names of the items they
 * touched, one per line in item order. shortWindow keeps the grouping wait brief. The burst and
 * settings slots use the notifier's default window, so a notice can still be waiting while the
 * test acts.
 */
#include "notice_rig.h"
#include "settings/preference_keys.h"
#include "support/scripted_desktop_notifier.h"

using namespace std::chrono_literals;
using Counts = QMap<qint64, qint64>;
using Notice = ScriptedDesktopNotifier::Notice;

// Download counts of a running share (through the real controller and the fake tunnel library)
// turned into grouped notices.
class TestCompletionNotifier : public QObject
{
    Q_OBJECT
private slots:
    void oneRefreshOneNotice_data();
    void oneRefreshOneNotice();
    void burstAcrossTwoRefreshesIsOneNotice();
    void groupsApartAreNoticesApart();
    void settingOffSilences_data();
    void settingOffSilences();
    void growingShareRecountsNothing();

private:
    static constexpr auto shortWindow = 300ms;
};

void TestCompletionNotifier::oneRefreshOneNotice_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<Counts>("counts");
    QTest::addColumn<Notice>("notice");
    // Counts map an item index to its download count: item 1 downloaded once out of three items
    // gives "1" and only item-1's name.
    QTest::addRow("one completion names the item") << 3 << Counts{{1, 1}} << Notice{u"1"_qs, u"item-1.txt"_qs};
    // Two downloads of one item count 2 but name the item only once.
    QTest::addRow("one item twice") << 2 << Counts{{0, 2}} << Notice{u"2"_qs, u"item-0.txt"_qs};
    // Counts given as item 2 then item 0 still list item-0 first.
    QTest::addRow("items in share order")
        << 3 << Counts{{2, 1}, {0, 1}} << Notice{u"2"_qs, u"item-0.txt\nitem-2.txt"_qs};
    QStringList fifty;
    Counts all;
    for (int i = 0; i < 50; ++i) {
        fifty.append(u"item-%1.txt"_qs.arg(i));
        all.insert(i, 1);
    }
    QTest::addRow("fifty in a burst") << 50 << all << Notice{u"50"_qs, fifty.join(u'\n')};
}

void TestCompletionNotifier::oneRefreshOneNotice()
{
    QFETCH(int, items);
    QFETCH(Counts, counts);
    QFETCH(Notice, notice);
    ScriptedDesktopNotifier notifier;
    NoticeRig rig(notifier, shortWindow);
    QVERIFY(NoticeRig::finish(rig.share->start(rig.items(items))));

    rig.setCounts(counts);
    // Waiting for the state to show the counts keeps the notice wait from starting before any
    // refresh has read them.
    QVERIFY(rig.countsShown(counts));
    QTRY_COMPARE(notifier.shown.size(), 1);
    QCOMPARE(notifier.shown.front(), notice);
    // The same counts on later refreshes are nothing new.
    QVERIFY(NoticeRig::letPeriodsPass(shortWindow, 3));
    QCOMPARE(notifier.shown.size(), 1);
}

void TestCompletionNotifier::burstAcrossTwoRefreshesIsOneNotice()
{
    ScriptedDesktopNotifier notifier;
    NoticeRig rig(notifier, CompletionNotifier::defaultWindow);
    QVERIFY(NoticeRig::finish(rig.share->start(rig.items(4))));

    // Worked total: this refresh brings 1+1 = 2, the next adds item 2 once and item 3 twice for 3
    // more. Both fall in one window, so the single notice says 5 and names all four items.
    rig.setCounts({{0, 1}, {1, 1}});
    QVERIFY(rig.countsShown({{0, 1}, {1, 1}}));
    rig.setCounts({{0, 1}, {1, 1}, {2, 1}, {3, 2}});
    QVERIFY(rig.countsShown({{0, 1}, {1, 1}, {2, 1}, {3, 2}}));
    QVERIFY(notifier.shown.isEmpty()); // the window is still open
    QTRY_COMPARE_WITH_TIMEOUT(notifier.shown.size(), 1, 10000);
    QCOMPARE(notifier.shown.front(), (Notice{u"5"_qs, u"item-0.txt\nitem-1.txt\nitem-2.txt\nitem-3.txt"_qs}));
}

void TestCompletionNotifier::groupsApartAreNoticesApart()
{
    ScriptedDesktopNotifier notifier;
    NoticeRig rig(notifier, shortWindow);
    QVERIFY(NoticeRig::finish(rig.share->start(rig.items(2))));

    rig.setCounts({{0, 1}});
    QTRY_COMPARE(notifier.shown.size(), 1);
    // Item 0 stays at 1, so only item 1's 3 new downloads make the second notice. Counts already
    // told are not told again.
    rig.setCounts({{0, 1}, {1, 3}});
    QTRY_COMPARE(notifier.shown.size(), 2);
    QCOMPARE(notifier.shown, (QList<Notice>{{u"1"_qs, u"item-0.txt"_qs}, {u"3"_qs, u"item-1.txt"_qs}}));
}

void TestCompletionNotifier::settingOffSilences_data()
{
    QTest::addColumn<bool>("duringWindow");
    QTest::addRow("off before the downloads") << false;
    QTest::addRow("switched off while a notice waits") << true;
}

void TestCompletionNotifier::settingOffSilences()
{
    QFETCH(bool, duringWindow);
    ScriptedDesktopNotifier notifier;
    NoticeRig rig(notifier, CompletionNotifier::defaultWindow);
    QVERIFY(NoticeRig::finish(rig.share->start(rig.items(2))));
    // One row turns notices off before any download. The other turns them off only after the count
    // reached the state, while its notice waits for the window to close.
    if (!duringWindow)
        PreferenceKeys::downloadNotifications.write(rig.prefs, false);

    rig.setCounts({{0, 1}});
    QVERIFY(rig.countsShown({{0, 1}}));
    if (duringWindow)
        PreferenceKeys::downloadNotifications.write(rig.prefs, false);
    // Two full default windows pass, long enough for any waiting notice to have been shown.
    QVERIFY(NoticeRig::letPeriodsPass(CompletionNotifier::defaultWindow, 2));
    QVERIFY(notifier.shown.isEmpty());

    // On again: the next download is told.
    PreferenceKeys::downloadNotifications.write(rig.prefs, true);
    // Item 0's download was seen while notices were off and stays at 1, so only item 1's download
    // is told: the notice says 1 and names item-1 alone.
    rig.setCounts({{0, 1}, {1, 1}});
    QTRY_COMPARE_WITH_TIMEOUT(notifier.shown.size(), 1, 10000);
    QCOMPARE(notifier.shown.front(), (Notice{u"1"_qs, u"item-1.txt"_qs}));
}

void TestCompletionNotifier::growingShareRecountsNothing()
{
    ScriptedDesktopNotifier notifier;
    NoticeRig rig(notifier, shortWindow);
    QVERIFY(NoticeRig::finish(rig.share->start(rig.items(2))));
    rig.setCounts({{0, 1}});
    QTRY_COMPARE(notifier.shown.size(), 1);

    // Items join: the share's counts start again from nothing and the library's come back.
    const QString code = rig.share->code();
    QVERIFY(NoticeRig::finish(rig.share->addFiles(rig.items(1, 2))));
    // The share keeps its code through addFiles.
    QCOMPARE(rig.share->code(), code);
    // Item 0's count comes back as 1 after the restart. It was told before the items joined, so
    // three periods pass with no second notice.
    QVERIFY(rig.countsShown({{0, 1}}));
    QVERIFY(NoticeRig::letPeriodsPass(shortWindow, 3));
    QCOMPARE(notifier.shown.size(), 1);

    // Worked: item 0 goes from 1 to 2 and item 2 from 0 to 1, so the new notice counts 1+1 = 2 and
    // names those two items.
    rig.setCounts({{0, 2}, {2, 1}});
    QTRY_COMPARE(notifier.shown.size(), 2);
    QCOMPARE(notifier.shown.back(), (Notice{u"2"_qs, u"item-0.txt\nitem-2.txt"_qs}));
}

QTEST_GUILESS_MAIN(TestCompletionNotifier)
#include "tst_completion_notifier.moc"
