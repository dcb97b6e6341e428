#pragma once

#include "selection/shared_file.h"

#include <QString>

class AppLocalizations;
class QTime;
class SelectedFilesNotifier;

// Text snippets, typed in the picker or pasted on the desktop, as items of the selection.
namespace PickerTextItem {

// The snippet's name for the time of day, hours and minutes in two digits each: "Text_0930.txt"
// in English. Names are not numbered; two snippets of the same minute share one.
QString name(const AppLocalizations &texts, const QTime &time);

// Nothing but white space (or nothing at all).
bool isBlank(const QString &text);

// Adds `text` exactly as given, not trimmed, sized by its UTF-8 bytes; returns the item added.
SharedFile add(SelectedFilesNotifier &selection, const QString &name, const QString &text);

} // namespace PickerTextItem
