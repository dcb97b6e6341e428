/*
 * Maps file names to icons by extension. On first use, the fixed row table is expanded into a hash
 * from each lower-case extension to its FileIcon. fileIcon looks up the name's extension and falls
 * back to a grey outlined file. fileTypeIcon draws the chosen glyph as a pixmap.
 */
#include "components/file_icon.h"

#include <QHash>
#include <QStringList>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;
using MaterialIcons::Style;

namespace {

struct Row
{
    const char *extensions; // separated by spaces
    const char *name;
    // Cast straight to a Glyph, with no check against the font.
    char16_t codepoint;
    QRgb colour;
};

// Code points from the Material Icons font's own list.
const Row rows[] = {
    {"pdf", "picture_as_pdf", 0xe415, 0xFFDC2626},
    {"doc docx", "description", 0xe873, 0xFF2563EB},
    {"xls xlsx csv", "table_view", 0xf1be, 0xFF16A34A},
    {"ppt pptx", "slideshow", 0xe41b, 0xFFEA580C},
    {"txt md log", "description", 0xe873, 0xFF64748B},
    // The usual source files beyond the first fifteen (hpp to css) show as code too.
    {"json xml yml yaml py js ts go java kt cpp c h swift rs hpp cc cs php rb sh html css", "code", 0xe86f, 0xFF4F46E5},
    {"jpg jpeg png gif webp heic bmp svg tiff", "image", 0xe3f4, 0xFF22C55E},
    {"mp4 mov avi mkv webm flv m4v wmv", "videocam", 0xe04b, 0xFFA855F7},
    {"mp3 wav flac aac ogg m4a wma", "music_note", 0xe405, 0xFFEC4899},
    {"zip rar 7z tar gz bz2 xz", "archive", 0xe149, 0xFFA16207},
    {"apk xapk apks aab", "android", 0xe859, 0xFF3DDC84},
    {"exe msi dmg pkg deb rpm", "settings", 0xe8b8, 0xFF6B7280},
    {"iso img", "album", 0xe019, 0xFF6B7280},
    {"ttf otf woff woff2", "font_download", 0xe167, 0xFFA855F7},
};

FileIcon iconOf(const Row &row)
{
    return {QString::fromLatin1(row.name), static_cast<Glyph>(row.codepoint), Style::Filled, row.colour};
}

const QHash<QString, FileIcon> &byExtension()
{
    // Built on the first call and kept after that. An extension listed in two rows would keep the
    // later row's icon, since insert replaces.
    static const QHash<QString, FileIcon> table = [] {
        QHash<QString, FileIcon> out;
        for (const Row &row : rows) {
            const QStringList extensions = QString::fromLatin1(row.extensions).split(u' ');
            for (const QString &extension : extensions)
                out.insert(extension, iconOf(row));
        }
        return out;
    }();
    return table;
}

} // namespace

QString fileExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // Examples: "Report.Final.PDF" gives "pdf", "archive.tar.gz" gives "gz", ".bashrc" gives
    // "bashrc", and "notes" and "file." both give "", which falls to the plain icon.
    return dot < 0 ? QString() : name.sliced(dot + 1).toLower();
}

FileIcon fileIcon(const QString &name)
{
    static const FileIcon other{u"insert_drive_file_outlined"_s, static_cast<Glyph>(0xe24d), Style::Outlined,
                                0xFF64748B};
    return byExtension().value(fileExtension(name), other);
}

QPixmap fileTypeIcon(const QString &name, qreal size, qreal devicePixelRatio)
{
    const FileIcon icon = fileIcon(name);
    // Drawn 2 pixels larger than asked and always left to right, so the glyphs are never mirrored.
    return MaterialIcons::pixmap(icon.glyph, qRound(size + 2), QColor::fromRgba(icon.colour), devicePixelRatio,
                                 Qt::LeftToRight, icon.style);
}
