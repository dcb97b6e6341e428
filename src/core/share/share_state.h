#pragma once

#include "selection/shared_file.h"
#include "share/public_link.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// What the screens see of the running share: an immutable snapshot, replaced whole.
struct ShareState
{
    // Why a share could not get ready; the screen says so and offers Stop.
    enum class Failure { None, Bind, Network };

    bool active = false;
    bool ready = false;
    SharedFileList files;
    std::optional<QString> shareUrl;
    std::optional<QString> lanUrl;
    std::optional<QString> downloadBase;
    bool publicTried = false;
    QMap<qint64, qint64> completions;
    Failure failure = Failure::None;

    // Why there is no public link yet (while publicTried), and the relay address tried.
    PublicReason publicReason = PublicReason::None;
    QString publicAddress;
    // The one fetch of the public link from outside, through the relay.
    enum class Reach { Unchecked, Checking, Verified, Unreachable };
    Reach publicReach = Reach::Unchecked;
    QString publicReachDetail; // what the fetch met, when it failed

    // The usable LAN addresses, when there is more than one to choose from, and the adapter
    // of the one the LAN link carries.
    struct LanChoice
    {
        QString interfaceName;
        QString address;
        friend bool operator==(const LanChoice &, const LanChoice &) = default;
    };
    QList<LanChoice> lanChoices;
    QString lanInterface;

    // The values to replace; absent ones keep the old value (so texts cannot be cleared).
    struct Changes
    {
        std::optional<bool> ready;
        std::optional<QString> shareUrl;
        std::optional<QString> lanUrl;
        std::optional<QString> downloadBase;
        std::optional<bool> publicTried;
        std::optional<QMap<qint64, qint64>> completions;
        std::optional<Failure> failure;
    };
    ShareState copyWith(const Changes &changes) const;

    qint64 totalSize() const;
    QString _fileSeg(qint64 id) const;
    std::optional<QString> lanFileUrl(qint64 id) const;
    std::optional<QString> fileUrl(qint64 id) const;

    friend bool operator==(const ShareState &, const ShareState &) = default;
};
