// A body moved between two real loopback connections, through the kernel pipe and through the
// buffer: exactly the length asked, never a byte more, a short count when either end gives up.
#include "protocol/byte_pump.h"
#include "protocol/splice_pipe.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <QTest>

#include <memory>
#include <optional>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Port 0 lets the system choose a free loopback port. The blocking connect completes against the
// listen backlog before accept is called, and the acceptor closes on return.
std::pair<tcp::socket, tcp::socket> connectedPair(asio::io_context &io)
{
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket a(io), b(io);
    a.connect(acceptor.local_endpoint());
    acceptor.accept(b);
    return {std::move(a), std::move(b)};
}

// Byte i is (i*131 + i/4096) mod 256, so i=1 gives 131, and i=4096 gives 1 where plain i*131 would
// give 0. The block term stops the 256-byte cycle from repeating, so a misplaced or repeated chunk
// fails the comparison.
std::string pattern(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = char((i * 131 + i / 4096) & 0xff);
    return s;
}

} // namespace

class TestBytePump : public QObject
{
    Q_OBJECT

private slots:
    // Each of the four cases runs once through the kernel pipe (zeroCopy) and once through the
    // buffer.
    void movesExactlyTheLength_data()
    {
        QTest::addColumn<bool>("zeroCopy");
        QTest::addColumn<int>("extra"); // bytes the source sends beyond the length
        QTest::addColumn<bool>("sourceEndsEarly");
        QTest::addColumn<bool>("receiverLeaves");
        for (const bool zeroCopy : {true, false}) {
            const char *path = zeroCopy ? "pipe" : "buffer";
            QTest::addRow("%s: exact", path) << zeroCopy << 0 << false << false;
            QTest::addRow("%s: more follows", path) << zeroCopy << 1000 << false << false;
            QTest::addRow("%s: source ends early", path) << zeroCopy << 0 << true << false;
            QTest::addRow("%s: receiver leaves", path) << zeroCopy << 0 << false << true;
        }
    }

    void movesExactlyTheLength()
    {
        QFETCH(bool, zeroCopy);
        QFETCH(int, extra);
        QFETCH(bool, sourceEndsEarly);
        QFETCH(bool, receiverLeaves);
        asio::io_context io;
        auto [sourceWriter, sourceReader] = connectedPair(io);
        auto [sinkWriter, sinkReader] = connectedPair(io);
        // 8388731 bytes, which is 128 reads of 64 KiB plus 123, so the last piece is a short one.
        const std::uint64_t length = 8 * 1024 * 1024 + 123;
        const std::string sent = pattern(length + std::size_t(extra));
        // An early-ending source offers only length/2 bytes and then closes, so the pump meets end
        // of stream halfway.
        const std::size_t offered = sourceEndsEarly ? length / 2 : sent.size();

        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                boost::system::error_code ec;
                // The write's error is swallowed. When the pump stops reading, this write may
                // simply never finish.
                co_await asio::async_write(sourceWriter, asio::buffer(sent.data(), offered),
                                           asio::redirect_error(asio::use_awaitable, ec));
                if (sourceEndsEarly)
                    sourceWriter.close();
            },
            asio::detached);

        std::string received;
        bool done = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                // The receiver drains the sink in 64 KiB reads. Appending before checking ec keeps
                // any bytes that arrive with the final error.
                std::vector<char> buffer(64 * 1024);
                boost::system::error_code ec;
                for (;;) {
                    const std::size_t n = co_await sinkReader.async_read_some(
                        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
                    received.append(buffer.data(), n);
                    if (ec)
                        break;
                    // Once past a quarter of the body it closes its end, so the pump's writes into
                    // the sink fail partway.
                    if (receiverLeaves && received.size() > length / 4) {
                        sinkReader.close();
                        break;
                    }
                }
                done = true;
            },
            asio::detached);

        std::optional<std::uint64_t> moved;
        std::uint64_t lastProgress = 0;
        // The sink wraps the writing half of the second pair; the pump reads the raw source socket
        // directly.
        ventra::ByteStream sink(std::move(sinkWriter));
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                moved = co_await ventra::pumpBytes(
                    sourceReader, sink, length, [&](std::uint64_t n) { lastProgress = n; }, zeroCopy);
                // Closing the sink gives the receiver end of stream, which ends its loop and sets
                // done.
                sink.close();
            },
            asio::detached);
        // Until the pump and the receiver are through; a source still writing is left behind.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Slices of 100 ms, for at most 30 seconds, until both the pump and the receiver have
        // ended.
        while (!(done && moved) && std::chrono::steady_clock::now() < limit)
            io.run_one_for(std::chrono::milliseconds(100));

        QVERIFY2(moved.has_value(), "the pump never finished");
        QCOMPARE(lastProgress, *moved);
        if (receiverLeaves) {
            // When the receiver leaves, the only rule is a short count.
            QVERIFY(*moved < length);
            return;
        }
        // For the early end this is 4194365, half of 8388731 rounded down.
        const std::uint64_t expected = sourceEndsEarly ? length / 2 : length;
        QCOMPARE(*moved, expected);
        QCOMPARE(received.size(), std::size_t(expected));
        QVERIFY(received == sent.substr(0, expected));
        if (extra > 0) {
            // What lies beyond the body stays for whoever reads the source next.
            std::string rest(std::size_t(extra), '\0');
            // A blocking read of exactly the extra bytes succeeds only if the pump took nothing
            // past length from the source.
            asio::read(sourceReader, asio::buffer(rest));
            QVERIFY(rest == sent.substr(length));
        }
    }

    // Many downloads at once: the first get wide pipes, later ones narrower, none fails, and
    // what they held is given back so the next download is wide again.
    void pipesShareABudget()
    {
#ifdef Q_OS_LINUX
        std::vector<std::unique_ptr<ventra::SplicePipe>> pipes;
        // 300 pipes are created and held at once, so the later ones meet whatever limit bounds
        // their total.
        for (int i = 0; i < 300; ++i) {
            auto pipe = ventra::SplicePipe::create();
            QVERIFY(pipe);
            pipes.push_back(std::move(pipe));
        }
        const std::size_t first = pipes.front()->capacity();
        const std::size_t last = pipes.back()->capacity();
        // The test is skipped when even the first pipe cannot reach 1 MiB.
        if (first < (1u << 20))
            QSKIP("this system does not allow 1 MiB pipes");
        QVERIFY2(last < first, "every pipe was wide: nothing bounds their memory");
        std::size_t total = 0;
        for (const auto &pipe : pipes)
            total += pipe->capacity() > 65536 ? pipe->capacity() : 0;
        QVERIFY(total <= (32u << 20));
        pipes.clear();
        // After every pipe is freed, a new one gets the first pipe's width again.
        QCOMPARE(ventra::SplicePipe::create()->capacity(), first);
#else
        QSKIP("only Linux has splice");
#endif
    }
};

QTEST_GUILESS_MAIN(TestBytePump)
#include "tst_byte_pump.moc"
