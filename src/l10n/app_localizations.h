#pragma once

#include "l10n/app_locale.h"
#include "l10n/catalogue_table.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>

class QObject;

// The accessor parameters of each shape of text_keys.def.
#define FERRYBOX_TEXT_PARAMETERS_none
#define FERRYBOX_TEXT_PARAMETERS_count qint64 count
#define FERRYBOX_TEXT_PARAMETERS_size const QString &size
#define FERRYBOX_TEXT_PARAMETERS_name const QString &name
#define FERRYBOX_TEXT_PARAMETERS_version const QString &version
#define FERRYBOX_TEXT_PARAMETERS_time const QString &time
#define FERRYBOX_TEXT_PARAMETERS_countSize qint64 count, const QString &size

// Raised by lookupAppLocalizations for a language outside the eight.
class UnsupportedLocaleError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// The catalogue of the texts of the screens (text_keys.def) in one language. The texts themselves
// live in the plain per-language tables app_localizations_<code>.cpp; this class picks the form
// of a text and fills in its parameters. Catalogues are immutable; the eight of
// lookupAppLocalizations live for the whole program.
class AppLocalizations
{
public:
    enum class Key {
#define FERRYBOX_TEXT(key, parameters, form) key,
#include "l10n/text_keys.def"
#undef FERRYBOX_TEXT
    };
    static constexpr int keyCount = int(std::size(textKeyShapes));

    // What a key takes (text_keys.def): its name in the tables, its parameters in order, and
    // whether its form is chosen by `count`.
    struct KeyInfo
    {
        Key key;
        const char *name;
        QStringList parameters;
        bool plural;
    };
    static const std::array<KeyInfo, keyCount> &keys();

    // The forms of one text as the table gives them, with placeholders such as {count} unfilled.
    // A text without plural forms has only `other`.
    struct Forms
    {
        std::optional<QString> zero, one, two, few, many;
        QString other;
    };

    virtual ~AppLocalizations();
    AppLocalizations(const AppLocalizations &) = delete;
    AppLocalizations &operator=(const AppLocalizations &) = delete;

    // The language code of the catalogue, such as "ar".
    const QString &localeName() const { return _localeName; }
    const Forms &forms(Key key) const { return _forms[static_cast<std::size_t>(key)]; }

    // The catalogue installed for the part of the interface that asks: the nearest of `context`
    // and its parents that has one installed, else the application object. None installed is a
    // programming error and throws std::logic_error.
    static const AppLocalizations &of(const QObject *context);
    // Installs `catalogue` for `scope` and everything below it (nullptr removes it). The
    // catalogue must outlive the scope; the eight of lookupAppLocalizations always do.
    static void install(QObject *scope, const AppLocalizations *catalogue);

    // Parameters: `count` is written in plain decimal digits and, where the text has plural
    // forms, chooses the form (an exact 0, 1 or 2 takes the zero, one or two form when the
    // language gives one; otherwise the CLDR category of the language, falling back to `other`).
    // `size`, `name`, `version` and `time` are inserted as they are.
#define FERRYBOX_TEXT(key, parameters, form) QString key(FERRYBOX_TEXT_PARAMETERS_##parameters) const;
#include "l10n/text_keys.def"
#undef FERRYBOX_TEXT

protected:
    AppLocalizations(QString localeName, CatalogueTable table);

private:
    QString _format(Key key, std::optional<qint64> pluralCount,
                    std::initializer_list<std::pair<QStringView, QString>> values) const;
    const QString &_choose(const Forms &forms, qint64 count) const;

    QString _localeName;
    std::array<Forms, keyCount> _forms;
};

class AppLocalizationsAr final : public AppLocalizations
{
public:
    AppLocalizationsAr();
};
class AppLocalizationsEn final : public AppLocalizations
{
public:
    AppLocalizationsEn();
};
class AppLocalizationsEs final : public AppLocalizations
{
public:
    AppLocalizationsEs();
};
class AppLocalizationsFr final : public AppLocalizations
{
public:
    AppLocalizationsFr();
};
class AppLocalizationsHi final : public AppLocalizations
{
public:
    AppLocalizationsHi();
};
class AppLocalizationsId final : public AppLocalizations
{
public:
    AppLocalizationsId();
};
class AppLocalizationsPt final : public AppLocalizations
{
public:
    AppLocalizationsPt();
};
class AppLocalizationsZh final : public AppLocalizations
{
public:
    AppLocalizationsZh();
};

// The catalogue for the canonical language code of the locale ("in" gives Indonesian), trying
// "ar", "en", "es", "fr", "hi", "id", "pt", "zh" in this order; country and script are not looked
// at. Any other language throws UnsupportedLocaleError, whose text begins with
// "AppLocalizations.delegate failed to load unsupported locale " and the locale in double quotes.
const AppLocalizations &lookupAppLocalizations(const AppLocale &locale);
