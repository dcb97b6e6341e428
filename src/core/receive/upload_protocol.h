#pragma once

#include <QByteArray>
#include <QHash>

#include <optional>

// The pieces of the tus 1.0.0 heads that uploads use, read strictly: whatever does not parse
// is refused by the caller, never guessed at.
namespace UploadProtocol {

inline constexpr QByteArrayView version = "1.0.0";

// Upload-Offset and Upload-Length: plain decimal digits, no sign, no spaces, at most 18 digits.
std::optional<qint64> parseLength(QByteArrayView text);

// Upload-Metadata: "key base64,key base64,key": keys are ASCII without spaces or commas, each
// once; values are standard base64 (padding optional). nullopt when any pair is malformed.
std::optional<QHash<QByteArray, QByteArray>> parseMetadata(QByteArrayView text);

// The value of one cookie in a Cookie header, or nullopt when absent.
std::optional<QByteArray> cookie(QByteArrayView header, QByteArrayView name);

} // namespace UploadProtocol
