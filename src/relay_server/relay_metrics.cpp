/*
 * Names the refusal and error reasons and writes every counter, plus the gauges passed in, as
 * Prometheus text. Each metric gets its HELP and TYPE lines and then one sample line per label
 * set. The per-reason counters emit a line for every reason, zeros included, in enum order, so
 * every scrape sees the same set of series.
 */
#include "relay_server/relay_metrics.h"

const char *RelayMetrics::name(Refusal reason)
{
    switch (reason) {
    case Refusal::UnknownShare: return "unknown_share";
    case Refusal::Offline: return "offline";
    case Refusal::Busy: return "busy";
    case Refusal::BadRequest: return "bad_request";
    case Refusal::Connections: return "connections";
    case Refusal::TunnelsFull: return "tunnels_full";
    case Refusal::Handshakes: return "handshakes";
    case Refusal::Version: return "version";
    case Refusal::Draining: return "draining";
    case Refusal::Address: return "address";
    case Refusal::Shed: return "shed";
    // Count is not a reason; it and any value outside the enum fall through to "other".
    case Refusal::Count: break;
    }
    return "other";
}

const char *RelayMetrics::name(FrontError reason)
{
    switch (reason) {
    case FrontError::Tls: return "tls";
    case FrontError::Network: return "network";
    case FrontError::Internal: return "internal";
    case FrontError::Count: break;
    }
    return "other";
}

void RelayMetrics::relayed(bool complete, std::uint64_t bytes)
{
    // The condition picks which counter to raise; the bytes add up either way.
    ++(complete ? _complete : _cut);
    _bytes += bytes;
}

std::string RelayMetrics::render(const Gauges &gauges) const
{
    std::string out;
    // For tunnels this writes "# HELP ferrybox_relay_tunnels Shares connected to this node." and
    // then "# TYPE ferrybox_relay_tunnels gauge".
    auto metric = [&out](const char *name, const char *type, const char *help) {
        out += "# HELP ";
        out += name;
        out += ' ';
        out += help;
        out += "\n# TYPE ";
        out += name;
        out += ' ';
        out += type;
        out += '\n';
    };
    // Labels arrive already wrapped in braces, or empty. With 3 cut requests the line is
    // ferrybox_relay_relayed_requests_total{outcome="cut"} 3.
    auto sample = [&out](const char *name, const std::string &labels, std::uint64_t value) {
        out += name;
        out += labels;
        out += ' ';
        out += std::to_string(value);
        out += '\n';
    };
    metric("ferrybox_relay_tunnels", "gauge", "Shares connected to this node.");
    // The gauges come from the caller at render time; the counters belong to this object.
    sample("ferrybox_relay_tunnels", {}, static_cast<std::uint64_t>(gauges.tunnels));
    metric("ferrybox_relay_downloads", "gauge", "Relayed requests in progress.");
    sample("ferrybox_relay_downloads", {}, static_cast<std::uint64_t>(gauges.downloads));
    metric("ferrybox_relay_front_connections", "gauge", "Open connections on the web front.");
    sample("ferrybox_relay_front_connections", {}, static_cast<std::uint64_t>(gauges.frontConnections));
    metric("ferrybox_relay_draining", "gauge", "1 while the node drains before it stops.");
    sample("ferrybox_relay_draining", {}, gauges.draining ? 1 : 0);
    metric("ferrybox_relay_tunnels_registered_total", "counter", "Shares that registered, reconnects included.");
    sample("ferrybox_relay_tunnels_registered_total", {}, _registered);
    metric("ferrybox_relay_relayed_requests_total", "counter",
           "Relayed requests that ended; complete when the whole answer reached the receiver.");
    sample("ferrybox_relay_relayed_requests_total", "{outcome=\"complete\"}", _complete);
    sample("ferrybox_relay_relayed_requests_total", "{outcome=\"cut\"}", _cut);
    metric("ferrybox_relay_relayed_bytes_total", "counter", "Body bytes relayed to receivers.");
    sample("ferrybox_relay_relayed_bytes_total", {}, _bytes);
    metric("ferrybox_relay_refused_total", "counter", "Requests and tunnels refused, by reason.");
    // The index walks Refusal in order, so _refused[i] is the count for name(Refusal(i)). A reason
    // added before Count gets its own series with no change here.
    for (std::size_t i = 0; i < _refused.size(); ++i)
        sample("ferrybox_relay_refused_total", std::string("{reason=\"") + name(static_cast<Refusal>(i)) + "\"}",
               _refused[i]);
    metric("ferrybox_relay_wrong_access_codes_total", "counter",
           "Access codes tried on the device page that were wrong.");
    sample("ferrybox_relay_wrong_access_codes_total", {}, _wrongCodes);
    metric("ferrybox_relay_access_code_throttled_total", "counter",
           "Access code tries refused because the address tried too often.");
    sample("ferrybox_relay_access_code_throttled_total", {}, _throttled);
    metric("ferrybox_relay_front_sessions_failed_total", "counter",
           "Front connections ended by an error, not by a close of either side, by reason.");
    // FrontError uses the same scheme, with the labels tls, network and internal.
    for (std::size_t i = 0; i < _frontErrors.size(); ++i)
        sample("ferrybox_relay_front_sessions_failed_total",
               std::string("{reason=\"") + name(static_cast<FrontError>(i)) + "\"}", _frontErrors[i]);
    return out;
}
