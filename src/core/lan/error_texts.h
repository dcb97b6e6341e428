#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The texts of the error pages in the languages of the download page.
namespace ErrorTexts {

struct Texts
{
    QString shareTitle; // the first path segment is not the share code
    QString shareMessage;
    QString contentTitle; // a path under the code that leads nowhere
    QString contentMessage;
    QString archiveTitle; // a file of the share changed, so no archive of them can be made
    QString archiveMessage;
};

// The language for an Accept-Language value: its highest-weighted tag, lower-cased, before any
// "-"; one of en, zh, es, pt, fr, ar, hi, id, and "en" for anything else.
QByteArray languageFor(QByteArrayView acceptLanguage);

// The texts of one of the languages above (English for any other).
const Texts &texts(QByteArrayView language);

} // namespace ErrorTexts
