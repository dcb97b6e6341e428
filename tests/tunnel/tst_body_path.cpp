// How a relayed answer's body travels, as chooseBodyPath decides it from the facts alone, and the
// size the item list gives a request before the LAN server answers.
#include "tunnel/body_path.h"

#include <QTest>

#include <functional>

using namespace ventra;

// Registers the library's types with Qt's meta-type system so QTest columns and QFETCH can carry
// them.
Q_DECLARE_METATYPE(ventra::BodyFacts)
Q_DECLARE_METATYPE(ventra::BodyPath)
Q_DECLARE_METATYPE(ventra::RelayedRequest)

namespace ventra {

// QTest looks for a toString overload in the type's namespace to print both sides when a QCOMPARE
// fails, and it frees the text with delete[], hence qstrdup.
char *toString(BodyPath path)
{
    switch (path) {
    case BodyPath::Frames: return qstrdup("Frames");
    case BodyPath::Attached: return qstrdup("Attached");
    case BodyPath::HandOver: return qstrdup("HandOver");
    }
    return qstrdup("?");
}

} // namespace ventra

namespace {

// One mebibyte; the rows below probe the choice at exactly this size and at one byte under it.
constexpr std::uint64_t mib = 1024 * 1024;

// A 5 MiB GET on Linux, on a plain-TCP link to a relay that takes body connections and whole
// answers, with the application's sink set: everything the hand-over needs.
BodyFacts handOverReady()
{
    BodyFacts f;
    f.get = true;
    f.token = true;
    f.relayAttach = true;
    f.relayRaw = true;
    f.canHandOver = true;
    f.sink = true;
    f.listedSize = 5 * mib;
    return f;
}

// Each row built with this differs from the ready case only by what its lambda sets, so its
// expected path is owed to that one change.
BodyFacts with(const std::function<void(BodyFacts &)> &change)
{
    BodyFacts f = handOverReady();
    change(f);
    return f;
}

// The same facts once the LAN head is in, with its Content-Length (none for -1).
BodyFacts afterHead(BodyFacts f, qint64 length, EarlyAttach early = EarlyAttach::None)
{
    f.headRead = true;
    // A negative length leaves lanLength as it was: an answer with no Content-Length, such as a
    // chunked or HEAD answer.
    if (length >= 0)
        f.lanLength = static_cast<std::uint64_t>(length);
    f.early = early;
    return f;
}

RelayedRequest get(const char *path, const char *range = nullptr)
{
    RelayedRequest r;
    r.method = "GET";
    r.path = path;
    if (range)
        r.headers.emplace_back("range", range);
    return r;
}

} // namespace

class TestBodyPath : public QObject
{
    Q_OBJECT

private slots:
    void choice_data()
    {
        QTest::addColumn<BodyFacts>("facts");
        QTest::addColumn<BodyPath>("path");

        // Before the LAN head: only the hand-over is decided, all eight facts must hold.
        QTest::addRow("before head: all hold, handed over") << handOverReady() << BodyPath::HandOver;
        // This is a boundary pair: exactly 1 MiB still hands over, while 1048575 bytes goes to
        // frames, so the floor is inclusive.
        QTest::addRow("before head: exactly 1 MiB listed, handed over")
            << with([](BodyFacts &f) { f.listedSize = mib; }) << BodyPath::HandOver;
        QTest::addRow("before head: 1 byte under 1 MiB listed")
            << with([](BodyFacts &f) { f.listedSize = mib - 1; }) << BodyPath::Frames;
        QTest::addRow("before head: size not listed (page, several ranges)")
            << with([](BodyFacts &f) { f.listedSize = 0; }) << BodyPath::Frames;
        QTest::addRow("before head: TLS link") << with([](BodyFacts &f) { f.tls = true; }) << BodyPath::Frames;
        QTest::addRow("before head: Windows (no socket hand-over)")
            << with([](BodyFacts &f) { f.canHandOver = false; }) << BodyPath::Frames;
        QTest::addRow("before head: test switch, raw not offered")
            << with([](BodyFacts &f) { f.testNoHandOver = true; }) << BodyPath::Frames;
        QTest::addRow("before head: no sink") << with([](BodyFacts &f) { f.sink = false; }) << BodyPath::Frames;
        QTest::addRow("before head: relay without raw (older release)")
            << with([](BodyFacts &f) { f.relayRaw = false; }) << BodyPath::Frames;
        QTest::addRow("before head: relay of the first release (no attach, no raw, no token)")
            << with([](BodyFacts &f) { f.relayAttach = f.relayRaw = f.token = false; }) << BodyPath::Frames;
        QTest::addRow("before head: Open without token")
            << with([](BodyFacts &f) { f.token = false; }) << BodyPath::Frames;
        QTest::addRow("before head: HEAD request") << with([](BodyFacts &f) { f.get = false; }) << BodyPath::Frames;
        // Setting lanLength without headRead changes nothing, because before the head only the
        // hand-over is judged, so a TLS link still gets frames.
        QTest::addRow("before head: length known already does not attach early") << with([](BodyFacts &f) {
            f.tls = true;
            f.lanLength = 5 * mib;
        }) << BodyPath::Frames;

        // After the head, no hand-over tried: the LAN length decides between a connection and frames.
        const BodyFacts tls = with([](BodyFacts &f) { f.tls = true; });
        // After the head the same 1 MiB floor applies to the LAN Content-Length: 5 MiB and 1048576
        // bytes attach, while 1048575 bytes stays in frames.
        QTest::addRow("after head: TLS, 5 MiB body, attached") << afterHead(tls, 5 * mib) << BodyPath::Attached;
        QTest::addRow("after head: TLS, exactly 1 MiB, attached") << afterHead(tls, mib) << BodyPath::Attached;
        QTest::addRow("after head: TLS, under 1 MiB, frames") << afterHead(tls, mib - 1) << BodyPath::Frames;
        QTest::addRow("after head: chunked or HEAD (no length), frames") << afterHead(tls, -1) << BodyPath::Frames;
        // Once the head is in, listedSize no longer matters: an unlisted page with a 3 MiB length
        // attaches. With canHandOver off it attaches too, since only the hand-over needs that.
        QTest::addRow("after head: unlisted page answered large, attached")
            << afterHead(with([](BodyFacts &f) { f.listedSize = 0; }), 3 * mib) << BodyPath::Attached;
        QTest::addRow("after head: Windows, large, attached")
            << afterHead(with([](BodyFacts &f) { f.canHandOver = false; }), 3 * mib) << BodyPath::Attached;
        QTest::addRow("after head: relay without attach, frames")
            << afterHead(with([](BodyFacts &f) { f.relayAttach = f.relayRaw = false; }), 3 * mib) << BodyPath::Frames;
        QTest::addRow("after head: no token, frames")
            << afterHead(with([](BodyFacts &f) { f.token = false; }), 3 * mib) << BodyPath::Frames;

        // After a hand-over the sink declined or the relay did not take.
        QTest::addRow("declined: the open body connection carries it")
            << afterHead(handOverReady(), 5 * mib, EarlyAttach::Open) << BodyPath::Attached;
        // With EarlyAttach::Open the body connection already exists, so the size floor is skipped
        // and even 100 bytes go on it.
        QTest::addRow("declined: open connection carries even a short answer")
            << afterHead(handOverReady(), 100, EarlyAttach::Open) << BodyPath::Attached;
        // Without a LAN length the open connection is not used, and the body goes in frames.
        QTest::addRow("declined: no length, the connection is left, frames")
            << afterHead(handOverReady(), -1, EarlyAttach::Open) << BodyPath::Frames;
        // Failed means an earlier attach did not take; frames follow even at 5 MiB, with no second
        // wait for a body connection.
        QTest::addRow("attach failed: no second wait, frames")
            << afterHead(handOverReady(), 5 * mib, EarlyAttach::Failed) << BodyPath::Frames;
    }
    void choice()
    {
        QFETCH(BodyFacts, facts);
        QFETCH(BodyPath, path);
        QCOMPARE(chooseBodyPath(facts), path);
    }

    // The hello offers whole answers only where sockets can be handed over and the test switch is off.
    void offer()
    {
        // The first argument is whether sockets can be handed over and the second is the test
        // switch; only true with false offers whole answers.
        QVERIFY(offersWholeAnswers(true, false));
        QVERIFY(!offersWholeAnswers(true, true));
        QVERIFY(!offersWholeAnswers(false, false));
    }

    void listedSize_data()
    {
        QTest::addColumn<RelayedRequest>("request");
        QTest::addColumn<quint64>("size");

        // Item 12 has 10 MiB, item 13 is empty; all.zip is 20 MiB.
        QTest::addRow("whole item") << get("f/12/video.mp4") << quint64(10 * mib);
        QTest::addRow("item without name") << get("f/12") << quint64(10 * mib);
        QTest::addRow("empty item") << get("f/13/empty.bin") << quint64(0);
        QTest::addRow("unknown item") << get("f/99/x") << quint64(0);
        // The id must be plain digits: 1x and +12 both give 0, as does an id with no item.
        QTest::addRow("id not a number") << get("f/1x/x") << quint64(0);
        QTest::addRow("id with sign") << get("f/+12/x") << quint64(0);
        QTest::addRow("the page") << get("") << quint64(0);
        QTest::addRow("all.zip") << get("all.zip") << quint64(20 * mib);
        QTest::addRow("range a-b") << get("f/12/v", "bytes=0-1048575") << quint64(mib);
        // An end past the item is cut at its last byte, so 10 MiB minus a 1 MiB start leaves 9
        // MiB, the same as the open-ended form.
        QTest::addRow("range a-b past the end") << get("f/12/v", "bytes=1048576-99999999") << quint64(9 * mib);
        QTest::addRow("range a-") << get("f/12/v", "bytes=1048576-") << quint64(9 * mib);
        // A suffix range counts from the end and is capped at the item: -500 gives 500, and
        // -99999999 gives all 10 MiB.
        QTest::addRow("range -n") << get("f/12/v", "bytes=-500") << quint64(500);
        QTest::addRow("range -n beyond the item") << get("f/12/v", "bytes=-99999999") << quint64(10 * mib);
        // 10485760 is the item's size, so the first byte asked for is one past the last. That, a
        // reversed range, several ranges, another unit, no dash or a bare dash all give 0.
        QTest::addRow("range starts past the end") << get("f/12/v", "bytes=10485760-") << quint64(0);
        QTest::addRow("range last before first") << get("f/12/v", "bytes=500-100") << quint64(0);
        QTest::addRow("several ranges") << get("f/12/v", "bytes=0-1,5-9") << quint64(0);
        QTest::addRow("other unit") << get("f/12/v", "items=0-1") << quint64(0);
        QTest::addRow("range without dash") << get("f/12/v", "bytes=100") << quint64(0);
        QTest::addRow("range of nothing") << get("f/12/v", "bytes=-") << quint64(0);
        // An end too long for a 64-bit number is read as no end, so the range covers the item from
        // 0 through its 10 MiB.
        QTest::addRow("range end too long to read: open-ended")
            << get("f/12/v", "bytes=0-99999999999999999999999") << quint64(10 * mib);
    }
    void listedSize()
    {
        QFETCH(RelayedRequest, request);
        QFETCH(quint64, size);
        // Sizes are keyed by item id: 12 holds 10 MiB and 13 is empty. The last argument, 20 MiB,
        // is the size all.zip reports.
        const ItemSizes sizes{{12, 10 * mib}, {13, 0}};
        QCOMPARE(listedBodySize(request, sizes, 20 * mib), size);
    }
};

QTEST_GUILESS_MAIN(TestBodyPath)
#include "tst_body_path.moc"
