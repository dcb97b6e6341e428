#pragma once

// How the body of a relayed answer travels to the relay, decided from facts alone so the choice
// can be read and tested in one place.

#include "protocol/tunnel_messages.h"

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace ventra {

// Item id to size in bytes: how large a relayed answer will be, before the LAN server says.
using ItemSizes = std::unordered_map<std::int64_t, std::int64_t>;

// Bodies from this size get a connection of their own; smaller ones are sooner in frames.
inline constexpr std::uint64_t attachMinimum = 1024 * 1024;

enum class BodyPath {
    Frames, // Data frames on the control link, as credit allows
    Attached, // a body connection of its own, fed by the byte pump
    HandOver, // a body connection handed to the application's LAN server, which writes the whole answer
};

// The state of the body connection asked for before the LAN head, for a hand-over.
enum class EarlyAttach {
    None, // no hand-over was tried
    Open, // the relay took it but the sink declined: it carries the body
    Failed, // the relay did not take it in time
};

struct BodyFacts
{
    bool get = false; // the request is a GET
    bool token = false; // its Open carries an attach token
    bool relayAttach = false; // the welcome took body connections
    bool relayRaw = false; // the welcome took whole answers
    bool tls = false; // the link is TLS: a handed-over socket would carry plain bytes
    bool canHandOver = false; // the system hands sockets over (not Windows)
    bool testNoHandOver = false; // VENTRA_TEST_NO_HANDOFF: whole answers were not offered
    bool sink = false; // the application set a connection sink
    std::uint64_t listedSize = 0; // the body as the item list tells; 0 when it cannot
    bool headRead = false; // the LAN server's head is in
    std::optional<std::uint64_t> lanLength; // its Content-Length; none for HEAD, chunked and close-delimited bodies
    EarlyAttach early = EarlyAttach::None;
};

// Before the LAN head, only HandOver is decided (any other answer waits for the head); after it,
// Attached or Frames.
BodyPath chooseBodyPath(const BodyFacts &facts);

// The test switch VENTRA_TEST_NO_HANDOFF: the library then behaves as one that cannot hand
// requests over. Read once.
bool handOffDisabled();

// Whether the hello offers whole answers.
bool offersWholeAnswers(bool canHandOver, bool testNoHandOver);

// The body a GET will have, as far as the item list tells: 0 when it cannot say (the page, an
// item it does not know, several ranges), and the LAN server's answer then decides.
std::uint64_t listedBodySize(const RelayedRequest &request, const ItemSizes &sizes, std::int64_t allBytes);

} // namespace ventra
