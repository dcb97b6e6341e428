/*
 * Gives the CLDR plural category of a count by asking ICU, keeping one PluralRules object per
 * language code in a cache behind a mutex so concurrent callers share it.
 */
#include "l10n/plural_rules.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <limits>
#include <memory>

namespace {

// The rules of each language asked for so far; they never change while the program runs.
const icu::PluralRules *rulesFor(QStringView languageCode)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const icu::PluralRules>> cache;

    const QString key = languageCode.toString();
    QMutexLocker lock(&mutex);
    auto it = cache.constFind(key);
    if (it == cache.cend()) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale(key.toLatin1().constData());
        // A failed creation is cached as a null entry too, so an unknown language is not retried
        // and always answers other.
        std::shared_ptr<const icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
        if (U_FAILURE(status))
            rules.reset();
        it = cache.insert(key, rules);
    }
    // The raw pointer stays valid after the lock is released because no entry is ever removed from
    // the cache.
    return it->get();
}

} // namespace

QString cldrPluralCategory(QStringView languageCode, qint64 count)
{
    const icu::PluralRules *rules = rulesFor(languageCode);
    if (!rules)
        return QStringLiteral("other");
    icu::UnicodeString keyword;
    // Counts within int32 use ICU's integer overload; larger ones go through double, which holds
    // integers exactly up to 2^53.
    if (count >= std::numeric_limits<int32_t>::min() && count <= std::numeric_limits<int32_t>::max())
        keyword = rules->select(static_cast<int32_t>(count));
    else
        keyword = rules->select(static_cast<double>(count));
    return QString(reinterpret_cast<const QChar *>(keyword.getBuffer()), keyword.length());
}
