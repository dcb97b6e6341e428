#pragma once

#include "lan/download_progress.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Counts the bytes of the item answers running on the worker threads and turns them into
// DownloadProgress snapshots. A worker adds to one atomic counter per piece; the lock is taken
// only when an answer begins and when a snapshot is made.
class TransferMeter
{
    struct Transfer;

public:
    // The counter of one running answer, held by its connection; the answer ends with end() or
    // when the handle goes.
    class Running
    {
    public:
        Running() = default;
        Running(Running &&) noexcept = default;
        Running &operator=(Running &&other) noexcept;
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;
        ~Running() { end(); }

        void add(qint64 bytes);
        void end();

    private:
        friend class TransferMeter;
        explicit Running(std::shared_ptr<Transfer> transfer)
            : _transfer(std::move(transfer))
        { }
        std::shared_ptr<Transfer> _transfer;
    };

    // An answer of `length` bytes from byte `start` of item `id` begins, for the client `peer`.
    Running begin(qint64 id, const QHostAddress &peer, qint64 start, qint64 length);

    // The snapshot now (`nowMs` on a steady clock). Answers whose receiver has nothing running
    // any more are let go here; an empty snapshot means the meter sleeps until the next begin().
    DownloadProgress measure(qint64 nowMs);

    // Called by begin(), on its thread, when an answer begins while the meter sleeps. Set before
    // any worker runs.
    std::function<void()> wake;

    // How one receiver is told from another: its address, except that every request the relay
    // passes in (from the tunnel library, on 127.0.0.1) is a receiver of its own.
    static QString receiverKey(const QHostAddress &peer, quint64 serial);

private:
    QMutex _lock;
    std::vector<std::shared_ptr<Transfer>> _transfers;
    // Smoothed rate per item being downloaded; none on its first measurement.
    QHash<qint64, std::optional<double>> _rates;
    qint64 _lastMs = -1;
    quint64 _serial = 0;
    bool _asleep = true;
};
