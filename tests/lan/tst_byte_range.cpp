/*
 * Table-driven checks of parseRange, which reads an optional Range header against the item's size
 * and returns one of three results. It gives no value when the header is absent or is not a single
 * well-formed bytes range, so the item is served whole. It gives ByteRange{-1, -1} when the range
 * is well formed but cannot be satisfied, and otherwise the first and last byte to send, both
 * inclusive. Open ends and suffix lengths are cut to fit the item; an explicit end at or past the
 * size is not.
 */
#include "lan/byte_range.h"

#include <QTest>

class TestByteRange : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

using Range = std::optional<ByteRange>;
// Lets a QTest column hold std::optional<ByteRange>; QFETCH needs the type registered as a
// metatype.
Q_DECLARE_METATYPE(Range)

void TestByteRange::parse_data()
{
    QTest::addColumn<QByteArray>("header"); // "<absent>" for no header
    QTest::addColumn<qint64>("size");
    QTest::addColumn<Range>("expected");

    // none means the header is ignored; bad means the range cannot be satisfied, which the HTTP
    // tests answer with 416.
    const Range none;
    const Range bad = ByteRange{-1, -1};
    QTest::addRow("no header") << QByteArray("<absent>") << qint64(5000) << none;
    QTest::addRow("first byte") << QByteArray("bytes=0-0") << qint64(5000) << Range(ByteRange{0, 0});
    QTest::addRow("middle") << QByteArray("bytes=100-199") << qint64(5000) << Range(ByteRange{100, 199});
    // An open end runs to size - 1: 4990- on 5000 bytes gives 4990 to 4999.
    QTest::addRow("open end") << QByteArray("bytes=4990-") << qint64(5000) << Range(ByteRange{4990, 4999});
    // A suffix of 10 is the last 10 bytes: 5000 - 10 = 4990, up to 4999.
    QTest::addRow("suffix") << QByteArray("bytes=-10") << qint64(5000) << Range(ByteRange{4990, 4999});
    // A suffix longer than the item starts at 0 and covers all of it.
    QTest::addRow("suffix longer than item") << QByteArray("bytes=-9000") << qint64(5000) << Range(ByteRange{0, 4999});
    QTest::addRow("last byte exactly") << QByteArray("bytes=0-4999") << qint64(5000) << Range(ByteRange{0, 4999});
    QTest::addRow("suffix zero") << QByteArray("bytes=-0") << qint64(5000) << bad;
    QTest::addRow("both empty") << QByteArray("bytes=-") << qint64(5000) << bad;
    QTest::addRow("start at size") << QByteArray("bytes=5000-") << qint64(5000) << bad;
    QTest::addRow("end at size is not shortened") << QByteArray("bytes=0-5000") << qint64(5000) << bad;
    QTest::addRow("start after end") << QByteArray("bytes=20-10") << qint64(5000) << bad;
    // With size 0 there is no byte to point at, so every range is bad.
    QTest::addRow("empty item open end") << QByteArray("bytes=0-") << qint64(0) << bad;
    QTest::addRow("empty item suffix") << QByteArray("bytes=-5") << qint64(0) << bad;
    // Syntax the parser does not accept gives none rather than bad, so the whole item is sent.
    QTest::addRow("several ranges") << QByteArray("bytes=0-1,4-5") << qint64(5000) << none;
    QTest::addRow("other unit") << QByteArray("items=0-1") << qint64(5000) << none;
    QTest::addRow("spaces") << QByteArray("bytes= 0-1") << qint64(5000) << none;
    QTest::addRow("upper-case unit") << QByteArray("Bytes=0-1") << qint64(5000) << none;
    QTest::addRow("no dash") << QByteArray("bytes=10") << qint64(5000) << none;
    QTest::addRow("two dashes") << QByteArray("bytes=1-2-3") << qint64(5000) << none;
    QTest::addRow("sign") << QByteArray("bytes=+1-2") << qint64(5000) << none;
    QTest::addRow("non-ASCII digit") << QByteArray("bytes=\xd9\xa1-2") << qint64(5000) << none;
    // Numbers beyond qint64 make a huge start or end bad, while a huge suffix just covers the
    // whole item.
    QTest::addRow("huge end") << QByteArray("bytes=0-99999999999999999999999") << qint64(5000) << bad;
    QTest::addRow("huge start") << QByteArray("bytes=99999999999999999999999-") << qint64(5000) << bad;
    QTest::addRow("huge suffix is the whole item")
        << QByteArray("bytes=-99999999999999999999999") << qint64(5000) << Range(ByteRange{0, 4999});
    // Offsets above 32 bits are kept exact.
    QTest::addRow("beyond 4 GiB") << QByteArray("bytes=5000000000-5000000009") << qint64(6000000000)
                                  << Range(ByteRange{5000000000, 5000000009});
}

void TestByteRange::parse()
{
    QFETCH(QByteArray, header);
    QFETCH(qint64, size);
    QFETCH(Range, expected);
    // The "<absent>" marker becomes a missing header.
    const std::optional<QByteArrayView> h = header == "<absent>" ? std::nullopt : std::optional<QByteArrayView>(header);
    const Range got = parseRange(h, size);
    // Fields are compared only when both sides hold a value.
    QCOMPARE(got.has_value(), expected.has_value());
    if (got) {
        QCOMPARE(got->start, expected->start);
        QCOMPARE(got->end, expected->end);
    }
}

QTEST_GUILESS_MAIN(TestByteRange)
#include "tst_byte_range.moc"
