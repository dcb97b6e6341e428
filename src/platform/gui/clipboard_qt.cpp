/*
 * Serves the system clipboard through Qt's application clipboard: text goes in and out unchanged,
 * while contents() hands the clipboard's MIME data to clipboardContentsOf, which drops can use
 * too. That function collects local file paths from the URL list, reads GNOME's copied-files
 * format only when the list gave none, and returns text only when no path was found and some
 * text/plain format is offered.
 */
#include "platform/gui/clipboard.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

class QtClipboard : public Clipboard
{
public:
    void setText(const QString &text) override { QGuiApplication::clipboard()->setText(text); }
    QString text() const override { return QGuiApplication::clipboard()->text(); }
    ClipboardContents contents() const override
    {
        return clipboardContentsOf(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
    }
};

void appendLocal(QStringList &paths, const QUrl &url)
{
    // Web and other non-file URLs add nothing.
    if (!url.isLocalFile())
        return;
    if (const QString path = QDir::toNativeSeparators(url.toLocalFile()); !path.isEmpty())
        paths.append(path);
}

} // namespace

ClipboardContents clipboardContentsOf(const QMimeData *mime)
{
    ClipboardContents out;
    if (!mime)
        return out;
    if (mime->hasUrls()) {
        for (const QUrl &url : mime->urls())
            appendLocal(out.paths, url);
    }
    // GNOME's file managers copy files as "copy" or "cut", then one URL a line.
    if (out.paths.isEmpty() && mime->hasFormat(u"x-special/gnome-copied-files"_s)) {
        const QList<QByteArray> lines = mime->data(u"x-special/gnome-copied-files"_s).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (const QByteArray line = lines[i].trimmed(); !line.isEmpty())
                appendLocal(out.paths, QUrl::fromEncoded(line));
        }
    }
    if (!out.paths.isEmpty())
        return out;
    // Only real text: Qt would otherwise offer the URL list as text.
    const QStringList formats = mime->formats();
    // Any text/plain variant counts, e.g. text/plain;charset=utf-8.
    const bool plain =
        std::any_of(formats.cbegin(), formats.cend(), [](const QString &f) { return f.startsWith(u"text/plain"_s); });
    if (plain)
        out.text = mime->text();
    return out;
}

std::unique_ptr<Clipboard> createSystemClipboard() { return std::make_unique<QtClipboard>(); }
