#pragma once

// The client side of TLS to a relay, the part that differs by system: OpenSSL with the
// system's CA paths (tls_client_openssl.cpp) or Schannel with the Windows trust store
// (tls_client_win.cpp). Both send the host name as SNI and check the certificate against it;
// the test-only variable VENTRA_TEST_CA_FILE adds a CA.

#include "protocol/byte_stream.h"

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace ventra {

struct TlsOutcome
{
    boost::system::error_code error;
    // The peer sent at least one byte back, so it speaks TLS, whatever became of the handshake.
    bool answered = false;
};

// A TLS stream on a socket not connected yet. The first one loads the trust settings, which
// takes a while, so it is made on a tunnel thread.
ByteStream tlsClientStream(boost::asio::io_context &io);

// The handshake on the connected stream; host is the SNI name and the name the certificate
// must carry.
boost::asio::awaitable<TlsOutcome> tlsClientHandshake(ByteStream &stream, const std::string &host);

} // namespace ventra
