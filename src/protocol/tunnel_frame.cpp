/*
 * Encodes and decodes tunnel frames: a type byte, a big-endian stream id and a big-endian payload
 * length, then the payload. FrameReader is a push parser: feed() takes bytes until one frame is
 * complete or invalid, and next() hands that frame out and resets for the next one. Body payload
 * strings can be returned through recycle() so later data frames reuse their memory.
 */
#include "protocol/tunnel_frame.h"

#include <algorithm>

namespace ventra {

namespace {

// Most significant byte first: 0x01020304 appends the bytes 01 02 03 04.
void putU32(std::string &out, std::uint32_t v)
{
    out += static_cast<char>((v >> 24) & 0xff);
    out += static_cast<char>((v >> 16) & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
}

std::uint32_t getU32(const char *p)
{
    // Through unsigned char, so bytes of 0x80 and above do not sign-extend into the upper bits.
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) | std::uint32_t(u[3]);
}

// Type bytes the reader accepts; any other byte stops parsing with an error.
bool knownType(std::uint8_t t) { return (t >= 1 && t <= 6) || (t >= 16 && t <= 21) || t == 23; }

// Types 16 and above belong to a stream and need a nonzero id; lower types need stream 0.
bool streamType(FrameType t) { return static_cast<std::uint8_t>(t) >= 16; }

} // namespace

void appendFrame(std::string &out, FrameType type, std::uint32_t stream, std::string_view payload)
{
    out += static_cast<char>(type);
    putU32(out, stream);
    putU32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
}

// Same layout as appendFrame, written into a caller buffer, so the payload can be sent from its
// own buffer without being copied after the header.
void writeFrameHeader(char *out, FrameType type, std::uint32_t stream, std::uint32_t length)
{
    out[0] = static_cast<char>(type);
    for (int i = 0; i < 4; ++i) {
        out[1 + i] = static_cast<char>((stream >> (24 - 8 * i)) & 0xff);
        out[5 + i] = static_cast<char>((length >> (24 - 8 * i)) & 0xff);
    }
}

std::string encodeFrame(FrameType type, std::uint32_t stream, std::string_view payload)
{
    std::string out;
    out.reserve(frameHeaderSize + payload.size());
    appendFrame(out, type, stream, payload);
    return out;
}

std::string encodeWindow(std::uint32_t stream, std::uint32_t credit)
{
    std::string payload;
    putU32(payload, credit);
    return encodeFrame(FrameType::Window, stream, payload);
}

// A payload that is not exactly 4 bytes gives 0 credit.
std::uint32_t decodeWindow(std::string_view payload) { return payload.size() == 4 ? getU32(payload.data()) : 0; }

FrameReader::FrameReader(std::size_t maxPayload)
    : _maxPayload(maxPayload)
{ }

// Returns how many bytes were used. It stops after one complete frame, so the caller must take it
// with next() and feed the unused rest again.
std::size_t FrameReader::feed(const char *data, std::size_t size)
{
    std::size_t used = 0;
    while (used < size && !_ready && !_error) {
        if (!_haveHeader) {
            const std::size_t take = std::min(frameHeaderSize - _header.size(), size - used);
            _header.append(data + used, take);
            used += take;
            if (_header.size() < frameHeaderSize)
                break;
            const auto type = static_cast<std::uint8_t>(_header[0]);
            const std::uint32_t stream = getU32(_header.data() + 1);
            const std::uint32_t length = getU32(_header.data() + 5);
            if (!knownType(type)) {
                _error = "unknown frame type";
                break;
            }
            _current.type = static_cast<FrameType>(type);
            _current.stream = stream;
            _current.payload.clear();
            // A stream type with id 0, or a control type with a nonzero id, is rejected.
            if (streamType(_current.type) != (stream != 0)) {
                _error = "stream id does not fit the frame type";
                break;
            }
            // Data frames are bounded by both limits, and other types by the control limit, before
            // any payload memory is sized.
            const std::size_t limit = _current.type == FrameType::Data ? std::min(_maxPayload, maxDataPayload)
                                                                       : std::min(_maxPayload, maxControlPayload);
            if (length > limit) {
                _error = "frame too large";
                break;
            }
            _want = length;
            _filled = 0;
            _haveHeader = true;
            // Sized up front: a body payload may be read into in place. A recycled one is
            // mostly the right size already, so this rarely clears memory.
            if (_current.type == FrameType::Data && !_spares.empty() && _spares.back().capacity() >= _want) {
                _current.payload = std::move(_spares.back());
                _spares.pop_back();
            }
            _current.payload.resize(_want);
        }
        const std::size_t take = std::min(_want - _filled, size - used);
        std::copy_n(data + used, take, _current.payload.data() + _filled);
        used += take;
        _filled += take;
        if (_filled == _want)
            _ready = true;
    }
    return used;
}

std::size_t FrameReader::payloadRoom() const { return _haveHeader && !_ready && !_error ? _want - _filled : 0; }

void FrameReader::filled(std::size_t n)
{
    // n is clamped to the remaining room, so a count larger than the gap cannot move _filled past
    // _want.
    _filled += std::min(n, payloadRoom());
    if (_haveHeader && _filled == _want)
        _ready = true;
}

void FrameReader::recycle(std::string &&spare)
{
    // A few full-size ones cover the frames of one write to a receiver.
    if (_spares.size() < 4 && spare.capacity() >= 16 * 1024 && spare.capacity() <= maxDataPayload * 2)
        _spares.push_back(std::move(spare));
}

FrameReader::Status FrameReader::next(Frame &frame)
{
    // _error is never cleared, so once set every later call reports Error.
    if (_error)
        return Status::Error;
    if (!_ready)
        return Status::NeedMore;
    frame = std::move(_current);
    _current = Frame{};
    _header.clear();
    _haveHeader = false;
    _ready = false;
    _want = 0;
    _filled = 0;
    return Status::Frame;
}

} // namespace ventra
