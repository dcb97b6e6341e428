/*
 * Builds new snapshots and download links from a ShareState. copyWith copies the whole state and
 * overwrites only the fields a Changes carries. The URL helpers join a base with a per-file path
 * segment.
 */
#include "share/share_state.h"

#include "lan/http_response.h"

ShareState ShareState::copyWith(const Changes &c) const
{
    ShareState next = *this;
    if (c.ready)
        next.ready = *c.ready;
    if (c.shareUrl)
        next.shareUrl = c.shareUrl;
    if (c.lanUrl)
        next.lanUrl = c.lanUrl;
    if (c.downloadBase)
        next.downloadBase = c.downloadBase;
    if (c.publicTried)
        next.publicTried = *c.publicTried;
    if (c.completions)
        next.completions = *c.completions;
    if (c.failure)
        next.failure = *c.failure;
    return next;
}

qint64 ShareState::totalSize() const
{
    qint64 total = 0;
    for (const SharedFile &f : files)
        total += f.size;
    return total;
}

QString ShareState::_fileSeg(qint64 id) const
{
    const SharedFile &item = SharedFile::find(files, id);
    QString seg = QStringLiteral("f/") + QString::number(id);
    // A placeholder entry gives only "f/<id>". Any other entry also gets its URI-encoded name, so
    // id 7 gives "f/7/" followed by the encoded name.
    if (!item.isPlaceholder())
        seg += QLatin1Char('/') + QString::fromLatin1(uriComponent(item.name));
    return seg;
}

std::optional<QString> ShareState::lanFileUrl(qint64 id) const
{
    if (!lanUrl)
        return std::nullopt;
    QString base = *lanUrl;
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1Char('/') + _fileSeg(id);
}

std::optional<QString> ShareState::fileUrl(qint64 id) const
{
    if (!downloadBase)
        return std::nullopt;
    return *downloadBase + QLatin1Char('/') + _fileSeg(id);
}
