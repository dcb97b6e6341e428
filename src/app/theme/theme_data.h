#pragma once

#include <QColor>
#include <QFont>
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
inline constexpr QRgb borderStrong = 0xFFCBD5E1; // hovered borders, the link row's divider
inline constexpr QRgb inset = 0xFFF1F5F9; // pale boxes inside a card (link row, notes)
inline constexpr QRgb warning = 0xFFF59E0B; // amber: the LAN-only note
inline constexpr QRgb noticeText = 0xFF334155; // the copied text in a copy notice
// The running share's green (home banner, share status badge).
inline constexpr QRgb sharingBackground = 0xFFDCFCE7;
inline constexpr QRgb sharingIcon = 0xFF22C55E;
inline constexpr QRgb sharingTitle = 0xFF15803D;
} // namespace AppColors

// Shared measures, in logical pixels.
namespace AppMetrics {
inline constexpr int contentWidth = 560; // the widest a page's column of cards grows
inline constexpr int pageMargin = 24; // left and right of a page's content
inline constexpr int gap = 16; // between cards
inline constexpr int cardPadding = 20;
inline constexpr int radius = 12; // cards, boxes and notices
inline constexpr int rowHeight = 44; // the link row and the boxes that stand in for it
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
