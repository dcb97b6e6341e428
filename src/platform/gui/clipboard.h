#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QMimeData;

// What a paste brings: the copied files as local paths in the platform's spelling, in the order
// they were copied; when there are none, the plain text.
struct ClipboardContents
{
    QStringList paths;
    QString text;
};

// The system clipboard: copied links go out through it, pasted files and text come in.
class Clipboard
{
public:
    virtual ~Clipboard() = default;

    virtual void setText(const QString &text) = 0;
    virtual QString text() const = 0;
    // A clipboard that only knows text has no files to offer.
    virtual ClipboardContents contents() const { return {{}, text()}; }
};

// Reads clipboard (or drag) data as contents() does: files from text/uri-list or GNOME's
// x-special/gnome-copied-files, URLs that name no local file left out; text from text/plain
// only when no file was found (file managers put the paths beside the files as text).
ClipboardContents clipboardContentsOf(const QMimeData *mime);

std::unique_ptr<Clipboard> createSystemClipboard();
