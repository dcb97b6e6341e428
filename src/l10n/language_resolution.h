#pragma once

#include "l10n/app_locale.h"

#include <QList>
#include <QStringList>

#include <optional>

// The language resolution: which of the supported languages the interface shows.

// The supported languages, in this order: "ar", "en", "es", "fr", "hi", "id", "pt", "zh"
// (language codes only, no country or script).
const QList<AppLocale> &supportedLocales();

// The one candidate the resolution looks at: the chosen locale when there is one, otherwise the
// first of the system's preferred locales (given as BCP 47 tags, as QLocale::uiLanguages() gives
// them), otherwise none. The later system locales are never looked at.
std::optional<AppLocale> localeCandidate(const std::optional<AppLocale> &chosen, const QStringList &systemPreferred);

// The first of the system's preferred locales (QLocale::system().uiLanguages()), if any.
std::optional<AppLocale> systemLocaleCandidate();

// No candidate: English. Otherwise the first supported language whose canonical code equals the
// candidate's canonical language code (country and script ignored: every Chinese locale gets
// "zh", every Portuguese one "pt", "in" gets "id"); no match: English.
AppLocale resolveAppLocale(const std::optional<AppLocale> &candidate,
                           const QList<AppLocale> &supported = supportedLocales());
