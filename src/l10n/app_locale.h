#pragma once

#include <QHash>
#include <QLocale>
#include <QMetaType>
#include <QString>
#include <QStringView>

// A locale as the language machinery sees it: a language code, and optionally a script and a
// country. Unlike QLocale it keeps any language code as given (a saved code outside Qt's
// knowledge, or an old code such as "in", survives unchanged), which the language setting
// needs. toQLocale() and textDirection() give what the toolkit wants for the
// resolved language (Arabic is laid out right to left).
struct AppLocale
{
    AppLocale() = default;
    explicit AppLocale(QString language, QString script = {}, QString country = {});

    // Parses a BCP 47 tag or a POSIX locale name: "zh-Hant-TW", "pt_BR", "de_DE.UTF-8@euro",
    // "in". The language is lower-cased, a script title-cased and a country upper-cased; any
    // further subtags are dropped.
    static AppLocale fromLanguageTag(QStringView tag);
    static AppLocale fromQLocale(const QLocale &locale);

    // The language code with a deprecated code replaced by its current one ("in" -> "id"),
    // see canonicalLanguageCode().
    QString canonicalLanguageCode() const;

    // "zh_Hant_TW": the parts joined by underscores, as QLocale::name() and error texts show them.
    QString toString() const;
    // "zh-Hant-TW".
    QString toLanguageTag() const;

    // The Qt locale of the canonical code, for the toolkit's own texts and number forms.
    QLocale toQLocale() const;
    Qt::LayoutDirection textDirection() const;

    friend bool operator==(const AppLocale &, const AppLocale &) = default;

    QString languageCode;
    QString scriptCode;
    QString countryCode;
};

Q_DECLARE_METATYPE(AppLocale)

// The canonical form of a language code: ASCII letters lower-cased (codes are case-insensitive),
// then a deprecated code of the IANA language subtag registry replaced by its preferred value.
// Every other code is returned lower-cased but otherwise unchanged.
QString canonicalLanguageCode(QStringView code);

// The registry's replacement table of deprecated language codes: 78 entries, 5 of two letters
// ("in" -> "id", "iw" -> "he", "ji" -> "yi", "jw" -> "jv", "mo" -> "ro") and 73 of three.
const QHash<QString, QString> &deprecatedLanguageCodes();
