#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Why a share has no public link, or why the one it has does not answer from outside.
enum class PublicReason {
    None,
    NoServer, // no server address, or the built-in one does not resolve
    NotFound, // a name of the user's own that does not resolve
    Refused,
    NoAnswer,
    Certificate, // TLS answered with a certificate nobody trusts
    VersionOld, // the relay speaks an older protocol than this library takes
    VersionNew,
    Draining,
    Full,
    NotRelay, // it answers, but not as a Ferrybox server
};

// What the tunnel library says about its link to the relay: the entry {"link":{...}} at the
// end of its progress, or the answer of its relay check.
struct LinkReport
{
    bool registered = false;
    int version = 0;
    PublicReason reason = PublicReason::None;
    QString address; // "host:port" tried
    int failures = 0;

    // The report among progress entries; none from a library that sends none.
    static std::optional<LinkReport> fromProgress(const QJsonArray &entries);
    // {"link":{...}}; none when it is not one.
    static std::optional<LinkReport> fromJson(const QByteArray &text);
    static std::optional<LinkReport> fromObject(const QJsonObject &entry);

    friend bool operator==(const LinkReport &, const LinkReport &) = default;
};

// The library's reason word; an unknown word is a server that did not take the share.
PublicReason publicReasonOf(const QString &word);

// The one thing the screen offers beside a reason.
enum class PublicAction { None, SetUpServer, ServerSettings, Retry };
PublicAction publicActionOf(PublicReason reason);
