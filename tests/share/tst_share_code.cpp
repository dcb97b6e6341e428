#include "share/share_code.h"

#include <QList>
#include <QTest>

#include <cmath>

class TestShareCode : public QObject
{
    Q_OBJECT
private slots:
    void alphabetIsPinned();
    void shape();
    void rejectsBiasedBytes();
    void uniformOverManyCodes();
};

// Written out here, not taken from the header: a changed alphabet changes every code people
// read aloud or type, so it must show as a failing test.
void TestShareCode::alphabetIsPinned()
{
    const QByteArray letters = "abcdefghijkmnpqrstuvwxyz";
    const QByteArray digits = "23456789";
    QCOMPARE(QByteArray(ShareCode::letters), letters);
    QCOMPARE(QByteArray(ShareCode::digits), digits);
    for (const char *lookAlike : {"l", "o", "0", "1"}) {
        QVERIFY2(!QByteArray(ShareCode::letters).contains(lookAlike), lookAlike);
        QVERIFY2(!QByteArray(ShareCode::digits).contains(lookAlike), lookAlike);
    }

    // What draw() makes of each byte: six codes whose letter bytes are 0..23 and digit bytes 0..7.
    QString drawnLetters, drawnDigits;
    for (int c = 0; c < 6; ++c) {
        int next = 0;
        const QString code = ShareCode::draw([&] {
            const int i = next++;
            return quint8(i < 4 ? c * 4 + i : (c * 4 + i - 4) % 8);
        });
        drawnLetters += code.left(4);
        drawnDigits += code.mid(4);
    }
    QCOMPARE(drawnLetters, QString::fromLatin1(letters));
    QCOMPARE(drawnDigits.left(8), QString::fromLatin1(digits));
}

void TestShareCode::shape()
{
    for (int i = 0; i < 2000; ++i) {
        const QString code = ShareCode::random();
        QCOMPARE(code.size(), 8);
        for (int j = 0; j < 4; ++j)
            QVERIFY2(QByteArrayView(ShareCode::letters).contains(code[j].toLatin1()), qPrintable(code));
        for (int j = 4; j < 8; ++j)
            QVERIFY2(QByteArrayView(ShareCode::digits).contains(code[j].toLatin1()), qPrintable(code));
        for (const QChar lookAlike : {u'l', u'o', u'0', u'1'})
            QVERIFY2(!code.contains(lookAlike), qPrintable(code));
    }
}

void TestShareCode::rejectsBiasedBytes()
{
    // 240..255 are drawn again for letters; digits take every byte.
    QList<quint8> bytes{255, 240, 0, 23, 24, 239, 255, 7, 8, 15};
    int next = 0;
    const QString code = ShareCode::draw([&] { return bytes.at(next++); });
    QCOMPARE(code, u"azaz9929"_qs);
    QCOMPARE(next, bytes.size());
}

void TestShareCode::uniformOverManyCodes()
{
    // Chi-square per position; the bound is far above what a fair source gives (p < 1e-6).
    constexpr int n = 48'000;
    QList<QList<int>> counts(8);
    for (int p = 0; p < 8; ++p)
        counts[p] = QList<int>(p < 4 ? 24 : 8, 0);
    for (int i = 0; i < n; ++i) {
        const QString code = ShareCode::random();
        for (int p = 0; p < 4; ++p)
            ++counts[p][QByteArrayView(ShareCode::letters).indexOf(code[p].toLatin1())];
        for (int p = 4; p < 8; ++p)
            ++counts[p][QByteArrayView(ShareCode::digits).indexOf(code[p].toLatin1())];
    }
    for (int p = 0; p < 8; ++p) {
        const double expected = double(n) / counts[p].size();
        double chi = 0;
        for (int c : counts[p])
            chi += (c - expected) * (c - expected) / expected;
        const double bound = p < 4 ? 60.0 : 35.0; // df 23 and 7
        QVERIFY2(chi < bound, qPrintable(u"position %1: chi-square %2"_qs.arg(p).arg(chi)));
    }
}

QTEST_GUILESS_MAIN(TestShareCode)
#include "tst_share_code.moc"
