/*
 * Preferences kept in QSettings. Each getter reads one key and gives absent when nothing is stored
 * there. Each setter or remove changes the cache, then syncs at once and reports the status left
 * by that sync.
 */
#include "platform/settings_preference_store.h"

// The native store in user scope, under one organisation and application name.
SettingsPreferenceStore::SettingsPreferenceStore()
    : _settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ferrybox"),
                                            QStringLiteral("Ferrybox")))
{ }

// An INI file at the given path, kept apart from the native store.
SettingsPreferenceStore::SettingsPreferenceStore(const QString &iniPath)
    : _settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
{ }

std::optional<QString> SettingsPreferenceStore::getString(const QString &key) const
{
    const QVariant v = _settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

std::optional<qint64> SettingsPreferenceStore::getInt(const QString &key) const
{
    bool ok = false;
    // A missing key or text that is not a number both fail the conversion and give absent, while
    // "12" stored as text gives 12.
    const qint64 n = _settings->value(key).toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<bool> SettingsPreferenceStore::getBool(const QString &key) const
{
    const QVariant v = _settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toBool();
}

bool SettingsPreferenceStore::setString(const QString &key, const QString &value)
{
    _settings->setValue(key, value);
    return _commit();
}

bool SettingsPreferenceStore::setInt(const QString &key, qint64 value)
{
    _settings->setValue(key, value);
    return _commit();
}

bool SettingsPreferenceStore::setBool(const QString &key, bool value)
{
    _settings->setValue(key, value);
    return _commit();
}

bool SettingsPreferenceStore::remove(const QString &key)
{
    _settings->remove(key);
    return _commit();
}

bool SettingsPreferenceStore::_commit()
{
    // Write through at once: a share must survive a crash right after it started.
    _settings->sync();
    // An access or format error from the sync turns into false.
    return _settings->status() == QSettings::NoError;
}
