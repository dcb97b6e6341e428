#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// Glyphs of the Material Icons font that ships inside the application (Apache 2.0).
namespace MaterialIcons {

enum class Glyph : char16_t {
    arrowBack = 0xe5c4,
    chevronLeft = 0xe5cb,
    chevronRight = 0xe5cc,
    errorOutline = 0xe001,
    fileDownload = 0xe2c4,
    folderOpen = 0xe2c8,
    home = 0xe88a,
    language = 0xe894,
    radioChecked = 0xe837,
    radioUnchecked = 0xe836,
    settings = 0xe8b8,
    wifiTethering = 0xe1e2,
};

enum class Style {
    Filled,
    // The glyph's contour stroked instead of filled: the font has no outlined set.
    Outlined,
};

// Whether the icon points along the reading direction and so is mirrored right to left.
bool isDirectional(Glyph glyph);

// The glyph drawn `size` logical pixels square at the given device pixel ratio; directional
// glyphs are mirrored when `direction` is right to left.
QPixmap pixmap(Glyph glyph, int size, const QColor &color, qreal devicePixelRatio = 1.0,
               Qt::LayoutDirection direction = Qt::LeftToRight, Style style = Style::Filled);

// The same as an icon for buttons, rendered for 1x and 2x screens.
QIcon icon(Glyph glyph, int size, const QColor &color, Qt::LayoutDirection direction = Qt::LeftToRight,
           Style style = Style::Filled);

// The family name of the loaded icon font ("" when it could not be loaded).
QString family();

} // namespace MaterialIcons
