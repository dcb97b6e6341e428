#pragma once

#include "l10n/locale_provider.h"

#include <QList>
#include <QWidget>

class AppBar;
class AppContainer;
class CardButton;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;

// The settings screen ("/settings"): the language (applied at once), the device name and the
// server address (stored on Save), the version and the product's web site.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    // One entry of the language list; position 0 (no language) follows the system.
    struct LanguageEntry
    {
        LocaleNotifier::State locale;
        QString label; // empty for "follow the system", whose label is a translated text
    };
    static const QList<LanguageEntry> &languages();
    // The list position matching a choice: 0 for none, and for a language not in the list.
    static int positionOf(const LocaleNotifier::State &choice);

    explicit SettingsPage(AppContainer &container, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();
    void _refreshLanguageTile();
    void _pickLanguage();
    void _save();
    QWidget *_languageTile();
    QWidget *_notificationRow();

    AppContainer &_container;
    QString _version;
    QLabel *_languageHeading = nullptr;
    CardButton *_languageButton = nullptr;
    QLabel *_languageLabel = nullptr;
    QLabel *_languageChevron = nullptr;
    QLabel *_notifyHeading = nullptr;
    QLabel *_notifyLabel = nullptr;
    QAbstractButton *_notifySwitch = nullptr;
    QLabel *_nameHeading = nullptr;
    QLineEdit *_nameField = nullptr;
    QLabel *_hostHeading = nullptr;
    QLineEdit *_hostField = nullptr;
    QLabel *_hostNote = nullptr;
    QPushButton *_saveButton = nullptr;
    QLabel *_versionLine = nullptr;
    QPushButton *_website = nullptr;
    AppBar *_bar = nullptr;
};
