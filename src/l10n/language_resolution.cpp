/*
 * Picks which of the eight supported languages the interface shows. localeCandidate reduces the
 * user's choice or the system's preferred list to at most one locale, and resolveAppLocale
 * compares its canonical code with each supported locale, falling back to English.
 */
#include "l10n/language_resolution.h"

#include <QLocale>

using namespace Qt::StringLiterals;

const QList<AppLocale> &supportedLocales()
{
    static const QList<AppLocale> locales = {
        AppLocale(u"ar"_s), AppLocale(u"en"_s), AppLocale(u"es"_s), AppLocale(u"fr"_s),
        AppLocale(u"hi"_s), AppLocale(u"id"_s), AppLocale(u"pt"_s), AppLocale(u"zh"_s),
    };
    return locales;
}

std::optional<AppLocale> localeCandidate(const std::optional<AppLocale> &chosen, const QStringList &systemPreferred)
{
    if (chosen)
        return chosen;
    if (systemPreferred.isEmpty())
        return std::nullopt;
    // Only the first tag is parsed: for ["de-DE", "fr-FR"] the candidate is German, which then
    // resolves to English rather than French.
    return AppLocale::fromLanguageTag(systemPreferred.first());
}

std::optional<AppLocale> systemLocaleCandidate()
{
    return localeCandidate(std::nullopt, QLocale::system().uiLanguages());
}

AppLocale resolveAppLocale(const std::optional<AppLocale> &candidate, const QList<AppLocale> &supported)
{
    const AppLocale english(u"en"_s);
    if (!candidate)
        return english;
    const QString wanted = candidate->canonicalLanguageCode();
    for (const AppLocale &locale : supported) {
        if (locale.canonicalLanguageCode() == wanted)
            return locale;
    }
    return english;
}
