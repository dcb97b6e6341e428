/*
 * Wraps the preference store for the command-line tool so that session keys are never read or
 * written and a --server host stands in for the saved one in memory. It also turns server-address
 * problems and missing-public-link reasons into the localised texts printed on the terminal.
 * SessionlessStore forwards every other key to the wrapped store.
 */
#include "cli/command_settings.h"

#include "l10n/app_localizations.h"
#include "l10n/public_link_texts.h"
#include "settings/preference_keys.h"

SessionlessStore::SessionlessStore(PreferenceStore &inner, std::optional<QString> server)
    : _inner(inner)
    , _server(std::move(server))
{ }

bool SessionlessStore::_session(const QString &key)
{
    return key == PreferenceKeys::shareSession.name || key == PreferenceKeys::receiveSession.name;
}

std::optional<QString> SessionlessStore::getString(const QString &key) const
{
    // While a --server host is set, it answers for the server key, so the saved host is not read;
    // session keys read as absent, so nothing the application recorded is resumed.
    if (_server && key == PreferenceKeys::serverHost.name)
        return _server;
    return _session(key) ? std::nullopt : _inner.getString(key);
}

bool SessionlessStore::setString(const QString &key, const QString &value)
{
    // Session writes, and server-host writes while --server is set, report success but are
    // dropped, leaving the saved values as they were.
    return _session(key) || (_server && key == PreferenceKeys::serverHost.name) || _inner.setString(key, value);
}

bool SessionlessStore::remove(const QString &key) { return _session(key) || _inner.remove(key); }

QString addressProblem(const AppLocalizations &t, ServerAddress::Problem problem)
{
    using ServerAddress::Problem;
    switch (problem) {
    case Problem::None: return QString();
    case Problem::Scheme: return t.settingsServerScheme();
    case Problem::Path: return t.settingsServerPath();
    case Problem::Port: return t.settingsServerPort();
    case Problem::Spaces: return t.settingsServerSpaces();
    case Problem::Ipv6: return t.settingsServerIpv6();
    case Problem::TooLong: return t.settingsServerTooLong();
    case Problem::Invalid: return t.settingsServerInvalid();
    }
    return QString();
}

QString noPublicLinkText(const AppLocalizations &t, PublicReason reason, const QString &address)
{
    QString said = QStringLiteral("No public link: ") + PublicLinkTexts::reason(t, reason, address);
    if (reason == PublicReason::NoServer || publicActionOf(reason) == PublicAction::ServerSettings)
        said += QStringLiteral("\n  (--server HOST for this run, or the Server address in the application's Settings)");
    return said;
}
