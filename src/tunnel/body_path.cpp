/*
 * Picks how a response body travels from the share to the relay. Before the head is read, the
 * choice is between handing the whole answer over and frames; after it, between a body connection
 * and frames. listedBodySize estimates the body length from the item catalogue and any Range
 * header, and returns 0 when it cannot tell.
 */
#include "tunnel/body_path.h"

#include "protocol/decimal.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace ventra {

bool handOffDisabled()
{
    // Read once per process: any non-empty value other than "0" disables hand-off.
    static const bool disabled = [] {
        const char *value = std::getenv("VENTRA_TEST_NO_HANDOFF");
        return value && *value && std::string_view(value) != "0";
    }();
    return disabled;
}

bool offersWholeAnswers(bool canHandOver, bool testNoHandOver) { return canHandOver && !testNoHandOver; }

BodyPath chooseBodyPath(const BodyFacts &f)
{
    if (!f.headRead) {
        // Plain TCP only: the application's server would write past TLS.
        const bool handOver = f.get && f.token && f.relayAttach && f.relayRaw && !f.tls
            && offersWholeAnswers(f.canHandOver, f.testNoHandOver) && f.sink && f.listedSize >= attachMinimum;
        return handOver ? BodyPath::HandOver : BodyPath::Frames;
    }
    // Without a length from the LAN server, only frames can carry the body.
    if (!f.lanLength)
        return BodyPath::Frames;
    switch (f.early) {
    case EarlyAttach::Open: return BodyPath::Attached;
    case EarlyAttach::Failed: return BodyPath::Frames; // the relay did not take one in time: no second wait
    case EarlyAttach::None: break;
    }
    // Reached only when no early attach was tried: the body connection is used when a token
    // exists, the relay takes attachments, and the length is at least attachMinimum.
    return f.token && f.relayAttach && *f.lanLength >= attachMinimum ? BodyPath::Attached : BodyPath::Frames;
}

std::uint64_t listedBodySize(const RelayedRequest &request, const ItemSizes &sizes, std::int64_t allBytes)
{
    std::int64_t size = 0;
    if (request.path == "all.zip") {
        size = allBytes;
    } else if (request.path.rfind("f/", 0) == 0) {
        const std::string_view rest = std::string_view(request.path).substr(2);
        // For "f/42/name" the id is 42. With no further slash, find returns npos and the whole
        // rest is parsed.
        const auto id = parseDecimal(rest.substr(0, rest.find('/')));
        const auto found = id ? sizes.find(static_cast<std::int64_t>(*id)) : sizes.end();
        if (found != sizes.end())
            size = found->second;
    }
    if (size <= 0)
        return 0;
    const auto range =
        std::find_if(request.headers.begin(), request.headers.end(), [](const auto &h) { return h.first == "range"; });
    if (range == request.headers.end())
        return static_cast<std::uint64_t>(size);
    std::string_view ranges = range->second;
    // A multi-range or a non-bytes unit gives 0, unknown, rather than a size.
    if (ranges.rfind("bytes=", 0) != 0 || ranges.find(',') != std::string_view::npos)
        return 0;
    ranges.remove_prefix(6);
    const std::size_t dash = ranges.find('-');
    if (dash == std::string_view::npos)
        return 0;
    const auto whole = static_cast<std::uint64_t>(size);
    const auto first = parseDecimal(ranges.substr(0, dash));
    const auto last = parseDecimal(ranges.substr(dash + 1));
    // A first number that does not parse makes the second a count from the end, capped at the
    // whole size. For example, "bytes=-500" of 1000 gives 500.
    if (!first)
        return last ? std::min(*last, whole) : 0;
    if (*first >= whole || (last && *last < *first))
        return 0;
    // For example, "bytes=100-199" of 1000 gives min(199, 999) - 100 + 1 = 100, and "bytes=900-"
    // gives 999 - 900 + 1 = 100.
    return (last ? std::min(*last, whole - 1) : whole - 1) - *first + 1;
}

} // namespace ventra
