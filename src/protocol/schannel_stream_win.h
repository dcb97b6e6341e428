#pragma once

// The client side of TLS on Schannel over a TCP socket, for coroutines on Boost.Asio:
// ByteStream's TLS half on Windows. The handshake sends the host name as SNI and checks the
// server's certificate against the Windows trust store and that name; then records go out
// through EncryptMessage and come in through DecryptMessage. Errors are thrown as
// boost::system::system_error, as use_awaitable does.

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace ventra {

class SchannelCredentials;

class SchannelStream
{
public:
    using tcp = boost::asio::ip::tcp;

    SchannelStream(tcp::socket socket, SchannelCredentials &credentials);
    ~SchannelStream();
    SchannelStream(const SchannelStream &) = delete;
    SchannelStream &operator=(const SchannelStream &) = delete;

    tcp::socket &next_layer() { return _socket; }
    // Bytes the server has sent so far, handshake included: any at all means it speaks TLS.
    std::uint64_t bytesReceived() const { return _received; }

    // On the connected socket; host is the SNI name and the name the certificate must carry.
    boost::asio::awaitable<void> handshake(std::string host);

    // Some decrypted bytes; boost::asio::error::eof once the server sent close_notify.
    boost::asio::awaitable<std::size_t> readSome(boost::asio::mutable_buffer buffer);

    // One write at a time; a read may run beside it.
    template<typename Buffers> boost::asio::awaitable<void> writeAll(const Buffers &buffers)
    {
        const auto end = boost::asio::buffer_sequence_end(buffers);
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end; ++it) {
            boost::asio::const_buffer rest(*it);
            while (rest.size() > 0) {
                rest += seal(rest);
                if (sealedBytes() >= flushAt)
                    co_await flush();
            }
        }
        co_await flush();
    }

    // Sends close_notify when no record is half written, then closes the socket at once;
    // operations in progress finish with an error.
    void close();

private:
    // Records are gathered up to this size before they go out in one write.
    static constexpr std::size_t flushAt = 256 * 1024;

    struct State;

    // Encrypts up to one record's worth of plain; returns how much of it was taken.
    std::size_t seal(boost::asio::const_buffer plain);
    std::size_t sealedBytes() const;
    boost::asio::awaitable<void> flush();
    // More bytes from the socket behind those not yet used.
    boost::asio::awaitable<void> receive();
    // A post-handshake message (TLS 1.3 tickets) met while reading.
    boost::asio::awaitable<void> renegotiate();

    tcp::socket _socket;
    SchannelCredentials &_credentials;
    std::unique_ptr<State> _state;
    std::uint64_t _received = 0;
};

} // namespace ventra
