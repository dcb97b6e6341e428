#pragma once

#include "share/public_link.h"

#include <QString>

class AppLocalizations;

// The sentences of the reasons a share has no public link and of their actions, in one
// language; the share screen, the settings' check and the share command say the same.
namespace PublicLinkTexts {

// `address` is what was tried, as the reason names it; empty for reasons that name none.
QString reason(const AppLocalizations &t, PublicReason reason, const QString &address);
// The label of the action beside the reason; empty for none.
QString action(const AppLocalizations &t, PublicAction action);

} // namespace PublicLinkTexts
