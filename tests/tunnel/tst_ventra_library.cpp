/*
 * Exercises the tunnel library through its C calls and its SendCounts class. A share starts with a
 * JSON list of items, the LAN server reports each byte range it sent through VentraLanProgress,
 * and VentraProgress gives back per item how many whole copies went out, as JSON that progress()
 * checks strictly. The library's share and receiving session are process-wide, so init() stops
 * both before every test and initTestCase() points the state folder at a temporary directory.
 * Data-driven cases build a Script of Start, Update, Stop and Report steps that run() plays in
 * order. HandRelay is a loopback relay used to check that the share and the receiving session stay
 * apart.
 */
#include "protocol/send_counts.h"
#include "protocol/tunnel_frame.h"
#include "protocol/tunnel_messages.h"
#include "tunnel/ventra.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

// One VentraLanProgress call: item id, byte offset and length, all passed on unchanged, so cases
// can use negative or extreme values to test clipping.
struct Piece
{
    qint32 id = 0;
    qint64 offset = 0;
    qint64 length = 0;
};
using Pieces = QList<Piece>;
using Progress = QList<std::pair<qint64, qint64>>; // (id, completions) in the library's order

// One call of the lifecycle in a counting case.
struct Step
{
    // Only Report uses the piece; Start, Update and Stop map to startFixture,
    // VentraUpdateFiles(updatedItems) and VentraStop in run().
    enum Kind { Report, Start, Update, Stop } kind = Report;
    Piece piece;
};
using Script = QList<Step>;

// Extreme offsets and lengths, used to check that offset plus length is clipped without
// overflowing.
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
constexpr qint64 int64Min = std::numeric_limits<qint64>::min();

// A file of 1000 bytes, a one-byte text and an empty file.
const char *const fixtureItems =
    R"([{"id":5,"name":"report.pdf","size":1000,"path":"/home/ana/report.pdf","kind":"file","text":null},)"
    R"({"id":6,"name":"note.txt","size":1,"path":"","kind":"text","text":"x"},)"
    R"({"id":8,"name":"empty.bin","size":0,"path":"/home/ana/empty.bin","kind":"file","text":null}])";

// The fixture plus item 7 of 100 bytes and the empty item 9, as a later update brings them.
const char *const updatedItems =
    R"([{"id":5,"size":1000},{"id":6,"size":1,"kind":"text","text":"x"},{"id":8,"size":0},)"
    R"({"id":7,"size":100},{"id":9,"size":0}])";

// A closed port on loopback: the tunnel starts and is refused at once, no name is looked up
// and nothing leaves the machine.
const char *const closedRelay = "127.0.0.1:9";

// Every share in the tests starts through here unless the case needs other items; the device name
// carries multibyte UTF-8 so valid non-ASCII text is shown to be accepted.
int32_t startFixture()
{
    return VentraStart(closedRelay, "abcd2345", "Büro-PC 电脑 🚀", "192.168.1.20:41000", fixtureItems);
}

// Copies a string the library returned, then releases it with VentraFree, so each returned pointer
// must go through here exactly once; a null result becomes "<null>" so a comparison fails instead
// of crashing.
QByteArray take(char *text)
{
    if (!text)
        return "<null>";
    QByteArray out(text);
    VentraFree(text);
    return out;
}

// (id, completions) in the library's order. Anything but a JSON array of objects with exactly
// the keys "id" and "completions", both whole numbers, yields one (-1, -1) entry so that
// comparisons fail.
Progress progress()
{
    // Sentinel that matches no real expectation, since ids and counts are never negative.
    const Progress broken{{-1, -1}};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(take(VentraProgress()), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return broken;
    Progress out;
    QJsonArray entries = document.array();
    // The link's state rides last, as an entry of its own (tst_link_status looks at it).
    if (!entries.isEmpty() && entries.last().toObject().keys() == QStringList{u"link"_qs})
        entries.removeLast();
    for (const QJsonValue &element : std::as_const(entries)) {
        const QJsonObject object = element.toObject();
        const QJsonValue id = object.value(u"id"_qs);
        const QJsonValue completions = object.value(u"completions"_qs);
        // keys() is sorted, which is why the expected list reads completions before id; the double
        // round trip rejects fractional numbers such as 1.5, which toInteger() cannot give back
        // unchanged.
        if (object.keys() != QStringList{u"completions"_qs, u"id"_qs} || !id.isDouble() || !completions.isDouble()
            || id.toDouble() != double(id.toInteger()) || completions.toDouble() != double(completions.toInteger()))
            return broken;
        out.append({id.toInteger(), completions.toInteger()});
    }
    return out;
}

// Each call reads progress afresh, so ids() and counts() are only combined in tests where no other
// thread changes the share.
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

// Reports pieces one after another, in list order, on the calling thread.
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

// Wraps pieces as Report steps so they can be joined with start, update and stop through QList's
// operator+.
Script sent(const Pieces &pieces)
{
    Script out;
    for (const Piece &piece : pieces)
        out.append({Step::Report, piece});
    return out;
}

// One-step scripts for building cases such as start + sent(...) + update.
const Script start{{Step::Start, {}}};
const Script update{{Step::Update, {}}};
const Script stop{{Step::Stop, {}}};

// A failing QCOMPARE here returns from run() only, not from the test function, so the caller
// checks QTest::currentTestFailed() before going on.
void run(const Script &script)
{
    for (const Step &step : script) {
        switch (step.kind) {
        case Step::Report: VentraLanProgress(step.piece.id, step.piece.offset, step.piece.length); break;
        case Step::Start: QCOMPARE(startFixture(), VENTRA_OK); break;
        case Step::Update: QCOMPARE(VentraUpdateFiles(updatedItems), VENTRA_OK); break;
        case Step::Stop: VentraStop(); break;
        }
    }
}

// Expected entries in the order of fixtureItems (5, 6, 8), because the library reports items in
// list order.
Progress fixture(qint64 report, qint64 note, qint64 empty) { return {{5, report}, {6, note}, {8, empty}}; }

// The order of updatedItems: the earlier three, then 7 and 9.
Progress updated(qint64 report, qint64 note, qint64 empty, qint64 seven, qint64 nine)
{
    return {{5, report}, {6, note}, {8, empty}, {7, seven}, {9, nine}};
}

// Pieces of two transfers in the order they leave when both run at once.
Pieces interleaved(const Pieces &a, const Pieces &b)
{
    Pieces out;
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size())
            out.append(a[i]);
        if (i < b.size())
            out.append(b[i]);
    }
    return out;
}

// A null QByteArray becomes nullptr so cases can pass a null pointer, while QByteArray("") passes
// an empty string.
const char *orNull(const QByteArray &text) { return text.isNull() ? nullptr : text.constData(); }

// A relay on loopback that welcomes every hello with the public code "p-" and the share code,
// and keeps each link open until the library ends it. A TLS attempt is closed at once, as a
// relay without a certificate does.
class HandRelay : public QTcpServer
{
public:
    // Listens on an ephemeral loopback port; the port chosen is read back by address().
    HandRelay()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                // deleteLater on disconnect turns the QPointer held in _links null, which linked()
                // then reads as no link.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // One FrameReader per connection, shared with the read handler, so a frame split
                // across two reads is still assembled.
                auto reader = std::make_shared<ventra::FrameReader>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, reader] {
                    const QByteArray bytes = socket->readAll();
                    // 0x16 is the TLS handshake record type; the check applies only to the first
                    // data on a socket, because the property is set after it, so later frame bytes
                    // are never mistaken for TLS.
                    if (bytes.startsWith('\x16') && !socket->property("hello").toBool()) {
                        socket->abort();
                        return;
                    }
                    socket->setProperty("hello", true);
                    // feed() may take fewer bytes than offered, so feeding resumes at the first
                    // unused byte and complete frames are drained after each feed.
                    for (qsizetype used = 0; used < bytes.size();) {
                        used += qsizetype(reader->feed(bytes.constData() + used, std::size_t(bytes.size() - used)));
                        ventra::Frame frame;
                        while (reader->next(frame) == ventra::FrameReader::Status::Frame)
                            take(*socket, frame);
                    }
                });
            }
        });
    }
    // The "host:port" form that VentraStart and VentraReceiveStart take for the relay.
    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(serverPort()); }
    // The share code's link is registered and still open.
    bool linked(const QByteArray &code) const
    {
        // value() gives a null pointer for a code never welcomed, and the pointer also turns null
        // once the socket is deleted.
        const QPointer<QTcpSocket> socket = _links.value(code);
        return socket && socket->state() == QAbstractSocket::ConnectedState;
    }

private:
    // Answers only Hello frames: a hello that cannot be decoded aborts the link, and otherwise the
    // welcome echoes the version, sends "p-" plus the share code as public code, and records the
    // socket under the share code, replacing any earlier socket for that code.
    void take(QTcpSocket &socket, const ventra::Frame &frame)
    {
        if (frame.type != ventra::FrameType::Hello)
            return;
        const auto hello = ventra::decodeHello(frame.payload);
        if (!hello) {
            socket.abort();
            return;
        }
        ventra::Welcome welcome;
        welcome.version = hello->version;
        welcome.publicCode = "p-" + hello->shareCode;
        const std::string bytes = ventra::encodeFrame(ventra::FrameType::Welcome, 0, ventra::encodeWelcome(welcome));
        socket.write(bytes.data(), qint64(bytes.size()));
        _links.insert(QByteArray::fromStdString(hello->shareCode), &socket);
    }

    // Share code to socket, read by linked() from the test.
    QHash<QByteArray, QPointer<QTcpSocket>> _links;
};

} // namespace

// Lets Pieces and Script be used as QTest data columns and fetched with QFETCH.
Q_DECLARE_METATYPE(Pieces)
Q_DECLARE_METATYPE(Script)

class TestVentraLibrary : public QObject
{
    Q_OBJECT
private slots:
    // The tunnel keeps share secrets in the user's state folder; the test's stay with it.
    void initTestCase()
    {
        QVERIFY(_state.isValid());
        // Set before any test starts a share, so every secret the library stores lands inside
        // _state.
        qputenv("XDG_STATE_HOME", _state.path().toUtf8());
    }
    void init()
    {
        // The library's sessions outlive a test function, so each test starts with neither a share
        // nor a receiving session.
        VentraStop();
        VentraReceiveStop();
    }
    void cleanupTestCase()
    {
        // Ends both sessions before the state folder is removed.
        VentraStop();
        VentraReceiveStop();
    }

    void startProgressAndStopFollowTheShare();
    void countsCompletedDownloads_data();
    void countsCompletedDownloads();
    void updateKeepsCountsOfRemainingItems();
    void scatteredPiecesDoNotBlockAWholeDownload();
    void sendCountsMatchAByteByByteCount();
    void floodOfTinyRangesStaysBoundedAndInventsNothing();
    void badItemsAreRefused_data();
    void badItemsAreRefused();
    void badTextsAreRefused_data();
    void badTextsAreRefused();
    void unusableItemElementsAreSkipped();
    void concurrentCallsKeepConsistentCounts();
    void shareAndReceivingSessionRunApart_data();
    void shareAndReceivingSessionRunApart();
    void startAndStopRacingWithOtherCalls();

private:
    // Lives as long as the test object, so the state folder outlasts every test function.
    QTemporaryDir _state;
};

void TestVentraLibrary::startProgressAndStopFollowTheShare()
{
    // Before any start there is no share: progress is an empty array and the public code is empty.
    QCOMPARE(take(VentraProgress()), QByteArray("[]"));
    QCOMPARE(take(VentraCurrentCode()), QByteArray(""));

    QCOMPARE(startFixture(), VENTRA_OK);
    const Progress fresh = fixture(0, 0, 0);
    QCOMPARE(progress(), fresh);
    // The relay at closedRelay refuses the link, so no public code ever arrives.
    QCOMPARE(take(VentraCurrentCode()), QByteArray(""));
    // The LAN address can be changed and cleared while a share runs.
    QCOMPARE(VentraUpdateLan("10.0.0.3:41000"), VENTRA_OK);
    QCOMPARE(VentraUpdateLan(""), VENTRA_OK);
    report(transfer(5, 0, 1000));
    // One full pass over item 5's 1000 bytes counts one completion.
    QCOMPARE(counts(), (QList<qint64>{1, 0, 0}));

    // A new start replaces the share and its counts.
    QCOMPARE(startFixture(), VENTRA_OK);
    QCOMPARE(progress(), fresh);
    report(transfer(5, 0, 1000));

    // After a stop, progress is empty again, and a second stop is accepted.
    VentraStop();
    QCOMPARE(take(VentraProgress()), QByteArray("[]"));
    VentraStop();
    // Sent while no share runs: the piece is held and counted once a share with item 5 starts.
    VentraLanProgress(5, 0, 1000);
    QCOMPARE(VentraUpdateFiles(fixtureItems), VENTRA_ERROR_NO_SHARE);
    QCOMPARE(VentraUpdateLan("10.0.0.3:41000"), VENTRA_ERROR_NO_SHARE);
    QCOMPARE(take(VentraProgress()), QByteArray("[]"));

    // The piece sent while no share ran counts once the share starts.
    QCOMPARE(startFixture(), VENTRA_OK);
    QCOMPARE(progress(), fixture(1, 0, 0));
    // Freeing a null pointer is accepted.
    VentraFree(nullptr);
}

void TestVentraLibrary::countsCompletedDownloads_data()
{
    QTest::addColumn<Script>("script"); // after a stop
    QTest::addColumn<Progress>("expected");

    // Items 5 (1000 bytes), 6 (1 byte), 8 (empty); the update adds 7 (100 bytes) and 9 (empty).
    QTest::addRow("whole in one piece") << start + sent({{5, 0, 1000}}) << fixture(1, 0, 0);
    QTest::addRow("whole in pieces") << start + sent(transfer(5, 0, 1000)) << fixture(1, 0, 0);
    QTest::addRow("whole twice") << start + sent(transfer(5, 0, 1000) + transfer(5, 0, 1000)) << fixture(2, 0, 0);
    // Both downloads cover every byte, with different piece sizes, so each byte is seen twice and
    // the count is 2.
    QTest::addRow("two whole downloads at once")
        << start + sent(interleaved(transfer(5, 0, 1000, 64), transfer(5, 0, 1000, 100))) << fixture(2, 0, 0);
    // Bytes 500 to 999 are seen only once, so the least count over all bytes, and the result, is
    // 1.
    QTest::addRow("a whole and a half download at once")
        << start + sent(interleaved(transfer(5, 0, 1000, 64), transfer(5, 0, 500, 100))) << fixture(1, 0, 0);

    Pieces parallel; // eight ranges of 125 bytes started out of order, their pieces interleaved
    // Parts start at 0, 50 and 100 within each 125-byte range, giving lengths 50, 50 and 25; the
    // 24 pieces cover all 1000 bytes exactly once.
    const int order[] = {7, 2, 5, 0, 3, 6, 1, 4};
    for (qint64 part = 0; part < 125; part += 50)
        for (int range : order)
            parallel.append({5, range * 125 + part, std::min<qint64>(50, 125 - part)});
    QTest::addRow("eight ranges out of order") << start + sent(parallel) << fixture(1, 0, 0);
    QTest::addRow("eight ranges beside a whole download")
        << start + sent(interleaved(parallel, transfer(5, 0, 1000, 25))) << fixture(2, 0, 0);

    // Bytes 500 to 599 are sent twice and the rest once, so one whole copy is counted.
    QTest::addRow("resumed with overlap")
        << start + sent(transfer(5, 0, 600) + transfer(5, 500, 1000)) << fixture(1, 0, 0);
    QTest::addRow("interrupted and never resumed") << start + sent(transfer(5, 0, 600)) << fixture(0, 0, 0);
    QTest::addRow("last 10 bytes only") << start + sent({{5, 990, 10}}) << fixture(0, 0, 0);
    QTest::addRow("all but the first byte") << start + sent({{5, 1, 999}}) << fixture(0, 0, 0);
    QTest::addRow("the missing byte completes") << start + sent({{5, 1, 999}, {5, 0, 1}}) << fixture(1, 0, 0);
    // Byte 999 is sent only once, so the second copy does not count.
    QTest::addRow("second copy short of one byte") << start + sent({{5, 0, 1000}, {5, 0, 999}}) << fixture(1, 0, 0);
    QTest::addRow("overlapping pieces that send every byte twice")
        << start + sent({{5, 0, 600}, {5, 400, 600}, {5, 0, 400}, {5, 600, 400}}) << fixture(2, 0, 0);
    // The second piece is clipped to bytes 900 to 999, which complete the item.
    QTest::addRow("piece past the size is clipped") << start + sent({{5, 0, 900}, {5, 900, 500}}) << fixture(1, 0, 0);
    QTest::addRow("pieces at or past the size are ignored")
        << start + sent({{5, 1000, 5}, {5, 5000, 1}, {5, 0, 999}}) << fixture(0, 0, 0);
    // The piece from -100 of 101 bytes keeps only byte 0, which the second piece lacks.
    QTest::addRow("negative offset keeps only bytes from 0")
        << start + sent({{5, -100, 101}, {5, 1, 999}}) << fixture(1, 0, 0);
    QTest::addRow("piece wholly before 0 is ignored")
        << start + sent({{5, -100, 100}, {5, 1, 999}}) << fixture(0, 0, 0);
    // Traced: the first piece starts past the size; the second ends at -1 and the third at
    // int64Min + 1, both before 0; then 999 plus the piece of 0 to 998 make one copy, and the
    // piece from -1 covers all 1000 bytes for the second.
    QTest::addRow("huge offsets and lengths clip without overflow") << start
            + sent({{5, int64Max, int64Max},
                    {5, int64Min, int64Max},
                    {5, int64Min, 1},
                    {5, 999, int64Max},
                    {5, 0, 999},
                    {5, -1, int64Max}}) << fixture(2, 0, 0);
    // Only bytes 0 to 499 are ever sent, so item 5 never completes.
    QTest::addRow("zero and negative lengths are ignored")
        << start + sent({{5, 0, 500}, {5, 0, 0}, {5, 500, 0}, {5, 500, -500}, {5, 500, int64Min}}) << fixture(0, 0, 0);
    QTest::addRow("one-byte item") << start + sent({{6, 0, 1}, {6, 0, 1}}) << fixture(0, 2, 0);
    // For an empty item a zero-length piece at offset 0 is a whole download.
    QTest::addRow("empty item fetched twice") << start + sent({{8, 0, 0}, {8, 0, 0}}) << fixture(0, 0, 2);
    QTest::addRow("empty item ignores pieces with bytes or an offset")
        << start + sent({{8, 0, 10}, {8, -1, 2}, {8, 5, 0}, {8, -1, 0}, {8, 0, -1}, {8, int64Min, 0}})
        << fixture(0, 0, 0);
    QTest::addRow("items count separately")
        << start + sent({{5, 0, 500}, {6, 0, 1}, {5, 500, 500}, {8, 0, 0}}) << fixture(1, 1, 1);
    // Item 7 is not in the fixture and no update follows, so its piece, like those of 99 and -1,
    // is never counted.
    QTest::addRow("unknown ids are ignored")
        << start + sent({{99, 0, 1000}, {-1, 0, 1000}, {7, 0, 1000}}) << fixture(0, 0, 0);

    // The LAN server answers from the first second; the share reaches the library later.
    QTest::addRow("pieces before start") << sent(transfer(5, 0, 600) + Pieces{{6, 0, 1}, {8, 0, 0}}) + start
            + sent(transfer(5, 600, 1000))
                                         << fixture(1, 1, 1);
    QTest::addRow("whole download before start") << sent(transfer(5, 0, 1000)) + start << fixture(1, 0, 0);
    // Held pieces for item 7 wait for an item with that id; without an update they count nothing.
    QTest::addRow("pieces before start for an id that arrives by update")
        << sent({{7, 0, 100}, {9, 0, 0}}) + start << fixture(0, 0, 0);
    QTest::addRow("pieces before start counted at the update")
        << sent({{7, 0, 100}, {9, 0, 0}}) + start + update << updated(0, 0, 0, 1, 1);
    // Four 30-byte pieces complete item 7 once before the update and the piece after it a second
    // time; both empty fetches of 9 count.
    QTest::addRow("pieces for an id that arrives by update")
        << start + sent(transfer(7, 0, 100, 30) + Pieces{{9, 0, 0}, {9, 0, 0}}) + update + sent({{7, 0, 100}})
        << updated(0, 0, 0, 2, 2);
    // Traced for item 7 of 100 bytes: bytes 0 to 4, then 5 to 99 with the end clipped, make one
    // copy; the piece at int64Max and the empty one add nothing; neither piece for the empty item
    // 9 qualifies.
    QTest::addRow("waiting pieces are clipped to the size that arrives")
        << start + sent({{7, -5, 10}, {7, 5, int64Max}, {7, int64Max, 1}, {7, 0, 0}, {9, 0, 10}, {9, 3, 0}}) + update
        << updated(0, 0, 0, 1, 0);
    // Byte 50 is never sent and the piece at 100 lies past the size, so item 7 stays at 0.
    QTest::addRow("waiting pieces short of the whole item")
        << start + sent({{7, 0, 50}, {7, 51, 49}, {7, 100, 10}}) + update << updated(0, 0, 0, 0, 0);
    QTest::addRow("stop clears pending") << sent(transfer(5, 0, 1000)) + stop + start << fixture(0, 0, 0);
    QTest::addRow("stop clears pending of the running share")
        << start + sent({{7, 0, 100}, {9, 0, 0}}) + stop + start + update << updated(0, 0, 0, 0, 0);
    // Pieces held for the first share are dropped when a second start replaces it.
    QTest::addRow("a start over a running share drops what waited")
        << start + sent({{7, 0, 100}}) + start + update << updated(0, 0, 0, 0, 0);
}

void TestVentraLibrary::countsCompletedDownloads()
{
    QFETCH(Script, script);
    QFETCH(Progress, expected);
    run(script);
    // Stops at the first failed step instead of reporting a second, misleading failure.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(progress(), expected);
}

void TestVentraLibrary::updateKeepsCountsOfRemainingItems()
{
    QCOMPARE(startFixture(), VENTRA_OK);
    // Two whole copies and a half of item 5 plus one copy of item 6 give counts 2, 1 and 0.
    report(transfer(5, 0, 1000) + transfer(5, 0, 1000) + transfer(5, 0, 500) + transfer(6, 0, 1));
    QCOMPARE(counts(), (QList<qint64>{2, 1, 0}));

    // Item 6 leaves, 9 joins in front; item 5 keeps its count and the half already sent.
    QCOMPARE(VentraUpdateFiles(R"([{"id":9,"size":10},{"id":5,"size":1000}])"), VENTRA_OK);
    // Ids follow the new list's order.
    QCOMPARE(ids(), (QList<qint64>{9, 5}));
    QCOMPARE(counts(), (QList<qint64>{0, 2}));
    // The second half joins the half sent before the update, completing copy three.
    report(transfer(5, 500, 1000));
    QCOMPARE(counts(), (QList<qint64>{0, 3}));

    // A new size keeps the count but not the bytes sent of the old content.
    report(transfer(5, 0, 500));
    // With the size now 2000, the 500 bytes sent just before no longer count toward a copy.
    QCOMPARE(VentraUpdateFiles(R"([{"id":9,"size":10},{"id":5,"size":2000}])"), VENTRA_OK);
    report(transfer(5, 500, 2000));
    QCOMPARE(counts(), (QList<qint64>{0, 3}));
    // Only after bytes 0 to 499 go out again does the fourth copy complete.
    report(transfer(5, 0, 500));
    QCOMPARE(counts(), (QList<qint64>{0, 4}));

    // An item that comes back starts again from 0.
    QCOMPARE(VentraUpdateFiles(fixtureItems), VENTRA_OK);
    // Items 6 and 8 left in the first update, so they return at 0 while item 5 keeps 4.
    QCOMPARE(progress(), fixture(4, 0, 0));
}

void TestVentraLibrary::scatteredPiecesDoNotBlockAWholeDownload()
{
    // Item 1 is 1 MiB.
    QCOMPARE(VentraStart(closedRelay, "abcd2345", "PC", "", R"([{"id":1,"size":1048576}])"), VENTRA_OK);
    // Far more separate one-byte ranges than the library keeps apart.
    for (qint64 at = 1; at < 20000; at += 2)
        VentraLanProgress(1, at, 1);
    QCOMPARE(counts(), QList<qint64>{0});
    // Sixteen 64 KiB pieces cover the item, so it completes even though the scattered ranges left
    // only partial state.
    report(transfer(1, 0, 1048576, 65536));
    QCOMPARE(counts(), QList<qint64>{1});
    report(transfer(1, 0, 1048576, 65536));
    QCOMPARE(counts(), QList<qint64>{2});
}

void TestVentraLibrary::sendCountsMatchAByteByByteCount()
{
    // Random pieces, hostile ones among them, against a count kept per byte; no run limit.
    std::mt19937_64 random(7);
    // Sizes 1 and 2 test the smallest items; 300 and 4096 allow long run lists.
    for (const qint64 size : {1, 2, 300, 4096}) {
        ventra::SendCounts counts(size);
        std::vector<qint64> perByte(static_cast<std::size_t>(size), 0);
        for (int i = 0; i < 3000; ++i) {
            // Offsets reach below 0 and past the end so clipping on both sides is exercised.
            const qint64 offset = std::uniform_int_distribution<qint64>(-size / 4 - 2, size + 2)(random);
            // Every hundredth piece has length int64Max, and lengths of -1 and 0 occur as well.
            const qint64 length = i % 100 == 0 ? int64Max : std::uniform_int_distribution<qint64>(-1, size)(random);
            // The largest run limit means runs are never merged, so the count must match the
            // reference exactly.
            counts.report(offset, length, std::numeric_limits<std::size_t>::max());
            // at - offset < length keeps the reference loop from computing offset + length, which
            // would overflow for int64Max.
            if (length > 0)
                for (qint64 at = std::max<qint64>(offset, 0); at < size && at - offset < length; ++at)
                    ++perByte[static_cast<std::size_t>(at)];
            // A whole copy is done only when every byte has been sent that often, so completions
            // equal the smallest per-byte count.
            QCOMPARE(counts.completions(), *std::min_element(perByte.begin(), perByte.end()));
        }
        // Neighbouring runs never hold the same count.
        QVERIFY(counts.runCount() <= perByte.size());
    }
}

void TestVentraLibrary::floodOfTinyRangesStaysBoundedAndInventsNothing()
{
    // A 64 KiB item whose run list may hold at most 256 runs.
    constexpr qint64 size = 1 << 16;
    constexpr std::size_t maxRuns = 256;
    std::mt19937_64 random(11);
    ventra::SendCounts counts(size);
    std::vector<qint64> perByte(size, 0);
    std::size_t mostRuns = 0;
    for (int i = 0; i < 200000; ++i) {
        const qint64 offset = std::uniform_int_distribution<qint64>(0, size - 1)(random);
        const qint64 length = std::uniform_int_distribution<qint64>(1, 8)(random);
        counts.report(offset, length, maxRuns);
        for (qint64 at = offset; at < std::min(size, offset + length); ++at)
            ++perByte[static_cast<std::size_t>(at)];
        // Keeps the largest run count seen, checked against the limit after the flood.
        mostRuns = std::max(mostRuns, counts.runCount());
        if (i % 5000 == 0)
            QVERIFY(counts.completions() <= *std::min_element(perByte.begin(), perByte.end()));
    }
    QVERIFY2(mostRuns <= maxRuns, QByteArray::number(qulonglong(mostRuns)).constData());

    // Whole copies sent after the flood still count, and never past what went out.
    for (int copy = 0; copy < 2; ++copy) {
        // Two full passes in sixteen 4096-byte pieces each, mirrored in the reference.
        for (qint64 at = 0; at < size; at += 4096)
            counts.report(at, 4096, maxRuns);
        for (qint64 &sent : perByte)
            ++sent;
    }
    // Whole copies still count after the flood, however the runs were merged.
    QVERIFY(counts.completions() >= 2);
    QVERIFY(counts.completions() <= *std::min_element(perByte.begin(), perByte.end()));
    QVERIFY(counts.runCount() <= maxRuns);
}

void TestVentraLibrary::badItemsAreRefused_data()
{
    QTest::addColumn<QByteArray>("items");

    // A null QByteArray becomes a null pointer through orNull.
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
    // Deep nesting with no closing brackets.
    QTest::addRow("100000 open brackets") << QByteArray(100000, '[');
}

void TestVentraLibrary::badItemsAreRefused()
{
    QFETCH(QByteArray, items);
    QCOMPARE(startFixture(), VENTRA_OK);
    report(transfer(5, 0, 1000));
    const auto before = progress();

    // A refused update leaves the running share and its counts as they were.
    QCOMPARE(VentraUpdateFiles(orNull(items)), VENTRA_ERROR_ARGUMENT);
    QCOMPARE(progress(), before);

    // A refused start ends the running share, which is why progress is empty and the update below
    // finds no share.
    QCOMPARE(VentraStart(closedRelay, "abcd2345", "PC", "", orNull(items)), VENTRA_ERROR_ARGUMENT);
    QCOMPARE(take(VentraProgress()), QByteArray("[]"));
    QCOMPARE(VentraUpdateFiles(fixtureItems), VENTRA_ERROR_NO_SHARE);
}

void TestVentraLibrary::badTextsAreRefused_data()
{
    // Index into the four text arguments of VentraStart and VentraReceiveStart.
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
    // Valid values, one of which is swapped for the case's text.
    QByteArray arguments[] = {closedRelay, "abcd2345", "PC", "192.168.1.20:41000"};
    arguments[argument] = text;

    QCOMPARE(startFixture(), VENTRA_OK);
    // Only the LAN address can be changed on its own, through VentraUpdateLan, and refusing it
    // leaves the share's items alone.
    if (argument == 3) {
        QCOMPARE(VentraUpdateLan(orNull(text)), VENTRA_ERROR_ARGUMENT);
        QCOMPARE(ids(), (QList<qint64>{5, 6, 8}));
    }
    // A receiving start refused ends the receiving session, and only that.
    QCOMPARE(VentraReceiveStart(closedRelay, "wxyz6789", "PC", ""), VENTRA_OK);
    QCOMPARE(VentraReceiveStart(orNull(arguments[0]), orNull(arguments[1]), orNull(arguments[2]), orNull(arguments[3])),
             VENTRA_ERROR_ARGUMENT);
    // The receiving session is gone, so its progress is empty and holds no link entry.
    QCOMPARE(take(VentraReceiveProgress()), QByteArray("[]"));
    // The refused receiving start does not touch the share.
    QCOMPARE(ids(), (QList<qint64>{5, 6, 8}));
    QCOMPARE(VentraStart(orNull(arguments[0]), orNull(arguments[1]), orNull(arguments[2]), orNull(arguments[3]),
                         fixtureItems),
             VENTRA_ERROR_ARGUMENT);
    QCOMPARE(take(VentraProgress()), QByteArray("[]"));
}

void TestVentraLibrary::unusableItemElementsAreSkipped()
{
    // Elements with a string, missing, negative, fractional or too large id, a missing, negative
    // or fractional size, non-objects and a repeated id 1.
    const char *items = R"([{"id":1,"size":10},{"id":"2","size":10},{"size":10},{"id":3},{"id":4,"size":-1},
        {"id":-5,"size":1},{"id":1.5,"size":10},{"id":9,"size":2.5},7,null,[],{"id":1,"size":99},
        {"id":18446744073709551615,"size":1},{"id":6,"size":5,"name":3,"kind":null,"text":{}},
        {"id":3000000000,"size":1}])";
    QCOMPARE(VentraStart(closedRelay, "abcd2345", "PC", "", items), VENTRA_OK);
    // Only 1, 6 and 3000000000 remain: wrong types in name, kind or text do not drop item 6, and
    // an id beyond 32 bits is kept.
    QCOMPARE(ids(), (QList<qint64>{1, 6, 3000000000}));
    // The first item with a repeated id is the one counted.
    VentraLanProgress(1, 0, 10);
    // Ten bytes complete item 1, so its size is the 10 of the first entry, not the 99 of the
    // repeat.
    QCOMPARE(counts(), (QList<qint64>{1, 0, 0}));

    // 100000 nested arrays, closed properly: accepted, and since no element is an item the share
    // has no items at all.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    QCOMPARE(VentraUpdateFiles(deep.constData()), VENTRA_OK);
    QCOMPARE(progress(), Progress{});
}

void TestVentraLibrary::concurrentCallsKeepConsistentCounts()
{
    // Each reporter sends its own item in three pieces and the shared item 10 whole, while
    // another thread keeps reordering the list and a third reads progress.
    const char *listA = R"([{"id":0,"size":300},{"id":1,"size":300},{"id":2,"size":300},{"id":3,"size":300},
        {"id":10,"size":100}])";
    const char *listB = R"([{"id":10,"size":100},{"id":20,"size":7},{"id":3,"size":300},{"id":2,"size":300},
        {"id":1,"size":300},{"id":0,"size":300}])";
    QCOMPARE(VentraStart(closedRelay, "abcd2345", "PC", "", listA), VENTRA_OK);

    // Four reporters of 2000 rounds each, so item 10 should end at 8000 completions.
    constexpr int reporters = 4;
    constexpr int rounds = 2000;
    // Counts down as reporters finish; the updater and the reader loop until it reaches 0.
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
        // Both lists hold items 0 to 3 and 10 with the same sizes, so switching between them must
        // keep their counts; listB alone adds item 20.
        for (bool a = true; running > 0; a = !a) {
            if (VentraUpdateFiles(a ? listA : listB) != VENTRA_OK
                || VentraUpdateLan(a ? "10.0.0.2:1" : "") != VENTRA_OK)
                ++failures;
        }
    });
    threads.emplace_back([&] {
        qint64 lastShared = 0;
        while (running > 0) {
            const auto now = progress();
            // Five entries for listA and six for listB; any other size means a reader saw a list
            // half replaced.
            if (now.size() != 5 && now.size() != 6) {
                ++failures;
                continue;
            }
            for (const auto &[id, count] : now) {
                // Item 10's count may only grow from one read to the next.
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
    // Restores listA so the counts come back in listA's order.
    QCOMPARE(VentraUpdateFiles(listA), VENTRA_OK);
    // Each reporter completes its own 300-byte item once per round, and item 10 once per round per
    // reporter.
    QCOMPARE(counts(), (QList<qint64>{rounds, rounds, rounds, rounds, reporters * rounds}));
}

void TestVentraLibrary::shareAndReceivingSessionRunApart_data()
{
    // Which session the step ends, and whether it starts again under a new code.
    QTest::addColumn<bool>("receiving"); // the session that the step ends: the receiving one, or the share
    QTest::addColumn<QByteArray>("next"); // "" for a stop, else the code of a new start

    QTest::addRow("share stops") << false << QByteArray();
    QTest::addRow("receiving session stops") << true << QByteArray();
    QTest::addRow("share starts again under another code") << false << QByteArray("efgh3456");
    QTest::addRow("receiving session starts again under another code") << true << QByteArray("efgh3456");
}

// The share and the receiving session side by side, each with its own link to the relay, its own
// public code and progress: what ends or replaces one leaves the other as it was.
void TestVentraLibrary::shareAndReceivingSessionRunApart()
{
    QFETCH(bool, receiving);
    QFETCH(QByteArray, next);
    // The relay runs on the test thread; the QTRY_ macros spin the event loop so it can answer.
    HandRelay relay;
    const QByteArray relayAddress = relay.address();
    const char *address = relayAddress.constData();
    QCOMPARE(VentraStart(address, "abcd2345", "PC", "127.0.0.1:9", fixtureItems), VENTRA_OK);
    QCOMPARE(VentraReceiveStart(address, "wxyz6789", "PC", "127.0.0.1:9"), VENTRA_OK);
    // The public code shows up only once the relay's welcome has arrived.
    QTRY_COMPARE(take(VentraCurrentCode()), QByteArray("p-abcd2345"));
    QTRY_COMPARE(take(VentraReceiveCode()), QByteArray("p-wxyz6789"));
    report(transfer(5, 0, 1000));
    QCOMPARE(progress(), fixture(1, 0, 0));
    // Receiving progress must be exactly one link entry; anything else becomes {"broken": true},
    // so a missing session or extra entries fail the checks.
    const auto receivingLink = [] {
        const QJsonArray entries = QJsonDocument::fromJson(take(VentraReceiveProgress())).array();
        return entries.size() == 1 && entries.first().toObject().keys() == QStringList{u"link"_qs}
            ? entries.first()[u"link"_qs].toObject()
            : QJsonObject{{u"broken"_qs, true}};
    };
    QCOMPARE(receivingLink()[u"registered"_qs], QJsonValue(true));

    if (receiving && next.isEmpty())
        VentraReceiveStop();
    else if (receiving)
        QCOMPARE(VentraReceiveStart(address, next.constData(), "PC", "127.0.0.1:9"), VENTRA_OK);
    else if (next.isEmpty())
        VentraStop();
    else
        QCOMPARE(VentraStart(address, next.constData(), "PC", "127.0.0.1:9", fixtureItems), VENTRA_OK);

    const QByteArray ended = receiving ? "wxyz6789" : "abcd2345";
    // The relay sees the ended session's socket disconnect.
    QTRY_VERIFY(!relay.linked(ended));
    if (!next.isEmpty())
        QTRY_VERIFY(relay.linked(next));
    // An ended session reports an empty code; a new start reports "p-" plus its code.
    const QByteArray nextCode = next.isEmpty() ? QByteArray() : "p-" + next;
    if (receiving) {
        QTRY_COMPARE(take(VentraReceiveCode()), nextCode);
        if (next.isEmpty())
            QCOMPARE(take(VentraReceiveProgress()), QByteArray("[]"));
        else
            QCOMPARE(receivingLink()[u"registered"_qs], QJsonValue(true));
        // The share's link, code and counts are as they were.
        QVERIFY(relay.linked("abcd2345"));
        QCOMPARE(take(VentraCurrentCode()), QByteArray("p-abcd2345"));
        QCOMPARE(progress(), fixture(1, 0, 0));
    } else {
        QTRY_COMPARE(take(VentraCurrentCode()), nextCode);
        // A share started under a new code counts from 0; a stopped one has no items.
        QCOMPARE(progress(), next.isEmpty() ? Progress{} : fixture(0, 0, 0));
        if (next.isEmpty())
            QCOMPARE(take(VentraProgress()), QByteArray("[]"));
        QVERIFY(relay.linked("wxyz6789"));
        QCOMPARE(take(VentraReceiveCode()), QByteArray("p-wxyz6789"));
        QCOMPARE(receivingLink()[u"registered"_qs], QJsonValue(true));
    }
    // Pieces the LAN server sent are the share's alone.
    VentraLanProgress(5, 0, 1000);
    // After a LAN piece the receiving progress is still only its link entry, unless the receiving
    // session was stopped, when it reads "[]" and so appears broken.
    QCOMPARE(receivingLink().contains(u"broken"_qs), receiving && next.isEmpty());
}

void TestVentraLibrary::startAndStopRacingWithOtherCalls()
{
    // Set when the starter thread is done, to end the other threads.
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // 500 start and stop cycles while the other threads keep calling every share function.
    threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
            if (startFixture() != VENTRA_OK)
                ++failures;
            VentraStop();
        }
        done = true;
    });
    // These calls may run with or without a share, so only the progress size is checked.
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            while (!done) {
                VentraLanProgress(5, t * 100, 500);
                VentraUpdateFiles(fixtureItems);
                VentraUpdateLan("10.0.0.2:1");
                const auto size = progress().size();
                // No share gives 0 entries and a running fixture share 3, since the update uses
                // the same items.
                if (size != 0 && size != 3)
                    ++failures;
                take(VentraCurrentCode());
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    QCOMPARE(failures.load(), 0);
    // The starter's last step is a stop, so no share remains.
    QCOMPARE(take(VentraProgress()), QByteArray("[]"));
}

QTEST_GUILESS_MAIN(TestVentraLibrary)
#include "tst_ventra_library.moc"
