/*
 * Chooses a relay host by timing HTTPS round trips to each listed node. pickHost takes the probe
 * that prefetch started, or starts a new one. Each probe runs _probeOnce in a coroutine that fills
 * a QPromise, so its answer or its exception reaches whoever awaits the future. _probeOnce uses a
 * cache younger than cacheFreshMs if there is one. Otherwise it fetches /nodes and caches the
 * text, and if that fetch fails it falls back to a cache of any age. _probeBest then pings every
 * node at once, and the lowest non-negative time wins.
 */
#include "relay/node_selector.h"

#include "core/log_categories.h"
#include "platform/preference_store.h"
#include "relay/config.h"
#include "relay/https_client.h"
#include "settings/preference_keys.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPromise>
#include <QStringDecoder>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <vector>

namespace {
using Probe = QFuture<std::optional<QString>>;

// Wall-clock time, used only for cache ages.
qint64 nowMs(const NodeSelector::Options &o) { return o.now ? o.now() : QDateTime::currentMSecsSinceEpoch(); }

qint64 stopwatchMs(const NodeSelector::Options &o)
{
    if (o.stopwatch)
        return o.stopwatch();
    // The steady clock's epoch is arbitrary, so only differences between two readings mean
    // anything; clock changes do not affect them.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QSslConfiguration tls(const NodeSelector::Options &o)
{
    return o.tls.value_or(QSslConfiguration::defaultConfiguration());
}

// Host text from the list goes into the address as it is; text that makes no valid https
// address is refused here rather than handed to the network stack.
std::optional<QUrl> httpsUrl(const QString &host, QStringView path)
{
    const QUrl url(QStringLiteral("https://") + host + path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Turns any JSON value into text, so a host written as a number or as something other than a
// string is still read. Null and missing give empty text, which _parse then skips.
QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: return QString();
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: return value.toVariant().toString(); // integers stay integers
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return QString();
}

// Any failure, the preference store's included, reaches whoever takes the probe's answer.
QCoro::Task<> runProbe(NodeSelector *selector, std::shared_ptr<QPromise<std::optional<QString>>> promise)
{
    // Exceptions from any step of the probe are caught here, and finish always follows, so an
    // awaited future never waits forever.
    try {
        promise->addResult(co_await selector->_probeOnce());
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}
} // namespace

NodeSelector::NodeSelector(QObject *parent)
    : NodeSelector(Options(), parent)
{ }

NodeSelector::NodeSelector(Options options, QObject *parent)
    : QObject(parent)
    , _options(std::make_shared<const Options>(std::move(options)))
{ }

NodeSelector::~NodeSelector() = default;

Probe NodeSelector::_startProbe()
{
    // Held by shared pointer so the promise lives as long as the running coroutine; start must
    // come before the future is handed out.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    Probe probe = promise->future();
    // The task is not awaited: the probe's result travels only through the promise.
    runProbe(this, promise);
    return probe;
}

void NodeSelector::prefetch()
{
    // A probe already pending runs on; its answer is simply never taken.
    _pending = _startProbe();
}

QCoro::Task<std::optional<QString>> NodeSelector::pickHost()
{
    // Clearing _pending means each prefetched probe goes to at most one caller; a second pickHost
    // without a new prefetch starts a fresh probe.
    std::optional<Probe> taken = std::exchange(_pending, std::nullopt);
    const Probe probe = taken ? *taken : _startProbe();
    co_return co_await probe;
}

QCoro::Task<std::optional<QString>> NodeSelector::_probeOnce()
{
    // The fetch waits on the network, and the selector may be destroyed meanwhile; the QPointer
    // shows that.
    QPointer<NodeSelector> self(this);
    std::optional<QList<RelayNode>> nodes = _loadFreshCache();
    if (!nodes)
        nodes = co_await _fetchNodes();
    if (!self)
        co_return std::nullopt; // the selector and its store are gone
    // A failed fetch falls back to the cache whatever its age.
    if (!nodes)
        nodes = _loadCache();
    // An empty list returned by _fetchNodes is not nothing, so it ends the probe here without a
    // cache fallback.
    if (!nodes || nodes->isEmpty())
        co_return std::nullopt;
    co_return co_await _probeBest(*nodes);
}

std::optional<QList<RelayNode>> NodeSelector::_loadFreshCache() const
{
    const auto &o = _options;
    if (!o->prefs)
        return std::nullopt;
    // A missing timestamp reads as 0, which makes any cache stale. With now = 1,000,000 and
    // storedAt = 600,000 the age is 400,000, above 300,000, so the cache is stale.
    const qint64 storedAt = PreferenceKeys::relayNodesCacheAt.read(*o->prefs).value_or(0);
    // A time in the future (the clock was set back) still counts as fresh.
    if (nowMs(*o) - storedAt > cacheFreshMs)
        return std::nullopt;
    return _loadCache();
}

std::optional<QList<RelayNode>> NodeSelector::_loadCache() const
{
    const auto &o = _options;
    if (!o->prefs)
        return std::nullopt;
    const std::optional<QString> text = PreferenceKeys::relayNodesCache.read(*o->prefs);
    if (!text)
        return std::nullopt;
    QList<RelayNode> nodes = _parse(*text);
    if (nodes.isEmpty())
        return std::nullopt;
    return nodes;
}

QCoro::Task<std::optional<QList<RelayNode>>> NodeSelector::_fetchNodes()
{
    QPointer<NodeSelector> self(this);
    // A copy of the shared options, so they stay valid across the wait even if the selector goes.
    const auto o = _options;
    try {
        const std::optional<QString> text = co_await _get();
        // Once the selector is gone, nothing is parsed or written to its store.
        if (!text || text->isEmpty() || !self)
            co_return std::nullopt;
        QList<RelayNode> nodes = _parse(*text);
        if (nodes.isEmpty())
            qCDebug(lcRelay) << "the node list names no node";
        // Only a list that names a node is cached, and both the text and its time must be stored.
        // If either write is refused, the fetched list is dropped, and _probeOnce then tries the
        // older cache.
        if (!nodes.isEmpty() && o->prefs
            && (!PreferenceKeys::relayNodesCache.write(*o->prefs, *text)
                || !PreferenceKeys::relayNodesCacheAt.write(*o->prefs, nowMs(*o)))) {
            qCDebug(lcRelay) << "the node list cannot be cached: the preference store refused it";
            co_return std::nullopt;
        }
        co_return nodes;
    } catch (const std::exception &e) {
        qCDebug(lcRelay) << "fetching the node list failed:" << e.what();
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> NodeSelector::_get()
{
    const auto o = _options;
    const QString host = o->listHost.isEmpty() ? AppConfig::defaultHost() : o->listHost;
    const std::optional<QUrl> url = httpsUrl(host, u"/nodes");
    if (!url)
        co_return std::nullopt;
    // A client of its own, closed after the one request, so no connection to the list host stays
    // open.
    HttpsClient client(o->listConnect, tls(*o));
    const std::optional<QByteArray> body =
        co_await client.get(*url, o->listHead, o->listBody, HttpsClient::Body::Keep, maxListBytes);
    client.close();
    if (!body) {
        qCDebug(lcRelay) << "no node list from" << host;
        co_return std::nullopt;
    }
    // Keep a leading BOM: the text is cached exactly as received.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // Stateless, so the whole body is decoded in this one call; a broken byte sequence anywhere
    // sets hasError.
    QString text = decoder.decode(*body);
    if (decoder.hasError()) {
        qCDebug(lcRelay) << "the node list is not UTF-8";
        co_return std::nullopt;
    }
    co_return text;
}

QList<RelayNode> NodeSelector::_parse(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Both a top-level object and a "nodes" array are required. Any entry that is not an object
    // rejects the whole list, while entries with no or empty host are skipped.
    // {"nodes":[{"host":"a"},{"port":1}]} gives one node, "a". {"nodes":[{"host":"a"},3]} gives
    // none.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    const QJsonValue list = doc.object().value(QLatin1StringView("nodes"));
    if (list.isUndefined() || list.isNull() || !list.isArray())
        return {};
    QList<RelayNode> nodes;
    const QJsonArray array = list.toArray();
    for (const QJsonValue &entry : array) {
        if (!entry.isObject())
            return {};
        QString host = jsonText(entry.toObject().value(QLatin1StringView("host")));
        if (!host.isEmpty())
            nodes.append(RelayNode{std::move(host)});
    }
    return nodes;
}

QCoro::Task<std::optional<QString>> NodeSelector::_probeBest(QList<RelayNode> nodes)
{
    // Tasks start at once, so every node is measured at the same time.
    std::vector<QCoro::Task<qint64>> pings;
    // Each _ping coroutine begins when it is created, so the total wait is about the slowest
    // node's, not the sum.
    pings.reserve(nodes.size());
    for (const RelayNode &node : std::as_const(nodes))
        pings.push_back(_ping(node.host));

    PingResults results;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        // Results are collected in list order, whatever order the pings finish in.
        const qint64 rtt = co_await pings[size_t(i)];
        const QString &host = nodes.at(i).host;
        const auto it =
            std::find_if(results.begin(), results.end(), [&](const auto &entry) { return entry.first == host; });
        if (it != results.end())
            it->second = rtt; // a host listed twice keeps its first place and its last result
        else
            results.append({host, rtt});
    }
    co_return pickBestHost(results);
}

QCoro::Task<qint64> NodeSelector::_ping(QString host)
{
    // Checked between timed pings, so measuring stops once the selector is gone; the times kept so
    // far still count.
    QPointer<NodeSelector> self(this);
    try {
        const auto o = _options;
        const std::optional<QUrl> address = httpsUrl(host, u"/ping");
        if (!address) {
            qCDebug(lcRelay) << "not a node address:" << host;
            co_return -1;
        }
        // One client, so the timed pings reuse the connection the warm-up opened and secured.
        HttpsClient client(o->pingConnect, tls(*o));
        // The warm-up absorbs the TCP and TLS handshakes, and its time is thrown away. Early
        // returns leave closing the connection to the client's destruction.
        if (co_await _pingOnce(client, *address, o->warmUpTimeout) < 0) {
            qCDebug(lcRelay) << "node" << host << "did not answer its first ping";
            co_return -1;
        }
        QList<qint64> kept;
        // The first failed timed ping ends the series, but earlier times stay. Times 40 then a
        // failure keep [40]. A failure on the first timed ping keeps nothing, and rttBest gives
        // -1.
        for (int i = 0; i < timedPings && self; ++i) {
            const qint64 rtt = co_await _pingOnce(client, *address, o->pingTimeout);
            if (rtt < 0)
                break;
            kept.append(rtt);
        }
        client.close();
        co_return rttBest(kept);
    } catch (const std::exception &e) {
        qCDebug(lcRelay) << "pinging" << host << "failed:" << e.what();
        co_return -1;
    }
}

QCoro::Task<qint64> NodeSelector::_pingOnce(HttpsClient &client, QUrl address, std::chrono::milliseconds timeout)
{
    const auto o = _options;
    const qint64 started = stopwatchMs(*o);
    // The same limit applies to the head and the body. The discarded body makes a success an empty
    // array rather than nothing.
    const std::optional<QByteArray> ok = co_await client.get(address, timeout, timeout, HttpsClient::Body::Discard);
    if (!ok)
        co_return -1;
    // Clamped at 0, so a stopwatch from Options that steps back can never produce a negative,
    // which would mean failure.
    co_return std::max<qint64>(0, stopwatchMs(*o) - started);
}

// Negative times are skipped, and the strict comparison keeps the earlier host on a tie.
// [("a",30),("b",-1),("c",30)] gives "a". An empty or all-negative list gives nothing.
std::optional<QString> NodeSelector::pickBestHost(const PingResults &results)
{
    std::optional<QString> best;
    qint64 bestRtt = -1;
    for (const auto &[host, rtt] : results) {
        if (rtt < 0)
            continue;
        if (!best || rtt < bestRtt) {
            best = host;
            bestRtt = rtt;
        }
    }
    return best;
}

// The smallest non-negative value, or -1 when there is none: [50,20,35] gives 20.
qint64 NodeSelector::rttBest(const QList<qint64> &values)
{
    qint64 best = -1;
    for (const qint64 v : values) {
        if (v >= 0 && (best < 0 || v < best))
            best = v;
    }
    return best;
}
