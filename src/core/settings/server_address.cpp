/*
 * Tidies and judges a typed server address. check cleans the text, then refuses it step by step:
 * length, spaces, scheme, path characters. It then splits on the address's form: a bracketed IPv6
 * address with an optional port, a bare IPv6 address (refused), or a host or IPv4 address with an
 * optional port.
 */
#include "settings/server_address.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace ServerAddress {

namespace {

// 1 to 65535, digits only.
bool validPort(QStringView port)
{
    // The length cap also keeps toInt from overflowing; a zero-padded "000080" is refused.
    if (port.isEmpty() || port.size() > 5)
        return false;
    for (const QChar c : port) {
        if (c < u'0' || c > u'9')
            return false;
    }
    // "0" and "65536" pass the digit test but fail here.
    const int value = port.toInt();
    return value >= 1 && value <= 65535;
}

bool validHostName(const QString &host)
{
    // International names are checked in their ASCII form.
    const QString ace = QString::fromLatin1(QUrl::toAce(host));
    if (ace.isEmpty() || ace.size() > 253)
        return false;
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    // A trailing dot (a fully qualified name) is dropped before splitting; an empty label, as in
    // "a..b", then fails the label pattern.
    const QStringList labels = ace.endsWith(u'.') ? ace.chopped(1).split(u'.') : ace.split(u'.');
    for (const QString &part : labels) {
        if (!label.match(part).hasMatch())
            return false;
    }
    // No top-level name is all digits: that is an IPv4 address gone wrong (192.168.1.300).
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return !digits.match(labels.last()).hasMatch();
}

} // namespace

QString clean(const QString &text)
{
    QString out = text.trimmed();
    while (out.endsWith(u'/') && !out.contains(QStringLiteral("://")))
        out.chop(1);
    return out;
}

Problem check(const QString &text)
{
    const QString address = clean(text);
    if (address.isEmpty())
        return Problem::None;
    if (address.size() > maxLength)
        return Problem::TooLong;
    for (const QChar c : address) {
        if (c.isSpace())
            return Problem::Spaces;
    }
    if (address.contains(QStringLiteral("://")))
        return Problem::Scheme;
    if (address.contains(u'/') || address.contains(u'?') || address.contains(u'#') || address.contains(u'\\'))
        return Problem::Path;

    if (address.startsWith(u'[')) {
        const qsizetype close = address.indexOf(u']');
        if (close < 0)
            return Problem::Invalid;
        // Only the text between the brackets is parsed; "[::1]:8080" yields "::1" and the rest
        // ":8080".
        const QHostAddress ip(address.mid(1, close - 1));
        if (ip.protocol() != QAbstractSocket::IPv6Protocol)
            return Problem::Invalid;
        const QStringView rest = QStringView(address).mid(close + 1);
        if (rest.isEmpty())
            return Problem::None;
        if (!rest.startsWith(u':'))
            return Problem::Invalid;
        return validPort(rest.mid(1)) ? Problem::None : Problem::Port;
    }
    // "::1:8080" is refused as Ipv6 because "::1" parses as IPv6 once the last colon's part is cut
    // off.
    if (address.count(u':') > 1) {
        // A bare IPv6 address (with or without what could be a port at its end).
        return QHostAddress(address).protocol() == QAbstractSocket::IPv6Protocol
                || QHostAddress(address.left(address.lastIndexOf(u':'))).protocol() == QAbstractSocket::IPv6Protocol
            ? Problem::Ipv6
            : Problem::Invalid;
    }
    QString host = address;
    // With one colon, "host:" has an empty port and reports Port; ":80" leaves an empty host and
    // reports Invalid.
    if (const qsizetype colon = address.indexOf(u':'); colon >= 0) {
        if (!validPort(QStringView(address).mid(colon + 1)))
            return Problem::Port;
        host = address.left(colon);
    }
    if (host.isEmpty())
        return Problem::Invalid;
    if (QHostAddress(host).protocol() == QAbstractSocket::IPv4Protocol)
        return Problem::None;
    return validHostName(host) ? Problem::None : Problem::Invalid;
}

} // namespace ServerAddress
