#pragma once

#include "theme/material_icons.h"

#include <QColor>
#include <QPixmap>
#include <QString>

// The kind of a file at a glance: a Material glyph and a colour chosen by the extension.
struct FileIcon
{
    // The glyph's name in the Material Icons set ("picture_as_pdf").
    QString name;
    MaterialIcons::Glyph glyph;
    // The font has no outlined set; the plain file is drawn as the contour of the filled one.
    MaterialIcons::Style style = MaterialIcons::Style::Filled;
    QRgb colour;

    friend bool operator==(const FileIcon &, const FileIcon &) = default;
};

// The part of `name` after its last dot, in lower case; "" when there is no dot.
QString fileExtension(const QString &name);

// The icon of a file name by its extension; unknown and missing extensions get the plain file
// outline in slate grey. Pure and total.
FileIcon fileIcon(const QString &name);

// The glyph of fileIcon(name) in its colour, drawn `size` + 2 logical pixels square.
QPixmap fileTypeIcon(const QString &name, qreal size, qreal devicePixelRatio = 1.0);
