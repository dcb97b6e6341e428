/*
 * Helpers the text snippet flow shares: a time-based name, a blank test, and an add that returns
 * the selection's last file, so it relies on SelectedFilesNotifier::add appending at the end.
 */
#include "components/picker_text_item.h"

#include "l10n/app_localizations.h"
#include "selection/selected_files_provider.h"

#include <QTime>

using namespace Qt::StringLiterals;

namespace PickerTextItem {

QString name(const AppLocalizations &texts, const QTime &time)
{
    // Each part is zero-padded to two digits: 9:05 gives "0905".
    const QString hhmm =
        u"%1%2"_s.arg(time.hour(), 2, 10, QLatin1Char('0')).arg(time.minute(), 2, 10, QLatin1Char('0'));
    return texts.pickerTextFileName(hhmm) + u".txt"_s;
}

bool isBlank(const QString &text) { return text.trimmed().isEmpty(); }

SharedFile add(SelectedFilesNotifier &selection, const QString &name, const QString &text)
{
    selection.add(name, text.toUtf8().size(), u"text"_s, QString(), text);
    return selection.files().constLast();
}

} // namespace PickerTextItem
