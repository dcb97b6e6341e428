/*
 * Gives relay connections a TLS client on OpenSSL. One process-wide context backs every stream
 * that tlsClientStream makes; it verifies peers against the system's default CA paths plus an
 * optional test CA. tlsClientHandshake sets SNI and host name checking on the stream before the
 * handshake, then reports the error and whether the peer sent any bytes.
 */
#include "tunnel/tls_client.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cstdlib>

namespace ventra {

namespace asio = boost::asio;

namespace {

asio::ssl::context &tlsContext()
{
    // Built once and never deleted, so every stream that refers to it can outlive any shutdown
    // order.
    static asio::ssl::context *context = [] {
        auto *c = new asio::ssl::context(asio::ssl::context::tls_client);
        c->set_verify_mode(asio::ssl::verify_peer);
        boost::system::error_code ec;
        // Load failures are left in ec unchecked, so a missing store shows up only as a failed
        // handshake.
        c->set_default_verify_paths(ec);
        // Tests give a CA of their own; a shipped library reads only the system's store.
        if (const char *extra = std::getenv("VENTRA_TEST_CA_FILE"); extra && *extra)
            c->load_verify_file(extra, ec);
        return c;
    }();
    return *context;
}

} // namespace

ByteStream tlsClientStream(asio::io_context &io) { return ByteStream(asio::ip::tcp::socket(io), tlsContext()); }

asio::awaitable<TlsOutcome> tlsClientHandshake(ByteStream &stream, const std::string &host)
{
    auto *tls = stream.tls();
    SSL_set_tlsext_host_name(tls->native_handle(), host.c_str());
    tls->set_verify_callback(asio::ssl::host_name_verification(host));
    TlsOutcome outcome;
    co_await tls->async_handshake(asio::ssl::stream_base::client,
                                  asio::redirect_error(asio::use_awaitable, outcome.error));
    // Counts raw bytes read from the socket, so a peer that sent anything at all, even a TLS
    // alert, counts as answered.
    outcome.answered = BIO_number_read(SSL_get_rbio(tls->native_handle())) > 0;
    co_return outcome;
}

} // namespace ventra
