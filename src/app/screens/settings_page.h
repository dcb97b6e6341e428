#pragma once

#include "l10n/locale_provider.h"

#include <QList>
#include <QWidget>

#include <chrono>
#include <memory>

class AppBar;
class AppContainer;
class CardButton;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class ServerCheck;
struct ServerCheckResult;

// The settings screen ("/settings"): the language (applied at once), the device name and the
// server address (stored on Save; a bad address is refused with its reason under the field, and
// "Check" asks the server), the version and the product's web site.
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

    // `atServer`: opened to set up the server (from the share screen): the field has the focus.
    explicit SettingsPage(AppContainer &container, bool atServer = false, QWidget *parent = nullptr);
    SettingsPage(AppContainer &container, QWidget *parent)
        : SettingsPage(container, false, parent)
    { }
    ~SettingsPage() override;

    // How long a check may take before it says the server did not answer.
    static constexpr std::chrono::milliseconds checkTimeout{8000};

protected:
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _retranslate();
    void _refreshLanguageTile();
    void _pickLanguage();
    void _save();
    // The address's problem under the field; true when there is none.
    bool _validateHost();
    void _check();
    void _showCheck(const ServerCheckResult &result);
    void _refreshHostNote();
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
    QLabel *_hostError = nullptr;
    QPushButton *_checkButton = nullptr;
    QLabel *_checkResult = nullptr;
    ServerCheck *_serverCheck = nullptr;
    int _hostProblem = 0; // ServerAddress::Problem of the text in the field
    // The last check's answer, kept for a change of language.
    std::unique_ptr<ServerCheckResult> _lastCheck;
    QPushButton *_saveButton = nullptr;
    QLabel *_versionLine = nullptr;
    QPushButton *_website = nullptr;
    AppBar *_bar = nullptr;
};
