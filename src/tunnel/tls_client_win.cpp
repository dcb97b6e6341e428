#include "tunnel/tls_client.h"

#include "protocol/schannel_credentials_win.h"

namespace ventra {

namespace asio = boost::asio;

namespace {

// For the life of the process, as the OpenSSL form keeps its context.
SchannelCredentials &credentials()
{
    static auto *shared = new SchannelCredentials();
    return *shared;
}

} // namespace

ByteStream tlsClientStream(asio::io_context &io) { return ByteStream(asio::ip::tcp::socket(io), credentials()); }

asio::awaitable<TlsOutcome> tlsClientHandshake(ByteStream &stream, const std::string &host)
{
    TlsOutcome outcome;
    try {
        co_await stream.tls()->handshake(host);
    } catch (const boost::system::system_error &e) {
        outcome.error = e.code();
    }
    outcome.answered = stream.tls()->bytesReceived() > 0;
    co_return outcome;
}

} // namespace ventra
