/*
 * Gives Qt a text path for a command-line file whose name is not UTF-8. Each such file gets a link
 * to its resolved target, inside a new numbered folder within a private temporary folder.
 */
#include "platform/native_path_aliases.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

NativePathAliases::NativePathAliases()
    : _dir(QDir::tempPath() + QStringLiteral("/ferrybox-names-XXXXXX"))
{ }

std::optional<QString> NativePathAliases::openable(const QString &argument, const QByteArray &nativePath)
{
    // If encoding Qt's text gives back the exact bytes, the argument already names the file.
    if (QFile::encodeName(argument) == nativePath)
        return argument;
    if (!_dir.isValid())
        return std::nullopt;
    // The alias points at the absolute target, so it does not depend on our working folder.
    char resolved[PATH_MAX];
    if (!::realpath(nativePath.constData(), resolved))
        return std::nullopt;
    const QByteArray base = nativePath.mid(nativePath.lastIndexOf('/') + 1);
    // One folder per alias keeps "a/x" and "b/x" from colliding: they become 0/x and 1/x.
    const QString folder = _dir.path() + QLatin1Char('/') + QString::number(_made++);
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return std::nullopt;
    const QString alias = folder + QLatin1Char('/') + QString::fromUtf8(base);
    if (::symlink(resolved, QFile::encodeName(alias).constData()) != 0)
        return std::nullopt;
    return alias;
}
