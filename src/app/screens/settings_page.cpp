/*
 * Builds the settings page: language, the download-notification switch, device name, server
 * address with a reachability check, Save, the version line and the website link. The language and
 * notification controls take effect at once, the first through the locale notifier and the second
 * through its own preference write. The name and address are written to the config only by _save,
 * which refuses an address that fails ServerAddress::check. The note under the address field is
 * redrawn by _refreshHostNote from three pieces of state: the last problem code, the last check
 * result, and whether a check is running. Every edit, validation, check start, result and hide
 * updates these before redrawing the note.
 */
#include "screens/settings_page.h"

#include "app/app_container.h"
#include "components/app_bar.h"
#include "components/card_button.h"
#include "components/toast.h"
#include "components/toggle_switch.h"
#include "core/build_config.h"
#include "l10n/app_localizations.h"
#include "l10n/public_link_texts.h"
#include "platform/gui/url_opener.h"
#include "relay/config.h"
#include "routing/app_router.h"
#include "settings/preference_keys.h"
#include "settings/server_address.h"
#include "settings/server_check.h"
#include "share/share_controller.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

// Section heading: plain text, so a translated heading is never read as rich text, with its look
// taken from the textRole property.
QLabel *heading(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setProperty("textRole", u"emphasisSmall"_s);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Only the host of the build's website URL is shown. The click handler builds an https URL from it
// with a trailing slash.
QString websiteHost() { return QUrl(QStringLiteral(FERRYBOX_WEBSITE_URL)).host(); }

// The language dialog: a card over the dimmed window with one option per list entry. Choosing
// an option reports its position; a click on the dimmed area or Escape dismisses it and reports
// nothing. It lives inside the window (no separate native window), so it looks the same
// everywhere and keeps the window's language and direction.
class LanguageDialog : public QWidget
{
    Q_OBJECT
public:
    // The dialog covers the whole window and follows its resizes through the event filter. current
    // marks the checked option, and hindi the option given Devanagari fonts; both are positions in
    // labels, and a position outside the list marks no option.
    LanguageDialog(QWidget *window, const QString &title, const QStringList &labels, int current, int hindi)
        : QWidget(window)
    {
        setObjectName(u"languageDialog"_s);
        // Each close, whether by a choice, Escape or a click outside the card, deletes the dialog.
        setAttribute(Qt::WA_DeleteOnClose);
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(window->rect());
        window->installEventFilter(this);

        _card = new QWidget(this);
        _card->setObjectName(u"languageDialogCard"_s);
        _card->setAttribute(Qt::WA_StyledBackground);
        auto *column = new QVBoxLayout(_card);
        column->setContentsMargins(AppMetrics::Settings::dialogPadding);
        column->setSpacing(0);
        auto *titleLabel = new QLabel(title, _card);
        titleLabel->setObjectName(u"languageDialogTitle"_s);
        titleLabel->setProperty("textRole", u"title"_s);
        titleLabel->setContentsMargins(AppMetrics::Settings::dialogTitlePadding);
        column->addWidget(titleLabel);

        // There is one checkable option per label, named by its position, with a filled radio icon
        // on the current one and an empty one on the rest.
        for (int i = 0; i < labels.size(); ++i) {
            auto *option = new QPushButton(labels[i], _card);
            option->setObjectName(u"languageOption%1"_s.arg(i));
            option->setCheckable(true);
            option->setChecked(i == current);
            option->setCursor(Qt::PointingHandCursor);
            option->setIconSize(QSize(AppMetrics::iconSize, AppMetrics::iconSize));
            option->setIcon(i == current ? MaterialIcons::icon(Glyph::radioChecked, AppMetrics::iconSize,
                                                               QColor::fromRgba(AppColors::accent))
                                         : MaterialIcons::icon(Glyph::radioUnchecked, AppMetrics::iconSize,
                                                               QColor::fromRgba(AppColors::hint)));
            if (i == hindi) // its own script's fonts first, as the Hindi interface has them
                option->setStyleSheet(u"font-family: \"Nirmala UI\", \"Noto Sans Devanagari\";"_s);
            // The position is captured by value, so each option reports its own index.
            connect(option, &QPushButton::clicked, this, [this, i] { _finish(i); });
            column->addWidget(option);
            _options.append(option);
        }
        // The card is placed now for the window's current size; eventFilter places it again after
        // each resize.
        _place();
    }

    void open()
    {
        // raise() puts the scrim above any sibling made after this dialog.
        show();
        raise();
        // Focus starts on the checked option, so keyboard users begin at the current language.
        const int current =
            std::max<qsizetype>(0,
                                std::find_if(_options.cbegin(), _options.cend(), [](const QPushButton *b) {
                                    return b->isChecked();
                                }) - _options.cbegin());
        _options.value(current)->setFocus(Qt::PopupFocusReason);
    }

signals:
    void chosen(int position);

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(AppColors::scrim));
    }

    // A press inside the card's rectangle goes to the options. A press on the dimmed area outside
    // closes the dialog without emitting chosen.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (!_card->geometry().contains(event->position().toPoint()))
            close();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        // Up and Down use the same wrap-around move as Tab and Backtab.
        if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
            focusNextPrevChild(event->key() == Qt::Key_Down);
            return;
        }
        QWidget::keyPressEvent(event);
    }

    // Tab and the arrows stay among the options, as in any modal dialog.
    bool focusNextPrevChild(bool next) override
    {
        // Example: with 9 options and focus on option 8, next gives (8+1)%9 = 0; with focus on 0,
        // back gives (0+8)%9 = 8. When focus is on none of them, the start is n−1 for next and 0
        // for back, so next lands on option 0 and back on option n−1.
        const auto it = std::find(_options.cbegin(), _options.cend(), focusWidget());
        const qsizetype n = _options.size();
        const qsizetype at = it == _options.cend() ? (next ? n - 1 : 0) : it - _options.cbegin();
        _options[(at + (next ? 1 : n - 1)) % n]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        // Returning true tells Qt the focus move was handled here, so focus never leaves the
        // options.
        return true;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only resizes of the window the dialog was made over are followed. The dialog takes that
        // window's new rectangle and centres its card again; the event still goes on to the
        // window.
        if (watched == parent() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            _place();
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    void _finish(int position)
    {
        // With WA_DeleteOnClose, close() schedules the deletion with deleteLater instead of
        // deleting at once, so chosen is still emitted to its receivers after the dialog has
        // closed.
        close();
        emit chosen(position);
    }

    void _place()
    {
        using namespace AppMetrics::Settings;
        // The width is dialogWidth, narrowed in a small window to leave dialogInset on each side.
        // The height is the card's size hint, capped the same way. Example: if the window were 300
        // wide with an inset of 24, the width would be min(dialogWidth, 252), never below 0.
        const int width = std::min(dialogWidth, std::max(0, this->width() - 2 * dialogInset));
        const int height = std::min(_card->sizeHint().height(), std::max(0, this->height() - 2 * dialogInset));
        // Halving the spare room on each axis centres the card over the scrim.
        _card->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
    }

    QWidget *_card;
    QList<QPushButton *> _options;
};

} // namespace

const QList<SettingsPage::LanguageEntry> &SettingsPage::languages()
{
    // Built once. Entry 0 has no locale and an empty label: it stands for following the system,
    // and callers put the localized text in its place. The position of each entry is what
    // positionOf returns, what the dialog reports and what _pickLanguage passes to the locale
    // notifier.
    static const QList<LanguageEntry> list = {
        {std::nullopt, QString()},
        {AppLocale(u"zh"_s), u"简体中文"_s},
        {AppLocale(u"en"_s), u"English"_s},
        {AppLocale(u"es"_s), u"Español"_s},
        {AppLocale(u"pt"_s), u"Português"_s},
        {AppLocale(u"fr"_s), u"Français"_s},
        {AppLocale(u"id"_s), u"Bahasa Indonesia"_s},
        {AppLocale(u"hi"_s), u"हिन्दी"_s},
        {AppLocale(u"ar"_s), u"العربية"_s},
    };
    return list;
}

int SettingsPage::positionOf(const LocaleNotifier::State &choice)
{
    // No stored choice means following the system, position 0.
    if (!choice)
        return 0;
    const QString code = choice->canonicalLanguageCode();
    const QList<LanguageEntry> &list = languages();
    // The search starts at 1 because entry 0 has no locale to compare. Locales are matched by
    // canonical language code only, and a language that is not in the list also yields 0, so the
    // tile shows it as following the system.
    for (int i = 1; i < list.size(); ++i) {
        if (list[i].locale->canonicalLanguageCode() == code)
            return i;
    }
    return 0;
}

// atServer puts focus on the address field, with its text selected, once the page is shown; the
// route to it is how the receive screen's server actions arrive here.
SettingsPage::SettingsPage(AppContainer &container, bool atServer, QWidget *parent)
    : QWidget(parent)
    , _container(container)
    , _version(container.package().versionLine())
{
    setObjectName(u"settingsPage"_s);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    _bar = new AppBar(this);
    _bar->addBackButton();
    page->addWidget(_bar);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"settingsScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->addWidget(scroll, 1);

    // The holder is made without a parent; setWidget further down hands it to the scroll area.
    auto *holder = new QWidget;
    holder->setObjectName(u"scrollContent"_s);
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    auto *body = new QWidget(holder);
    // The body is capped at the content width plus both page margins, as on the receive screen.
    body->setMaximumWidth(AppMetrics::contentWidth + 2 * AppMetrics::pageMargin);
    centre->addWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(AppMetrics::Settings::columnPadding);
    column->setSpacing(0);

    _languageHeading = heading(body, u"languageHeading"_s);
    column->addWidget(_languageHeading);
    column->addSpacing(AppMetrics::Settings::headingGap);
    column->addWidget(_languageTile());
    column->addSpacing(AppMetrics::Settings::sectionGap);

    _notifyHeading = heading(body, u"notificationsHeading"_s);
    column->addWidget(_notifyHeading);
    column->addSpacing(AppMetrics::Settings::headingGap);
    column->addWidget(_notificationRow());
    column->addSpacing(AppMetrics::Settings::sectionGap);

    _nameHeading = heading(body, u"deviceNameHeading"_s);
    _nameField = new QLineEdit(body);
    _nameField->setObjectName(u"deviceNameField"_s);
    column->addWidget(_nameHeading);
    column->addSpacing(AppMetrics::Settings::headingGap);
    column->addWidget(_nameField);
    column->addSpacing(AppMetrics::Settings::sectionGap);

    _hostHeading = heading(body, u"serverAddressHeading"_s);
    _hostField = new QLineEdit(body);
    _hostField->setObjectName(u"serverAddressField"_s);
    // The hints ask an on-screen keyboard for URL characters and no automatic capitals, which suit
    // a host name.
    _hostField->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    _hostNote = new QLabel(body);
    _hostNote->setObjectName(u"serverAddressNote"_s);
    _hostNote->setProperty("textRole", u"note"_s);
    _hostNote->setTextFormat(Qt::PlainText);
    _hostNote->setWordWrap(true);
    _checkButton = new QPushButton(body);
    _checkButton->setObjectName(u"serverCheckButton"_s);
    _checkButton->setProperty("variant", u"outlinedAccent"_s);
    _checkButton->setCursor(Qt::PointingHandCursor);
    _hostError = new QLabel(body);
    _hostError->setObjectName(u"serverAddressError"_s);
    _hostError->setTextFormat(Qt::PlainText);
    _hostError->setWordWrap(true);
    // The error and the check result start hidden; _refreshHostNote shows each one only when it
    // has text.
    _hostError->hide();
    _checkResult = new QLabel(body);
    _checkResult->setObjectName(u"serverCheckResult"_s);
    _checkResult->setTextFormat(Qt::PlainText);
    _checkResult->setWordWrap(true);
    _checkResult->hide();
    column->addWidget(_hostHeading);
    column->addSpacing(AppMetrics::Settings::headingGap);
    auto *hostRow = new QHBoxLayout;
    hostRow->setSpacing(8);
    hostRow->addWidget(_hostField, 1);
    hostRow->addWidget(_checkButton);
    column->addLayout(hostRow);
    column->addSpacing(AppMetrics::Settings::headingGap);
    column->addWidget(_hostError);
    column->addWidget(_checkResult);
    column->addWidget(_hostNote);
    column->addSpacing(AppMetrics::Settings::saveGap);

    _saveButton = new QPushButton(body);
    _saveButton->setObjectName(u"saveButton"_s);
    _saveButton->setProperty("variant", u"filled"_s);
    _saveButton->setCursor(Qt::PointingHandCursor);
    column->addWidget(_saveButton);
    column->addSpacing(AppMetrics::Settings::versionGap);

    _versionLine = new QLabel(body);
    _versionLine->setObjectName(u"versionLine"_s);
    _versionLine->setProperty("textRole", u"note"_s);
    _versionLine->setTextFormat(Qt::PlainText);
    _versionLine->setAlignment(Qt::AlignCenter);
    column->addWidget(_versionLine);
    column->addSpacing(AppMetrics::Settings::websiteGap);
    _website = new QPushButton(websiteHost(), body);
    _website->setObjectName(u"websiteLink"_s);
    _website->setProperty("variant", u"link"_s);
    _website->setCursor(Qt::PointingHandCursor);
    column->addWidget(_website, 0, Qt::AlignHCenter);
    column->addStretch(1);
    scroll->setWidget(holder);

    // Both stored values are at hand at once; there is nothing to wait for.
    _hostField->setText(container.config().getHost());
    _nameField->setText(container.config().getDeviceName());

    connect(_saveButton, &QPushButton::clicked, this, &SettingsPage::_save);
    // Enter in either field saves, the same as the button.
    connect(_nameField, &QLineEdit::returnPressed, this, &SettingsPage::_save);
    connect(_hostField, &QLineEdit::returnPressed, this, &SettingsPage::_save);
    // What the field says is about the text it held; a new text starts clean.
    connect(_hostField, &QLineEdit::textEdited, this, [this] {
        // Clearing the problem, the last result and any running check leaves only the plain hint
        // under the field until the next validation or check.
        _hostProblem = 0;
        _lastCheck.reset();
        if (_serverCheck)
            _serverCheck->cancel();
        _refreshHostNote();
    });
    // Leaving the field validates it, so a problem shows without pressing Save.
    connect(_hostField, &QLineEdit::editingFinished, this, &SettingsPage::_validateHost);
    connect(_checkButton, &QPushButton::clicked, this, &SettingsPage::_check);
    // The check is owned by the page and gives up after checkTimeout. Its finished signal is the
    // only path by which a result reaches _lastCheck.
    _serverCheck = new ServerCheck(container.tunnel(), ServerCheck::Options{checkTimeout, std::nullopt}, this);
    connect(_serverCheck, &ServerCheck::finished, this, &SettingsPage::_showCheck);
    connect(_website, &QPushButton::clicked, this,
            [this] { _container.urlOpener().openUrl(QUrl(u"https://"_s + websiteHost() + u'/')); });
    // The tile follows locale changes made anywhere, including the one made through this page's
    // dialog.
    connect(&container.locale(), &LocaleNotifier::changed, this, &SettingsPage::_refreshLanguageTile);
    // _retranslate also draws the host note and the language tile for the first time.
    _retranslate();
    if (atServer) {
        // Once shown, so the scroll area knows where the field is.
        QTimer::singleShot(0, this, [this, scroll] {
            _hostField->setFocus(Qt::OtherFocusReason);
            _hostField->selectAll();
            scroll->ensureWidgetVisible(_hostField);
        });
    }
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::hideEvent(QHideEvent *event)
{
    // Leaving the page ends its check; nothing comes back from it.
    if (_serverCheck && _serverCheck->running()) {
        _serverCheck->cancel();
        // Redrawn so the check button leaves its "Checking" state.
        _refreshHostNote();
    }
    QWidget::hideEvent(event);
}

bool SettingsPage::_validateHost()
{
    // The problem is stored as an int and turned back into Problem when the note is drawn.
    _hostProblem = int(ServerAddress::check(_hostField->text()));
    _refreshHostNote();
    return _hostProblem == int(ServerAddress::Problem::None);
}

void SettingsPage::_check()
{
    // An address that fails validation is never sent to the server. The error is already shown,
    // and focus goes back to the field.
    if (!_validateHost()) {
        _hostField->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The previous answer is dropped first, so it is not shown next to a check that is still
    // running.
    _lastCheck.reset();
    // The address is cleaned the same way as when it is saved, so the check tests what Save would
    // store.
    _serverCheck->start(ServerAddress::clean(_hostField->text()));
    // Redrawn so the button reads "Checking" and is disabled while the check runs.
    _refreshHostNote();
}

void SettingsPage::_showCheck(const ServerCheckResult &result)
{
    // A copy of the result is kept until the next edit or check, and the note then shows it.
    _lastCheck = std::make_unique<ServerCheckResult>(result);
    _refreshHostNote();
}

void SettingsPage::_refreshHostNote()
{
    using ServerAddress::Problem;
    const AppLocalizations &t = AppLocalizations::of(this);
    QString error;
    switch (Problem(_hostProblem)) {
    case Problem::None: break;
    case Problem::Scheme: error = t.settingsServerScheme(); break;
    case Problem::Path: error = t.settingsServerPath(); break;
    case Problem::Port: error = t.settingsServerPort(); break;
    case Problem::Spaces: error = t.settingsServerSpaces(); break;
    case Problem::Ipv6: error = t.settingsServerIpv6(); break;
    case Problem::TooLong: error = t.settingsServerTooLong(); break;
    case Problem::Invalid: error = t.settingsServerInvalid(); break;
    }
    _hostError->setText(error);
    _hostError->setVisible(!error.isEmpty());
    // The property is changed, and the style polished again, only when it flips. Unpolish followed
    // by polish makes a stylesheet selector on the property take the new value.
    if (_hostField->property("invalid").toBool() != !error.isEmpty()) {
        _hostField->setProperty("invalid", !error.isEmpty());
        _hostField->style()->unpolish(_hostField);
        _hostField->style()->polish(_hostField);
    }

    const bool running = _serverCheck && _serverCheck->running();
    // While a check runs, the button reads "Checking" and is disabled, so only one check runs at a
    // time.
    _checkButton->setText(running ? t.settingsChecking() : t.settingsCheck());
    _checkButton->setEnabled(!running);
    QString answer;
    bool ok = false;
    if (_lastCheck) {
        ok = _lastCheck->reachable;
        if (ok) {
            // Example: a round trip of 42 gives the reachable text with "42 ms"; a version above 0
            // adds a second line with that number.
            answer = t.settingsCheckReachable(QString::number(_lastCheck->roundTripMs) + u" ms"_s);
            if (_lastCheck->version > 0)
                answer += u'\n' + t.settingsCheckVersion(QString::number(_lastCheck->version));
        } else {
            // The address keeps its own left-to-right order inside any sentence.
            answer = PublicLinkTexts::reason(t, _lastCheck->reason, u"\u2066"_s + _lastCheck->address + u"\u2069"_s);
        }
    }
    _checkResult->setText(answer);
    // A result stays hidden while the field shows an address error, so the two never appear
    // together.
    _checkResult->setVisible(!answer.isEmpty() && error.isEmpty());
    // The ok property is flipped and polished the same way as invalid above, so styling can tell a
    // reachable answer from a failure.
    if (_checkResult->property("ok").toBool() != ok) {
        _checkResult->setProperty("ok", ok);
        _checkResult->style()->unpolish(_checkResult);
        _checkResult->style()->polish(_checkResult);
    }
}

QWidget *SettingsPage::_languageTile()
{
    _languageButton = new CardButton(this);
    _languageButton->setObjectName(u"languageTile"_s);
    auto *row = new QHBoxLayout(_languageButton);
    row->setContentsMargins(AppMetrics::rowCardPadding);
    row->setSpacing(AppMetrics::Settings::tileGap);
    auto *globe = new QLabel(_languageButton);
    globe->setFixedSize(AppMetrics::Settings::tileIcon, AppMetrics::Settings::tileIcon);
    // The globe is drawn once, at the widget's device pixel ratio at that moment; only the chevron
    // is redrawn later.
    globe->setPixmap(MaterialIcons::pixmap(Glyph::language, AppMetrics::Settings::tileIcon,
                                           QColor::fromRgba(AppColors::accent), devicePixelRatioF()));
    row->addWidget(globe);
    _languageLabel = new QLabel(_languageButton);
    _languageLabel->setObjectName(u"languageLabel"_s);
    _languageLabel->setTextFormat(Qt::PlainText);
    row->addWidget(_languageLabel, 1);
    // The chevron's pixmap is set by _refreshLanguageTile, because it depends on the layout
    // direction.
    _languageChevron = new QLabel(_languageButton);
    _languageChevron->setFixedSize(AppMetrics::Settings::tileIcon, AppMetrics::Settings::tileIcon);
    row->addWidget(_languageChevron);
    connect(_languageButton, &CardButton::clicked, this, &SettingsPage::_pickLanguage);
    return _languageButton;
}

QWidget *SettingsPage::_notificationRow()
{
    // A card like the language button's; a click anywhere on it flips the switch.
    auto *row = new CardButton(this);
    row->setObjectName(u"notificationRow"_s);
    row->setFocusPolicy(Qt::NoFocus); // the switch takes the keyboard
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(AppMetrics::Settings::switchRowPadding);
    layout->setSpacing(AppMetrics::Settings::tileGap);
    _notifyLabel = new QLabel(row);
    _notifyLabel->setObjectName(u"notificationLabel"_s);
    _notifyLabel->setTextFormat(Qt::PlainText);
    _notifyLabel->setWordWrap(true);
    layout->addWidget(_notifyLabel, 1);
    _notifySwitch = new ToggleSwitch(row);
    _notifySwitch->setObjectName(u"notificationSwitch"_s);
    _notifyLabel->setBuddy(_notifySwitch);
    layout->addWidget(_notifySwitch);

    // A click anywhere on the row toggles the switch, which then goes through the same handler as
    // a direct click.
    connect(row, &CardButton::clicked, _notifySwitch, &QAbstractButton::toggle);

    PreferenceStore &prefs = _container.prefs();
    // With no stored value, notifications count as on.
    _notifySwitch->setChecked(PreferenceKeys::downloadNotifications.read(prefs).value_or(true));
    // Applied at once, as a switch is expected to be; a store that fails leaves it as it was.
    connect(_notifySwitch, &QAbstractButton::toggled, this, [this, &prefs](bool on) {
        // A failed write puts the switch back under a signal blocker, so the undo does not trigger
        // a second write.
        if (!PreferenceKeys::downloadNotifications.write(prefs, on)) {
            const QSignalBlocker quiet(_notifySwitch);
            _notifySwitch->setChecked(!on);
        }
    });
    return row;
}

void SettingsPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void SettingsPage::_retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    // Every fixed text is set here; _refreshHostNote runs as well, because its error, button and
    // result texts also come from the language.
    _bar->setTitle(t.settingsTitle());
    _languageHeading->setText(t.settingsLanguageSection());
    _nameHeading->setText(t.settingsDeviceName());
    _nameField->setPlaceholderText(t.settingsDeviceNameHint());
    _nameField->setAccessibleName(t.settingsDeviceName());
    _hostHeading->setText(t.settingsServerAddress());
    _hostField->setPlaceholderText(t.settingsServerAddressHint());
    _hostField->setAccessibleName(t.settingsServerAddress());
    _hostNote->setText(t.settingsServerAddressNote());
    _saveButton->setText(t.settingsSave());
    _refreshHostNote();
    _versionLine->setText(t.settingsVersionLine(_version));
    _notifyHeading->setText(t.settingsNotificationsSection());
    _notifyLabel->setText(t.settingsNotifyDownloads());
    _notifySwitch->setAccessibleName(t.settingsNotifyDownloads());
    // The tile's label can be the localized "follow system" text, so it is redrawn in the new
    // language as well.
    _refreshLanguageTile();
}

void SettingsPage::_refreshLanguageTile()
{
    // Example: a stored locale of "fr" gives position 5 and that entry's own label, while no
    // stored choice gives 0 and the localized follow-system text.
    const int position = positionOf(_container.locale().state());
    const QString label =
        position == 0 ? AppLocalizations::of(this).settingsLanguageFollowSystem() : languages()[position].label;
    _languageLabel->setText(label);
    _languageButton->setAccessibleName(label);
    // The chevron is redrawn with the current layout direction, so a language change that flips
    // direction also changes the icon.
    _languageChevron->setPixmap(MaterialIcons::pixmap(Glyph::chevronRight, AppMetrics::Settings::tileIcon,
                                                      QColor::fromRgba(AppColors::hint), devicePixelRatioF(),
                                                      layoutDirection()));
}

void SettingsPage::_pickLanguage()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    // The current position marks the checked option in the dialog.
    const int current = positionOf(_container.locale().state());
    QStringList labels;
    // Entry 0 takes the localized follow-system text; every other entry keeps its fixed label.
    for (const LanguageEntry &entry : languages())
        labels.append(entry.locale ? entry.label : t.settingsLanguageFollowSystem());

    // Looked up by position, so the Hindi option keeps its fonts wherever it sits in the list.
    const int hindi = positionOf(AppLocale(u"hi"_s));
    // The dialog is parented to the top-level window so that its scrim covers the whole window,
    // not just this page.
    auto *dialog = new LanguageDialog(window(), t.settingsLanguageSection(), labels, current, hindi);
    LocaleNotifier &locale = _container.locale();
    // The choice applies even when it is the current one: it is saved again.
    connect(dialog, &LanguageDialog::chosen, &locale,
            [&locale](int position) { locale.set(languages().value(position).locale); });
    dialog->open();
}

void SettingsPage::_save()
{
    // A bad address is never saved, and neither is the rest of the form with it.
    if (!_validateHost()) {
        _hostField->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The host is read before saving so the change check below compares the stored value before
    // and after.
    const QString before = _container.config().getHost();
    try {
        _container.config().setDeviceName(_nameField->text());
        _container.config().setHost(ServerAddress::clean(_hostField->text()));
    } catch (const PreferenceError &) {
        return; // not saved: no notice, and the page stays open with the edits
    }
    // A share or receive session still without a public link tries the new server at once.
    if (_container.config().getHost() != before) {
        _container.share().retryPublic();
        _container.receive().retryPublic();
    }
    Toast::show(this, AppLocalizations::of(this).settingsSaved());
    // The page pops only if it is still the router's current page, so a save that finishes after
    // the user has moved on does not remove another page.
    if (AppRouter *router = AppRouter::of(this); router && router->isCurrent(this))
        router->pop();
}

#include "settings_page.moc"
