#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// A file name on Linux is bytes, not text: one that is not UTF-8 cannot be named by a QString.
// Such a file is reached through an alias (a link in a private folder) whose name is text.
class NativePathAliases
{
public:
    NativePathAliases();

    // A path Qt can open for a command-line argument, given as Qt decoded it and as the bytes
    // the system passed: the argument itself when it is the same file name, else an alias
    // named readably (what is not UTF-8 becomes U+FFFD); absent when no alias can be made.
    std::optional<QString> openable(const QString &argument, const QByteArray &native);

private:
    QTemporaryDir _dir;
    int _made = 0;
};
