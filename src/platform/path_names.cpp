#include "platform/path_names.h"

#include <algorithm>

namespace PathNames {

QString windowsItemName(const QString &path)
{
    // Both are separators there, and Qt hands paths over with "/".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    QString name = path.mid(cut + 1);
    // NTFS names may hold unpaired UTF-16 surrogates, which UTF-8 cannot carry (Qt writes "?",
    // a character Windows forbids in names): the shown name gets U+FFFD for them, as on Linux.
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            name[i] = QChar(QChar::ReplacementCharacter);
    }
    return name;
}

QString posixItemName(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString itemName(const QString &path)
{
#ifdef Q_OS_WIN
    return windowsItemName(path);
#else
    return posixItemName(path);
#endif
}

} // namespace PathNames
