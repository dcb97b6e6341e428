#pragma once

#include "theme/material_icons.h"

#include <QRgb>
#include <QString>

class QLabel;
class QWidget;

// The small labels screens are built of: a glyph of the icon font, and plain text in one of the
// theme's text roles.
QLabel *iconLabel(MaterialIcons::Glyph glyph, int size, QRgb colour, QWidget *parent, const QString &name = {});
QLabel *textLabel(const QString &role, QWidget *parent, const QString &name);
