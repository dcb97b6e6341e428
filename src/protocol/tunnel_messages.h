#pragma once

// The JSON messages carried by tunnel frames, with the checks both ends apply. A message that
// fails a check is refused as a whole; nothing is taken from it.

#include "protocol/tunnel_frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ventra {

inline constexpr std::size_t shareSecretSize = 32;
inline constexpr std::size_t maxDeviceNameBytes = 128;
inline constexpr std::size_t maxClusterNodes = 64;
inline constexpr std::size_t attachTokenSize = 16;
// The longest body a relayed request may announce: what 18 decimal digits can say.
inline constexpr std::uint64_t maxBodyLength = 999'999'999'999'999'999ULL;

struct Hello
{
    int version = 0;
    std::string secret; // shareSecretSize raw bytes
    std::string shareCode;
    std::string device;
    std::int64_t items = 0;
    std::int64_t bytes = 0;
    bool serving = false; // a LAN server is there to answer
    bool attach = false; // can send a body on a connection of its own
    bool raw = false; // can answer on a body connection with the LAN server's whole response
};

struct Welcome
{
    int version = 0;
    std::string publicCode;
    int heartbeatSeconds = 10;
    std::uint32_t window = 256 * 1024;
    int maxStreams = 32;
    std::uint32_t frame = defaultDataPayload; // largest Data payload the relay takes; older relays do not say
    std::vector<std::string> nodes; // version 2: tunnel addresses of the cluster's other nodes
    bool attach = false; // takes bodies on connections of their own; Opens then carry a token
    bool raw = false; // takes whole responses on body connections (needs attach)
};

struct ShareSummary
{
    std::string device;
    std::int64_t items = 0;
    std::int64_t bytes = 0;
    bool serving = false;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request the relay passes on: method GET or HEAD, the path below the share ("" for the page,
// "f/<id>" or "f/<id>/<name>" for an item) and the few headers the serving code reads. Version 3
// adds the upload requests of a receiving session (isRelayedMethod), a PATCH with its body.
struct RelayedRequest
{
    std::string method;
    std::string path;
    HeaderList headers; // lower-case names
    std::string token; // for an attached body: attachTokenSize raw bytes, or empty
    std::optional<std::uint64_t> bodyLength; // a PATCH's body, sent in Data frames after the Open
};

struct ResponseHead
{
    int status = 0;
    HeaderList headers;
    bool attached = false; // the body follows on the connection attached with the Open's token
    bool raw = false; // no head here: status, headers and body follow on the attached connection
};

std::string encodeHello(const Hello &hello);
std::optional<Hello> decodeHello(std::string_view json);
std::string encodeWelcome(const Welcome &welcome);
std::optional<Welcome> decodeWelcome(std::string_view json);
std::string encodeUpdate(const ShareSummary &summary);
std::optional<ShareSummary> decodeUpdate(std::string_view json);
std::string encodeGoAway(std::string_view reason);
std::string decodeGoAway(std::string_view json);
// Version 2: a GoAway "draining" may name the node to move to ("to").
std::string encodeGoAway(std::string_view reason, std::string_view to);
// The GoAway's "to" when it is a tunnel address, else "".
std::string goAwayTarget(std::string_view json);
// "host:port" as a relay may name another node: a DNS name, an IPv4 address or a bracketed IPv6
// address, and a port.
bool isTunnelAddress(std::string_view address);

std::string encodeRequest(const RelayedRequest &request);
std::optional<RelayedRequest> decodeRequest(std::string_view json);
std::string encodeResponseHead(const ResponseHead &head);
std::optional<ResponseHead> decodeResponseHead(std::string_view json);
// The head a relay passes on from a LAN answer: fields the receiver may see, each once (names
// as sent, any case), Content-Length dropped from a chunked answer. Absent when the status is
// not 200-599 or what is left would not pass decodeResponseHead.
std::optional<ResponseHead> relayedResponseHead(int status, const HeaderList &fields, bool chunked);
// A Beast message head's fields in their order, as relayedResponseHead takes them.
template<typename BeastHeader> HeaderList headerList(const BeastHeader &header)
{
    HeaderList fields;
    for (const auto &field : header) {
        const auto name = field.name_string();
        fields.emplace_back(std::string(name.data(), name.size()),
                            std::string(field.value().data(), field.value().size()));
    }
    return fields;
}

// "", "all.zip" or "f/<1-18 digits>" optionally followed by "/" and one path segment of URI characters
// (no ".", "..", "/" or stray "%"); "files" or "files/<upload id>" for a receiving session.
bool isRelayPath(std::string_view path);
// The methods a relay passes on for a path: GET and HEAD anywhere; OPTIONS and POST on "files";
// PATCH and DELETE on "files/<id>". Only a PATCH carries a body.
bool isRelayedMethod(std::string_view method, std::string_view path);
// An upload's id as the receiving side makes them: 1 to 64 letters, digits, "-" or "_".
bool isUploadId(std::string_view id);
// Share codes as the application draws them: 4 letters then 4 digits of its alphabet.
bool isShareCode(std::string_view code);

// The request the library sends to the share's LAN server for a relayed request.
std::string lanRequestText(std::string_view shareCode, const RelayedRequest &request);

} // namespace ventra
