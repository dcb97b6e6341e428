#pragma once

#include <QMap>
#include <QtGlobal>

#include <optional>

// What the downloads running right now have done, per item: an immutable snapshot, made a few
// times a second while anything runs. Items nobody is downloading have no entry.
struct DownloadProgress
{
    struct Item
    {
        // The part of what the receivers asked for that has gone out. Parallel segments of one
        // receiver count as one download (their ranges joined), so a segmented download tool
        // fills the bar once, like a browser.
        qint64 sent = 0;
        qint64 expected = 0;
        // Receivers downloading the item now: one per client address; each relayed request
        // counts alone, as the relay hides who sent it.
        int receivers = 0;
        // Bytes per second, smoothed over a few seconds; none until two measurements apart.
        std::optional<qint64> bytesPerSecond;

        // sent / expected, from 0 to 1.
        double fraction() const;
        friend bool operator==(const Item &, const Item &) = default;
    };

    QMap<qint64, Item> items;
    // Receivers downloading anything, each counted once however many items it takes.
    int receivers = 0;

    bool idle() const { return items.isEmpty(); }
    std::optional<Item> item(qint64 id) const;

    friend bool operator==(const DownloadProgress &, const DownloadProgress &) = default;
};
