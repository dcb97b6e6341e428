/*
 * Reads the tunnel library's link report from JSON and maps reason words to reasons, and reasons
 * to the action offered. fromJson parses a whole object, and fromProgress searches an array of
 * progress entries from its end. Both go through fromObject, which needs a nested "link" object.
 */
#include "share/public_link.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

std::optional<LinkReport> LinkReport::fromObject(const QJsonObject &entry)
{
    // An entry without a "link" object is no report at all, not an empty one.
    const QJsonValue value = entry.value("link"_L1);
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject link = value.toObject();
    LinkReport report;
    report.registered = link.value("registered"_L1).toBool(false);
    report.version = link.value("version"_L1).toInt(0);
    const QString reason = link.value("reason"_L1).toString();
    // An empty reason means none; a word that is not known becomes Refused, by way of
    // publicReasonOf.
    report.reason = reason.isEmpty() ? PublicReason::None : publicReasonOf(reason);
    // The address is capped at 300 characters whatever the library sends.
    report.address = link.value("address"_L1).toString().left(300);
    report.failures = link.value("failures"_L1).toInt(0);
    return report;
}

std::optional<LinkReport> LinkReport::fromProgress(const QJsonArray &entries)
{
    // The library puts it last; looking from the end finds it at once.
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        // Entries that are not objects, or that have no link, are skipped, and the search goes on
        // toward the start.
        if (const QJsonValue entry = entries.at(i); entry.isObject()) {
            if (auto report = fromObject(entry.toObject()))
                return report;
        }
    }
    return std::nullopt;
}

std::optional<LinkReport> LinkReport::fromJson(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // Invalid JSON or a top-level array both give no report.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return fromObject(doc.object());
}

PublicReason publicReasonOf(const QString &word)
{
    static const QHash<QString, PublicReason> words = {
        {u"no-server"_s, PublicReason::NoServer},
        {u"resolve"_s, PublicReason::NotFound},
        {u"refused"_s, PublicReason::Refused},
        {u"no-answer"_s, PublicReason::NoAnswer},
        {u"certificate"_s, PublicReason::Certificate},
        {u"version-old"_s, PublicReason::VersionOld},
        {u"version-new"_s, PublicReason::VersionNew},
        {u"draining"_s, PublicReason::Draining},
        {u"full"_s, PublicReason::Full},
        {u"protocol"_s, PublicReason::NotRelay},
    };
    // Any word not in the table, such as one the library adds later, is treated as Refused.
    return words.value(word, PublicReason::Refused);
}

PublicAction publicActionOf(PublicReason reason)
{
    switch (reason) {
    case PublicReason::None: return PublicAction::None;
    case PublicReason::NoServer: return PublicAction::SetUpServer;
    case PublicReason::Draining:
    case PublicReason::Full:
    case PublicReason::NoAnswer: return PublicAction::Retry;
    case PublicReason::NotFound:
    case PublicReason::Refused:
    case PublicReason::Certificate:
    case PublicReason::VersionOld:
    case PublicReason::VersionNew:
    case PublicReason::NotRelay: return PublicAction::ServerSettings;
    }
    // Reached only for a value outside the enum's named members.
    return PublicAction::None;
}
