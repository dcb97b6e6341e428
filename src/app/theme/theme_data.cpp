/*
 * Builds the application's single light theme and installs it. makeLight fills a palette and a
 * base font from the AppColors constants and produces a style sheet whose @name placeholders are
 * swapped for those colours; light builds that theme on first use and keeps it. styleSheetFor
 * appends a font-family rule chosen by language, and apply puts the Fusion style, palette, font
 * and that sheet on the application, in that order.
 */
#include "theme/theme_data.h"

#include <QApplication>
#include <QStyleFactory>

using namespace Qt::StringLiterals;

namespace {

// Gives a CSS hex colour of the form #rrggbb; only the red, green and blue parts reach the sheet,
// so an alpha in the constant is not carried into it.
QString css(QRgb argb) { return QColor::fromRgba(argb).name(QColor::HexRgb); }

// Produces the sheet text with every @name placeholder replaced by its AppColors value; a
// placeholder missing from the table below would stay in the sheet as literal text.
QString buildStyleSheet()
{
    // Rules select widgets by object name or by dynamic properties such as textRole, variant,
    // card, divider, invalid and ok, which widgets set on themselves; a property changed after the
    // sheet has styled a widget takes effect only once the widget is polished again. Colours
    // written out literally, such as the hover backgrounds, are not placeholders and do not follow
    // AppColors.
    QString s = uR"(
QWidget#appRoot { background: @background; }
QLabel { color: @text; font-size: 15px; }
QLabel[textRole="headline"] { font-size: 24px; font-weight: 600; }
QLabel[textRole="title"] { font-size: 18px; font-weight: 600; }
QLabel[textRole="appBarTitle"] { font-size: 17px; font-weight: 600; }
QLabel[textRole="label"] { font-size: 13px; font-weight: 600; }
QLabel[textRole="emphasis"] { font-size: 15px; font-weight: 600; }
QLabel[textRole="emphasisSmall"] { font-size: 14px; font-weight: 600; }
QLabel[textRole="body"] { font-size: 15px; }
QLabel[textRole="bodySmall"] { font-size: 14px; color: @textSecondary; }
QLabel[textRole="caption"] { font-size: 13px; color: @textSecondary; }
QLabel[textRole="note"] { font-size: 12px; color: @textSecondary; }

QWidget#appBar { background: @background; min-height: 56px; max-height: 56px; }

QFrame[card="true"], CardButton {
  background: @surface; border: 1px solid @border; border-radius: 12px;
}
CardButton:hover { background: @surfaceLow; border-color: @borderStrong; }
CardButton:pressed { background: @divider; }
CardButton:focus { border-color: @accent; }

QPushButton {
  font-size: 14px; font-weight: 600; color: @accent; background: transparent;
  border: none; border-radius: 12px; padding: 6px 12px;
}
QPushButton:hover { background: rgba(14, 165, 233, 0.08); }
QPushButton:pressed { background: rgba(14, 165, 233, 0.16); }
QPushButton:focus { outline: none; }
QPushButton[variant="filled"] {
  background: @accent; color: @onAccent; font-size: 16px; min-height: 52px;
  padding: 0 20px;
}
QPushButton[variant="filled"]:hover { background: #0B94D1; }
QPushButton[variant="filled"]:pressed { background: #0284C7; }
QPushButton[variant="filled"]:focus { border: 2px solid @onPrimaryContainer; }
QPushButton[variant="filled"]:disabled { background: @border; color: @hint; }
QPushButton[variant="outlined"] {
  color: @error; border: 1px solid @error; font-size: 16px; min-height: 52px; padding: 0 20px;
}
QPushButton[variant="outlined"]:hover { background: rgba(239, 68, 68, 0.06); }
QPushButton[variant="outlined"]:pressed { background: rgba(239, 68, 68, 0.12); }
QPushButton[variant="outlinedAccent"] {
  color: @accent; border: 1px solid @accent; border-radius: 12px; font-size: 15px; font-weight: 600;
  min-height: 44px; padding: 0 18px;
}
QPushButton[variant="outlinedAccent"]:disabled { color: @hint; border-color: @border; }
QPushButton[variant="link"] {
  color: @accent; font-size: 13px; font-weight: 400; text-decoration: underline; padding: 2px 4px;
  border-radius: 4px;
}
QPushButton[variant="link"]:hover { background: transparent; color: @onPrimaryContainer; }
QPushButton[variant="icon"] { padding: 0; min-width: 40px; max-width: 40px; min-height: 40px; max-height: 40px; border-radius: 20px; }
QPushButton[variant="icon"]:hover { background: rgba(15, 23, 42, 0.06); }
QPushButton[variant="icon"]:pressed { background: rgba(15, 23, 42, 0.12); }
QPushButton[variant="icon"]:focus { border: 2px solid @accent; }

QLineEdit {
  background: @surface; color: @text; font-size: 15px;
  border: 1px solid @border; border-radius: 12px; padding: 12px 16px;
  selection-background-color: @primaryContainer; selection-color: @text;
}
QLineEdit:hover { border-color: @borderStrong; }
QLineEdit:focus { border: 2px solid @accent; padding: 11px 15px; }
QLineEdit[invalid="true"], QLineEdit[invalid="true"]:focus { border: 2px solid @error; padding: 11px 15px; }
QLabel#serverAddressError { color: @error; font-size: 12px; }
QLabel#serverCheckResult { font-size: 13px; color: @warning; }
QLabel#serverCheckResult[ok="true"] { color: @sharingTitle; }

QScrollArea, QScrollArea > QWidget > QWidget#scrollContent { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: @borderStrong; border-radius: 3px; min-height: 32px; }
QScrollBar::handle:vertical:hover { background: @hint; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

QPushButton[variant="fab"] {
  background: @secondary; color: @onAccent; min-width: 56px; max-width: 56px; min-height: 56px;
  max-height: 56px; border-radius: 28px; padding: 0;
}
QTabWidget::pane { border: none; }
QTabBar { qproperty-drawBase: 0; }
QTabBar::tab {
  background: transparent; color: @textSecondary; font-size: 14px; font-weight: 400;
  padding: 10px 12px; margin: 0 12px; border: none; border-bottom: 2px solid transparent;
}
QTabBar::tab:selected { color: @accent; font-weight: 600; border-bottom: 2px solid @accent; }

QFrame#qrCard, QFrame#qrSkeleton { background: @surface; border: 1px solid @divider; border-radius: 12px; }
QFrame#linkRow, QFrame#linkGenerating, QFrame#linkFailed { background: @inset; border-radius: 12px; }
CardButton#linkCopy, CardButton#linkOpen { background: transparent; border: none; border-radius: 9px; }
CardButton#linkCopy:hover, CardButton#linkOpen:hover { background: rgba(14, 165, 233, 0.08); }
CardButton#linkCopy:pressed, CardButton#linkOpen:pressed { background: rgba(14, 165, 233, 0.18); }
CardButton#linkCopy:focus, CardButton#linkOpen:focus { border: 1px solid rgba(14, 165, 233, 0.6); }
QFrame#linkDivider { background: @borderStrong; }
QLabel#lanOnlyText { color: @warning; font-weight: 600; }
QFrame#publicReason, QFrame#firewallNote { background: rgba(245, 158, 11, 0.08); border: 1px solid rgba(245, 158, 11, 0.35); border-radius: 12px; }
QFrame#publicReason QPushButton, QFrame#firewallNote QPushButton { padding: 2px 0; font-size: 14px; }
QLabel#firewallCommand { background: @inset; border-radius: 6px; padding: 6px 8px; color: @text; }
QFrame#statusBadge { background: @sharingBackground; border-radius: 14px; }
QFrame#statusDot { background: @sharingIcon; border-radius: 4px; }
QLabel#statusText { color: @sharingTitle; font-size: 13px; font-weight: 600; background: transparent; }
QFrame#bottomBar { background: @surface; border-top: 1px solid @border; }

CardButton#activeBanner { background: @sharingBackground; border: 1px solid @sharingBorder; }
CardButton#activeBanner:hover { background: @sharingHover; }
CardButton#activeBanner:pressed { background: @sharingBorder; }
CardButton#activeBanner:focus { border-color: @sharingIcon; }
QLabel#bannerTitle, QLabel#bannerSubtitle { color: @sharingTitle; }
QLabel#pickFilesBadge, QLabel#receiveFilesBadge { background: @primaryContainer; border-radius: 24px; }
QLabel#pickFilesLabel, QLabel#receiveFilesLabel { font-size: 16px; }
CardButton#receiveBanner { background: @primaryContainer; border: 1px solid #BAE6FD; }
CardButton#receiveBanner:hover { background: #D4EEFC; }
CardButton#receiveBanner:pressed { background: #BAE6FD; }
CardButton#receiveBanner:focus { border-color: @accent; }
QLabel#receiveBannerTitle, QLabel#receiveBannerSubtitle { color: @onPrimaryContainer; }
QFrame#questionCard { border: 1px solid @accent; }
QFrame#questionFiles { background: @inset; border-radius: 12px; }
QPushButton#acceptButton {
  background: @accent; color: @onAccent; font-size: 15px; min-height: 40px; padding: 0 20px;
}
QPushButton#acceptButton:hover { background: #0B94D1; }
QPushButton#acceptButton:pressed { background: #0284C7; }
QPushButton#declineButton { color: @textSecondary; font-size: 15px; min-height: 40px; padding: 0 16px; }
QPushButton#declineButton:hover { background: rgba(15, 23, 42, 0.06); }
QLabel#receiveLocalOnly { color: @warning; font-weight: 600; }
CardButton#askFirstRow { background: transparent; border: none; border-radius: 0; }
CardButton#askFirstRow:hover { background: @surfaceLow; }

QWidget#languageDialogCard { background: @surface; border-radius: 16px; }
QWidget#languageDialogCard QPushButton {
  text-align: left; color: @text; font-size: 15px; font-weight: 400; padding: 0 16px; min-height: 48px;
  border-radius: 0;
}
QWidget#languageDialogCard QPushButton:hover { background: @divider; }
QWidget#languageDialogCard QPushButton:focus { background: @primaryContainer; }

QWidget#toast { background: @inverseSurface; border-radius: 12px; }
QWidget#toast QLabel { color: @onInverseSurface; background: transparent; }
QWidget#toast QLabel#toastTitle { font-size: 14px; font-weight: 600; }
QWidget#toast QLabel#toastDetail { font-size: 12px; color: @inverseTextSecondary; }

QFrame[divider="true"] { background: @divider; border: none; min-height: 1px; max-height: 1px; }
QToolTip { background: @inverseSurface; color: @onInverseSurface; border: none; padding: 4px 8px; border-radius: 6px; }
)"_s;
    // Placeholder names with the value each is replaced by. Replacing @text before @textSecondary
    // would turn @textSecondary into the text colour followed by the word Secondary, which is no
    // longer a colour.
    const std::pair<QString, QRgb> colours[] = {
        {u"@background"_s, AppColors::background},
        {u"@textSecondary"_s, AppColors::textSecondary},
        {u"@text"_s, AppColors::text},
        {u"@surfaceLow"_s, AppColors::surfaceLow},
        {u"@surface"_s, AppColors::surface},
        {u"@borderStrong"_s, AppColors::borderStrong},
        {u"@border"_s, AppColors::border},
        {u"@divider"_s, AppColors::divider},
        {u"@accent"_s, AppColors::accent},
        {u"@onAccent"_s, AppColors::onAccent},
        {u"@error"_s, AppColors::error},
        {u"@onPrimaryContainer"_s, AppColors::onPrimaryContainer},
        {u"@primaryContainer"_s, AppColors::primaryContainer},
        {u"@hint"_s, AppColors::hint},
        {u"@secondary"_s, AppColors::secondary},
        {u"@inset"_s, AppColors::inset},
        {u"@warning"_s, AppColors::warning},
        {u"@sharingBackground"_s, AppColors::sharingBackground},
        {u"@sharingIcon"_s, AppColors::sharingIcon},
        {u"@sharingTitle"_s, AppColors::sharingTitle},
        {u"@sharingBorder"_s, AppColors::sharingBorder},
        {u"@sharingHover"_s, AppColors::sharingHover},
        {u"@inverseSurface"_s, AppColors::inverseSurface},
        {u"@onInverseSurface"_s, AppColors::onInverseSurface},
        {u"@inverseTextSecondary"_s, AppColors::inverseTextSecondary},
    };
    // Longer names first where one is the prefix of another (@textSecondary before @text).
    for (const auto &[name, value] : colours)
        s.replace(name, css(value));
    return s;
}

// The palette gives widgets the style sheet does not cover the same colours as the sheet, and the
// font is the application default before the sheet's family rule applies.
AppTheme makeLight()
{
    AppTheme theme;
    QPalette &p = theme.palette;
    // Sets the colour for the active, inactive and disabled groups at once.
    const auto set = [&p](QPalette::ColorRole role, QRgb argb) {
        p.setColor(QPalette::All, role, QColor::fromRgba(argb));
    };
    set(QPalette::Window, AppColors::background);
    set(QPalette::WindowText, AppColors::text);
    set(QPalette::Base, AppColors::surface);
    set(QPalette::AlternateBase, AppColors::surfaceLow);
    set(QPalette::Text, AppColors::text);
    set(QPalette::PlaceholderText, AppColors::hint);
    set(QPalette::Button, AppColors::surface);
    set(QPalette::ButtonText, AppColors::text);
    set(QPalette::Highlight, AppColors::accent);
    set(QPalette::HighlightedText, AppColors::onAccent);
    set(QPalette::Link, AppColors::accent);
    set(QPalette::LinkVisited, AppColors::onPrimaryContainer);
    set(QPalette::ToolTipBase, AppColors::inverseSurface);
    set(QPalette::ToolTipText, AppColors::onInverseSurface);
    set(QPalette::Light, AppColors::surface);
    set(QPalette::Midlight, AppColors::divider);
    set(QPalette::Mid, AppColors::border);
    set(QPalette::Dark, AppColors::hint);
    // These come after the group-wide calls on purpose: setting the same roles for all groups
    // afterwards would overwrite the dimmed disabled text colour.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor::fromRgba(AppColors::hint));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor::fromRgba(AppColors::hint));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor::fromRgba(AppColors::hint));

    theme.font.setFamilies(AppTheme::fontFamilies());
    theme.font.setPixelSize(15);
    theme.font.setStyleStrategy(QFont::PreferAntialias);
    // Built once here; because light keeps the theme, the placeholder replacement runs only on the
    // first call.
    theme.styleSheet = buildStyleSheet();
    return theme;
}

} // namespace

// Families in the order text should try them for glyphs, from the Chinese faces through Latin,
// Arabic and Devanagari ones. For "hi" the two Devanagari faces are put in front so Hindi text
// takes them before any other face, giving 12 names; any other code gives the 10 shared ones.
QStringList AppTheme::fontFamilies(const QString &languageCode)
{
    QStringList devanagari;
    if (languageCode == u"hi"_s)
        devanagari = {u"Nirmala UI"_s, u"Noto Sans Devanagari"_s};
    return devanagari + QStringList{u"Microsoft YaHei UI"_s,
                                    u"Microsoft YaHei"_s,
                                    u"PingFang SC"_s,
                                    u"Noto Sans CJK SC"_s,
                                    u"Source Han Sans SC"_s,
                                    u"Segoe UI"_s,
                                    u"Roboto"_s,
                                    u"Noto Sans"_s,
                                    u"Noto Sans Arabic"_s,
                                    u"Noto Sans Devanagari"_s};
}

// The appended rule is the only font-family rule in the sheet, since the rules above set only size
// and weight, so it reaches every widget. Each name is quoted because several contain spaces, e.g.
// "Segoe UI".
QString AppTheme::styleSheetFor(const QString &languageCode) const
{
    QStringList quoted;
    for (const QString &family : fontFamilies(languageCode))
        quoted.append(u'"' + family + u'"');
    return styleSheet + u"\n* { font-family: "_s + quoted.join(u", "_s) + u"; }\n"_s;
}

// A function-local static, built on the first call and alive until the program ends, so the
// returned reference stays valid for callers that keep it.
const AppTheme &AppTheme::light()
{
    static const AppTheme theme = makeLight();
    return theme;
}

// Needs a live QApplication, since it sets the style, palette, font and sheet on the application.
void AppTheme::apply(QApplication &app) const
{
    // If the Fusion style cannot be created the current style stays; the palette and sheet are
    // applied either way.
    if (QStyle *fusion = QStyleFactory::create(u"Fusion"_s))
        QApplication::setStyle(fusion);
    // Set after the style, because switching the style resets the application palette to the
    // defaults.
    QApplication::setPalette(palette);
    QApplication::setFont(font);
    // An empty language code matches no language-specific list, so the sheet starts with the
    // shared families only, without the Devanagari ones.
    app.setStyleSheet(styleSheetFor(QString()));
}
