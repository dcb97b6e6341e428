/*
 * Gives an item's done fraction, clamped to 0..1 and 0 when nothing is expected, and looks items
 * up by id.
 */
#include "lan/download_progress.h"

#include <algorithm>

double DownloadProgress::Item::fraction() const
{
    if (expected <= 0)
        return 0;
    return std::clamp(double(sent) / double(expected), 0.0, 1.0);
}

std::optional<DownloadProgress::Item> DownloadProgress::item(qint64 id) const
{
    const auto it = items.constFind(id);
    if (it == items.cend())
        return std::nullopt;
    return *it;
}
