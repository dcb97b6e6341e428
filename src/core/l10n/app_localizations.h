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

class AppLocalizations;
class QObject;

// Raised by lookupAppLocalizations for a language outside the eight.
class UnsupportedLocaleError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// The delegate handed to the application object: AppLocalizations::delegate.
class AppLocalizationsDelegate
{
public:
    // True when the canonical language code of the locale is one of the eight.
    bool isSupported(const AppLocale &locale) const;
    // The catalogue for the locale, complete at once (lookupAppLocalizations).
    const AppLocalizations &load(const AppLocale &locale) const;
    // Always false: the catalogues never change while the program runs.
    bool shouldReload(const AppLocalizationsDelegate &old) const;
};

// The catalogue of the 61 texts of the screens in one language. The texts themselves
// live in the plain per-language tables app_localizations_<code>.cpp; this class picks the form
// of a text and fills in its parameters. Catalogues are immutable; the eight of
// lookupAppLocalizations live for the whole program.
class AppLocalizations
{
public:
    enum class Key {
        appTitle,
        categoryApps,
        categoryFiles,
        categoryText,
        commonGoEnable,
        dropZoneActive,
        dropZoneIdle,
        homeActiveBannerSubtitle,
        homeDropEmpty,
        homeDropHint,
        homeHeadline,
        homeShareInProgress,
        homeSubtitle,
        permGateContinue,
        permGateIntro,
        permGateTitle,
        permGrant,
        permGranted,
        permPhotosTitle,
        permPhotosWhy,
        pickerAddText,
        pickerNeedPhotoPermission,
        pickerNext,
        pickerNoContent,
        pickerPackagingXapk,
        pickerPickFiles,
        pickerSearchHint,
        pickerSelectedCount,
        pickerTextFileName,
        pickerTextHint,
        pickerTitle,
        pickerTotalSize,
        recentTabLabel,
        settingsDeviceName,
        settingsDeviceNameHint,
        settingsLanguageFollowSystem,
        settingsLanguageSection,
        settingsSave,
        settingsSaved,
        settingsServerAddress,
        settingsServerAddressHint,
        settingsServerAddressNote,
        settingsTitle,
        settingsVersionLine,
        shareAllFilesHint,
        shareCopiedFileLink,
        shareCopiedLanFileLink,
        shareCopiedLink,
        shareDetailTitle,
        shareDownloadedTimes,
        shareFailedBind,
        shareFailedNetwork,
        shareFailedTunnel,
        shareFilesSummary,
        shareLanOnly,
        shareLinkFailed,
        shareLinkGenerating,
        shareLinkGeneratingLan,
        shareNoLink,
        shareStatusSharing,
        shareStop,
    };
    static constexpr int keyCount = 61;

    // What a key takes: its name in the tables, its parameters in order, and whether its form is
    // chosen by `count` (only homeActiveBannerSubtitle, pickerSelectedCount and shareFilesSummary).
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

    static const AppLocalizationsDelegate delegate;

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
    QString appTitle() const;
    QString categoryApps() const;
    QString categoryFiles() const;
    QString categoryText() const;
    QString commonGoEnable() const;
    QString dropZoneActive() const;
    QString dropZoneIdle() const;
    QString homeActiveBannerSubtitle(qint64 count) const;
    QString homeDropEmpty() const;
    QString homeDropHint() const;
    QString homeHeadline() const;
    QString homeShareInProgress() const;
    QString homeSubtitle() const;
    QString permGateContinue() const;
    QString permGateIntro() const;
    QString permGateTitle() const;
    QString permGrant() const;
    QString permGranted() const;
    QString permPhotosTitle() const;
    QString permPhotosWhy() const;
    QString pickerAddText() const;
    QString pickerNeedPhotoPermission() const;
    QString pickerNext() const;
    QString pickerNoContent() const;
    QString pickerPackagingXapk() const;
    QString pickerPickFiles() const;
    QString pickerSearchHint() const;
    QString pickerSelectedCount(qint64 count) const;
    QString pickerTextFileName(const QString &time) const;
    QString pickerTextHint() const;
    QString pickerTitle() const;
    QString pickerTotalSize(const QString &size) const;
    QString recentTabLabel() const;
    QString settingsDeviceName() const;
    QString settingsDeviceNameHint() const;
    QString settingsLanguageFollowSystem() const;
    QString settingsLanguageSection() const;
    QString settingsSave() const;
    QString settingsSaved() const;
    QString settingsServerAddress() const;
    QString settingsServerAddressHint() const;
    QString settingsServerAddressNote() const;
    QString settingsTitle() const;
    QString settingsVersionLine(const QString &version) const;
    QString shareAllFilesHint() const;
    QString shareCopiedFileLink(const QString &name) const;
    // The title of the notice when a row copies the LAN form of its item's link.
    QString shareCopiedLanFileLink(const QString &name) const;
    QString shareCopiedLink() const;
    QString shareDetailTitle() const;
    QString shareDownloadedTimes(qint64 count) const;
    QString shareFailedBind() const;
    QString shareFailedNetwork() const;
    QString shareFailedTunnel() const;
    QString shareFilesSummary(qint64 count, const QString &size) const;
    QString shareLanOnly() const;
    QString shareLinkFailed() const;
    QString shareLinkGenerating() const;
    QString shareLinkGeneratingLan() const;
    QString shareNoLink() const;
    QString shareStatusSharing() const;
    QString shareStop() const;

protected:
    AppLocalizations(QString localeName, CatalogueTable table);

private:
    QString _text(Key key) const;
    QString _format(Key key, std::optional<qint64> pluralCount,
                    std::initializer_list<std::pair<QStringView, QString>> values) const;
    const QString &_choose(const Forms &forms, qint64 count) const;

    QString _localeName;
    std::array<Forms, keyCount> _forms;
};

class AppLocalizationsAr final : public AppLocalizations { public: AppLocalizationsAr(); };
class AppLocalizationsEn final : public AppLocalizations { public: AppLocalizationsEn(); };
class AppLocalizationsEs final : public AppLocalizations { public: AppLocalizationsEs(); };
class AppLocalizationsFr final : public AppLocalizations { public: AppLocalizationsFr(); };
class AppLocalizationsHi final : public AppLocalizations { public: AppLocalizationsHi(); };
class AppLocalizationsId final : public AppLocalizations { public: AppLocalizationsId(); };
class AppLocalizationsPt final : public AppLocalizations { public: AppLocalizationsPt(); };
class AppLocalizationsZh final : public AppLocalizations { public: AppLocalizationsZh(); };

// The catalogue for the canonical language code of the locale ("in" gives Indonesian), trying
// "ar", "en", "es", "fr", "hi", "id", "pt", "zh" in this order; country and script are not looked
// at. Any other language throws UnsupportedLocaleError, whose text begins with
// "AppLocalizations.delegate failed to load unsupported locale " and the locale in double quotes.
const AppLocalizations &lookupAppLocalizations(const AppLocale &locale);
