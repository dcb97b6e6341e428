#include "platform/native_path_aliases.h"

// Windows hands programs their arguments as UTF-16, so every file name is already text.
NativePathAliases::NativePathAliases() = default;

std::optional<QString> NativePathAliases::openable(const QString &argument, const QByteArray &) { return argument; }
