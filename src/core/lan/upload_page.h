#pragma once

#include <QByteArray>

// The page a sender's browser gets under a receive session's link: pick or drop files, and they
// go up with the session's resumable upload protocol, with a bar per file.
namespace UploadPage {
QByteArray build(const QByteArray &acceptLanguage, qint64 maxFileBytes);
}
