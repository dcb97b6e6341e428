#pragma once

#include <QString>

#include <optional>

// The persistent key-value store for preferences. Writes report failure instead of throwing,
// so each caller decides whether a failure matters.
class PreferenceStore
{
public:
    virtual ~PreferenceStore() = default;

    virtual std::optional<QString> getString(const QString &key) const = 0;
    virtual std::optional<qint64> getInt(const QString &key) const = 0;
    virtual std::optional<bool> getBool(const QString &key) const = 0;

    virtual bool setString(const QString &key, const QString &value) = 0;
    virtual bool setInt(const QString &key, qint64 value) = 0;
    virtual bool setBool(const QString &key, bool value) = 0;
    virtual bool remove(const QString &key) = 0;
};
