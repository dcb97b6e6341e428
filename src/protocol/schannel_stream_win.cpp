#include "protocol/schannel_stream_win.h"

#include "protocol/schannel_credentials_win.h"

#include <schannel.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace ventra {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;

namespace {

constexpr ULONG requestFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY
    | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR | ISC_REQ_MANUAL_CRED_VALIDATION
    | ISC_REQ_USE_SUPPLIED_CREDS;

// Enough for a record (16 KiB and its overhead) many times over; a peer that fills it without
// completing one sends no TLS.
constexpr std::size_t firstInput = 64 * 1024;
constexpr std::size_t mostInput = 1024 * 1024;

boost::system::system_error failure(long status)
{
    // SEC_E_* and CERT_E_* are Windows error codes: the system category names them.
    return boost::system::system_error(error_code(static_cast<int>(status), boost::system::system_category()));
}

std::wstring widen(const std::string &text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

} // namespace

struct SchannelStream::State
{
    ~State()
    {
        if (hasContext)
            DeleteSecurityContext(&context);
    }

    CtxtHandle context{};
    bool hasContext = false;
    bool established = false;
    bool peerClosed = false;
    bool writing = false;
    bool closeSent = false;
    std::wstring host;
    SecPkgContext_StreamSizes sizes{};
    // Bytes from the socket: [inStart, inEnd) not used yet; [plainBegin, plainEnd), before
    // inStart, decrypted in place and not read yet.
    std::vector<char> in = std::vector<char>(firstInput);
    std::size_t inStart = 0;
    std::size_t inEnd = 0;
    std::size_t plainBegin = 0;
    std::size_t plainEnd = 0;
    // Sealed records not written yet.
    std::vector<char> out;
    std::size_t outUsed = 0;

    // One call of InitializeSecurityContext on the unused input; token gets what goes back.
    SECURITY_STATUS step(CredHandle *credentials, bool withInput, std::vector<char> &token)
    {
        SecBuffer input[2] = {{static_cast<ULONG>(inEnd - inStart), SECBUFFER_TOKEN, in.data() + inStart},
                              {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inputDesc{SECBUFFER_VERSION, 2, input};
        SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outputDesc{SECBUFFER_VERSION, 1, &output};
        ULONG attributes = 0;
        const bool first = !hasContext;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            credentials, first ? nullptr : &context, host.data(), requestFlags, 0, 0, withInput ? &inputDesc : nullptr,
            0, first ? &context : nullptr, &outputDesc, &attributes, nullptr);
        if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED))
            hasContext = true;
        token.clear();
        if (output.pvBuffer) {
            const auto *bytes = static_cast<const char *>(output.pvBuffer);
            token.assign(bytes, bytes + output.cbBuffer);
            FreeContextBuffer(output.pvBuffer);
        }
        // Schannel keeps nothing of an incomplete message; otherwise all was used but what it
        // marks as extra, which is the tail of the input.
        if (withInput && status != SEC_E_INCOMPLETE_MESSAGE) {
            if (input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer <= inEnd - inStart)
                inStart = inEnd - input[1].cbBuffer;
            else
                inStart = inEnd;
        }
        return status;
    }
};

SchannelStream::SchannelStream(tcp::socket socket, SchannelCredentials &credentials)
    : _socket(std::move(socket))
    , _credentials(credentials)
    , _state(std::make_unique<State>())
{ }

SchannelStream::~SchannelStream() = default;

awaitable<void> SchannelStream::handshake(std::string host)
{
    State &s = *_state;
    CredHandle *credentials = _credentials.handle();
    if (!credentials)
        throw failure(_credentials.status());
    s.host = widen(host);
    std::vector<char> token;
    SECURITY_STATUS status = s.step(credentials, false, token);
    for (;;) {
        if (FAILED(status)) {
            // The alert Schannel may have made for the server, then the error itself.
            if (!token.empty()) {
                error_code ignored;
                co_await asio::async_write(_socket, asio::buffer(token), asio::redirect_error(use_awaitable, ignored));
            }
            if (status != SEC_E_INCOMPLETE_MESSAGE)
                throw failure(status);
        } else if (!token.empty()) {
            co_await asio::async_write(_socket, asio::buffer(token), use_awaitable);
        }
        if (status == SEC_E_OK)
            break;
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) // a request for a client certificate
            throw failure(SEC_E_NO_CREDENTIALS);
        if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_INCOMPLETE_MESSAGE)
            throw failure(status);
        if (status == SEC_E_INCOMPLETE_MESSAGE || s.inStart == s.inEnd)
            co_await receive();
        status = s.step(credentials, true, token);
    }

    status = QueryContextAttributesW(&s.context, SECPKG_ATTR_STREAM_SIZES, &s.sizes);
    if (status != SEC_E_OK)
        throw failure(status);
    PCCERT_CONTEXT certificate = nullptr;
    status = QueryContextAttributesW(&s.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
    if (status != SEC_E_OK || !certificate)
        throw failure(status != SEC_E_OK ? status : SEC_E_CERT_UNKNOWN);
    const DWORD refused = _credentials.verify(certificate, s.host);
    CertFreeCertificateContext(certificate);
    if (refused != 0)
        throw failure(static_cast<long>(refused));
    s.established = true;
}

awaitable<std::size_t> SchannelStream::readSome(asio::mutable_buffer buffer)
{
    State &s = *_state;
    if (!s.established)
        throw boost::system::system_error(asio::error::not_connected);
    for (;;) {
        if (s.plainBegin < s.plainEnd) {
            const std::size_t n = std::min(buffer.size(), s.plainEnd - s.plainBegin);
            std::memcpy(buffer.data(), s.in.data() + s.plainBegin, n);
            s.plainBegin += n;
            co_return n;
        }
        if (s.peerClosed)
            throw boost::system::system_error(asio::error::eof);
        if (buffer.size() == 0)
            co_return 0;
        if (s.inEnd > s.inStart) {
            SecBuffer buffers[4] = {{static_cast<ULONG>(s.inEnd - s.inStart), SECBUFFER_DATA, s.in.data() + s.inStart},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = DecryptMessage(&s.context, &desc, 0, nullptr);
            if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE || status == SEC_I_CONTEXT_EXPIRED) {
                // Decrypted in place: the plain text lies inside the record, any bytes of the
                // next record at the tail of the input.
                std::size_t extra = 0;
                for (const SecBuffer &b : buffers) {
                    if (b.BufferType == SECBUFFER_DATA && b.pvBuffer) {
                        s.plainBegin = static_cast<std::size_t>(static_cast<char *>(b.pvBuffer) - s.in.data());
                        s.plainEnd = s.plainBegin + b.cbBuffer;
                    } else if (b.BufferType == SECBUFFER_EXTRA) {
                        extra = std::min<std::size_t>(b.cbBuffer, s.inEnd - s.inStart);
                    }
                }
                s.inStart = s.inEnd - extra;
                if (status == SEC_I_CONTEXT_EXPIRED)
                    s.peerClosed = true;
                else if (status == SEC_I_RENEGOTIATE)
                    co_await renegotiate();
                continue;
            }
            if (status != SEC_E_INCOMPLETE_MESSAGE)
                throw failure(status);
        }
        co_await receive();
    }
}

awaitable<void> SchannelStream::receive()
{
    State &s = *_state;
    if (s.plainBegin == s.plainEnd && s.inStart > 0) {
        std::memmove(s.in.data(), s.in.data() + s.inStart, s.inEnd - s.inStart);
        s.inEnd -= s.inStart;
        s.inStart = 0;
        s.plainBegin = s.plainEnd = 0;
    }
    if (s.inEnd == s.in.size()) {
        if (s.in.size() >= mostInput)
            throw failure(SEC_E_ILLEGAL_MESSAGE);
        s.in.resize(s.in.size() * 2);
    }
    const std::size_t n =
        co_await _socket.async_read_some(asio::buffer(s.in.data() + s.inEnd, s.in.size() - s.inEnd), use_awaitable);
    s.inEnd += n;
    _received += n;
}

awaitable<void> SchannelStream::renegotiate()
{
    // A TLS 1.3 server sends session tickets after the handshake; Schannel hands them back
    // here for InitializeSecurityContext, which takes them without an answer. A message that
    // wants one (a TLS 1.2 renegotiation, a key update asking for ours) would need a write
    // beside the writer's, and the relay sends none: it ends the connection.
    State &s = *_state;
    std::vector<char> token;
    for (;;) {
        const SECURITY_STATUS status = s.step(_credentials.handle(), true, token);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            co_await receive();
            continue;
        }
        if (status == SEC_E_OK && token.empty())
            co_return;
        throw failure(FAILED(status) ? status : SEC_E_UNSUPPORTED_FUNCTION);
    }
}

std::size_t SchannelStream::seal(asio::const_buffer plain)
{
    State &s = *_state;
    if (!s.established)
        throw boost::system::system_error(asio::error::not_connected);
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(plain.size(), s.sizes.cbMaximumMessage));
    const std::size_t room = s.sizes.cbHeader + n + s.sizes.cbTrailer;
    if (s.out.size() < s.outUsed + room)
        s.out.resize(s.outUsed + room);
    char *record = s.out.data() + s.outUsed;
    std::memcpy(record + s.sizes.cbHeader, plain.data(), n);
    SecBuffer buffers[4] = {{s.sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
                            {n, SECBUFFER_DATA, record + s.sizes.cbHeader},
                            {s.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + s.sizes.cbHeader + n},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = EncryptMessage(&s.context, 0, &desc, 0);
    if (status != SEC_E_OK)
        throw failure(status);
    // The trailer may come out shorter than the most it can be; the next record follows it.
    s.outUsed += buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    return n;
}

std::size_t SchannelStream::sealedBytes() const { return _state->outUsed; }

awaitable<void> SchannelStream::flush()
{
    State &s = *_state;
    if (s.outUsed == 0)
        co_return;
    s.writing = true;
    error_code ec;
    co_await asio::async_write(_socket, asio::buffer(s.out.data(), s.outUsed), asio::redirect_error(use_awaitable, ec));
    s.writing = false;
    s.outUsed = 0;
    if (ec)
        throw boost::system::system_error(ec);
}

void SchannelStream::close()
{
    State &s = *_state;
    error_code ignored;
    // close_notify, so the relay tells an orderly end from a cut line. Only between records
    // and without waiting: a full send buffer drops it, the close goes on regardless.
    if (s.established && !s.writing && !s.closeSent && _socket.is_open()) {
        s.closeSent = true;
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
        std::vector<char> token;
        if (ApplyControlToken(&s.context, &controlDesc) == SEC_E_OK
            && !FAILED(s.step(_credentials.handle(), false, token)) && !token.empty()) {
            _socket.non_blocking(true, ignored);
            _socket.write_some(asio::buffer(token), ignored);
        }
    }
    _socket.shutdown(tcp::socket::shutdown_both, ignored);
    _socket.close(ignored);
}

} // namespace ventra
