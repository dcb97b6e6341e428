// Language resolution: canonical codes (checked against ICU), the candidate and the
// choice among the supported languages; and AppLocale itself.

#include "l10n/app_locale.h"
#include "l10n/language_resolution.h"

#include <QtTest>

#include <unicode/locid.h>

using namespace Qt::StringLiterals;

// Checks how a language code or tag becomes an AppLocale and how that candidate is resolved
// against the supported languages, with ICU's canonicalisation as an independent check on the
// deprecated-code table. Tag parsing, canonical codes and text direction are tested directly.
// Resolution goes through localeCandidate, which prefers an explicit choice over the system list
// and looks only at that list's first entry, then through resolveAppLocale, which falls back to
// English. The toString overload lets QTest print AppLocale values in failed comparisons; QTest
// frees the returned string with delete[], hence qstrdup.
char *toString(const AppLocale &locale)
{
    return qstrdup(qPrintable(u"AppLocale(\""_s + locale.toString() + u"\")"_s));
}

namespace {

// ICU's canonical form of a bare language code ("drh" -> "mn", "tnf" -> "fa_AF").
QString icuCanonical(const QString &code)
{
    // ICU calls do nothing once status holds a failure, so one status runs through parsing and
    // canonicalize and is checked once at the end; any failure gives a null QString.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(code.toLatin1().constData(), status);
    locale.canonicalize(status);
    return U_SUCCESS(status) ? QString::fromLatin1(locale.getName()) : QString();
}

} // namespace

class TestLanguageResolution : public QObject
{
    Q_OBJECT

private slots:
    void deprecatedCodeTable();
    void deprecatedCodesAgreeWithIcu();
    void canonicalCodes_data();
    void canonicalCodes();
    void supportedLanguages();
    void resolution_data();
    void resolution();
    void onlyTheFirstSystemLocaleCounts();
    void chosenLocaleComesFirst();
    void systemCandidate();
    void languageTags_data();
    void languageTags();
    void direction();
};

void TestLanguageResolution::deprecatedCodeTable()
{
    // The table maps each deprecated code to its replacement.
    const auto &table = deprecatedLanguageCodes();
    QCOMPARE(table.size(), 78);
    int twoLetters = 0;
    int threeLetters = 0;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        // A code mapped to itself would make the table claim a change that does not happen.
        QVERIFY(it.key() != it.value());
        // Because no replacement is itself a key, callers need a single lookup and never a loop.
        QVERIFY2(!table.contains(it.value()), qPrintable(it.key())); // replacements are current codes
        if (it.key().size() == 2)
            ++twoLetters;
        else if (it.key().size() == 3)
            ++threeLetters;
    }
    // 5 + 73 = 78, so every key has two or three letters.
    QCOMPARE(twoLetters, 5);
    QCOMPARE(threeLetters, 73);
    // The five two-letter entries, each checked by value.
    QCOMPARE(table.value(u"in"_s), u"id"_s);
    QCOMPARE(table.value(u"iw"_s), u"he"_s);
    QCOMPARE(table.value(u"ji"_s), u"yi"_s);
    QCOMPARE(table.value(u"jw"_s), u"jv"_s);
    QCOMPARE(table.value(u"mo"_s), u"ro"_s);
}

// ICU's canonicalisation (CLDR's alias data) replaces every one of the deprecated codes, and to
// the same locale as our replacement. Where CLDR goes one step further (the registry's "khk" is
// CLDR's "mn", "prs" is "fa_AF") both sides still meet.
void TestLanguageResolution::deprecatedCodesAgreeWithIcu()
{
    const auto &table = deprecatedLanguageCodes();
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        // ICU's form of the old code must differ from the code itself and equal ICU's form of our
        // replacement, so both lead to the same locale.
        const QString deprecated = icuCanonical(it.key());
        QVERIFY2(deprecated != it.key(), qPrintable(it.key() + u" is not deprecated for ICU"_s));
        QVERIFY2(deprecated == icuCanonical(it.value()),
                 qPrintable(it.key() + u" -> "_s + it.value() + u", ICU: "_s + deprecated));
    }
    // Of the supported languages only Indonesian is affected.
    for (const AppLocale &locale : supportedLocales())
        QCOMPARE(icuCanonical(locale.languageCode), locale.languageCode);
}

void TestLanguageResolution::canonicalCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("canonical");
    QTest::newRow("in") << u"in"_s << u"id"_s;
    QTest::newRow("iw") << u"iw"_s << u"he"_s;
    QTest::newRow("mo") << u"mo"_s << u"ro"_s;
    // drh follows the table to the registry's khk; ICU would go on to mn, but
    // canonicalLanguageCode does not.
    QTest::newRow("drh") << u"drh"_s << u"khk"_s;
    QTest::newRow("id") << u"id"_s << u"id"_s;
    QTest::newRow("en") << u"en"_s << u"en"_s;
    // Input case does not matter; the result is lower case.
    QTest::newRow("IN upper case") << u"IN"_s << u"id"_s;
    // Unknown codes pass through unchanged, and a null code stays null.
    QTest::newRow("unknown") << u"xx"_s << u"xx"_s;
    QTest::newRow("empty") << QString() << QString();
    // CLDR aliases that are not deprecated in the registry stay as they are.
    QTest::newRow("tl") << u"tl"_s << u"tl"_s;
    QTest::newRow("no") << u"no"_s << u"no"_s;
}

void TestLanguageResolution::canonicalCodes()
{
    QFETCH(QString, code);
    QFETCH(QString, canonical);
    QCOMPARE(canonicalLanguageCode(code), canonical);
    // The member function must agree with the free function on every row.
    QCOMPARE(AppLocale(code).canonicalLanguageCode(), canonical);
}

void TestLanguageResolution::supportedLanguages()
{
    QStringList codes;
    for (const AppLocale &locale : supportedLocales()) {
        // Supported entries carry a language only, so the resolved locales compared below have no
        // script or country.
        QVERIFY(locale.scriptCode.isEmpty() && locale.countryCode.isEmpty());
        codes.append(locale.languageCode);
    }
    // Eight codes in alphabetical order; the resolution and language tests rely on exactly this
    // set.
    QCOMPARE(codes, QStringList({u"ar"_s, u"en"_s, u"es"_s, u"fr"_s, u"hi"_s, u"id"_s, u"pt"_s, u"zh"_s}));
}

void TestLanguageResolution::resolution_data()
{
    QTest::addColumn<QString>("tag"); // a null tag: no candidate
    QTest::addColumn<QString>("resolved");
    QTest::newRow("no candidate") << QString() << u"en"_s;
    // A deprecated code is canonicalised before matching, with or without a region: in-ID becomes
    // id.
    QTest::newRow("in") << u"in"_s << u"id"_s;
    QTest::newRow("in-ID") << u"in-ID"_s << u"id"_s;
    QTest::newRow("id") << u"id"_s << u"id"_s;
    // Script and region play no part in matching, so both Chinese scripts resolve to zh.
    QTest::newRow("zh-TW") << u"zh-TW"_s << u"zh"_s;
    QTest::newRow("zh-Hant-TW") << u"zh-Hant-TW"_s << u"zh"_s;
    QTest::newRow("zh-Hans-CN") << u"zh-Hans-CN"_s << u"zh"_s;
    QTest::newRow("pt-BR") << u"pt-BR"_s << u"pt"_s;
    QTest::newRow("pt-PT") << u"pt-PT"_s << u"pt"_s;
    // POSIX form: the underscore separator and the .UTF-8 suffix are accepted.
    QTest::newRow("pt_PT POSIX") << u"pt_PT.UTF-8"_s << u"pt"_s;
    QTest::newRow("ar-EG") << u"ar-EG"_s << u"ar"_s;
    QTest::newRow("es-419") << u"es-419"_s << u"es"_s;
    QTest::newRow("fr-CA") << u"fr-CA"_s << u"fr"_s;
    QTest::newRow("hi-IN") << u"hi-IN"_s << u"hi"_s;
    QTest::newRow("en-GB") << u"en-GB"_s << u"en"_s;
    // A language outside the eight falls back to English, not to some other supported language.
    QTest::newRow("de-DE") << u"de-DE"_s << u"en"_s;
    // iw canonicalises to he, which is not supported, so English.
    QTest::newRow("iw (Hebrew)") << u"iw"_s << u"en"_s;
    QTest::newRow("unknown code") << u"xx"_s << u"en"_s;
    // An empty but non-null tag still makes a candidate; it matches nothing and gives English.
    QTest::newRow("empty tag") << u""_s << u"en"_s;
}

void TestLanguageResolution::resolution()
{
    QFETCH(QString, tag);
    QFETCH(QString, resolved);
    // isNull, not isEmpty, separates the no-candidate row from the empty-tag row: QString() is
    // null, while u""_s is empty but not null.
    const std::optional<AppLocale> candidate =
        tag.isNull() ? std::nullopt : std::optional(AppLocale::fromLanguageTag(tag));
    QCOMPARE(resolveAppLocale(candidate), AppLocale(resolved));
}

void TestLanguageResolution::onlyTheFirstSystemLocaleCounts()
{
    // German then French: only German is looked at, and it is not supported.
    const auto candidate = localeCandidate(std::nullopt, {u"de-DE"_s, u"fr-FR"_s});
    // Without a chosen locale the first system tag is parsed whole, country kept; only resolution
    // drops it.
    QCOMPARE(candidate, std::optional(AppLocale(u"de"_s, {}, u"DE"_s)));
    QCOMPARE(resolveAppLocale(candidate), AppLocale(u"en"_s));
    // With the order swapped French comes first and is supported, so it wins.
    QCOMPARE(resolveAppLocale(localeCandidate(std::nullopt, {u"fr-FR"_s, u"de-DE"_s})), AppLocale(u"fr"_s));
    // An empty system list gives no candidate, which resolves to English.
    QVERIFY(!localeCandidate(std::nullopt, {}));
    QCOMPARE(resolveAppLocale(localeCandidate(std::nullopt, {})), AppLocale(u"en"_s));
}

void TestLanguageResolution::chosenLocaleComesFirst()
{
    // An explicit choice outranks the system list even when that list holds a supported language.
    const auto candidate = localeCandidate(AppLocale(u"zh"_s), {u"fr-FR"_s});
    QCOMPARE(resolveAppLocale(candidate), AppLocale(u"zh"_s));
    // A saved code outside the eight resolves to English (not to the system language).
    QCOMPARE(resolveAppLocale(localeCandidate(AppLocale(u"xx"_s), {u"fr-FR"_s})), AppLocale(u"en"_s));
    // A narrower supported list is honoured in its order.
    QCOMPARE(resolveAppLocale(AppLocale(u"in"_s), {AppLocale(u"en"_s), AppLocale(u"id"_s)}), AppLocale(u"id"_s));
}

void TestLanguageResolution::systemCandidate()
{
    // The result depends on the machine's locale settings, so the test checks agreement with
    // QLocale rather than fixed values.
    const QStringList preferred = QLocale::system().uiLanguages();
    const auto candidate = systemLocaleCandidate();
    // An empty preference list must give no candidate, and a non-empty one a candidate built from
    // its first tag.
    QCOMPARE(candidate.has_value(), !preferred.isEmpty());
    if (candidate)
        QCOMPARE(*candidate, AppLocale::fromLanguageTag(preferred.first()));
}

void TestLanguageResolution::languageTags_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("country");
    QTest::newRow("language") << u"ar"_s << u"ar"_s << QString() << QString();
    QTest::newRow("country") << u"pt-BR"_s << u"pt"_s << QString() << u"BR"_s;
    QTest::newRow("script and country") << u"zh-Hant-TW"_s << u"zh"_s << u"Hant"_s << u"TW"_s;
    // The charset and the @ modifier are stripped from POSIX names.
    QTest::newRow("posix") << u"de_DE.UTF-8@euro"_s << u"de"_s << QString() << u"DE"_s;
    // Case is normalised: language lower case, script title case, country upper case.
    QTest::newRow("cases") << u"ZH-hant-tw"_s << u"zh"_s << u"Hant"_s << u"TW"_s;
    // A three-digit region is kept as the country code.
    QTest::newRow("region number") << u"es-419"_s << u"es"_s << QString() << u"419"_s;
    // Variants have no field and are dropped.
    QTest::newRow("variant dropped") << u"ca-ES-valencia"_s << u"ca"_s << QString() << u"ES"_s;
    QTest::newRow("script only") << u"sr-Latn"_s << u"sr"_s << u"Latn"_s << QString();
    QTest::newRow("empty") << QString() << QString() << QString() << QString();
}

void TestLanguageResolution::languageTags()
{
    QFETCH(QString, tag);
    QFETCH(QString, language);
    QFETCH(QString, script);
    QFETCH(QString, country);
    const AppLocale locale = AppLocale::fromLanguageTag(tag);
    QCOMPARE(locale.languageCode, language);
    QCOMPARE(locale.scriptCode, script);
    QCOMPARE(locale.countryCode, country);
}

void TestLanguageResolution::direction()
{
    QCOMPARE(AppLocale(u"ar"_s).textDirection(), Qt::RightToLeft);
    QCOMPARE(AppLocale(u"iw"_s).textDirection(), Qt::RightToLeft); // canonical "he"
    // Unknown codes default to left-to-right.
    for (const char *code : {"en", "es", "fr", "hi", "id", "pt", "zh", "xx"})
        QCOMPARE(AppLocale(QString::fromLatin1(code)).textDirection(), Qt::LeftToRight);
    QCOMPARE(AppLocale(u"ar"_s).toQLocale().language(), QLocale::Arabic);
    // toQLocale uses the canonical code, so "in" maps to Indonesian.
    QCOMPARE(AppLocale(u"in"_s).toQLocale().language(), QLocale::Indonesian);
    QCOMPARE(AppLocale(u"zh"_s).toQLocale().language(), QLocale::Chinese);
    // fromQLocale takes the language from the QLocale; the Brazilian region does not change it.
    QCOMPARE(AppLocale::fromQLocale(QLocale(QLocale::Portuguese, QLocale::Brazil)).languageCode, u"pt"_s);
    // Tags join their parts with hyphens, toString with underscores.
    QCOMPARE(AppLocale(u"zh"_s, u"Hant"_s, u"TW"_s).toLanguageTag(), u"zh-Hant-TW"_s);
    QCOMPARE(AppLocale(u"zh"_s, u"Hant"_s, u"TW"_s).toString(), u"zh_Hant_TW"_s);
}

QTEST_GUILESS_MAIN(TestLanguageResolution)
#include "tst_language_resolution.moc"
