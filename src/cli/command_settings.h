#pragma once

#include "platform/preference_store.h"
#include "settings/server_address.h"
#include "share/public_link.h"

#include <QString>

#include <optional>

class AppLocalizations;

// The user's settings (server, device name), but a session of the command is never recorded for
// resumption and never touches one the application recorded. A server given with --server stands
// for this run only; the saved one stays.
class SessionlessStore : public PreferenceStore
{
public:
    explicit SessionlessStore(PreferenceStore &inner, std::optional<QString> server = std::nullopt);
    std::optional<QString> getString(const QString &key) const override;
    std::optional<qint64> getInt(const QString &key) const override { return _inner.getInt(key); }
    std::optional<bool> getBool(const QString &key) const override { return _inner.getBool(key); }
    bool setString(const QString &key, const QString &value) override;
    bool setInt(const QString &key, qint64 value) override { return _inner.setInt(key, value); }
    bool setBool(const QString &key, bool value) override { return _inner.setBool(key, value); }
    bool remove(const QString &key) override;

private:
    static bool _session(const QString &key);
    PreferenceStore &_inner;
    std::optional<QString> _server;
};

// What is wrong with a server address, as the settings page says it.
QString addressProblem(const AppLocalizations &t, ServerAddress::Problem problem);

// "No public link: <reason>", with where to set a server when that is what helps.
QString noPublicLinkText(const AppLocalizations &t, PublicReason reason, const QString &address);
