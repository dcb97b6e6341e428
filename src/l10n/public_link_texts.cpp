/*
 * Maps each public-link reason and action to its catalogue sentence, passing the tried address
 * only to the four reasons whose texts name it.
 */
#include "l10n/public_link_texts.h"

#include "l10n/app_localizations.h"

namespace PublicLinkTexts {

QString reason(const AppLocalizations &t, PublicReason reason, const QString &address)
{
    switch (reason) {
    case PublicReason::None: return QString();
    case PublicReason::NoServer: return t.publicNoServer();
    case PublicReason::NotFound: return t.publicNotFound(address);
    case PublicReason::Refused: return t.publicRefused(address);
    case PublicReason::NoAnswer: return t.publicNoAnswer(address);
    case PublicReason::Certificate: return t.publicCertificate();
    case PublicReason::VersionOld: return t.publicVersionOld();
    case PublicReason::VersionNew: return t.publicVersionNew();
    case PublicReason::Draining: return t.publicDraining();
    case PublicReason::Full: return t.publicFull();
    case PublicReason::NotRelay: return t.publicNotRelay(address);
    }
    // Reached only for a value outside the listed enumerators, which then gives an empty text, as
    // None does.
    return QString();
}

QString action(const AppLocalizations &t, PublicAction action)
{
    switch (action) {
    case PublicAction::None: return QString();
    case PublicAction::SetUpServer: return t.publicActionSetUp();
    case PublicAction::ServerSettings: return t.publicActionSettings();
    case PublicAction::Retry: return t.publicActionRetry();
    }
    // The same holds for an action value outside the listed enumerators.
    return QString();
}

} // namespace PublicLinkTexts
