/*
 * Maps a request target to a ShareRoute. It takes the path of an origin-form or absolute-form
 * target, rejects malformed percent escapes, decodes each segment, and then matches the segments
 * against the share code and the fixed layouts "/code", "/code/", "/code/all.zip" and
 * "/code/f/<id>".
 */
#include "lan/share_router.h"

#include <QByteArrayList>

namespace {

// The path of an origin-form or absolute-form target, without query or fragment.
QByteArray targetPath(const QByteArray &target)
{
    QByteArray path = target;
    if (!path.startsWith('/')) {
        const qsizetype scheme = path.indexOf("://");
        // A target with no "://", or one that starts with it (such as "*"), gives an empty path,
        // which routeRequest answers with BadRequest.
        if (scheme <= 0)
            return {};
        const qsizetype slash = path.indexOf('/', scheme + 3);
        path = slash < 0 ? QByteArray("/") : path.mid(slash);
    }
    const qsizetype end = path.indexOf('?');
    if (end >= 0)
        path.truncate(end);
    const qsizetype hash = path.indexOf('#');
    if (hash >= 0)
        path.truncate(hash);
    return path;
}

bool validEscapes(const QByteArray &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != '%')
            continue;
        // A "%" needs two hex digits after it, so a trailing "%4" or "%zz" fails.
        if (i + 2 >= s.size() || !isxdigit(static_cast<unsigned char>(s[i + 1]))
            || !isxdigit(static_cast<unsigned char>(s[i + 2])))
            return false;
        i += 2;
    }
    return true;
}

// Decimal integer with an optional sign, as the id segment is written.
std::optional<qint64> parseId(const QString &segment)
{
    bool ok = false;
    const qint64 n = segment.toLongLong(&ok, 10);
    // toLongLong tolerates surrounding whitespace, so these checks refuse " 5" and "5 ".
    if (!ok || segment.isEmpty() || segment.front().isSpace() || segment.back().isSpace())
        return std::nullopt;
    return n;
}

} // namespace

ShareRoute routeRequest(const QByteArray &target, const QString &code, const SharedFileList &files)
{
    using Kind = ShareRoute::Kind;
    const QByteArray path = targetPath(target);
    if (path.isEmpty() || !validEscapes(path))
        return {Kind::BadRequest, {}};

    // "/" has no segments; a trailing "/" yields a final empty one.
    QStringList segments;
    if (path != "/") {
        const QByteArrayList raw = path.mid(1).split('/');
        segments.reserve(raw.size());
        for (const QByteArray &seg : raw)
            segments.append(QString::fromUtf8(QByteArray::fromPercentEncoding(seg)));
    }

    // The code is compared after decoding, so an escaped form of the code matches too.
    if (segments.isEmpty() || segments.front() != code)
        return {Kind::NoShare, {}};
    if (segments.size() == 1)
        return {Kind::Redirect, {}};
    if (segments.size() == 2 && segments[1].isEmpty())
        return {Kind::Page, {}};
    if (segments.size() == 2 && segments[1] == QLatin1String("all.zip"))
        return {Kind::Archive, {}};
    // Segments after the id are ignored, so "/code/f/7/name.txt" serves item 7.
    if (segments.size() >= 3 && segments[1] == QLatin1String("f")) {
        const std::optional<qint64> id = parseId(segments[2]);
        if (!id)
            return {Kind::NoItem, {}};
        const SharedFile &item = SharedFile::find(files, *id);
        if (item.isPlaceholder())
            return {Kind::NoItem, {}};
        return {Kind::File, item};
    }
    return {Kind::NotFound, {}};
}
