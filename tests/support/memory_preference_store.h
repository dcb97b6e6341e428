/*
 * Keeps preferences in a QHash of QVariant in memory. Each setter goes through _set, which stores
 * the value under its key unless failWrites is on. Each getter returns nullopt for a missing key,
 * or converts the stored QVariant to the type asked for. With failWrites set, every set and remove
 * returns false and changes nothing.
 */
#pragma once

#include "platform/preference_store.h"

#include <QHash>
#include <QVariant>

// An in-memory store for tests; it can be told to fail every write.
class MemoryPreferenceStore : public PreferenceStore
{
public:
    std::optional<QString> getString(const QString &key) const override
    {
        const auto it = values.constFind(key);
        return it == values.cend() ? std::nullopt : std::optional<QString>(it->toString());
    }
    std::optional<qint64> getInt(const QString &key) const override
    {
        const auto it = values.constFind(key);
        // QVariant converts a value stored by another setter, so setString("7") then getInt gives
        // 7, and text that is not a number gives 0.
        return it == values.cend() ? std::nullopt : std::optional<qint64>(it->toLongLong());
    }
    std::optional<bool> getBool(const QString &key) const override
    {
        const auto it = values.constFind(key);
        return it == values.cend() ? std::nullopt : std::optional<bool>(it->toBool());
    }
    bool setString(const QString &key, const QString &value) override { return _set(key, value); }
    bool setInt(const QString &key, qint64 value) override { return _set(key, value); }
    bool setBool(const QString &key, bool value) override { return _set(key, value); }
    bool remove(const QString &key) override
    {
        if (failWrites)
            return false;
        values.remove(key);
        return true;
    }

    QHash<QString, QVariant> values;
    bool failWrites = false;

private:
    bool _set(const QString &key, const QVariant &value)
    {
        if (failWrites)
            return false;
        values.insert(key, value);
        return true;
    }
};
