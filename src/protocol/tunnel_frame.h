#pragma once

// Frames of the tunnel between the library and the relay: a 9-byte header (type, stream id,
// payload length, all big-endian) and the payload. Both ends read with FrameReader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ventra {

// Version 2 adds moving between the nodes of a cluster: the relay lists the other nodes and, when
// it drains, names one to move to while running downloads finish. Version 3 adds request bodies
// (files a browser sends to a receiving session): Data, End and Window then go both ways.
// Relays take hellos of every version.
inline constexpr int protocolVersion = 3;
inline constexpr int oldestProtocolVersion = 1;

enum class FrameType : std::uint8_t {
    Hello = 1, // library -> relay, stream 0, JSON
    Welcome = 2, // relay -> library, stream 0, JSON
    Update = 3, // library -> relay, stream 0, JSON
    Ping = 4, // either way, stream 0, up to 8 bytes echoed by Pong
    Pong = 5,
    GoAway = 6, // either way, stream 0, JSON {"reason"}; the sender closes after it
    Open = 16, // relay -> library: a relayed request (JSON)
    Response = 17, // library -> relay: the response head (JSON)
    Data = 18, // library -> relay: body bytes, never empty; version 3: request body bytes the other way
    End = 19, // library -> relay: the body is complete; version 3: the request body too
    Reset = 20, // either way: the stream is abandoned
    Window = 21, // relay -> library: 4-byte credit for more body bytes; version 3: either way
    // First frame of a body connection: library -> relay with the Open's token; relay -> library,
    // empty, when it takes the connection. Then the body's bytes follow unframed. Not 22: a first
    // byte of 22 is how the relay tells a TLS record.
    Attach = 23,
};

struct Frame
{
    FrameType type = FrameType::Ping;
    std::uint32_t stream = 0;
    std::string payload;
};

inline constexpr std::size_t frameHeaderSize = 9;
// Control frames are small at both ends. Body frames carry at most what the relay's Welcome
// offers ("frame"), 64 KiB when it says nothing, and never more than maxDataPayload.
inline constexpr std::size_t maxControlPayload = 16 * 1024;
inline constexpr std::size_t defaultDataPayload = 64 * 1024;
inline constexpr std::size_t maxDataPayload = 256 * 1024;

// Appends one encoded frame to out.
void appendFrame(std::string &out, FrameType type, std::uint32_t stream, std::string_view payload);
std::string encodeFrame(FrameType type, std::uint32_t stream, std::string_view payload);
// Writes a frame header at out (frameHeaderSize bytes), for payloads read in place behind it.
void writeFrameHeader(char *out, FrameType type, std::uint32_t stream, std::uint32_t length);
std::string encodeWindow(std::uint32_t stream, std::uint32_t credit);
// The credit of a Window payload, 0 when it is malformed.
std::uint32_t decodeWindow(std::string_view payload);

// Incremental reader: feed the bytes as they come, take frames out one by one. A frame of an
// unknown type, a stream id that does not fit its type, or a payload over the limit is an error
// that ends the connection; the reader never holds more than one frame's worth of bytes.
class FrameReader
{
public:
    enum class Status { Frame, NeedMore, Error };

    explicit FrameReader(std::size_t maxPayload = maxDataPayload);
    void setMaxPayload(std::size_t maxPayload) { _maxPayload = maxPayload; }

    // Consumes bytes from data up to the end of the next frame; returns how many it used.
    std::size_t feed(const char *data, std::size_t size);
    // A frame when one is complete; Error stays once reached.
    Status next(Frame &frame);
    const char *error() const { return _error; }

    // While a body payload is being gathered: where its missing bytes go, so a caller can read
    // them from the socket in place (then reports them with filled) instead of through feed.
    std::size_t payloadRoom() const;
    char *payloadTail() { return _current.payload.data() + _filled; }
    void filled(std::size_t n);
    // A spent payload whose memory the next body frame may take over.
    void recycle(std::string &&spare);

private:
    std::size_t _maxPayload;
    std::string _header;
    Frame _current;
    std::size_t _want = 0;
    std::size_t _filled = 0;
    std::vector<std::string> _spares;
    bool _haveHeader = false;
    bool _ready = false;
    const char *_error = nullptr;
};

} // namespace ventra
