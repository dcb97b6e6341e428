/*
 * Builds each language's catalogue from its plain table and answers every text accessor. The
 * constructor copies the table's forms into an array indexed by Key. Each generated accessor hands
 * its key, plural count and placeholder values to _format, which picks a form with _choose and
 * fills {name} placeholders with fill. of() and install() attach a catalogue to a QObject through
 * a dynamic property that holds the catalogue's address; lookup walks the parent chain and then
 * tries the application object. lookupAppLocalizations maps a canonical language code to one of
 * eight function-local static catalogues, each created on its first request.
 */
#include "l10n/app_localizations.h"

#include "l10n/plural_rules.h"

#include <QCoreApplication>
#include <QObject>
#include <QVariant>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The dynamic property through which install() hangs a catalogue on an object.
constexpr char kInstalledProperty[] = "_ferryboxAppLocalizations";

// Turns a table's null pointer into no form, so a form the language leaves out is told apart from
// a form whose text is empty.
std::optional<QString> toText(const char16_t *text)
{
    if (!text)
        return std::nullopt;
    return QString::fromUtf16(text);
}

// Fills {name} placeholders in one pass, so a value that itself contains braces is inserted as it
// stands. A brace that names no parameter stays as written.
QString fill(QStringView pattern, std::initializer_list<std::pair<QStringView, QString>> values)
{
    QString out;
    out.reserve(pattern.size() + 16);
    qsizetype i = 0;
    while (i < pattern.size()) {
        // Each pass copies the literal run up to the next opening brace; when there is no further
        // brace, the rest is copied and the loop ends.
        const qsizetype open = pattern.indexOf(u'{', i);
        if (open < 0) {
            out += pattern.sliced(i);
            break;
        }
        out += pattern.sliced(i, open - i);
        const qsizetype close = pattern.indexOf(u'}', open + 1);
        // An opening brace with no closing brace after it is copied along with everything that
        // follows it, so "a {count" stays as written.
        if (close < 0) {
            out += pattern.sliced(open);
            break;
        }
        // The name is the exact text between the braces, so "{ count }" with spaces matches no
        // parameter.
        const QStringView name = pattern.sliced(open + 1, close - open - 1);
        const auto value = std::find_if(values.begin(), values.end(), [&](const auto &v) { return v.first == name; });
        // An unknown name gives back only its opening brace and resumes scanning just after it:
        // "{{count}}" with count 3 becomes "{" then "{3" then "}", giving "{3}".
        if (value == values.end()) {
            out += pattern.sliced(open, 1);
            i = open + 1;
            continue;
        }
        out += value->second;
        // Scanning resumes after the closing brace and never inside the inserted value, which is
        // why braces in a value are left alone.
        i = close + 1;
    }
    return out;
}

// The placeholder values and parameter names of each shape of text_keys.def.
#define FERRYBOX_TEXT_VALUES_none
// Each VALUES macro expands to the name/value pairs of one parameter shape, spliced into _format's
// initializer list; count is turned into plain decimal digits here.
#define FERRYBOX_TEXT_VALUES_count       \
    {                                    \
        u"count", QString::number(count) \
    }
#define FERRYBOX_TEXT_VALUES_size \
    {                             \
        u"size", size             \
    }
#define FERRYBOX_TEXT_VALUES_name \
    {                             \
        u"name", name             \
    }
#define FERRYBOX_TEXT_VALUES_version \
    {                                \
        u"version", version          \
    }
#define FERRYBOX_TEXT_VALUES_time \
    {                             \
        u"time", time             \
    }
#define FERRYBOX_TEXT_VALUES_countSize \
    {u"count", QString::number(count)}, { u"size", size }
#define FERRYBOX_TEXT_NAMES_none
// The NAMES macros give the same parameter names as strings, in the same order, for
// KeyInfo::parameters.
#define FERRYBOX_TEXT_NAMES_count u"count"_s
#define FERRYBOX_TEXT_NAMES_size u"size"_s
#define FERRYBOX_TEXT_NAMES_name u"name"_s
#define FERRYBOX_TEXT_NAMES_version u"version"_s
#define FERRYBOX_TEXT_NAMES_time u"time"_s
#define FERRYBOX_TEXT_NAMES_countSize u"count"_s, u"size"_s
// The count that chooses the form: none for a single text, `count` for a plural one.
#define FERRYBOX_TEXT_CHOOSER_single std::nullopt
#define FERRYBOX_TEXT_CHOOSER_plural count

} // namespace

// Built once on the first call from text_keys.def, so entry i describes Key value i, in the order
// the tables follow.
const std::array<AppLocalizations::KeyInfo, AppLocalizations::keyCount> &AppLocalizations::keys()
{
    static const std::array<KeyInfo, keyCount> table = {{
#define FERRYBOX_TEXT(key, parameters, form) \
    {Key::key, #key, {FERRYBOX_TEXT_NAMES_##parameters}, FERRYBOX_TEXT_FORM_##form},
#include "l10n/text_keys.def"
#undef FERRYBOX_TEXT
    }};
    return table;
}

// Position i of the table is taken as Key value i; the key names in the table are not read here.
AppLocalizations::AppLocalizations(QString localeName, CatalogueTable table)
    : _localeName(std::move(localeName))
{
    // Each table is checked at build time to follow text_keys.def entry by entry.
    for (std::size_t i = 0; i < _forms.size() && i < table.size(); ++i) {
        const Plural &entry = table[i].forms;
        Forms &forms = _forms[i];
        forms.zero = toText(entry.zero);
        forms.one = toText(entry.one);
        forms.two = toText(entry.two);
        forms.few = toText(entry.few);
        forms.many = toText(entry.many);
        // A null other becomes an empty string, since other is the form that every choice falls
        // back to.
        forms.other = toText(entry.other).value_or(QString());
    }
}

AppLocalizations::~AppLocalizations() = default;

// Explicit zero, one and two forms win over the CLDR category when the language supplies them, so
// a count of 0 takes a zero form even where CLDR says other.
const QString &AppLocalizations::_choose(const Forms &f, qint64 count) const
{
    if (count == 0 && f.zero)
        return *f.zero;
    if (count == 1 && f.one)
        return *f.one;
    if (count == 2 && f.two)
        return *f.two;
    // Otherwise the language's category decides, and a category whose form is absent falls back to
    // other. For example, French 0 has no zero form here, ICU gives one, so the one form is used.
    const QString category = cldrPluralCategory(_localeName, count);
    const std::optional<QString> *form = nullptr;
    if (category == u"zero")
        form = &f.zero;
    else if (category == u"one")
        form = &f.one;
    else if (category == u"two")
        form = &f.two;
    else if (category == u"few")
        form = &f.few;
    else if (category == u"many")
        form = &f.many;
    return form && *form ? **form : f.other;
}

// Single texts pass no count and always use other; the fill pass is skipped for shapes without
// parameters, so braces in such a text are never touched.
QString AppLocalizations::_format(Key key, std::optional<qint64> pluralCount,
                                  std::initializer_list<std::pair<QStringView, QString>> values) const
{
    const Forms &f = forms(key);
    const QString &form = pluralCount ? _choose(f, *pluralCount) : f.other;
    return values.size() == 0 ? form : fill(form, values);
}

const AppLocalizations &AppLocalizations::of(const QObject *context)
{
    // The property holds the catalogue's address as a quintptr written by install(); an absent
    // property reads as an invalid QVariant and means none.
    auto installedOn = [](const QObject *object) -> const AppLocalizations * {
        const QVariant value = object->property(kInstalledProperty);
        return value.isValid() ? reinterpret_cast<const AppLocalizations *>(value.value<quintptr>()) : nullptr;
    };
    // Walks up from context itself, so the nearest install overrides one further up or on the
    // application object. A null context goes straight to the application object.
    for (const QObject *object = context; object; object = object->parent()) {
        if (const AppLocalizations *found = installedOn(object))
            return *found;
    }
    if (const QObject *app = QCoreApplication::instance()) {
        if (const AppLocalizations *found = installedOn(app))
            return *found;
    }
    throw std::logic_error("AppLocalizations.of() found no catalogue installed for this part of the "
                           "interface; the application installs one at start-up");
}

// Only the address is stored, so the catalogue must outlive every lookup through scope. An invalid
// QVariant removes the dynamic property, and a null scope is ignored.
void AppLocalizations::install(QObject *scope, const AppLocalizations *catalogue)
{
    if (!scope)
        return;
    scope->setProperty(kInstalledProperty,
                       catalogue ? QVariant::fromValue(reinterpret_cast<quintptr>(catalogue)) : QVariant());
}

// Defines one accessor per line of text_keys.def with its shape's parameter list; plural keys pass
// count as the chooser, single keys pass std::nullopt.
#define FERRYBOX_TEXT(key, parameters, form)                                                         \
    QString AppLocalizations::key(FERRYBOX_TEXT_PARAMETERS_##parameters) const                       \
    {                                                                                                \
        return _format(Key::key, FERRYBOX_TEXT_CHOOSER_##form, {FERRYBOX_TEXT_VALUES_##parameters}); \
    }
#include "l10n/text_keys.def"
#undef FERRYBOX_TEXT

// Each language subclass only binds its language code, which selects the plural rules, to its
// table.
AppLocalizationsAr::AppLocalizationsAr()
    : AppLocalizations(u"ar"_s, CatalogueTables::ar())
{ }
AppLocalizationsEn::AppLocalizationsEn()
    : AppLocalizations(u"en"_s, CatalogueTables::en())
{ }
AppLocalizationsEs::AppLocalizationsEs()
    : AppLocalizations(u"es"_s, CatalogueTables::es())
{ }
AppLocalizationsFr::AppLocalizationsFr()
    : AppLocalizations(u"fr"_s, CatalogueTables::fr())
{ }
AppLocalizationsHi::AppLocalizationsHi()
    : AppLocalizations(u"hi"_s, CatalogueTables::hi())
{ }
AppLocalizationsId::AppLocalizationsId()
    : AppLocalizations(u"id"_s, CatalogueTables::id())
{ }
AppLocalizationsPt::AppLocalizationsPt()
    : AppLocalizations(u"pt"_s, CatalogueTables::pt())
{ }
AppLocalizationsZh::AppLocalizationsZh()
    : AppLocalizations(u"zh"_s, CatalogueTables::zh())
{ }

// The code is made canonical first, so "in" finds the Indonesian catalogue. Each catalogue is a
// function-local static that lives to the program's end, which lets install() keep its raw
// address.
const AppLocalizations &lookupAppLocalizations(const AppLocale &locale)
{
    const QString code = locale.canonicalLanguageCode();
    if (code == u"ar") {
        static const AppLocalizationsAr catalogue;
        return catalogue;
    }
    if (code == u"en") {
        static const AppLocalizationsEn catalogue;
        return catalogue;
    }
    if (code == u"es") {
        static const AppLocalizationsEs catalogue;
        return catalogue;
    }
    if (code == u"fr") {
        static const AppLocalizationsFr catalogue;
        return catalogue;
    }
    if (code == u"hi") {
        static const AppLocalizationsHi catalogue;
        return catalogue;
    }
    if (code == u"id") {
        static const AppLocalizationsId catalogue;
        return catalogue;
    }
    if (code == u"pt") {
        static const AppLocalizationsPt catalogue;
        return catalogue;
    }
    if (code == u"zh") {
        static const AppLocalizationsZh catalogue;
        return catalogue;
    }
    // The message shows the whole locale through toString(), script and country included, for
    // example "de_DE".
    throw UnsupportedLocaleError(
        QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". This is "
                       "likely an issue with the generation of the localized texts.")
            .arg(locale.toString())
            .toStdString());
}
