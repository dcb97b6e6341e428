/*
 * Reads the tus header values that uploads use. Each function returns nullopt on anything
 * malformed, so the caller refuses the request instead of guessing; none keeps state.
 */
#include "receive/upload_protocol.h"

#include <QList>

namespace UploadProtocol {

std::optional<qint64> parseLength(QByteArrayView text)
{
    // Eighteen digits at most keeps v inside qint64: the largest, 999…9, is below 9.22e18, so the
    // loop cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::optional<QHash<QByteArray, QByteArray>> parseMetadata(QByteArrayView text)
{
    QHash<QByteArray, QByteArray> out;
    // A blank header means no metadata, which is an empty hash, not a failure.
    if (text.trimmed().isEmpty())
        return out;
    for (const QByteArray &pair : text.toByteArray().split(',')) {
        const QByteArray p = pair.trimmed();
        const qsizetype space = p.indexOf(' ');
        const QByteArray key = space < 0 ? p : p.left(space);
        // A key with no space has an empty value.
        const QByteArray value = space < 0 ? QByteArray() : p.mid(space + 1);
        // A repeated key or a second space inside one pair refuses the whole header.
        if (key.isEmpty() || out.contains(key) || value.contains(' '))
            return std::nullopt;
        for (char c : key)
            if (c <= ' ' || c >= 0x7f)
                return std::nullopt;
        const auto decoded = QByteArray::fromBase64Encoding(value, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        out.insert(key, *decoded);
    }
    return out;
}

std::optional<QByteArray> cookie(QByteArrayView header, QByteArrayView name)
{
    for (const QByteArray &part : header.toByteArray().split(';')) {
        const QByteArray p = part.trimmed();
        const qsizetype eq = p.indexOf('=');
        // The name is matched exactly and case-sensitively, and the first match wins; eq > 0 skips
        // a pair that starts with '='.
        if (eq > 0 && QByteArrayView(p).first(eq) == name)
            return p.mid(eq + 1);
    }
    return std::nullopt;
}

} // namespace UploadProtocol
