/*
 * Parses locale names in BCP 47 or POSIX form into language, script and country codes, and writes
 * them back joined with '_' or '-'. fromLanguageTag is the one parser, and fromQLocale feeds it
 * QLocale's own tag. canonicalLanguageCode lowercases a code and swaps it for its preferred value
 * from the deprecated-code table. toQLocale and textDirection both go through that table, so a
 * stored "iw" still resolves as "he". The ASCII helpers change only the letters A–Z and a–z and
 * copy every other character unchanged.
 */
#include "l10n/app_locale.h"

#include <QStringList>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Empty input is rejected, so an empty subtag never passes as a script or a country.
bool isAsciiAlpha(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

bool isAsciiDigits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

QString asciiLower(QStringView s)
{
    QString out = s.toString();
    for (QChar &c : out) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return out;
}

QString asciiUpper(QStringView s)
{
    QString out = s.toString();
    for (QChar &c : out) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    }
    return out;
}

} // namespace

AppLocale::AppLocale(QString language, QString script, QString country)
    : languageCode(std::move(language))
    , scriptCode(std::move(script))
    , countryCode(std::move(country))
{ }

AppLocale AppLocale::fromLanguageTag(QStringView tag)
{
    // POSIX names carry a code set and a modifier: "de_DE.UTF-8@euro".
    qsizetype cut = tag.size();
    // The cut falls at whichever of '.' or '@' comes first, and surrounding spaces are trimmed
    // after it, so " de_AT@euro" leaves "de_AT".
    for (QChar stop : {u'.', u'@'}) {
        const qsizetype at = tag.indexOf(stop);
        if (at >= 0 && at < cut)
            cut = at;
    }
    tag = tag.first(cut).trimmed();

    AppLocale locale;
    qsizetype index = 0;
    // Subtags are counted across both separators, so "zh-Hant_TW" and "zh_Hant-TW" parse the same
    // way. Index 0 is the language, index 1 may be a script, and index 1 or 2 may be a region.
    for (QStringView part : tag.tokenize(u'-')) {
        for (QStringView subtag : part.tokenize(u'_')) {
            if (index == 0) {
                locale.languageCode = asciiLower(subtag);
            } else if (index == 1 && subtag.size() == 4 && isAsciiAlpha(subtag)) {
                // A script is four ASCII letters directly after the language, written in title
                // case, so "hant" becomes "Hant". A four-letter subtag in any later position stops
                // the parse.
                locale.scriptCode = asciiUpper(subtag.first(1)) + asciiLower(subtag.sliced(1));
            } else if (index <= 2 && locale.countryCode.isEmpty()
                       && ((subtag.size() == 2 && isAsciiAlpha(subtag))
                           || (subtag.size() == 3 && isAsciiDigits(subtag)))) {
                // A region is two letters or three digits and is accepted only once, so "en_419"
                // gives country "419". Setting index to 2 makes the increment below yield 3, so
                // any later subtag stops the parse even if it looks like a region.
                locale.countryCode = asciiUpper(subtag);
                index = 2;
            } else {
                // Parsing ends at the first subtag that fits no slot, keeping what was already
                // read. For example, "en-US-x-foo" gives en_US, and "en-Latin" (five letters)
                // gives only "en".
                return locale; // variants and extensions are not looked at
            }
            ++index;
        }
    }
    return locale;
}

AppLocale AppLocale::fromQLocale(const QLocale &locale)
{
    // bcp47Name() keeps a script or country only where it is not the language's default
    // ("zh-TW", "zh-Hans" is "zh"); only the language matters for the resolution.
    return fromLanguageTag(locale.bcp47Name());
}

QString AppLocale::canonicalLanguageCode() const { return ::canonicalLanguageCode(languageCode); }

QString AppLocale::toString() const
{
    // An empty language still comes first in the list, so when only a script or country is set the
    // result starts with a separator, as in "_Hant".
    QStringList parts{languageCode};
    if (!scriptCode.isEmpty())
        parts.append(scriptCode);
    if (!countryCode.isEmpty())
        parts.append(countryCode);
    return parts.join(u'_');
}

QString AppLocale::toLanguageTag() const
{
    QStringList parts{languageCode};
    if (!scriptCode.isEmpty())
        parts.append(scriptCode);
    if (!countryCode.isEmpty())
        parts.append(countryCode);
    return parts.join(u'-');
}

QLocale AppLocale::toQLocale() const
{
    // Only the language is canonicalised, while script and country pass through unchanged, so
    // "iw_IL" becomes the QLocale for "he-IL".
    AppLocale canonical(canonicalLanguageCode(), scriptCode, countryCode);
    return QLocale(canonical.toLanguageTag());
}

Qt::LayoutDirection AppLocale::textDirection() const
{
    // Only the language decides; QLocale knows the direction of every language it knows, and an
    // unknown code gives the "C" locale, left to right.
    return QLocale(canonicalLanguageCode()).textDirection();
}

QString canonicalLanguageCode(QStringView code)
{
    // The code is lowercased before the lookup because the table keys are lowercase. A code
    // missing from the table comes back lowercased: "EN" gives "en", while "IW" gives "he".
    QString lower = asciiLower(code);
    const auto &table = deprecatedLanguageCodes();
    const auto it = table.constFind(lower);
    return it == table.cend() ? lower : *it;
}

const QHash<QString, QString> &deprecatedLanguageCodes()
{
    // IANA language subtag registry: language subtags with a Deprecated date and a Preferred-Value.
    static const QHash<QString, QString> table = {
        {u"in"_qs, u"id"_s}, // Indonesian, 1989
        {u"iw"_qs, u"he"_s}, // Hebrew, 1989
        {u"ji"_qs, u"yi"_s}, // Yiddish, 1989
        {u"jw"_qs, u"jv"_s}, // Javanese, 2001
        {u"mo"_qs, u"ro"_s}, // Moldavian, 2008
        {u"aam"_qs, u"aas"_s}, {u"adp"_qs, u"dz"_s},  {u"aue"_qs, u"ktz"_s}, {u"ayx"_qs, u"nun"_s},
        {u"bgm"_qs, u"bcg"_s}, {u"bjd"_qs, u"drl"_s}, {u"ccq"_qs, u"rki"_s}, {u"cjr"_qs, u"mom"_s},
        {u"cka"_qs, u"cmr"_s}, {u"cmk"_qs, u"xch"_s}, {u"coy"_qs, u"pij"_s}, {u"cqu"_qs, u"quh"_s},
        {u"drh"_qs, u"khk"_s}, {u"drw"_qs, u"prs"_s}, {u"gav"_qs, u"dev"_s}, {u"gfx"_qs, u"vaj"_s},
        {u"ggn"_qs, u"gvr"_s}, {u"gti"_qs, u"nyc"_s}, {u"guv"_qs, u"duz"_s}, {u"hrr"_qs, u"jal"_s},
        {u"ibi"_qs, u"opa"_s}, {u"ilw"_qs, u"gal"_s}, {u"jeg"_qs, u"oyb"_s}, {u"kgc"_qs, u"tdf"_s},
        {u"kgh"_qs, u"kml"_s}, {u"koj"_qs, u"kwv"_s}, {u"krm"_qs, u"bmf"_s}, {u"ktr"_qs, u"dtp"_s},
        {u"kvs"_qs, u"gdj"_s}, {u"kwq"_qs, u"yam"_s}, {u"kxe"_qs, u"tvd"_s}, {u"kzj"_qs, u"dtp"_s},
        {u"kzt"_qs, u"dtp"_s}, {u"lii"_qs, u"raq"_s}, {u"lmm"_qs, u"rmx"_s}, {u"meg"_qs, u"cir"_s},
        {u"mst"_qs, u"mry"_s}, {u"mwj"_qs, u"vaj"_s}, {u"myt"_qs, u"mry"_s}, {u"nad"_qs, u"xny"_s},
        {u"ncp"_qs, u"kdz"_s}, {u"nnx"_qs, u"ngv"_s}, {u"nts"_qs, u"pij"_s}, {u"oun"_qs, u"vaj"_s},
        {u"pcr"_qs, u"adx"_s}, {u"pmc"_qs, u"huw"_s}, {u"pmu"_qs, u"phr"_s}, {u"ppa"_qs, u"bfy"_s},
        {u"ppr"_qs, u"lcq"_s}, {u"pry"_qs, u"prt"_s}, {u"puz"_qs, u"pub"_s}, {u"sca"_qs, u"hle"_s},
        {u"skk"_qs, u"oyb"_s}, {u"tdu"_qs, u"dtp"_s}, {u"thc"_qs, u"tpo"_s}, {u"thx"_qs, u"oyb"_s},
        {u"tie"_qs, u"ras"_s}, {u"tkk"_qs, u"twm"_s}, {u"tlw"_qs, u"weo"_s}, {u"tmp"_qs, u"tyj"_s},
        {u"tne"_qs, u"kak"_s}, {u"tnf"_qs, u"prs"_s}, {u"tsf"_qs, u"taj"_s}, {u"uok"_qs, u"ema"_s},
        {u"xba"_qs, u"cax"_s}, {u"xia"_qs, u"acn"_s}, {u"xkh"_qs, u"waw"_s}, {u"xsj"_qs, u"suj"_s},
        {u"ybd"_qs, u"rki"_s}, {u"yma"_qs, u"lrr"_s}, {u"ymt"_qs, u"mtm"_s}, {u"yos"_qs, u"zom"_s},
        {u"yuu"_qs, u"yug"_s},
    };
    return table;
}
