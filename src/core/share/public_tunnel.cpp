/*
 * Runs the public relay link of a receiving session. start picks the relay hosts, starts the
 * tunnel library and waits for its public code, while _poll reads the library's progress for its
 * link report. Every asynchronous step carries the generation it began under and does nothing once
 * _end, start or retry has bumped _generation and cancelled _tasks. The outcome lands in _link,
 * and _set signals only when the link really differs. A failure's reason comes from the last link
 * report when there is one, else from the step that failed, and is then reworded for the screen.
 */
#include "share/public_tunnel.h"

#include "core/log_categories.h"
#include "lan/http_share.h"
#include "relay/config.h"
#include "relay/node_selector.h"
#include "relay/ventra_native.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

QCoro::Task<std::optional<std::pair<QString, QString>>> pickRelayHosts(const AppConfig &config, NodeSelector *nodes,
                                                                       CancelScope &scope)
{
    const QString configured = config.getHost();
    const QString fallback = AppConfig::defaultHost();
    // A server of the user's own, or no node selector, is used as it is for both the tunnel and
    // the links.
    if (configured != fallback || !nodes)
        co_return std::pair{configured, configured};
    // The outer optional is empty when the scope was cancelled during the measurement, the inner
    // one when no node answered.
    const std::optional<std::optional<QString>> node = co_await scope.wait(nodes->pickHost());
    if (!node)
        co_return std::nullopt;
    if (!*node)
        qCDebug(lcRelay) << "no relay node answered; the tunnel goes to the default host";
    // The tunnel goes to the fastest node while the links keep naming the built-in host.
    co_return std::pair{node->value_or(fallback), fallback};
}

QCoro::Task<QString> awaitPublicCode(VentraNative &tunnel, CancelScope &scope, std::chrono::milliseconds poll,
                                     std::chrono::milliseconds deadline)
{
    QElapsedTimer clock;
    clock.start();
    // The code is asked for before each sleep, so one that is already set returns without waiting
    // a poll.
    while (std::chrono::milliseconds(clock.elapsed()) < deadline) {
        const QString code = tunnel.currentCode();
        if (!code.isEmpty())
            co_return code;
        // A false sleep means the scope was cancelled.
        if (!co_await scope.sleep(poll))
            co_return QString();
    }
    qCDebug(lcRelay) << "no public code within" << deadline.count() << "ms";
    co_return QString();
}

PublicReason shownPublicReason(PublicReason reason, const QString &configuredHost)
{
    // Only the built-in host turns NotFound into NoServer; a name the user typed stays NotFound.
    if (reason == PublicReason::NotFound && configuredHost == AppConfig::defaultHost())
        return PublicReason::NoServer;
    return reason;
}

QString shownPublicAddress(PublicReason reason, const QString &address)
{
    // Only NotFound drops the port; an address ending in ']' is a bracketed host without a port
    // and stays whole.
    if (reason != PublicReason::NotFound || address.endsWith(QLatin1Char(']')))
        return address;
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    // For example "myrelay:443" becomes "myrelay", while "[::1]:443" starts with '[' and is kept,
    // as is an address whose only colon comes first.
    return colon > 0 && !address.startsWith(QLatin1Char('[')) ? address.left(colon) : address;
}

PublicTunnel::PublicTunnel(Environment env, QObject *parent)
    : QObject(parent)
    , _env(env)
{
    _poll.setInterval(_env.linkPoll);
    connect(&_poll, &QTimer::timeout, this, &PublicTunnel::_follow);
}

PublicTunnel::~PublicTunnel() { _end(); }

void PublicTunnel::_set(Link next)
{
    // Equal links emit nothing, so timer reads of the same report do not signal again and again.
    if (next == _link)
        return;
    _link = std::move(next);
    emit changed();
}

void PublicTunnel::start(const QString &code, HttpShare &server, const QString &lan)
{
    // Ending first bumps the generation, so steps of the previous session leave the new one alone.
    _end();
    _code = code;
    // The library reaches the server on loopback by this port even when there is no LAN link.
    _lan = lan.isEmpty() ? QStringLiteral("127.0.0.1:") + QString::number(server.port()) : lan;
    _set(Link{});
    _connect(++_generation);
}

void PublicTunnel::stop()
{
    _end();
    _code.clear();
    _lan.clear();
    _set(Link{});
}

void PublicTunnel::_end()
{
    ++_generation;
    _tasks.cancel(); // the steps resumed here see the new generation and end
    _poll.stop();
    _lastLink.reset();
    _publicHost.clear();
    _linkHost.clear();
    if (!_env.tunnel)
        return;
    // std::exchange clears _started as it reads it, so the library is stopped once per started
    // tunnel even when _end runs again from stop and the destructor.
    if (std::exchange(_started, false)) {
        try {
            _env.tunnel->stop();
        } catch (const VentraError &e) {
            qCDebug(lcRelay) << "the tunnel could not be stopped:" << e.what();
        }
    }
}

QCoro::Task<> PublicTunnel::_connect(quint64 generation)
{
    QPointer<PublicTunnel> self(this);
    // A library that fails in itself says nothing about the server: no reason then.
    PublicReason fallback = PublicReason::None;
    try {
        if (!_env.tunnel || !_env.config) {
            fallback = PublicReason::NoServer;
        } else {
            const auto hosts = co_await pickRelayHosts(*_env.config, _env.nodes, _tasks);
            // Cancelled, destroyed or superseded during the host pick: nothing more is set.
            if (!hosts || !self || generation != _generation)
                co_return;
            const auto &[relayHost, linkHost] = *hosts;
            // The configured host is kept, not the measured node: retry compares it with the
            // setting to decide whether a new tunnel is needed.
            _publicHost = _env.config->getHost();
            _linkHost = linkHost;
            const QString tunnel = relayHost.trimmed().isEmpty() ? QString() : AppConfig::tunnelHost(relayHost);
            if (tunnel.isEmpty()) {
                fallback = PublicReason::NoServer;
            } else if (const qint32 started =
                           _env.tunnel->start(tunnel, _code, _env.config->getDeviceName(), _lan, "[]");
                       started != 0) {
                // A non-zero result leaves fallback at None, so this failure names no server
                // reason.
                qCDebug(lcRelay) << "the tunnel did not start: result" << started << "for relay" << tunnel;
            } else {
                _started = true;
                // The poll starts here so that link reports arrive while the code is awaited.
                _poll.start();
                co_await _await(generation);
                co_return;
            }
        }
    } catch (const std::exception &e) {
        qCDebug(lcRelay) << "no public link:" << e.what();
    }
    // Reached after every failure; _failed checks the generation itself.
    if (self)
        _failed(generation, fallback);
}

QCoro::Task<> PublicTunnel::_await(quint64 generation)
{
    QPointer<PublicTunnel> self(this);
    QString code;
    try {
        // An error from the binding ends as an empty code, which counts as NoAnswer below.
        code = co_await awaitPublicCode(*_env.tunnel, _tasks, _env.codePoll, _env.codeDeadline);
    } catch (const VentraError &e) {
        qCDebug(lcRelay) << "no public code:" << e.what();
    }
    if (!self || generation != _generation)
        co_return;
    if (!code.isEmpty())
        _linked(code);
    else
        _failed(generation, PublicReason::NoAnswer);
}

void PublicTunnel::_linked(const QString &publicCode)
{
    _set(Link{AppConfig::linkBase(_linkHost) + QStringLiteral("/g/") + publicCode, true, PublicReason::None, {}});
}

void PublicTunnel::_failed(quint64 generation, PublicReason fallback)
{
    // A link that is already made is never replaced by a failure.
    if (generation != _generation || !_link.url.isEmpty())
        return;
    PublicReason reason = fallback;
    QString address;
    // NoServer is this code's own finding and wins over any report; otherwise a report with a
    // reason supplies both the reason and its address.
    if (fallback != PublicReason::NoServer && _lastLink && _lastLink->reason != PublicReason::None) {
        reason = _lastLink->reason;
        address = _lastLink->address;
    }
    // Without a reported address, the tunnel address of the configured host is named.
    if (address.isEmpty() && !_publicHost.trimmed().isEmpty())
        address = AppConfig::tunnelHost(_publicHost);
    reason = shownPublicReason(reason, _publicHost);
    _set(Link{QString(), true, reason, shownPublicAddress(reason, address)});
}

void PublicTunnel::_follow()
{
    std::optional<LinkReport> report;
    try {
        const QJsonDocument doc = QJsonDocument::fromJson(_env.tunnel->progress().toUtf8());
        report = LinkReport::fromProgress(doc.array());
    } catch (const VentraError &e) {
        qCDebug(lcRelay) << "the tunnel's progress could not be read:" << e.what();
    }
    if (!report)
        return;
    // Kept even before the first attempt ends, so _failed can use it.
    _lastLink = report;
    // Before the first answer the start itself reports; a link made later still comes through.
    if (!_link.tried || !_link.url.isEmpty())
        return;
    // A registered report with no code yet leaves the link as it is; a later tick tries again.
    if (report->registered) {
        try {
            if (const QString code = _env.tunnel->currentCode(); !code.isEmpty())
                _linked(code);
        } catch (const VentraError &e) {
            qCDebug(lcRelay) << "no public code:" << e.what();
        }
        return;
    }
    const PublicReason reason = shownPublicReason(report->reason, _publicHost);
    // A report without a reason leaves the shown reason unchanged.
    if (reason != PublicReason::None)
        _set(Link{QString(), true, reason, shownPublicAddress(reason, report->address)});
}

void PublicTunnel::retry()
{
    // Only a running session whose attempt ended without a link is retried.
    if (!running() || !_link.tried || !_link.url.isEmpty())
        return;
    _set(Link{});
    _lastLink.reset();
    // The new generation makes any step still waiting end.
    const quint64 generation = ++_generation;
    _tasks.cancel();
    // A new server address needs a new tunnel; the same one keeps retrying on its own.
    if (!_started || !_env.config || _env.config->getHost() != _publicHost)
        _connect(generation);
    else
        _await(generation);
}
