#pragma once

#include <QByteArray>
#include <QString>

// A file name a sender announced, made safe to create inside the receive folder on Linux and
// Windows alike: one name (no folder parts), no control or direction-override characters, none of
// Windows' reserved names or forbidden characters, no leading dots (hidden files, "..") and no
// trailing dots or spaces, at most maxNameBytes in UTF-8 with the extension kept. Unicode stays;
// invalid UTF-8 becomes U+FFFD. Never empty: a name with nothing left becomes "file".
QString cleanReceivedName(const QByteArray &announcedUtf8);

// Room left for " (999)" and the part file's dots and suffix within the 255 bytes of a name.
inline constexpr int maxNameBytes = 200;

// "name.ext" with " (n)" before the extension, as a second copy is named: n 1 gives name itself.
QString numberedName(const QString &name, int n);
