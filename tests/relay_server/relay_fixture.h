#pragma once

// A relay on a thread of its own, and the library and receiver sides spoken by hand over
// loopback, for the suites that drive a whole node.

#include "protocol/tunnel_frame.h"
#include "protocol/tunnel_messages.h"
#include "relay_server/relay_server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace relay_fixture {

namespace asio = boost::asio;
using asio::ip::tcp;

// A relay on its own thread, as ferrybox-relay runs it.
class Node
{
public:
    explicit Node(RelayOptions options)
    {
        options.listenHost = "127.0.0.1";
        options.listenPort = 0;
        options.tunnelPort = 0;
        server = std::make_unique<RelayServer>(io, std::move(options));
        server->start();
        thread = std::thread([this] { io.run(); });
    }
    ~Node()
    {
        io.stop();
        thread.join();
        server.reset();
    }
    void drain()
    {
        asio::post(io, [this] { server->drain([this] { drained = true; }); });
    }

    asio::io_context io{1};
    std::unique_ptr<RelayServer> server;
    std::thread thread;
    std::atomic<bool> drained = false;
};

inline tcp::socket connectTo(asio::io_context &io, std::uint16_t port)
{
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    // A test that waits for a frame never hangs the run.
    const timeval limit{5, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return s;
}

// Everything the peer sends until it closes (or the read times out).
inline std::string readToEnd(tcp::socket &socket)
{
    std::string all;
    char buffer[4096];
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
        if (ec)
            return all;
        all.append(buffer, n);
    }
}

// What a hand-spoken library offers in its hello.
struct Offer
{
    bool attach = false; // bodies on connections of their own
    bool raw = false; // whole answers on them
};

// The library's side of one tunnel, spoken by hand.
class Library
{
public:
    Library(std::uint16_t port, int version, char fill = 'a', Offer offer = {})
        : socket(connectTo(io, port))
        , tunnelPort(port)
    {
        ventra::Hello hello;
        hello.version = version;
        hello.secret = std::string(ventra::shareSecretSize, fill);
        hello.shareCode = "abcd2345";
        hello.device = "Test PC";
        hello.items = 1;
        hello.serving = true;
        hello.attach = offer.attach;
        hello.raw = offer.raw;
        send(encodeFrame(ventra::FrameType::Hello, 0, encodeHello(hello)));
    }
    void send(const std::string &frame) { asio::write(socket, asio::buffer(frame)); }
    // The next frame, skipping pings; a frame of type 0 at the end of the connection.
    ventra::Frame next()
    {
        for (;;) {
            while (!frames.empty()) {
                ventra::Frame frame = std::move(frames.front());
                frames.pop_front();
                if (frame.type != ventra::FrameType::Ping)
                    return frame;
            }
            char buffer[64 * 1024];
            boost::system::error_code ec;
            const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
            if (ec)
                return ventra::Frame{ventra::FrameType(0), 0, {}};
            // A whole frame waits in the reader until taken, so take them as they complete.
            for (std::size_t used = 0; used < n;) {
                used += reader.feed(buffer + used, n - used);
                ventra::Frame frame;
                ventra::FrameReader::Status status;
                while ((status = reader.next(frame)) == ventra::FrameReader::Status::Frame)
                    frames.push_back(std::move(frame));
                if (status == ventra::FrameReader::Status::Error)
                    return ventra::Frame{ventra::FrameType(0), 0, {}};
            }
        }
    }
    void answer(std::uint32_t stream, const std::string &body)
    {
        ventra::ResponseHead head;
        head.status = 200;
        head.headers = {{"content-type", "text/plain"}, {"content-length", std::to_string(body.size())}};
        send(encodeFrame(ventra::FrameType::Response, stream, encodeResponseHead(head))
             + encodeFrame(ventra::FrameType::Data, stream, body) + encodeFrame(ventra::FrameType::End, stream, {}));
    }
    // A body connection for the download of an Open with this token; closed when refused.
    tcp::socket attach(std::uint32_t stream, const std::string &token)
    {
        tcp::socket body = connectTo(io, tunnelPort);
        asio::write(body, asio::buffer(encodeFrame(ventra::FrameType::Attach, stream, token)));
        std::string answer(ventra::frameHeaderSize, '\0');
        boost::system::error_code ec;
        asio::read(body, asio::buffer(answer), ec);
        if (ec || answer != encodeFrame(ventra::FrameType::Attach, stream, {}))
            body.close();
        return body;
    }

    asio::io_context io;
    tcp::socket socket;
    std::uint16_t tunnelPort;
    ventra::FrameReader reader{ventra::maxDataPayload};
    std::deque<ventra::Frame> frames;
};

// A receiver's request on the web front; read() gives the whole answer once the node sends it.
class Receiver
{
public:
    Receiver(std::uint16_t port, const std::string &path)
        : socket(connectTo(io, port))
    {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n";
        asio::write(socket, asio::buffer(request));
    }
    std::string read() { return readToEnd(socket); }

    asio::io_context io;
    tcp::socket socket;
};

inline std::string get(std::uint16_t port, const std::string &path) { return Receiver(port, path).read(); }

} // namespace relay_fixture
