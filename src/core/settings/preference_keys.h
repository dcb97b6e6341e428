#pragma once

#include "core/build_config.h"
#include "platform/preference_store.h"

#include <QLatin1StringView>
#include <QString>

#include <optional>
#include <type_traits>

// One key of the preference store with its type and the value a read gives when nothing is
// stored (no fallback: absence itself tells the reader something).
template<typename T> struct PreferenceKey
{
    static_assert(std::is_same_v<T, QString> || std::is_same_v<T, qint64> || std::is_same_v<T, bool>);

    QLatin1StringView name;
    std::optional<T> fallback;

    // The stored value, else the fallback.
    std::optional<T> read(const PreferenceStore &store) const
    {
        std::optional<T> stored;
        if constexpr (std::is_same_v<T, QString>)
            stored = store.getString(name);
        else if constexpr (std::is_same_v<T, qint64>)
            stored = store.getInt(name);
        else
            stored = store.getBool(name);
        return stored ? stored : fallback;
    }
    bool write(PreferenceStore &store, const T &value) const
    {
        if constexpr (std::is_same_v<T, QString>)
            return store.setString(name, value);
        else if constexpr (std::is_same_v<T, qint64>)
            return store.setInt(name, value);
        else
            return store.setBool(name, value);
    }
    bool remove(PreferenceStore &store) const { return store.remove(name); }
};

// Every preference the product keeps.
namespace PreferenceKeys {
using namespace Qt::Literals::StringLiterals;

// The running share, for resumption at the next start (a JSON record).
inline const PreferenceKey<QString> shareSession{"share_session_v1"_L1, std::nullopt};
// The running receive session, to continue it at the next start (a JSON record).
inline const PreferenceKey<QString> receiveSession{"receive_session_v1"_L1, std::nullopt};
// Where receive sessions make their folders; the Downloads folder when none is stored.
inline const PreferenceKey<QString> receiveFolder{"receive_folder"_L1, std::nullopt};
// Ask before accepting files from a sender.
inline const PreferenceKey<bool> receiveAskFirst{"receive_ask_first"_L1, true};
// Host of the links and the relay; the built-in service when none is stored.
inline const PreferenceKey<QString> serverHost{"server_host"_L1, QStringLiteral(FERRYBOX_DEFAULT_HOST)};
// The name announced to the relay; the computer's own name when none is stored.
inline const PreferenceKey<QString> deviceName{"device_name"_L1, std::nullopt};
// The last node list that named at least one node, as received, and when it came (ms since the epoch).
inline const PreferenceKey<QString> relayNodesCache{"relay_nodes_cache"_L1, std::nullopt};
inline const PreferenceKey<qint64> relayNodesCacheAt{"relay_nodes_cache_at"_L1, qint64(0)};
// The chosen language; the system's when none is stored.
inline const PreferenceKey<QString> appLocale{"app_locale_v1"_L1, std::nullopt};
// The permission guide has been seen.
inline const PreferenceKey<bool> guideDone{"guide_done"_L1, false};
// The network adapter whose address LAN links carry, as the user chose it; the automatic choice
// while none is stored or the adapter is not there.
inline const PreferenceKey<QString> lanAdapter{"lan_adapter"_L1, std::nullopt};
// A desktop notification when an item has been downloaded completely.
inline const PreferenceKey<bool> downloadNotifications{"download_notifications"_L1, true};
} // namespace PreferenceKeys
