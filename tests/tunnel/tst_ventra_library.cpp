#include "ventra.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace {

struct Piece
{
    qint32 id = 0;
    qint64 offset = 0;
    qint64 length = 0;
};
using Pieces = QList<Piece>;

constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
constexpr qint64 int64Min = std::numeric_limits<qint64>::min();

// A file of 1000 bytes, a one-byte text and an empty file.
const char *const fixtureItems =
    R"([{"id":5,"name":"report.pdf","size":1000,"path":"/home/ana/report.pdf","kind":"file","text":null},)"
    R"({"id":6,"name":"note.txt","size":1,"path":"","kind":"text","text":"x"},)"
    R"({"id":8,"name":"empty.bin","size":0,"path":"/home/ana/empty.bin","kind":"file","text":null}])";

int32_t startFixture()
{
    return VentraStart("relay.ferrybox.example:7000", "abcd2345", "Büro-PC 电脑 🚀", "192.168.1.20:41000",
                       fixtureItems);
}

QByteArray take(char *text)
{
    if (!text)
        return "<null>";
    QByteArray out(text);
    VentraFree(text);
    return out;
}

// (id, completions) in the library's order; any deviation from the documented shape yields
// one (-1, -1) entry so that comparisons fail.
QList<std::pair<qint64, qint64>> progress()
{
    const QList<std::pair<qint64, qint64>> broken{{-1, -1}};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(take(VentraProgress()), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return broken;
    QList<std::pair<qint64, qint64>> out;
    for (const QJsonValue &element : document.array()) {
        const QJsonObject object = element.toObject();
        const QJsonValue id = object.value(u"id"_qs);
        const QJsonValue completions = object.value(u"completions"_qs);
        if (object.keys() != QStringList{u"completions"_qs, u"id"_qs} || !id.isDouble() || !completions.isDouble()
            || id.toDouble() != double(id.toInteger()) || completions.toDouble() != double(completions.toInteger()))
            return broken;
        out.append({id.toInteger(), completions.toInteger()});
    }
    return out;
}

QList<qint64> ids()
{
    QList<qint64> out;
    for (const auto &[id, count] : progress())
        out.append(id);
    return out;
}

QList<qint64> counts()
{
    QList<qint64> out;
    for (const auto &[id, count] : progress())
        out.append(count);
    return out;
}

void report(const Pieces &pieces)
{
    for (const Piece &piece : pieces)
        VentraLanProgress(piece.id, piece.offset, piece.length);
}

// Consecutive pieces over [from, to), as the LAN server sends a range.
Pieces transfer(qint32 id, qint64 from, qint64 to, qint64 pieceSize = 64)
{
    Pieces out;
    for (qint64 at = from; at < to; at += pieceSize)
        out.append({id, at, std::min(pieceSize, to - at)});
    return out;
}

const char *orNull(const QByteArray &text)
{
    return text.isNull() ? nullptr : text.constData();
}

} // namespace

Q_DECLARE_METATYPE(Pieces)

class TestVentraLibrary : public QObject
{
    Q_OBJECT
private slots:
    void init() { VentraStop(); }
    void cleanupTestCase() { VentraStop(); }

    void startProgressAndStopFollowTheShare();
    void countsCompletedDownloads_data();
    void countsCompletedDownloads();
    void updateKeepsCountsOfRemainingItems();
    void scatteredPiecesDoNotBlockAWholeDownload();
    void badItemsAreRefused_data();
    void badItemsAreRefused();
    void badTextsAreRefused_data();
    void badTextsAreRefused();
    void unusableItemElementsAreSkipped();
    void concurrentCallsKeepConsistentCounts();
    void startAndStopRacingWithOtherCalls();
};

void TestVentraLibrary::startProgressAndStopFollowTheShare()
{
    QCOMPARE(take(VentraProgress()), QByteArray("[]"));
    QCOMPARE(take(VentraCurrentCode()), QByteArray(""));

    QCOMPARE(startFixture(), VENTRA_OK);
    const QList<std::pair<qint64, qint64>> fresh{{5, 0}, {6, 0}, {8, 0}};
    QCOMPARE(progress(), fresh);
    QCOMPARE(take(VentraCurrentCode()), QByteArray(""));
    QCOMPARE(VentraUpdateLan("10.0.0.3:41000"), VENTRA_OK);
    QCOMPARE(VentraUpdateLan(""), VENTRA_OK);
    report(transfer(5, 0, 1000));
    QCOMPARE(counts(), (QList<qint64>{1, 0, 0}));

    // A new start replaces the share and its counts.
    QCOMPARE(startFixture(), VENTRA_OK);
    QCOMPARE(progress(), fresh);
    report(transfer(5, 0, 1000));

    VentraStop();
    QCOMPARE(take(VentraProgress()), QByteArray("[]"));
    VentraStop();
    VentraLanProgress(5, 0, 1000);
    QCOMPARE(VentraUpdateFiles(fixtureItems), VENTRA_ERROR_NO_SHARE);
    QCOMPARE(VentraUpdateLan("10.0.0.3:41000"), VENTRA_ERROR_NO_SHARE);
    QCOMPARE(take(VentraProgress()), QByteArray("[]"));

    QCOMPARE(startFixture(), VENTRA_OK);
    QCOMPARE(progress(), fresh);
    VentraFree(nullptr);
}

void TestVentraLibrary::countsCompletedDownloads_data()
{
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<QList<qint64>>("expected"); // items 5 (1000 bytes), 6 (1 byte), 8 (empty)

    QTest::addRow("whole in one piece") << Pieces{{5, 0, 1000}} << QList<qint64>{1, 0, 0};
    QTest::addRow("whole in pieces") << transfer(5, 0, 1000) << QList<qint64>{1, 0, 0};
    QTest::addRow("whole twice") << transfer(5, 0, 1000) + transfer(5, 0, 1000) << QList<qint64>{2, 0, 0};

    Pieces parallel; // eight ranges of 125 bytes started out of order, their pieces interleaved
    const int order[] = {7, 2, 5, 0, 3, 6, 1, 4};
    for (qint64 part = 0; part < 125; part += 50)
        for (int range : order)
            parallel.append({5, range * 125 + part, std::min<qint64>(50, 125 - part)});
    QTest::addRow("eight ranges out of order") << parallel << QList<qint64>{1, 0, 0};

    QTest::addRow("resumed with overlap") << transfer(5, 0, 600) + transfer(5, 500, 1000) << QList<qint64>{1, 0, 0};
    QTest::addRow("interrupted and never resumed") << transfer(5, 0, 600) << QList<qint64>{0, 0, 0};
    QTest::addRow("last 10 bytes only") << Pieces{{5, 990, 10}} << QList<qint64>{0, 0, 0};
    QTest::addRow("all but the first byte") << Pieces{{5, 1, 999}} << QList<qint64>{0, 0, 0};
    QTest::addRow("the missing byte completes") << Pieces{{5, 1, 999}, {5, 0, 1}} << QList<qint64>{1, 0, 0};
    QTest::addRow("piece past the size is clipped") << Pieces{{5, 0, 900}, {5, 900, 500}} << QList<qint64>{1, 0, 0};
    QTest::addRow("pieces at or past the size are ignored")
        << Pieces{{5, 1000, 5}, {5, 5000, 1}, {5, 0, 999}} << QList<qint64>{0, 0, 0};
    QTest::addRow("negative offset keeps only bytes from 0")
        << Pieces{{5, -100, 101}, {5, 1, 999}} << QList<qint64>{1, 0, 0};
    QTest::addRow("piece wholly before 0 is ignored")
        << Pieces{{5, -100, 100}, {5, 1, 999}} << QList<qint64>{0, 0, 0};
    QTest::addRow("huge offsets and lengths clip without overflow")
        << Pieces{{5, int64Max, int64Max}, {5, int64Min, int64Max}, {5, int64Min, 1}, {5, 999, int64Max},
                  {5, 0, 999}, {5, -1, int64Max}}
        << QList<qint64>{2, 0, 0};
    QTest::addRow("zero and negative lengths are ignored")
        << Pieces{{5, 0, 500}, {5, 500, 0}, {5, 500, -500}, {5, 500, int64Min}} << QList<qint64>{0, 0, 0};
    // The piece that completes a round is used up; its overlap does not seed the next one.
    QTest::addRow("overlap past a completion starts nothing")
        << Pieces{{5, 0, 600}, {5, 400, 600}, {5, 0, 400}, {5, 600, 400}} << QList<qint64>{1, 0, 0};
    QTest::addRow("one-byte item") << Pieces{{6, 0, 1}, {6, 0, 1}} << QList<qint64>{0, 2, 0};
    QTest::addRow("empty item never counts") << Pieces{{8, 0, 0}, {8, 0, 10}, {8, -1, 2}} << QList<qint64>{0, 0, 0};
    QTest::addRow("items count separately")
        << Pieces{{5, 0, 500}, {6, 0, 1}, {5, 500, 500}} << QList<qint64>{1, 1, 0};
    QTest::addRow("unknown ids are ignored")
        << Pieces{{99, 0, 1000}, {-1, 0, 1000}, {7, 0, 1000}} << QList<qint64>{0, 0, 0};
}

void TestVentraLibrary::countsCompletedDownloads()
{
    QFETCH(Pieces, pieces);
    QFETCH(QList<qint64>, expected);
    QCOMPARE(startFixture(), VENTRA_OK);
    report(pieces);
    QCOMPARE(counts(), expected);
}

void TestVentraLibrary::updateKeepsCountsOfRemainingItems()
{
    QCOMPARE(startFixture(), VENTRA_OK);
    report(transfer(5, 0, 1000) + transfer(5, 0, 1000) + transfer(5, 0, 500) + transfer(6, 0, 1));
    QCOMPARE(counts(), (QList<qint64>{2, 1, 0}));

    // Item 6 leaves, 9 joins in front; item 5 keeps its count and the half already sent.
    QCOMPARE(VentraUpdateFiles(R"([{"id":9,"size":10},{"id":5,"size":1000}])"), VENTRA_OK);
    QCOMPARE(ids(), (QList<qint64>{9, 5}));
    QCOMPARE(counts(), (QList<qint64>{0, 2}));
    report(transfer(5, 500, 1000));
    QCOMPARE(counts(), (QList<qint64>{0, 3}));

    // A new size keeps the count but not the bytes sent of the old content.
    report(transfer(5, 0, 500));
    QCOMPARE(VentraUpdateFiles(R"([{"id":9,"size":10},{"id":5,"size":2000}])"), VENTRA_OK);
    report(transfer(5, 500, 2000));
    QCOMPARE(counts(), (QList<qint64>{0, 3}));
    report(transfer(5, 0, 500));
    QCOMPARE(counts(), (QList<qint64>{0, 4}));

    // An item that comes back starts again from 0.
    QCOMPARE(VentraUpdateFiles(fixtureItems), VENTRA_OK);
    QCOMPARE(progress(), (QList<std::pair<qint64, qint64>>{{5, 4}, {6, 0}, {8, 0}}));
}

void TestVentraLibrary::scatteredPiecesDoNotBlockAWholeDownload()
{
    QCOMPARE(VentraStart("relay.ferrybox.example:7000", "abcd2345", "PC", "", R"([{"id":1,"size":1048576}])"),
             VENTRA_OK);
    // Far more separate one-byte ranges than the library keeps apart.
    for (qint64 at = 1; at < 20000; at += 2)
        VentraLanProgress(1, at, 1);
    QCOMPARE(counts(), QList<qint64>{0});
    report(transfer(1, 0, 1048576, 65536));
    QCOMPARE(counts(), QList<qint64>{1});
    report(transfer(1, 0, 1048576, 65536));
    QCOMPARE(counts(), QList<qint64>{2});
}

void TestVentraLibrary::badItemsAreRefused_data()
{
    QTest::addColumn<QByteArray>("items");

    QTest::addRow("null pointer") << QByteArray();
    QTest::addRow("empty text") << QByteArray("");
    QTest::addRow("not JSON") << QByteArray("items");
    QTest::addRow("truncated array") << QByteArray(R"([{"id":1,"size":2})");
    QTest::addRow("trailing garbage") << QByteArray("[] x");
    QTest::addRow("object instead of array") << QByteArray(R"({"id":1,"size":2})");
    QTest::addRow("number") << QByteArray("42");
    QTest::addRow("string holding an array") << QByteArray(R"("[]")");
    QTest::addRow("Latin-1 byte in a name") << QByteArray("[{\"id\":1,\"size\":2,\"name\":\"B\xfcro\"}]");
    QTest::addRow("overlong slash in a path") << QByteArray("[{\"id\":1,\"size\":2,\"path\":\"\xc0\xaf\"}]");
    QTest::addRow("encoded surrogate in a text") << QByteArray("[{\"id\":1,\"size\":2,\"text\":\"\xed\xa0\x80\"}]");
    QTest::addRow("invalid byte outside strings") << QByteArray("[\xff]");
    QTest::addRow("100000 open brackets") << QByteArray(100000, '[');
}

void TestVentraLibrary::badItemsAreRefused()
{
    QFETCH(QByteArray, items);
    QCOMPARE(startFixture(), VENTRA_OK);
    report(transfer(5, 0, 1000));
    const auto before = progress();

    QCOMPARE(VentraUpdateFiles(orNull(items)), VENTRA_ERROR_ARGUMENT);
    QCOMPARE(progress(), before);

    QCOMPARE(VentraStart("relay.ferrybox.example:7000", "abcd2345", "PC", "", orNull(items)), VENTRA_ERROR_ARGUMENT);
    QCOMPARE(take(VentraProgress()), QByteArray("[]"));
    QCOMPARE(VentraUpdateFiles(fixtureItems), VENTRA_ERROR_NO_SHARE);
}

void TestVentraLibrary::badTextsAreRefused_data()
{
    QTest::addColumn<int>("argument"); // tunnel, code, device, lan
    QTest::addColumn<QByteArray>("text");

    QTest::addRow("null tunnel") << 0 << QByteArray();
    QTest::addRow("null code") << 1 << QByteArray();
    QTest::addRow("null device") << 2 << QByteArray();
    QTest::addRow("null lan") << 3 << QByteArray();
    QTest::addRow("surrogate in tunnel") << 0 << QByteArray("relay\xed\xb0\x80.example");
    QTest::addRow("truncated sequence in code") << 1 << QByteArray("abcd\xe2\x82");
    QTest::addRow("Latin-1 device name") << 2 << QByteArray("B\xfcro");
    QTest::addRow("code point past U+10FFFF in lan") << 3 << QByteArray("\xf4\x90\x80\x80:4000");
}

void TestVentraLibrary::badTextsAreRefused()
{
    QFETCH(int, argument);
    QFETCH(QByteArray, text);
    QByteArray arguments[] = {"relay.ferrybox.example:7000", "abcd2345", "PC", "192.168.1.20:41000"};
    arguments[argument] = text;

    QCOMPARE(startFixture(), VENTRA_OK);
    if (argument == 3) {
        QCOMPARE(VentraUpdateLan(orNull(text)), VENTRA_ERROR_ARGUMENT);
        QCOMPARE(ids(), (QList<qint64>{5, 6, 8}));
    }
    QCOMPARE(VentraStart(orNull(arguments[0]), orNull(arguments[1]), orNull(arguments[2]), orNull(arguments[3]),
                         fixtureItems),
             VENTRA_ERROR_ARGUMENT);
    QCOMPARE(take(VentraProgress()), QByteArray("[]"));
}

void TestVentraLibrary::unusableItemElementsAreSkipped()
{
    const char *items = R"([{"id":1,"size":10},{"id":"2","size":10},{"size":10},{"id":3},{"id":4,"size":-1},
        {"id":-5,"size":1},{"id":1.5,"size":10},{"id":9,"size":2.5},7,null,[],{"id":1,"size":99},
        {"id":18446744073709551615,"size":1},{"id":6,"size":5,"name":3,"kind":null,"text":{}},
        {"id":3000000000,"size":1}])";
    QCOMPARE(VentraStart("relay.ferrybox.example:7000", "abcd2345", "PC", "", items), VENTRA_OK);
    QCOMPARE(ids(), (QList<qint64>{1, 6, 3000000000}));
    // The first item with a repeated id is the one counted.
    VentraLanProgress(1, 0, 10);
    QCOMPARE(counts(), (QList<qint64>{1, 0, 0}));

    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    QCOMPARE(VentraUpdateFiles(deep.constData()), VENTRA_OK);
    QCOMPARE(take(VentraProgress()), QByteArray("[]"));
}

void TestVentraLibrary::concurrentCallsKeepConsistentCounts()
{
    // Each reporter sends its own item in three pieces and the shared item 10 whole, while
    // another thread keeps reordering the list and a third reads progress.
    const char *listA = R"([{"id":0,"size":300},{"id":1,"size":300},{"id":2,"size":300},{"id":3,"size":300},
        {"id":10,"size":100}])";
    const char *listB = R"([{"id":10,"size":100},{"id":20,"size":7},{"id":3,"size":300},{"id":2,"size":300},
        {"id":1,"size":300},{"id":0,"size":300}])";
    QCOMPARE(VentraStart("relay.ferrybox.example:7000", "abcd2345", "PC", "", listA), VENTRA_OK);

    constexpr int reporters = 4;
    constexpr int rounds = 2000;
    std::atomic<int> running{reporters};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < reporters; ++t) {
        threads.emplace_back([t, &running] {
            for (int i = 0; i < rounds; ++i) {
                VentraLanProgress(t, 0, 100);
                VentraLanProgress(t, 100, 100);
                VentraLanProgress(t, 200, 100);
                VentraLanProgress(10, 0, 100);
            }
            --running;
        });
    }
    threads.emplace_back([&] {
        for (bool a = true; running > 0; a = !a) {
            if (VentraUpdateFiles(a ? listA : listB) != VENTRA_OK || VentraUpdateLan(a ? "10.0.0.2:1" : "") != VENTRA_OK)
                ++failures;
        }
    });
    threads.emplace_back([&] {
        qint64 lastShared = 0;
        while (running > 0) {
            const auto now = progress();
            if (now.size() != 5 && now.size() != 6) {
                ++failures;
                continue;
            }
            for (const auto &[id, count] : now) {
                if (id == 10 && count < lastShared)
                    ++failures;
                if (id == 10)
                    lastShared = count;
            }
            take(VentraCurrentCode());
        }
    });
    for (std::thread &thread : threads)
        thread.join();

    QCOMPARE(failures.load(), 0);
    QCOMPARE(VentraUpdateFiles(listA), VENTRA_OK);
    QCOMPARE(counts(), (QList<qint64>{rounds, rounds, rounds, rounds, reporters * rounds}));
}

void TestVentraLibrary::startAndStopRacingWithOtherCalls()
{
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
            if (startFixture() != VENTRA_OK)
                ++failures;
            VentraStop();
        }
        done = true;
    });
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            while (!done) {
                VentraLanProgress(5, t * 100, 500);
                VentraUpdateFiles(fixtureItems);
                VentraUpdateLan("10.0.0.2:1");
                const auto size = progress().size();
                if (size != 0 && size != 3)
                    ++failures;
                take(VentraCurrentCode());
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    QCOMPARE(failures.load(), 0);
    QCOMPARE(take(VentraProgress()), QByteArray("[]"));
}

QTEST_GUILESS_MAIN(TestVentraLibrary)
#include "tst_ventra_library.moc"
