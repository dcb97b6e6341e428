#pragma once

// A TCP connection with or without TLS behind one interface, for coroutines on Boost.Asio.
// TLS is OpenSSL's stream, or Schannel's client on Windows (schannel_stream_win.h); built with
// VENTRA_NO_TLS it is plain TCP only.

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#if defined(VENTRA_NO_TLS)
#elif defined(_WIN32)
#define VENTRA_SCHANNEL 1
#include "protocol/schannel_stream_win.h"
#else
#include <boost/asio/ssl.hpp>
#endif
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace ventra {

#if defined(VENTRA_SCHANNEL)
using TlsStream = SchannelStream;
using TlsContext = SchannelCredentials;
#elif !defined(VENTRA_NO_TLS)
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
using TlsContext = boost::asio::ssl::context;
#endif

class ByteStream
{
public:
    using tcp = boost::asio::ip::tcp;

    explicit ByteStream(tcp::socket socket)
        : _plain(std::move(socket))
    { }
#ifndef VENTRA_NO_TLS
    ByteStream(tcp::socket socket, TlsContext &tls)
        : _tls(std::make_unique<TlsStream>(std::move(socket), tls))
    { }

    bool secure() const { return _tls != nullptr; }
    tcp::socket &socket() { return _tls ? _tls->next_layer() : *_plain; }
    TlsStream *tls() { return _tls.get(); }
#else
    bool secure() const { return false; }
    tcp::socket &socket() { return *_plain; }
#endif

    boost::asio::awaitable<std::size_t> readSome(boost::asio::mutable_buffer buffer)
    {
#if defined(VENTRA_SCHANNEL)
        if (_tls)
            co_return co_await _tls->readSome(buffer);
#elif !defined(VENTRA_NO_TLS)
        if (_tls)
            co_return co_await _tls->async_read_some(buffer, boost::asio::use_awaitable);
#endif
        co_return co_await _plain->async_read_some(buffer, boost::asio::use_awaitable);
    }

    template<typename Buffers> boost::asio::awaitable<void> writeAll(const Buffers &buffers)
    {
#if defined(VENTRA_SCHANNEL)
        if (_tls) {
            co_await _tls->writeAll(buffers);
            co_return;
        }
#elif !defined(VENTRA_NO_TLS)
        if (_tls) {
            co_await boost::asio::async_write(*_tls, buffers, boost::asio::use_awaitable);
            co_return;
        }
#endif
        co_await boost::asio::async_write(*_plain, buffers, boost::asio::use_awaitable);
    }

    // Ends the connection at once; pending operations finish with an error.
    void close()
    {
#if defined(VENTRA_SCHANNEL)
        if (_tls) {
            _tls->close();
            return;
        }
#endif
        boost::system::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

private:
    std::optional<tcp::socket> _plain;
#ifndef VENTRA_NO_TLS
    std::unique_ptr<TlsStream> _tls;
#endif
};

} // namespace ventra
