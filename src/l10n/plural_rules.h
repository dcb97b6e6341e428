#pragma once

#include <QString>
#include <QStringView>

// The CLDR plural category of a count in a language, from ICU's plural rules: "zero", "one",
// "two", "few", "many" or "other". A language ICU has no rules for, or a failure of ICU, gives
// "other" (ICU's own root rules do the same).
QString cldrPluralCategory(QStringView languageCode, qint64 count);
