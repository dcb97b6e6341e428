#pragma once

#include "share/cancel_scope.h"
#include "share/public_link.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>
#include <utility>

class AppConfig;
class HttpShare;
class NodeSelector;
class VentraNative;

// The relay host the tunnel goes to and the one its links name: the configured server, or for the
// built-in service the node that answers fastest (the links keep the service's name). Nothing when
// the scope was cancelled meanwhile.
QCoro::Task<std::optional<std::pair<QString, QString>>> pickRelayHosts(const AppConfig &config, NodeSelector *nodes,
                                                                       CancelScope &scope);
// The public code the library was started with, asked for every `poll` until it comes; empty
// when `deadline` passed first or the scope was cancelled. Throws VentraError as the binding does.
QCoro::Task<QString> awaitPublicCode(VentraNative &tunnel, CancelScope &scope, std::chrono::milliseconds poll,
                                     std::chrono::milliseconds deadline);
// The reason as the screen says it: the built-in address naming no relay is the new user's case,
// no server set up yet.
PublicReason shownPublicReason(PublicReason reason, const QString &configuredHost);
// The address as the screen names it: a name that was not found without the tunnel port.
QString shownPublicAddress(PublicReason reason, const QString &address);

// The public link of one session that is not a share of files (receiving): starts the tunnel
// library's receiving session (a binding of VentraNative::Role::Receive) with the session's code
// and LAN server, waits for the public code, follows what the library says about its relay link,
// and says why there is no link in the share's reasons. Lives on the UI thread.
class PublicTunnel : public QObject
{
    Q_OBJECT
public:
    struct Environment
    {
        VentraNative *tunnel = nullptr; // of Role::Receive; never a public link when null
        AppConfig *config = nullptr; // the server setting; never a public link when null
        NodeSelector *nodes = nullptr; // no relay node is measured when null
        std::chrono::milliseconds codePoll{50};
        std::chrono::milliseconds codeDeadline{15000};
        std::chrono::milliseconds linkPoll{1000}; // how often the library's link report is read
    };

    struct Link
    {
        QString url; // empty while there is none
        bool tried = false; // the first attempt ended, with a link or a reason
        PublicReason reason = PublicReason::None;
        QString address; // the relay address tried, for the reason
        friend bool operator==(const Link &, const Link &) = default;
    };

    explicit PublicTunnel(Environment env, QObject *parent = nullptr);
    ~PublicTunnel() override;

    // Ends any running tunnel, then opens one for `code` whose relayed requests go to `server` on
    // loopback. `lan` is "host:port" of the LAN link, empty when there is none.
    void start(const QString &code, HttpShare &server, const QString &lan);
    void stop();
    // As the share's: asks again, from the start when the server address changed meanwhile.
    void retry();
    bool running() const { return !_code.isEmpty(); }

    const Link &link() const { return _link; }

signals:
    void changed();

private:
    QCoro::Task<> _connect(quint64 generation);
    QCoro::Task<> _await(quint64 generation);
    void _linked(const QString &publicCode);
    void _failed(quint64 generation, PublicReason fallback);
    void _follow();
    void _set(Link next);
    void _end();

    Environment _env;
    Link _link;
    QString _code;
    QString _lan;
    QString _publicHost; // the server the running tunnel went to
    QString _linkHost; // the host its links name
    bool _started = false; // the library runs a share for this session
    std::optional<LinkReport> _lastLink;
    QTimer _poll;
    quint64 _generation = 0;
    CancelScope _tasks;
};
