/*
 * Checks how a request target maps to a share route for the share code "abcd2345". `routeRequest`
 * strips any query and percent-decodes the path. It then compares the code exactly and returns a
 * route kind plus the matching item for file paths. Each row gives a target with its expected kind
 * and item id; the id is -1 whenever no item is chosen. The item list holds two entries with the
 * same id, to check which one a file route picks.
 */
#include "lan/share_router.h"

#include <QTest>

class TestShareRouter : public QObject
{
    Q_OBJECT
private slots:
    void route_data();
    void route();
};

// Registering the route kind lets it be used as a data column.
Q_DECLARE_METATYPE(ShareRoute::Kind)

void TestShareRouter::route_data()
{
    using K = ShareRoute::Kind;
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<K>("kind");
    QTest::addColumn<qint64>("id");

    QTest::addRow("root") << QByteArray("/") << K::NoShare << qint64(-1);
    QTest::addRow("favicon") << QByteArray("/favicon.ico") << K::NoShare << qint64(-1);
    // A code that differs, even only in letter case, is a different share and gets NoShare.
    QTest::addRow("wrong code") << QByteArray("/zzzz9999/") << K::NoShare << qint64(-1);
    QTest::addRow("code in upper case") << QByteArray("/ABCD2345/") << K::NoShare << qint64(-1);
    // The bare code without a trailing slash is answered with a redirect, and any query is
    // ignored.
    QTest::addRow("code alone") << QByteArray("/abcd2345") << K::Redirect << qint64(-1);
    QTest::addRow("code alone with query") << QByteArray("/abcd2345?x=1") << K::Redirect << qint64(-1);
    QTest::addRow("page") << QByteArray("/abcd2345/") << K::Page << qint64(-1);
    QTest::addRow("page with query") << QByteArray("/abcd2345/?lang=zh") << K::Page << qint64(-1);
    QTest::addRow("archive") << QByteArray("/abcd2345/all.zip") << K::Archive << qint64(-1);
    QTest::addRow("archive with query") << QByteArray("/abcd2345/all.zip?x=1") << K::Archive << qint64(-1);
    // The archive name matches only in lower case and only as the last segment.
    QTest::addRow("archive in upper case") << QByteArray("/abcd2345/ALL.ZIP") << K::NotFound << qint64(-1);
    QTest::addRow("below the archive") << QByteArray("/abcd2345/all.zip/x") << K::NotFound << qint64(-1);
    // Percent-escapes are decoded before matching, so "%61" matches as "a". An absolute-form
    // target is reduced to its path.
    QTest::addRow("percent-encoded code") << QByteArray("/%61bcd2345/") << K::Page << qint64(-1);
    QTest::addRow("absolute form") << QByteArray("http://192.168.1.5:8080/abcd2345/") << K::Page << qint64(-1);
    // After "f/<id>" any further segments, names or query are ignored; only the id picks the item.
    QTest::addRow("file with name") << QByteArray("/abcd2345/f/3/any-name") << K::File << qint64(3);
    QTest::addRow("file without name") << QByteArray("/abcd2345/f/3") << K::File << qint64(3);
    QTest::addRow("file with extra segments") << QByteArray("/abcd2345/f/0/a/b/c") << K::File << qint64(0);
    QTest::addRow("file with encoded name") << QByteArray("/abcd2345/f/0/a%20b.txt?x") << K::File << qint64(0);
    // Ids that are not a non-negative decimal, that overflow 64 bits, that are empty, or that name
    // no item all give NoItem.
    QTest::addRow("id not a number") << QByteArray("/abcd2345/f/x/a.txt") << K::NoItem << qint64(-1);
    QTest::addRow("id of no item") << QByteArray("/abcd2345/f/99/a.txt") << K::NoItem << qint64(-1);
    QTest::addRow("negative id") << QByteArray("/abcd2345/f/-1/a.txt") << K::NoItem << qint64(-1);
    QTest::addRow("empty id") << QByteArray("/abcd2345/f//a.txt") << K::NoItem << qint64(-1);
    QTest::addRow("id overflowing") << QByteArray("/abcd2345/f/99999999999999999999/a") << K::NoItem << qint64(-1);
    // "f" without an id, any other segment, an empty segment or an upper-case "F" is NotFound.
    QTest::addRow("f alone") << QByteArray("/abcd2345/f") << K::NotFound << qint64(-1);
    QTest::addRow("other path") << QByteArray("/abcd2345/g") << K::NotFound << qint64(-1);
    QTest::addRow("double slash") << QByteArray("/abcd2345//") << K::NotFound << qint64(-1);
    QTest::addRow("F in upper case") << QByteArray("/abcd2345/F/0") << K::NotFound << qint64(-1);
    // An escape that cannot be decoded, or the asterisk form, is a BadRequest rather than a route.
    QTest::addRow("broken escape") << QByteArray("/abcd2345/%zz") << K::BadRequest << qint64(-1);
    QTest::addRow("asterisk") << QByteArray("*") << K::BadRequest << qint64(-1);
}

void TestShareRouter::route()
{
    QFETCH(QByteArray, target);
    QFETCH(ShareRoute::Kind, kind);
    QFETCH(qint64, id);

    // Ids 0 and 3 exist, with 3 listed twice, so the "99" row has no match and the id-3 rows show
    // which duplicate wins.
    const SharedFileList files{
        SharedFile{0, QStringLiteral("a b.txt"), 3, QStringLiteral("/tmp/a b.txt")},
        SharedFile{3, QStringLiteral("three.bin"), 1, QStringLiteral("/tmp/three.bin")},
        SharedFile{3, QStringLiteral("shadowed.bin"), 1, QStringLiteral("/tmp/shadowed.bin")},
    };
    const ShareRoute r = routeRequest(target, QStringLiteral("abcd2345"), files);
    QCOMPARE(r.kind, kind);
    // The id check also covers non-file kinds, where the returned item keeps id -1.
    QCOMPARE(r.item.id, id);
    if (kind == ShareRoute::Kind::File && id == 3)
        QCOMPARE(r.item.name, QStringLiteral("three.bin")); // the first item with the id wins
}

QTEST_GUILESS_MAIN(TestShareRouter)
#include "tst_share_router.moc"
