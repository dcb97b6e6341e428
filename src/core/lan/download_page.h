#pragma once

#include "selection/shared_file.h"

#include <QByteArray>
#include <QString>

// The self-contained download page a receiver's browser gets, and the small error page.
namespace DownloadPage {

// What the upload page takes from this one, so that both look the same: the shared rules (no
// <style> tag), the logo at a size, and the favicon's <link>.
QByteArray shellStyle();
QByteArray shellLogo(int size);
QByteArray shellFavicon();

QString htmlEscape(const QString &text);
QString shareHumanSize(qint64 bytes);
QString _iconFor(const QString &name);
QByteArray buildDownloadPage(const SharedFileList &items);
// language is the page's lang attribute (a code of the download page's languages); "ar" is right-to-left.
QByteArray buildErrorPage(const QString &title, const QString &message, QByteArrayView language = "zh");

} // namespace DownloadPage
