#include "share/share_code.h"

#include <QList>
#include <QTest>

#include <cmath>

class TestShareCode : public QObject
{
    Q_OBJECT
private slots:
    void shape();
    void rejectsBiasedBytes();
    void uniformOverManyCodes();
};

void TestShareCode::shape()
{
    for (int i = 0; i < 2000; ++i) {
        const QString code = ShareCode::random();
        QCOMPARE(code.size(), 8);
        for (int j = 0; j < 4; ++j)
            QVERIFY2(QByteArrayView(ShareCode::letters).contains(code[j].toLatin1()), qPrintable(code));
        for (int j = 4; j < 8; ++j)
            QVERIFY2(QByteArrayView(ShareCode::digits).contains(code[j].toLatin1()), qPrintable(code));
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
