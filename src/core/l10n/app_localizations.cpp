/*
 * Builds each language's catalogue once from its plain table and serves its texts. The constructor
 * resolves every entry of keys() by name, falling back to the English table. Plain getters return
 * the `other` form unchanged, while parameterised ones go through _format, which picks a plural
 * form with _choose when given a count and then fills placeholders with fill. Interface objects
 * find their catalogue through a pointer that install stores as a dynamic property, and of looks
 * it up by walking QObject parents up to the application object. lookupAppLocalizations hands out
 * one function-local static per supported language.
 */
#include "l10n/app_localizations.h"

#include "l10n/plural_rules.h"

#include <QCoreApplication>
#include <QObject>
#include <QVariant>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// The dynamic property through which install() hangs a catalogue on an object.
constexpr char kInstalledProperty[] = "_ferryboxAppLocalizations";

// A null pointer in a table marks an absent form and becomes nullopt. A non-null pointer is read
// as a null-terminated UTF-16 string.
std::optional<QString> toText(const char16_t *text)
{
    if (!text)
        return std::nullopt;
    return QString::fromUtf16(text);
}

// A linear search by C-string comparison that returns the first match, so a later duplicate of a
// key in the same table is never read. It is called only while a catalogue is being built.
const CatalogueEntry *findEntry(CatalogueTable table, const char *name)
{
    for (const CatalogueEntry &entry : table) {
        if (std::strcmp(entry.key, name) == 0)
            return &entry;
    }
    return nullptr;
}

// Fills {name} placeholders in one pass, so a value that itself contains braces is inserted as it
// stands. A brace that names no parameter stays as written.
QString fill(QStringView pattern, std::initializer_list<std::pair<QStringView, QString>> values)
{
    QString out;
    // The extra 16 is only a starting capacity; the string grows as values are appended.
    out.reserve(pattern.size() + 16);
    qsizetype i = 0;
    while (i < pattern.size()) {
        // Example: the pattern "{count} files, {x}" with count 3. The first brace pair names count
        // and gives "3". The literal " files, " is copied. The name x matches nothing, so only its
        // brace is copied and "x}" follows as plain text, giving "3 files, {x}".
        const qsizetype open = pattern.indexOf(u'{', i);
        if (open < 0) {
            out += pattern.sliced(i);
            break;
        }
        out += pattern.sliced(i, open - i);
        const qsizetype close = pattern.indexOf(u'}', open + 1);
        // A brace with no closing brace after it copies the rest of the pattern unchanged.
        if (close < 0) {
            out += pattern.sliced(open);
            break;
        }
        const QStringView name = pattern.sliced(open + 1, close - open - 1);
        const auto value = std::find_if(values.begin(), values.end(),
                                        [&](const auto &v) { return v.first == name; });
        if (value == values.end()) {
            // Only the opening brace is copied and scanning resumes just after it, so an inner
            // placeholder can still match. Example: "{{count}}" with 3 first tries the name
            // "{count", copies "{", then fills "{count}" and copies the last "}", giving "{3}".
            out += pattern.sliced(open, 1);
            i = open + 1;
            continue;
        }
        // Scanning continues after the closing brace, so braces inside the inserted value are
        // never scanned again.
        out += value->second;
        i = close + 1;
    }
    return out;
}

} // namespace

// Stateless; every call on it goes to lookupAppLocalizations or a constant.
const AppLocalizationsDelegate AppLocalizations::delegate{};

const std::array<AppLocalizations::KeyInfo, AppLocalizations::keyCount> &AppLocalizations::keys()
{
    // The constructor visits only the keys listed here and stores each entry at the index of its
    // `key`, so a Key left out would keep empty forms. The table order does not affect lookup,
    // since entries are found by `name`.
    static const std::array<KeyInfo, keyCount> table = {{
        {Key::appTitle, "appTitle", {}, false},
        {Key::categoryApps, "categoryApps", {}, false},
        {Key::categoryFiles, "categoryFiles", {}, false},
        {Key::categoryText, "categoryText", {}, false},
        {Key::commonGoEnable, "commonGoEnable", {}, false},
        {Key::dropZoneActive, "dropZoneActive", {}, false},
        {Key::dropZoneIdle, "dropZoneIdle", {}, false},
        {Key::homeActiveBannerSubtitle, "homeActiveBannerSubtitle", {u"count"_s}, true},
        {Key::homeDropEmpty, "homeDropEmpty", {}, false},
        {Key::homeDropHint, "homeDropHint", {}, false},
        {Key::homeHeadline, "homeHeadline", {}, false},
        {Key::homeShareInProgress, "homeShareInProgress", {}, false},
        {Key::homeSubtitle, "homeSubtitle", {}, false},
        {Key::permGateContinue, "permGateContinue", {}, false},
        {Key::permGateIntro, "permGateIntro", {}, false},
        {Key::permGateTitle, "permGateTitle", {}, false},
        {Key::permGrant, "permGrant", {}, false},
        {Key::permGranted, "permGranted", {}, false},
        {Key::permPhotosTitle, "permPhotosTitle", {}, false},
        {Key::permPhotosWhy, "permPhotosWhy", {}, false},
        {Key::pickerAddText, "pickerAddText", {}, false},
        {Key::pickerNeedPhotoPermission, "pickerNeedPhotoPermission", {}, false},
        {Key::pickerNext, "pickerNext", {}, false},
        {Key::pickerNoContent, "pickerNoContent", {}, false},
        {Key::pickerPackagingXapk, "pickerPackagingXapk", {}, false},
        {Key::pickerPickFiles, "pickerPickFiles", {}, false},
        {Key::pickerSearchHint, "pickerSearchHint", {}, false},
        {Key::pickerSelectedCount, "pickerSelectedCount", {u"count"_s}, true},
        {Key::pickerTextFileName, "pickerTextFileName", {u"time"_s}, false},
        {Key::pickerTextHint, "pickerTextHint", {}, false},
        {Key::pickerTitle, "pickerTitle", {}, false},
        {Key::pickerTotalSize, "pickerTotalSize", {u"size"_s}, false},
        {Key::recentTabLabel, "recentTabLabel", {}, false},
        {Key::settingsDeviceName, "settingsDeviceName", {}, false},
        {Key::settingsDeviceNameHint, "settingsDeviceNameHint", {}, false},
        {Key::settingsLanguageFollowSystem, "settingsLanguageFollowSystem", {}, false},
        {Key::settingsLanguageSection, "settingsLanguageSection", {}, false},
        {Key::settingsSave, "settingsSave", {}, false},
        {Key::settingsSaved, "settingsSaved", {}, false},
        {Key::settingsServerAddress, "settingsServerAddress", {}, false},
        {Key::settingsServerAddressHint, "settingsServerAddressHint", {}, false},
        {Key::settingsServerAddressNote, "settingsServerAddressNote", {}, false},
        {Key::settingsTitle, "settingsTitle", {}, false},
        {Key::settingsVersionLine, "settingsVersionLine", {u"version"_s}, false},
        {Key::shareAllFilesHint, "shareAllFilesHint", {}, false},
        {Key::shareCopiedFileLink, "shareCopiedFileLink", {u"name"_s}, false},
        {Key::shareCopiedLanFileLink, "shareCopiedLanFileLink", {u"name"_s}, false},
        {Key::shareCopiedLink, "shareCopiedLink", {}, false},
        {Key::shareDetailTitle, "shareDetailTitle", {}, false},
        {Key::shareDownloadedTimes, "shareDownloadedTimes", {u"count"_s}, false},
        {Key::shareFailedBind, "shareFailedBind", {}, false},
        {Key::shareFailedNetwork, "shareFailedNetwork", {}, false},
        {Key::shareFailedTunnel, "shareFailedTunnel", {}, false},
        {Key::shareFilesSummary, "shareFilesSummary", {u"count"_s, u"size"_s}, true},
        {Key::shareLanOnly, "shareLanOnly", {}, false},
        {Key::shareLinkFailed, "shareLinkFailed", {}, false},
        {Key::shareLinkGenerating, "shareLinkGenerating", {}, false},
        {Key::shareLinkGeneratingLan, "shareLinkGeneratingLan", {}, false},
        {Key::shareNoLink, "shareNoLink", {}, false},
        {Key::shareStatusSharing, "shareStatusSharing", {}, false},
        {Key::shareStop, "shareStop", {}, false},
    }};
    return table;
}

// For each key, the entry of this language's table is used when it has an `other` form. Otherwise
// the English entry replaces it whole, so a partial entry's zero, one and other plural forms are
// dropped as well.
AppLocalizations::AppLocalizations(QString localeName, CatalogueTable table)
    : _localeName(std::move(localeName))
{
    for (const KeyInfo &info : keys()) {
        const CatalogueEntry *entry = findEntry(table, info.name);
        // A text missing from a table (or without its `other` form) shows in English rather than
        // as nothing; the catalogue test keeps every table complete.
        if (!entry || !entry->forms.other)
            entry = findEntry(CatalogueTables::en(), info.name);
        // When even English lacks the name, the key keeps default Forms: no plural forms and an
        // empty `other`, so its getter returns an empty text.
        if (!entry)
            continue;
        Forms &forms = _forms[static_cast<std::size_t>(info.key)];
        forms.zero = toText(entry->forms.zero);
        forms.one = toText(entry->forms.one);
        forms.two = toText(entry->forms.two);
        forms.few = toText(entry->forms.few);
        forms.many = toText(entry->forms.many);
        forms.other = toText(entry->forms.other).value_or(QString());
    }
}

AppLocalizations::~AppLocalizations() = default;

// Plain getters use `other` without filling, so any brace text in it is shown as written.
QString AppLocalizations::_text(Key key) const
{
    return forms(key).other;
}

// Exact counts come first: an explicit zero, one or two form wins over the language's CLDR
// category. For example, a count of 0 takes a zero form even where the category for 0 is "other".
// Otherwise cldrPluralCategory names the category, and an unknown name, or a category whose form
// the table lacks, falls back to `other`. The returned reference points into this catalogue's own
// forms.
const QString &AppLocalizations::_choose(const Forms &f, qint64 count) const
{
    if (count == 0 && f.zero)
        return *f.zero;
    if (count == 1 && f.one)
        return *f.one;
    if (count == 2 && f.two)
        return *f.two;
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

// With no count the `other` form is filled. Texts that show a number without varying by it, such
// as shareDownloadedTimes, rely on this.
QString AppLocalizations::_format(Key key, std::optional<qint64> pluralCount,
                                  std::initializer_list<std::pair<QStringView, QString>> values) const
{
    const Forms &f = forms(key);
    return fill(pluralCount ? _choose(f, *pluralCount) : f.other, values);
}

// The catalogue is held only as an integer in a dynamic property, so nothing here owns it or
// tracks its lifetime. It stays valid only because install requires it to outlive the scope.
const AppLocalizations &AppLocalizations::of(const QObject *context)
{
    auto installedOn = [](const QObject *object) -> const AppLocalizations * {
        const QVariant value = object->property(kInstalledProperty);
        return value.isValid() ? reinterpret_cast<const AppLocalizations *>(value.value<quintptr>())
                               : nullptr;
    };
    // The nearest object with a catalogue wins, so a catalogue installed on a subtree overrides
    // the application object's for that subtree.
    for (const QObject *object = context; object; object = object->parent()) {
        if (const AppLocalizations *found = installedOn(object))
            return *found;
    }
    // The application object is checked separately, because `context` may be null or its parent
    // chain may not reach the application object.
    if (const QObject *app = QCoreApplication::instance()) {
        if (const AppLocalizations *found = installedOn(app))
            return *found;
    }
    throw std::logic_error("AppLocalizations.of() found no catalogue installed for this part of the "
                           "interface; the application installs one at start-up");
}

// An invalid QVariant removes the dynamic property, which is how passing nullptr uninstalls a
// catalogue. A null scope does nothing.
void AppLocalizations::install(QObject *scope, const AppLocalizations *catalogue)
{
    if (!scope)
        return;
    scope->setProperty(kInstalledProperty,
                       catalogue ? QVariant::fromValue(reinterpret_cast<quintptr>(catalogue)) : QVariant());
}

QString AppLocalizations::appTitle() const { return _text(Key::appTitle); }
QString AppLocalizations::categoryApps() const { return _text(Key::categoryApps); }
QString AppLocalizations::categoryFiles() const { return _text(Key::categoryFiles); }
QString AppLocalizations::categoryText() const { return _text(Key::categoryText); }
QString AppLocalizations::commonGoEnable() const { return _text(Key::commonGoEnable); }
QString AppLocalizations::dropZoneActive() const { return _text(Key::dropZoneActive); }
QString AppLocalizations::dropZoneIdle() const { return _text(Key::dropZoneIdle); }
// The count both chooses the form and fills {count} through QString::number, for example 3 gives
// "3" and -1 gives "-1".
QString AppLocalizations::homeActiveBannerSubtitle(qint64 count) const
{
    return _format(Key::homeActiveBannerSubtitle, count, {{u"count", QString::number(count)}});
}
QString AppLocalizations::homeDropEmpty() const { return _text(Key::homeDropEmpty); }
QString AppLocalizations::homeDropHint() const { return _text(Key::homeDropHint); }
QString AppLocalizations::homeHeadline() const { return _text(Key::homeHeadline); }
QString AppLocalizations::homeShareInProgress() const { return _text(Key::homeShareInProgress); }
QString AppLocalizations::homeSubtitle() const { return _text(Key::homeSubtitle); }
QString AppLocalizations::permGateContinue() const { return _text(Key::permGateContinue); }
QString AppLocalizations::permGateIntro() const { return _text(Key::permGateIntro); }
QString AppLocalizations::permGateTitle() const { return _text(Key::permGateTitle); }
QString AppLocalizations::permGrant() const { return _text(Key::permGrant); }
QString AppLocalizations::permGranted() const { return _text(Key::permGranted); }
QString AppLocalizations::permPhotosTitle() const { return _text(Key::permPhotosTitle); }
QString AppLocalizations::permPhotosWhy() const { return _text(Key::permPhotosWhy); }
QString AppLocalizations::pickerAddText() const { return _text(Key::pickerAddText); }
QString AppLocalizations::pickerNeedPhotoPermission() const { return _text(Key::pickerNeedPhotoPermission); }
QString AppLocalizations::pickerNext() const { return _text(Key::pickerNext); }
QString AppLocalizations::pickerNoContent() const { return _text(Key::pickerNoContent); }
QString AppLocalizations::pickerPackagingXapk() const { return _text(Key::pickerPackagingXapk); }
QString AppLocalizations::pickerPickFiles() const { return _text(Key::pickerPickFiles); }
QString AppLocalizations::pickerSearchHint() const { return _text(Key::pickerSearchHint); }
QString AppLocalizations::pickerSelectedCount(qint64 count) const
{
    // Same scheme as homeActiveBannerSubtitle: the count picks the form and is also written into
    // {count}.
    return _format(Key::pickerSelectedCount, count, {{u"count", QString::number(count)}});
}
QString AppLocalizations::pickerTextFileName(const QString &time) const
{
    // The time text is inserted as given; this text has no plural forms to choose.
    return _format(Key::pickerTextFileName, std::nullopt, {{u"time", time}});
}
QString AppLocalizations::pickerTextHint() const { return _text(Key::pickerTextHint); }
QString AppLocalizations::pickerTitle() const { return _text(Key::pickerTitle); }
QString AppLocalizations::pickerTotalSize(const QString &size) const
{
    return _format(Key::pickerTotalSize, std::nullopt, {{u"size", size}});
}
QString AppLocalizations::recentTabLabel() const { return _text(Key::recentTabLabel); }
QString AppLocalizations::settingsDeviceName() const { return _text(Key::settingsDeviceName); }
QString AppLocalizations::settingsDeviceNameHint() const { return _text(Key::settingsDeviceNameHint); }
QString AppLocalizations::settingsLanguageFollowSystem() const { return _text(Key::settingsLanguageFollowSystem); }
QString AppLocalizations::settingsLanguageSection() const { return _text(Key::settingsLanguageSection); }
QString AppLocalizations::settingsSave() const { return _text(Key::settingsSave); }
QString AppLocalizations::settingsSaved() const { return _text(Key::settingsSaved); }
QString AppLocalizations::settingsServerAddress() const { return _text(Key::settingsServerAddress); }
QString AppLocalizations::settingsServerAddressHint() const { return _text(Key::settingsServerAddressHint); }
QString AppLocalizations::settingsServerAddressNote() const { return _text(Key::settingsServerAddressNote); }
QString AppLocalizations::settingsTitle() const { return _text(Key::settingsTitle); }
QString AppLocalizations::settingsVersionLine(const QString &version) const
{
    return _format(Key::settingsVersionLine, std::nullopt, {{u"version", version}});
}
QString AppLocalizations::shareAllFilesHint() const { return _text(Key::shareAllFilesHint); }
QString AppLocalizations::shareCopiedFileLink(const QString &name) const
{
    return _format(Key::shareCopiedFileLink, std::nullopt, {{u"name", name}});
}
QString AppLocalizations::shareCopiedLanFileLink(const QString &name) const
{
    return _format(Key::shareCopiedLanFileLink, std::nullopt, {{u"name", name}});
}
QString AppLocalizations::shareCopiedLink() const { return _text(Key::shareCopiedLink); }
QString AppLocalizations::shareDetailTitle() const { return _text(Key::shareDetailTitle); }
QString AppLocalizations::shareDownloadedTimes(qint64 count) const
{
    // The count is only inserted: passing std::nullopt makes every count use the `other` form.
    return _format(Key::shareDownloadedTimes, std::nullopt, {{u"count", QString::number(count)}});
}
QString AppLocalizations::shareFailedBind() const { return _text(Key::shareFailedBind); }
QString AppLocalizations::shareFailedNetwork() const { return _text(Key::shareFailedNetwork); }
QString AppLocalizations::shareFailedTunnel() const { return _text(Key::shareFailedTunnel); }
QString AppLocalizations::shareFilesSummary(qint64 count, const QString &size) const
{
    // The count chooses the form and fills {count}, while {size} is filled from the given text.
    // Both placeholders are resolved in one pass of fill.
    return _format(Key::shareFilesSummary, count, {{u"count", QString::number(count)}, {u"size", size}});
}
QString AppLocalizations::shareLanOnly() const { return _text(Key::shareLanOnly); }
QString AppLocalizations::shareLinkFailed() const { return _text(Key::shareLinkFailed); }
QString AppLocalizations::shareLinkGenerating() const { return _text(Key::shareLinkGenerating); }
QString AppLocalizations::shareLinkGeneratingLan() const { return _text(Key::shareLinkGeneratingLan); }
QString AppLocalizations::shareNoLink() const { return _text(Key::shareNoLink); }
QString AppLocalizations::shareStatusSharing() const { return _text(Key::shareStatusSharing); }
QString AppLocalizations::shareStop() const { return _text(Key::shareStop); }

// Each subclass fixes only the language code, which _choose passes to cldrPluralCategory, and the
// table its texts come from.
AppLocalizationsAr::AppLocalizationsAr() : AppLocalizations(u"ar"_s, CatalogueTables::ar()) {}
AppLocalizationsEn::AppLocalizationsEn() : AppLocalizations(u"en"_s, CatalogueTables::en()) {}
AppLocalizationsEs::AppLocalizationsEs() : AppLocalizations(u"es"_s, CatalogueTables::es()) {}
AppLocalizationsFr::AppLocalizationsFr() : AppLocalizations(u"fr"_s, CatalogueTables::fr()) {}
AppLocalizationsHi::AppLocalizationsHi() : AppLocalizations(u"hi"_s, CatalogueTables::hi()) {}
AppLocalizationsId::AppLocalizationsId() : AppLocalizations(u"id"_s, CatalogueTables::id()) {}
AppLocalizationsPt::AppLocalizationsPt() : AppLocalizations(u"pt"_s, CatalogueTables::pt()) {}
AppLocalizationsZh::AppLocalizationsZh() : AppLocalizations(u"zh"_s, CatalogueTables::zh()) {}

// Each branch keeps its own function-local static, built on the first request under C++'s rules
// for such statics and kept to the end of the program. Repeated lookups therefore return the same
// object, whose address install can safely store.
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
    // Reached for any code outside the eight branches. The message quotes the full locale from
    // toString, not just the language code.
    throw UnsupportedLocaleError(
        QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". This is "
                       "likely an issue with the generation of the localized texts.")
            .arg(locale.toString())
            .toStdString());
}

// This list names the same eight codes as the branches of lookupAppLocalizations. A code added to
// only one of them would make load throw for a locale reported as supported.
bool AppLocalizationsDelegate::isSupported(const AppLocale &locale) const
{
    static const QStringList codes = {u"ar"_s, u"en"_s, u"es"_s, u"fr"_s,
                                      u"hi"_s, u"id"_s, u"pt"_s, u"zh"_s};
    return codes.contains(locale.canonicalLanguageCode());
}

const AppLocalizations &AppLocalizationsDelegate::load(const AppLocale &locale) const
{
    return lookupAppLocalizations(locale);
}

// The catalogues are fixed statics, so a delegate never needs to reload them.
bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate &) const
{
    return false;
}
