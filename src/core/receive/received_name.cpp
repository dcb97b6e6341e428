#include "receive/received_name.h"

#include <QStringList>

namespace {

bool dropped(char32_t c)
{
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    // Marks that reorder or hide text let "gpj.exe" pass for a picture; BOMs and joiners hide too.
    switch (c) {
    case 0x061c:
    case 0x200b:
    case 0x200e:
    case 0x200f:
    case 0x2028:
    case 0x2029:
    case 0xfeff: return true;
    default: return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || (c >= 0xfff9 && c <= 0xfffb);
    }
}

bool forbiddenOnWindows(char32_t c)
{
    return c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and the superscript digits Windows also reserves), whatever
// the extension: "nul.txt" opens the null device.
bool reservedOnWindows(const QString &name)
{
    QString stem = name.section(u'.', 0, 0).trimmed().toUpper();
    if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL" || stem == u"CONIN$" || stem == u"CONOUT$")
        return true;
    if (stem.size() == 4 && (stem.startsWith(u"COM") || stem.startsWith(u"LPT"))) {
        const QChar d = stem.at(3);
        return (d >= u'0' && d <= u'9') || d == QChar(0xb9) || d == QChar(0xb2) || d == QChar(0xb3);
    }
    return false;
}

// Cuts s to at most bytes of UTF-8 on a code point boundary.
QString cutToBytes(const QString &s, qsizetype bytes)
{
    QString out;
    qsizetype used = 0;
    for (char32_t c : s.toUcs4()) {
        const qsizetype n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (used + n > bytes)
            break;
        used += n;
        out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

QString trimEnds(QString s)
{
    while (!s.isEmpty() && (s.back() == u'.' || s.back() == u' '))
        s.chop(1);
    qsizetype lead = 0;
    while (lead < s.size() && (s.at(lead) == u'.' || s.at(lead) == u' '))
        ++lead;
    return s.mid(lead);
}

} // namespace

QString cleanReceivedName(const QByteArray &announcedUtf8)
{
    // Only the last part of a path counts, whichever separator the sender's system uses.
    const QString whole = QString::fromUtf8(announcedUtf8).normalized(QString::NormalizationForm_C);
    QString last;
    for (const QString &part : QString(whole).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts))
        last = part;

    QString kept;
    for (char32_t c : last.toUcs4()) {
        if (dropped(c))
            continue;
        if (forbiddenOnWindows(c))
            c = '_';
        kept.append(QString::fromUcs4(&c, 1));
    }
    kept = trimEnds(kept);

    if (kept.toUtf8().size() > maxNameBytes) {
        // Keep a short extension so the file still opens with the right program.
        const qsizetype dot = kept.lastIndexOf(u'.');
        const QString ext = dot > 0 ? kept.mid(dot) : QString();
        const bool keepExt = !ext.isEmpty() && ext.toUtf8().size() <= 16;
        const QString stem = keepExt ? kept.left(dot) : kept;
        kept = cutToBytes(stem, maxNameBytes - (keepExt ? ext.toUtf8().size() : 0));
        if (keepExt)
            kept += ext;
        kept = trimEnds(kept);
    }
    if (kept.isEmpty())
        return QStringLiteral("file");
    if (reservedOnWindows(kept))
        kept.prepend(u'_');
    return kept;
}

QString numberedName(const QString &name, int n)
{
    if (n <= 1)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0)
        return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}
