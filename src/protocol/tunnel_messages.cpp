/*
 * Converts the tunnel's JSON control messages to and from their structs, and holds the shape
 * checks they depend on. Every decoder parses without exceptions through parseObject, reads each
 * field with a typed, bounded reader, and returns nullopt at the first field that fails, so a
 * caller gets a whole message or nothing. The Hello and Welcome decoders read the version alone
 * first; when it lies outside oldestProtocolVersion..protocolVersion they return a struct holding
 * only that version. The path, method, address and share-code checks are also declared for direct
 * use, and lanRequestText turns an accepted RelayedRequest into the HTTP text for the LAN server.
 */
#include "protocol/tunnel_messages.h"

#include "protocol/decimal.h"
#include "protocol/header_filter.h"
#include "protocol/tunnel_frame.h"
#include "protocol/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace ventra {

using nlohmann::json;

namespace {

// Parsing runs with exceptions off, so malformed JSON comes back as a discarded value. That is
// refused here, along with valid JSON that is not an object, such as an array or a bare number.
std::optional<json> parseObject(std::string_view text)
{
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

// Succeeds only for a present integer within [low, high]; 1.5 or "5" is refused. The bounds are
// checked in 64 bits before the narrowing cast, so a narrower T needs bounds that fit it. On
// failure out is left untouched.
template<typename T> bool readInt(const json &object, const char *key, T &out, std::int64_t low, std::int64_t high)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        return false;
    const auto v = found->get<std::int64_t>();
    if (v < low || v > high)
        return false;
    out = static_cast<T>(v);
    return true;
}

// A required string of at most maxBytes bytes, counted in bytes rather than characters. An absent,
// non-string or longer value fails and leaves out unchanged.
bool readString(const json &object, const char *key, std::string &out, std::size_t maxBytes)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return false;
    const auto &s = found->get_ref<const std::string &>();
    if (s.size() > maxBytes)
        return false;
    out = s;
    return true;
}

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Emits one character per 6 bits and fills the last partial group with zero bits, with no '='
// padding. Only the low bits of acc are ever read, so older bits shifting out of the 32-bit word
// do no harm. Example: a 32-byte secret is 256 bits, which makes 42 whole characters plus 4
// leftover bits, 43 characters in all.
std::string base64url(std::string_view bytes)
{
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : bytes) {
        acc = (acc << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += base64Alphabet[(acc >> bits) & 63];
        }
    }
    if (bits > 0)
        out += base64Alphabet[(acc << (6 - bits)) & 63];
    return out;
}

// Refuses any character outside the alphabet, including '='. A trailing group of fewer than 8 bits
// is dropped unread: 43 characters carry 258 bits and give 32 bytes, and 22 characters give 16.
// Callers therefore check the decoded size, not the text length.
std::optional<std::string> unbase64url(std::string_view text)
{
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const char *at = std::find(base64Alphabet, base64Alphabet + 64, c);
        if (at == base64Alphabet + 64)
            return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(at - base64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A Content-Length the receiver may be given: digits only.
bool lengthsAreClean(const ResponseHead &head)
{
    // Headers with other names pass. A content-length must be something parseDecimal accepts, so
    // one bad value refuses the whole head.
    return std::all_of(head.headers.begin(), head.headers.end(),
                       [](const auto &h) { return h.first != "content-length" || parseDecimal(h.second).has_value(); });
}

bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 3986 pchar without "/" (and without ":" and "@", which no name needs encoded otherwise).
bool isSegmentChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c))
        return true;
    return std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// An optional boolean: absent is false, anything but a boolean is refused.
bool readFlag(const json &object, const char *key, bool &out)
{
    const auto found = object.find(key);
    if (found == object.end())
        return true;
    if (!found->is_boolean())
        return false;
    out = found->get<bool>();
    return true;
}

// Headers travel as an array of [name, value] pairs, which keeps their order; readHeaders reads
// this shape back.
json headersJson(const HeaderList &headers)
{
    json out = json::array();
    for (const auto &[name, value] : headers)
        out.push_back(json::array({name, value}));
    return out;
}

// The key is required, though an empty array is fine, and it may hold at most 24 pairs, which also
// bounds the quadratic duplicate scan. Each name must pass the given filter and its value must
// pass isRelayedValue. On failure out may already hold earlier pairs, and the callers discard them
// along with the message.
bool readHeaders(const json &object, const char *key, HeaderList &out, bool (*allowed)(std::string_view))
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array() || found->size() > 24)
        return false;
    for (const json &pair : *found) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return false;
        const auto &name = pair[0].get_ref<const std::string &>();
        const auto &value = pair[1].get_ref<const std::string &>();
        if (!allowed(name) || !isRelayedValue(name, value))
            return false;
        for (const auto &[seen, _] : out) {
            if (seen == name)
                return false; // each header once
        }
        out.emplace_back(name, value);
    }
    return true;
}

} // namespace

// The secret goes as base64url text. attach and raw are written only when true, and readFlag reads
// their absence back as false. The replace error handler turns invalid UTF-8 in the device name
// into replacement characters instead of letting dump throw.
std::string encodeHello(const Hello &hello)
{
    json out{{"v", hello.version},      {"secret", base64url(hello.secret)},
             {"code", hello.shareCode}, {"device", hello.device},
             {"items", hello.items},    {"bytes", hello.bytes},
             {"serving", hello.serving}};
    if (hello.attach)
        out["attach"] = true;
    if (hello.raw)
        out["raw"] = true;
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Hello> decodeHello(std::string_view text)
{
    const auto object = parseObject(text);
    if (!object)
        return std::nullopt;
    Hello hello;
    std::string secret;
    // The version is read first and alone, so a newer library is told so rather than refused.
    if (!readInt(*object, "v", hello.version, 0, 1'000'000))
        return std::nullopt;
    // Example: {"v":4} gives a Hello with version 4 and every other field at its default, so a
    // caller must compare the version before using the rest.
    if (hello.version < oldestProtocolVersion || hello.version > protocolVersion)
        return hello;
    const auto serving = object->find("serving");
    // Secret, code, device, items, bytes and serving are all required, and serving must be a real
    // boolean, not 0 or 1.
    if (!readString(*object, "secret", secret, 64) || !readString(*object, "code", hello.shareCode, 8)
        || !readString(*object, "device", hello.device, maxDeviceNameBytes)
        || !readInt(*object, "items", hello.items, 0, 1'000'000'000)
        || !readInt(*object, "bytes", hello.bytes, 0, INT64_MAX) || serving == object->end() || !serving->is_boolean())
        return std::nullopt;
    const auto raw = unbase64url(secret);
    // Format checks come after the bounded reads. The secret must decode to exactly
    // shareSecretSize bytes (43 characters for 32 bytes), the code must fit isShareCode, and the
    // device must be well-formed UTF-8.
    if (!raw || raw->size() != shareSecretSize || !isShareCode(hello.shareCode) || !isValidUtf8(hello.device))
        return std::nullopt;
    hello.secret = *raw;
    hello.serving = serving->get<bool>();
    if (!readFlag(*object, "attach", hello.attach) || !readFlag(*object, "raw", hello.raw))
        return std::nullopt;
    return hello;
}

std::string encodeWelcome(const Welcome &welcome)
{
    json out{{"v", welcome.version},     {"public", welcome.publicCode},  {"heartbeat", welcome.heartbeatSeconds},
             {"window", welcome.window}, {"streams", welcome.maxStreams}, {"frame", welcome.frame}};
    // Nodes are written only at version 2 or later, matching decodeWelcome, which ignores the key
    // below version 2.
    if (welcome.version >= 2 && !welcome.nodes.empty())
        out["nodes"] = welcome.nodes;
    if (welcome.attach)
        out["attach"] = true;
    if (welcome.raw)
        out["raw"] = true;
    return out.dump();
}

std::optional<Welcome> decodeWelcome(std::string_view text)
{
    const auto object = parseObject(text);
    if (!object)
        return std::nullopt;
    Welcome welcome;
    if (!readInt(*object, "v", welcome.version, 0, 1'000'000))
        return std::nullopt;
    if (welcome.version < oldestProtocolVersion || welcome.version > protocolVersion)
        return welcome;
    // Bounds are: public code 1 to 64 bytes, heartbeat 1 to 3600 seconds, window 1 KiB to 64 MiB,
    // streams 1 to 100000. An absent frame keeps its default; a present one is held to the same
    // range as window.
    if (!readString(*object, "public", welcome.publicCode, 64) || welcome.publicCode.empty()
        || !readInt(*object, "heartbeat", welcome.heartbeatSeconds, 1, 3600)
        || !readInt(*object, "window", welcome.window, 1024, 64 * 1024 * 1024)
        || !readInt(*object, "streams", welcome.maxStreams, 1, 100000))
        return std::nullopt;
    // Added within version 1: a relay that does not say takes 64 KiB frames.
    if (object->contains("frame") && !readInt(*object, "frame", welcome.frame, 1024, 64 * 1024 * 1024))
        return std::nullopt;
    // A public code may hold only lower-case letters, digits and '-'; the empty case was already
    // refused above.
    for (const char c : welcome.publicCode) {
        if (!((c >= 'a' && c <= 'z') || isDigit(c) || c == '-'))
            return std::nullopt;
    }
    if (!readFlag(*object, "attach", welcome.attach) || !readFlag(*object, "raw", welcome.raw))
        return std::nullopt;
    // Version 2: where to go when this node is lost. A list that is not clean is refused whole.
    if (const auto nodes = object->find("nodes"); nodes != object->end() && welcome.version >= 2) {
        // The size is checked before any entry is read. One bad entry returns nullopt, even though
        // earlier entries were already pushed.
        if (!nodes->is_array() || nodes->size() > maxClusterNodes)
            return std::nullopt;
        for (const json &node : *nodes) {
            if (!node.is_string() || !isTunnelAddress(node.get_ref<const std::string &>()))
                return std::nullopt;
            welcome.nodes.push_back(node.get<std::string>());
        }
    }
    return welcome;
}

std::string encodeUpdate(const ShareSummary &summary)
{
    return json{
        {"device", summary.device}, {"items", summary.items}, {"bytes", summary.bytes}, {"serving", summary.serving}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

// Reads the Hello's summary fields alone, with the same limits, and serving is again required as a
// boolean.
std::optional<ShareSummary> decodeUpdate(std::string_view text)
{
    const auto object = parseObject(text);
    if (!object)
        return std::nullopt;
    ShareSummary summary;
    const auto serving = object->find("serving");
    if (!readString(*object, "device", summary.device, maxDeviceNameBytes) || !isValidUtf8(summary.device)
        || !readInt(*object, "items", summary.items, 0, 1'000'000'000)
        || !readInt(*object, "bytes", summary.bytes, 0, INT64_MAX) || serving == object->end()
        || !serving->is_boolean())
        return std::nullopt;
    summary.serving = serving->get<bool>();
    return summary;
}

std::string encodeGoAway(std::string_view reason)
{
    return json{{"reason", reason}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Never fails: malformed JSON, a missing reason and a reason over 64 bytes all read as "unknown".
std::string decodeGoAway(std::string_view text)
{
    const auto object = parseObject(text);
    std::string reason;
    if (!object || !readString(*object, "reason", reason, 64))
        return "unknown";
    return reason;
}

std::string encodeGoAway(std::string_view reason, std::string_view to)
{
    json out{{"reason", reason}};
    // An empty target is left out, so the result then equals the one-argument encodeGoAway.
    if (!to.empty())
        out["to"] = to;
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// An absent "to", one over 300 bytes, or one that is not a tunnel address all give the empty
// string.
std::string goAwayTarget(std::string_view text)
{
    const auto object = parseObject(text);
    std::string to;
    if (!object || !readString(*object, "to", to, 300) || !isTunnelAddress(to))
        return {};
    return to;
}

// Splits at the last colon so a bracketed IPv6 host keeps its own colons. The port must be 1 to 5
// digits with a value from 1 to 65535. Example: "[::1]:443" passes, "node:0" and "node:" fail, and
// an unbracketed "::1:80" fails later on its ':' characters.
bool isTunnelAddress(std::string_view address)
{
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || address.size() - colon - 1 > 5 || colon + 1 == address.size())
        return false;
    unsigned long port = 0;
    for (const char c : address.substr(colon + 1)) {
        if (!isDigit(c))
            return false;
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535)
        return false;
    const std::string_view host = address.substr(0, colon);
    // Between the brackets only hex digits, ':' and '.' may appear, and there must be at least one
    // character.
    if (host.front() == '[')
        return host.size() > 2 && host.back() == ']'
            && host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
    // A DNS name or an IPv4 address: labels of letters, digits and inner hyphens.
    if (host.size() > 253 || host.front() == '.' || host.back() == '.')
        return false;
    std::size_t label = 0;
    // The loop runs one past the end so the last label is closed like the others. At each dot or
    // at the end, label holds the finished label's length, so host[i - 1] is its last character
    // and host[i - label] its first. Thus "a..b" fails on an empty label, while "-a.b" and "a-.b"
    // fail on edge hyphens.
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (label == 0 || label > 63 || host[i - 1] == '-' || host[i - label] == '-')
                return false;
            label = 0;
            continue;
        }
        const char c = host[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-'))
            return false;
        ++label;
    }
    return true;
}

// Uses the short keys m, p, h, t and b; the token and the body length are written only when set.
std::string encodeRequest(const RelayedRequest &request)
{
    json out{{"m", request.method}, {"p", request.path}, {"h", headersJson(request.headers)}};
    if (!request.token.empty())
        out["t"] = base64url(request.token);
    if (request.bodyLength)
        out["b"] = *request.bodyLength;
    return out.dump();
}

std::optional<RelayedRequest> decodeRequest(std::string_view text)
{
    const auto object = parseObject(text);
    if (!object)
        return std::nullopt;
    RelayedRequest request;
    // The method may be at most 7 bytes and the path at most 2048. The path's shape is checked
    // before the method is matched to it, and an "h" array is required even when empty.
    if (!readString(*object, "m", request.method, 7) || !readString(*object, "p", request.path, 2048)
        || !isRelayPath(request.path) || !isRelayedMethod(request.method, request.path)
        || !readHeaders(*object, "h", request.headers, &isRelayedRequestHeader))
        return std::nullopt;
    // A PATCH says how long its body is; nothing else has one.
    if (const auto b = object->find("b"); b != object->end()) {
        // A negative or fractional b is not an unsigned integer and fails here, as does any length
        // above maxBodyLength.
        if (!b->is_number_unsigned() || b->get<std::uint64_t>() > maxBodyLength)
            return std::nullopt;
        request.bodyLength = b->get<std::uint64_t>();
    }
    // A body length and PATCH go together both ways: a PATCH without b is refused, and so is any
    // other method with b.
    if (request.bodyLength.has_value() != (request.method == "PATCH"))
        return std::nullopt;
    if (object->contains("t")) {
        std::string token;
        // The token may be at most 32 characters and must decode to attachTokenSize bytes; 16
        // bytes take 22 characters.
        if (!readString(*object, "t", token, 32))
            return std::nullopt;
        const auto raw = unbase64url(token);
        if (!raw || raw->size() != attachTokenSize)
            return std::nullopt;
        request.token = *raw;
    }
    return request;
}

std::string encodeResponseHead(const ResponseHead &head)
{
    // A raw head is written as the single key the decoder demands, dropping status, headers and
    // attached.
    if (head.raw)
        return R"({"raw":true})";
    json out{{"s", head.status}, {"h", headersJson(head.headers)}};
    if (head.attached)
        out["a"] = true;
    return out.dump();
}

std::optional<ResponseHead> decodeResponseHead(std::string_view text)
{
    const auto object = parseObject(text);
    if (!object)
        return std::nullopt;
    ResponseHead head;
    // A raw answer says nothing else: its head comes on the body connection.
    if (object->contains("raw")) {
        // Only {"raw":true} with no other key is accepted. {"raw":false}, or raw next to a status,
        // is refused.
        if (!readFlag(*object, "raw", head.raw) || !head.raw || object->size() != 1)
            return std::nullopt;
        return head;
    }
    // The status (200 to 599) and the headers are required; "a" is optional.
    if (!readInt(*object, "s", head.status, 200, 599)
        || !readHeaders(*object, "h", head.headers, &isRelayedResponseHeader) || !readFlag(*object, "a", head.attached))
        return std::nullopt;
    if (!lengthsAreClean(head))
        return std::nullopt;
    return head;
}

std::optional<ResponseHead> relayedResponseHead(int status, const HeaderList &fields, bool chunked)
{
    if (status < 200 || status > 599)
        return std::nullopt;
    ResponseHead head;
    head.status = status;
    // Names are lower-cased in ASCII only before filtering, so "Content-Length" and
    // "content-length" count as one name. Fields rejected by the filter or by isRelayedValue are
    // skipped quietly, and for a repeated name the first kept field wins.
    for (const auto &[rawName, value] : fields) {
        std::string name = rawName;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        if (!isRelayedResponseHeader(name) || !isRelayedValue(name, value))
            continue;
        if (name == "content-length" && chunked)
            continue;
        if (std::any_of(head.headers.begin(), head.headers.end(), [&](const auto &h) { return h.first == name; }))
            continue;
        head.headers.emplace_back(std::move(name), value);
    }
    // Rejected fields are only skipped, but a kept content-length that lengthsAreClean refuses
    // makes the whole result absent.
    if (!lengthsAreClean(head))
        return std::nullopt;
    return head;
}

bool isUploadId(std::string_view id)
{
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == '_';
    });
}

bool isRelayedMethod(std::string_view method, std::string_view path)
{
    // GET and HEAD pass for any path. The path itself is not checked here; decodeRequest runs
    // isRelayPath first.
    if (method == "GET" || method == "HEAD")
        return true;
    if (path == "files")
        return method == "OPTIONS" || method == "POST";
    // Bare "files" takes OPTIONS and POST, and "files/..." takes PATCH and DELETE; the id is left
    // to isRelayPath.
    return path.starts_with("files/") && (method == "PATCH" || method == "DELETE");
}

bool isRelayPath(std::string_view path)
{
    // The page, every item as one archive, or one item; a receiving session's uploads.
    if (path.empty() || path == "all.zip" || path == "files")
        return true;
    // After "files/" the rest must be a single upload id, so "files/a/b" fails on the slash.
    if (path.starts_with("files/"))
        return isUploadId(path.substr(6));
    // substr on a shorter path just yields fewer characters, so "f" fails here without going out
    // of range.
    if (path.substr(0, 2) != "f/")
        return false;
    // With no slash, substr(0, npos) takes the whole remainder as the id. So "f/12" is an item,
    // and "f/12/" fails on its empty name.
    path.remove_prefix(2);
    const std::size_t slash = path.find('/');
    const std::string_view id = path.substr(0, slash);
    if (!parseDecimal(id))
        return false;
    if (slash == std::string_view::npos)
        return true;
    const std::string_view name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    // A '%' must be followed by two hex digits, which are skipped together: "a%2F" passes with its
    // encoded slash, and "a%2" fails because i + 2 reaches the end. A literal '/' is not a segment
    // character, which keeps the name to one segment.
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%') {
            if (i + 2 >= name.size() || !isHex(name[i + 1]) || !isHex(name[i + 2]))
                return false;
            i += 2;
        } else if (!isSegmentChar(name[i])) {
            return false;
        }
    }
    return true;
}

bool isShareCode(std::string_view code)
{
    // The letters omit l and o, and the digits omit 0 and 1. Positions 0 to 3 draw from the
    // letters and 4 to 7 from the digits, so "abcd2345" passes and "abco2345" fails.
    static constexpr std::string_view letters = "abcdefghijkmnpqrstuvwxyz";
    static constexpr std::string_view digits = "23456789";
    if (code.size() != 8)
        return false;
    for (std::size_t i = 0; i < 8; ++i) {
        if ((i < 4 ? letters : digits).find(code[i]) == std::string_view::npos)
            return false;
    }
    return true;
}

std::string lanRequestText(std::string_view shareCode, const RelayedRequest &request)
{
    // Builds a request below /<shareCode>/; an empty path gives "GET /abcd2345/ HTTP/1.1".
    // Connection: close asks the LAN server to end the connection after one response.
    std::string out;
    out.reserve(256);
    out += request.method;
    out += " /";
    out += shareCode;
    out += '/';
    out += request.path;
    out += " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // Only a PATCH has bodyLength, as decodeRequest enforces, so only a PATCH gets a
    // Content-Length. The relayed headers follow as they came, each name already checked to appear
    // once.
    if (request.bodyLength) {
        out += "Content-Length: ";
        out += std::to_string(*request.bodyLength);
        out += "\r\n";
    }
    for (const auto &[name, value] : request.headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

} // namespace ventra
