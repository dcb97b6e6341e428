#include "lan/transfer_meter.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace {

// The rate follows a change within a few seconds, and does not jump with every pause of a
// receiver that reads in bursts.
constexpr double rateTimeMs = 2000;

using Span = std::pair<qint64, qint64>; // [first, end)

// The bytes covered by the spans together, overlaps counted once.
qint64 joinedLength(std::vector<Span> &spans)
{
    std::sort(spans.begin(), spans.end());
    qint64 total = 0;
    qint64 reach = std::numeric_limits<qint64>::min();
    for (const auto &[first, end] : spans) {
        const qint64 from = std::max(first, reach);
        if (end > from)
            total += end - from;
        reach = std::max(reach, end);
    }
    return total;
}

} // namespace

struct TransferMeter::Transfer
{
    qint64 id;
    QString receiver;
    qint64 start;
    qint64 length;
    std::atomic<qint64> sent{0};
    std::atomic<bool> ended{false};
    // As read by the last measurement, under the meter's lock.
    qint64 seen = 0;
    bool over = false;
};

TransferMeter::Running &TransferMeter::Running::operator=(Running &&other) noexcept
{
    if (this != &other) {
        end();
        _transfer = std::move(other._transfer);
    }
    return *this;
}

void TransferMeter::Running::add(qint64 bytes)
{
    if (_transfer)
        _transfer->sent.fetch_add(bytes, std::memory_order_relaxed);
}

void TransferMeter::Running::end()
{
    if (!_transfer)
        return;
    // Released after the last add, so a measurement that sees the end sees every byte.
    _transfer->ended.store(true, std::memory_order_release);
    _transfer.reset();
}

QString TransferMeter::receiverKey(const QHostAddress &peer, quint64 serial)
{
    bool v4 = false;
    const quint32 address = peer.toIPv4Address(&v4);
    const QHostAddress plain = v4 ? QHostAddress(address) : peer;
    if (plain == QHostAddress::LocalHost || plain == QHostAddress::LocalHostIPv6)
        return QStringLiteral("relayed/") + QString::number(serial);
    return plain.toString();
}

TransferMeter::Running TransferMeter::begin(qint64 id, const QHostAddress &peer, qint64 start, qint64 length)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->id = id;
    transfer->start = start;
    transfer->length = length;
    bool woke = false;
    {
        QMutexLocker lock(&_lock);
        transfer->receiver = receiverKey(peer, ++_serial);
        _transfers.push_back(transfer);
        woke = std::exchange(_asleep, false);
    }
    if (woke && wake)
        wake();
    return Running(std::move(transfer));
}

DownloadProgress TransferMeter::measure(qint64 nowMs)
{
    QMutexLocker lock(&_lock);
    const qint64 elapsed = _lastMs >= 0 ? nowMs - _lastMs : 0;
    _lastMs = nowMs;

    // One group per receiver and item: parallel segments of one download tool are one download.
    struct Group
    {
        std::vector<Span> covered;
        std::vector<Span> wanted;
        bool live = false;
    };
    std::map<std::pair<qint64, QString>, Group> groups;
    QHash<qint64, qint64> moved;
    for (const std::shared_ptr<Transfer> &t : _transfers) {
        // The end first: once it is seen, the count read after it is final.
        t->over = t->ended.load(std::memory_order_acquire);
        const qint64 sent = t->sent.load(std::memory_order_relaxed);
        moved[t->id] += sent - t->seen;
        t->seen = sent;
        Group &g = groups[{t->id, t->receiver}];
        g.covered.push_back({t->start, t->start + t->seen});
        // An answer that ended early (a segment the tool no longer needed) asked for what it got.
        g.wanted.push_back({t->start, t->start + (t->over ? t->seen : t->length)});
        g.live |= !t->over;
    }

    DownloadProgress out;
    QSet<QString> receivers;
    for (auto &[key, g] : groups) {
        if (!g.live)
            continue;
        DownloadProgress::Item &item = out.items[key.first];
        item.sent += joinedLength(g.covered);
        item.expected += joinedLength(g.wanted);
        ++item.receivers;
        receivers.insert(key.second);
    }
    out.receivers = int(receivers.size());

    // Finished segments stay while their receiver still downloads the item, so its bar does not
    // fall back; after that they are let go.
    std::erase_if(_transfers, [&](const std::shared_ptr<Transfer> &t) {
        return !groups.at({t->id, t->receiver}).live;
    });

    for (auto it = _rates.begin(); it != _rates.end();) {
        if (!out.items.contains(it.key()))
            it = _rates.erase(it);
        else
            ++it;
    }
    for (auto it = out.items.begin(); it != out.items.end(); ++it) {
        const auto known = _rates.find(it.key());
        if (known == _rates.end()) {
            _rates.insert(it.key(), std::nullopt); // the bytes before this one were over no known time
            continue;
        }
        if (elapsed > 0) {
            const double now = double(moved.value(it.key())) * 1000.0 / double(elapsed);
            const double weight = 1.0 - std::exp(-double(elapsed) / rateTimeMs);
            *known = known->has_value() ? **known + weight * (now - **known) : now;
        }
        if (known->has_value())
            it->bytesPerSecond = std::llround(**known);
    }

    if (out.idle()) {
        _asleep = true;
        _lastMs = -1;
    }
    return out;
}
