#pragma once

#include "platform/preference_store.h"

#include <QSettings>

#include <memory>

// The platform's native store: the registry on Windows, the XDG config folder on Linux.
// Tests pass a file path to keep their own store.
class SettingsPreferenceStore : public PreferenceStore
{
public:
    SettingsPreferenceStore();
    explicit SettingsPreferenceStore(const QString &iniPath);

    std::optional<QString> getString(const QString &key) const override;
    std::optional<qint64> getInt(const QString &key) const override;
    std::optional<bool> getBool(const QString &key) const override;
    bool setString(const QString &key, const QString &value) override;
    bool setInt(const QString &key, qint64 value) override;
    bool setBool(const QString &key, bool value) override;
    bool remove(const QString &key) override;

private:
    bool _commit();

    std::unique_ptr<QSettings> _settings;
};
