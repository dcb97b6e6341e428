#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QPalette>
#include <QString>
#include <QStringList>

class QApplication;

// The palette of the one (light) theme, as 32-bit ARGB.
namespace AppColors {
inline constexpr QRgb accent = 0xFF0EA5E9;
inline constexpr QRgb onAccent = 0xFFFFFFFF;
inline constexpr QRgb primaryContainer = 0xFFE0F2FE;
inline constexpr QRgb onPrimaryContainer = 0xFF0284C7;
inline constexpr QRgb secondary = 0xFFFF7A59;
inline constexpr QRgb error = 0xFFEF4444;
inline constexpr QRgb background = 0xFFF8FAFC;
inline constexpr QRgb surface = 0xFFFFFFFF;
inline constexpr QRgb surfaceLow = 0xFFF8FAFC;
inline constexpr QRgb text = 0xFF0F172A;
inline constexpr QRgb textSecondary = 0xFF64748B;
inline constexpr QRgb hint = 0xFF94A3B8;
inline constexpr QRgb border = 0xFFE2E8F0;
inline constexpr QRgb divider = 0xFFF1F5F9;
inline constexpr QRgb borderStrong = 0xFFCBD5E1; // hovered borders, the link row's divider, the drop hint's icon
inline constexpr QRgb inset = 0xFFF1F5F9; // pale boxes inside a card (link row, notes)
inline constexpr QRgb warning = 0xFFF59E0B; // amber: the LAN-only note
inline constexpr QRgb noticeText = 0xFF334155; // the copied text in a copy notice
// The running share's green (home banner, share status badge).
inline constexpr QRgb sharingBackground = 0xFFDCFCE7;
inline constexpr QRgb sharingIcon = 0xFF22C55E;
inline constexpr QRgb sharingTitle = 0xFF15803D;
inline constexpr QRgb sharingBorder = 0xFFBBF7D0; // the home banner's border and pressed fill
inline constexpr QRgb sharingHover = 0xFFD1FADF;
// Dark boxes over a page: notices and tooltips.
inline constexpr QRgb inverseSurface = 0xFF1E293B;
inline constexpr QRgb onInverseSurface = 0xFFFFFFFF;
inline constexpr QRgb inverseTextSecondary = 0xFFCBD5E1;
// The veil over a window while a dialog is open.
inline constexpr QRgb scrim = 0x640F172A;
} // namespace AppColors

// Shared measures, in logical pixels.
namespace AppMetrics {
inline constexpr int contentWidth = 560; // the widest a page's column of cards grows
inline constexpr int pageMargin = 24; // left and right of a page's content
inline constexpr int gap = 16; // between cards
inline constexpr int cardPadding = 20;
inline constexpr int radius = 12; // cards, boxes and notices
inline constexpr int rowHeight = 44; // the link row and the boxes that stand in for it
inline constexpr int iconSize = 24; // icon buttons, chevrons, radio marks
inline constexpr int lineGap = 2; // a title and the line under it
inline constexpr QMargins rowCardPadding{16, 14, 12, 14}; // a card that is one row: share banner, language tile

// The home screen.
namespace Home {
inline constexpr QMargins columnPadding{pageMargin, 16, pageMargin, 24};
inline constexpr int headlineGap = 6; // the headline to the subtitle
inline constexpr int sectionGap = 20; // the banner to the headline, the subtitle to the card
inline constexpr QMargins appBarPadding{16, 0, 8, 0};
inline constexpr int logo = 28;
inline constexpr int logoRadius = 6;
inline constexpr int bannerIcon = 28;
inline constexpr int bannerGap = 14; // between the banner's icon, texts and chevron
inline constexpr QMargins pickCardPadding{16, 16, 16, 16};
inline constexpr int pickCardGap = 16;
inline constexpr int pickBadge = 48; // a circle: the style sheet rounds it by half of this
inline constexpr int pickBadgeIcon = 26;
inline constexpr int cardGap = 12; // the pick card to the receive card
inline constexpr QMargins dropHintPadding{0, 32, 0, 32};
inline constexpr int dropHintGap = 10;
inline constexpr int dropHintIcon = 64;
} // namespace Home

// The settings page and its language dialog.
namespace Settings {
inline constexpr QMargins columnPadding{pageMargin, 8, pageMargin, 32};
inline constexpr int headingGap = 8; // a heading to its field, a field to its note
inline constexpr int sectionGap = 24;
inline constexpr int saveGap = 28; // the last note to the save button
inline constexpr int versionGap = 48; // the save button to the version line
inline constexpr int websiteGap = 4; // the version line to the website link
inline constexpr int tileGap = 12;
inline constexpr int tileIcon = 22;
inline constexpr QMargins switchRowPadding{16, 10, 12, 10}; // the notifications row, its switch beside the text
inline constexpr int dialogWidth = 360;
inline constexpr int dialogInset = 24; // the least room around the dialog
inline constexpr QMargins dialogPadding{8, 20, 8, 12};
inline constexpr QMargins dialogTitlePadding{16, 0, 16, 12};
} // namespace Settings

// The notice at the bottom of a window.
namespace Toast {
inline constexpr QMargins padding{16, 12, 16, 12};
inline constexpr int minWidth = 180;
inline constexpr int maxWidth = 520;
inline constexpr int windowInset = 16; // the least room left and right of it
inline constexpr int bottomGap = 24;
} // namespace Toast
} // namespace AppMetrics

// The look of every screen: palette, font and the shapes of the standard widgets. Screens give
// their widgets a role through the dynamic property "textRole" (labels) or "variant" (buttons)
// and set only what differs from these defaults.
//
// Text roles, in logical pixels: headline 24, title 18, appBarTitle 17, label 13 (weight 600);
// buttonLabel 16 white; emphasis 15 and emphasisSmall 14 (weight 600); body 15, bodySmall 14,
// caption 13 and note 12 (weight 400, secondary colour except body).
// Button variants ("variant"): filled (main action), outlined (destructive), link, icon, fab;
// a plain QPushButton is the text button. Cards: QFrame with "card" set, or CardButton.
struct AppTheme
{
    QPalette palette;
    QFont font;
    QString styleSheet;

    static const AppTheme &light();

    // Installs the theme for the whole application (the Fusion style under the style sheet, so
    // Windows and Linux draw the same).
    void apply(QApplication &app) const;

    // The families tried for text, in order: the Windows and macOS CJK-capable UI fonts first,
    // then what Linux has (Noto), so every one of the eight languages has glyphs. Hindi puts
    // Devanagari fonts first: the general fonts would each be tried and refused for its script.
    static QStringList fontFamilies(const QString &languageCode = QString());
    // The style sheet for a language of the interface: the common rules and the font families
    // of that language. (With an application style sheet Qt ignores later font changes, so the
    // families travel in the sheet.)
    QString styleSheetFor(const QString &languageCode) const;
};
