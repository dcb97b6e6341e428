/*
 * Runs a file share: a LAN HttpShare serving the items under a random code, the tunnel library for
 * a public link, a keep-alive, and a record in the preferences so that the share can be resumed
 * within a day. _serve is the common path of a fresh start and a resume: it publishes Starting,
 * listens, looks up the LAN address off the UI thread, then publishes ready and starts the public
 * connection and two timers. Each change replaces the immutable ShareState through _publish, which
 * emits changed. Asynchronous steps record the generation they started under; _teardown bumps
 * _generation and cancels _tasks, so a step resumed afterwards returns without touching state.
 */
#include "share/share_controller.h"

#include "core/log_categories.h"
#include "platform/device_info.h"
#include "platform/network_interfaces.h"
#include "platform/preference_store.h"
#include "relay/config.h"
#include "relay/node_selector.h"
#include "relay/ventra_native.h"
#include "selection/ordered_json_object.h"
#include "settings/preference_keys.h"
#include "share/keepalive.h"
#include "share/public_tunnel.h"
#include "share/share_code.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <exception>

namespace {

// A day in milliseconds, 24 × 60 × 60 × 1000; a record older than this is not resumed.
constexpr qint64 resumeWindowMs = 86'400'000;

// A JSON value of the wrong type, in the resume record or in the tunnel's progress.
struct InvalidRecord : std::runtime_error
{
    InvalidRecord()
        : std::runtime_error("a JSON value has the wrong type or range")
    { }
};

QString urlHost(const QString &address)
{
    // A colon marks an IPv6 address, which a URL needs in brackets: "::1" becomes "[::1]", while
    // an IPv4 address is returned as it is.
    return address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']') : address;
}

// A JSON number as a 64-bit integer with the fraction dropped; out-of-range values are invalid.
qint64 toInteger(const QJsonValue &v)
{
    const double d = std::trunc(v.toDouble());
    // The bounds lie just inside the qint64 range of about ±9.22e18, so the cast cannot overflow;
    // NaN fails both comparisons and is rejected too.
    if (!(d > -9.2e18 && d < 9.2e18))
        throw InvalidRecord();
    return static_cast<qint64>(d);
}

// A missing key and a JSON null both count as absent.
bool absent(const QJsonValue &v) { return v.isUndefined() || v.isNull(); }

std::optional<QString> optionalString(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return std::nullopt;
    // A present value of another type rejects the whole record instead of being skipped.
    if (!v.isString())
        throw InvalidRecord();
    return v.toString();
}

std::optional<qint64> optionalInteger(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return std::nullopt;
    if (!v.isDouble())
        throw InvalidRecord();
    return toInteger(v);
}

} // namespace

namespace {
std::unique_ptr<AppConfig> ownConfig(const ShareController::Environment &env)
{
    // An injected config is used as it is; only without one is a config built here and owned by
    // the controller.
    if (env.config)
        return nullptr;
    return std::make_unique<AppConfig>(*env.prefs, env.device ? *env.device : DeviceInfo::system());
}
} // namespace

ShareController::ShareController(Environment env, QObject *parent)
    : QObject(parent)
    , _env(std::move(env))
    , _ownConfig(ownConfig(_env))
    , _config(_env.config ? *_env.config : *_ownConfig)
    , _state(std::make_shared<const ShareState>())
{
    // The preferences, keep-alive and tunnel are dereferenced without further checks throughout.
    Q_ASSERT(_env.prefs && _env.keepAlive && _env.tunnel);
}

ShareController::~ShareController()
{
    // Closing the application leaves the share recorded; only the sockets and the waits go.
    _lanTimer.reset();
    _progressTimer.reset();
    // Bumped along with the cancel, so that steps resumed by it end.
    ++_generation;
    _tasks.cancel();
    _dropVerifier();
    // The sink holds a raw pointer to the server, so it goes before the server stops.
    _env.tunnel->setConnectionSink({});
    if (_server)
        _server->stop();
}

QString ShareController::_randCode() { return ShareCode::random(); }

qint64 ShareController::_now() const { return _env.now ? _env.now() : QDateTime::currentMSecsSinceEpoch(); }

void ShareController::_publish(ShareState next)
{
    _state = std::make_shared<const ShareState>(std::move(next));
    emit changed();
}

QCoro::Task<> ShareController::start(SharedFileList items)
{
    // A running share takes the new list in place, keeping its code, server and port.
    if (_state->active && _server) {
        _update(items);
        co_return;
    }
    co_await _freshStart(std::move(items));
}

void ShareController::_update(const SharedFileList &items)
{
    _server->updateFiles(items);
    try {
        _env.tunnel->updateFiles(SharedFile::listToJson(items));
    } catch (const VentraError &e) {
        // The LAN side has the items; the tunnel catches up with the next update.
        qCDebug(lcShare) << "the tunnel did not take the new item list:" << e.what();
    }
    ShareState next = *_state;
    next.active = true;
    next.ready = true;
    next.files = items;
    // Completions start over for the new list, and _lastTotal is reset to match.
    next.completions.clear();
    _publish(std::move(next));
    _env.keepAlive->start();
    _lastTotal = 0;
    _persist();
}

QCoro::Task<> ShareController::_freshStart(SharedFileList items)
{
    const QString code = _randCode();
    _teardown(); // a missing tunnel library ends the start here, before any state
    // The record is written only once the share became ready; a start that was stopped or replaced
    // meanwhile writes none.
    if (co_await _serve(std::move(items), code, _now(), 0))
        _persist();
}

// The start of a share, fresh or resumed: publish it as Starting, listen, look up the LAN
// address, make it ready and start its background work. True when it became ready.
QCoro::Task<bool> ShareController::_serve(SharedFileList items, QString code, qint64 startedAt, int preferredPort)
{
    // The generation of this start; every later step compares it.
    const quint64 generation = ++_generation;
    _code = code;
    _startedAt = startedAt;
    ShareState starting;
    starting.active = true;
    starting.files = items;
    _publish(std::move(starting));

    auto server = std::make_unique<HttpShare>(items, code, _env.serverLimits);
    // A resume passes the recorded port here, a fresh start 0.
    server->preferPort(preferredPort);
    try {
        server->start();
    } catch (const HttpShareError &e) {
        // The share stays Starting until it is stopped; the screen says why.
        qCWarning(lcShare) << "the LAN server cannot listen:" << e.what();
        _fail(ShareState::Failure::Bind);
        // The failure is published first, then the error goes on to the caller's start or resume.
        throw;
    }
    // The controller owns the server only once it listens.
    _server = std::move(server);
    // Relayed requests the library hands over come with their connection to the relay.
    _env.tunnel->setConnectionSink([server = _server.get()](qintptr descriptor, const QByteArray &request) {
        return server->adoptRelayed(descriptor, request);
    });
    // LAN downloads count like those through the relay.
    connect(_server.get(), &HttpShare::pieceSent, this,
            [this](qint32 id, qint64 offset, qint64 length) { _env.tunnel->lanProgress(id, offset, length); });
    // Relayed downloads come through this server too, so its figures cover both.
    connect(_server.get(), &HttpShare::progressChanged, this, [this, server = _server.get()] {
        _progress = server->progress();
        emit downloadProgressChanged();
    });

    QPointer<ShareController> self(this);
    LanPick ip;
    try {
        ip = co_await _lanIp();
    } catch (const HttpShareError &e) {
        qCWarning(lcShare) << "the LAN address cannot be looked up:" << e.what();
        // The failure is shown only while this start is still the current one.
        if (self && _current(generation))
            _fail(ShareState::Failure::Network);
        throw;
    }
    if (!self || !_current(generation))
        co_return false; // stopped or replaced meanwhile; its teardown closed this server

    _becomeReady(ip);
    _env.keepAlive->start();
    // Not awaited: the public link follows on its own while the share already works on the LAN.
    _connectPublic(code, generation);
    _startTimers();
    co_return true;
}

void ShareController::_fail(ShareState::Failure failure)
{
    ShareState::Changes changes;
    changes.failure = failure;
    _publish(_state->copyWith(changes));
}

QCoro::Task<> ShareController::addFiles(SharedFileList items)
{
    if (items.isEmpty())
        co_return;
    // Only a running share merges; otherwise the items start a share as they are.
    if (_state->active && _server) {
        const SharedFileList &current = _state->files;
        QSet<QString> paths;
        QSet<qint64> ids;
        // One above the largest id in use, the id given to a newcomer whose own is taken.
        qint64 nextId = 0;
        for (const SharedFile &f : current) {
            if (!f.path.isEmpty())
                paths.insert(f.path);
            ids.insert(f.id);
            nextId = std::max(nextId, f.id + 1);
        }
        SharedFileList merged = current;
        for (SharedFile item : items) {
            // An item whose path is already shared is dropped; items without a path, such as
            // texts, never count as duplicates.
            if (!item.path.isEmpty() && paths.contains(item.path))
                continue;
            // A resumed share keeps its stored ids; newcomers must not take one of them.
            if (ids.contains(item.id))
                item.id = nextId;
            ids.insert(item.id);
            nextId = std::max(nextId, item.id + 1);
            if (!item.path.isEmpty())
                paths.insert(item.path);
            merged.append(std::move(item));
        }
        // Every newcomer was a duplicate: nothing changes and no start runs.
        if (merged.size() == current.size())
            co_return;
        items = std::move(merged);
    }
    co_await start(std::move(items));
}

void ShareController::stop()
{
    try {
        _teardown();
    } catch (const VentraError &e) {
        qCDebug(lcShare) << "the tunnel could not be stopped:" << e.what();
    }
    // Published even when the tunnel could not be stopped, so the screen leaves the share.
    _publish(ShareState{});
}

void ShareController::dispose()
{
    // Unlike stop, no empty state is published.
    try {
        _teardown();
    } catch (const VentraError &e) {
        qCDebug(lcShare) << "the tunnel could not be stopped:" << e.what();
    }
}

void ShareController::_teardown()
{
    _lanTimer.reset();
    _progressTimer.reset();
    _lastTotal = 0;
    _lanHostPort.clear();
    _publicHost.clear();
    _linkHost.clear();
    _lastLink.reset();
    _startedAt.reset();
    ++_generation;
    _tasks.cancel(); // the steps resumed here see the new generation and end
    _dropVerifier();
    _env.tunnel->setConnectionSink({}); // before the server goes: the library may be handing over
    if (_server) {
        _server->stop();
        _server.reset();
    }
    // Progress is reset and signalled only when it held something.
    if (!_progress->idle()) {
        _progress = std::make_shared<const DownloadProgress>();
        emit downloadProgressChanged();
    }
    _code.clear();
    // Every step runs even when the tunnel library is missing; its error is reported last.
    std::exception_ptr tunnelError;
    try {
        _env.tunnel->stop();
    } catch (const VentraError &) {
        tunnelError = std::current_exception();
    }
    _env.keepAlive->stop();
    // The record goes, so a stopped share is not resumed.
    _clearPersist();
    if (tunnelError)
        std::rethrow_exception(tunnelError);
}

QCoro::Task<ShareController::LanPick> ShareController::_lanIp()
{
    const NetworkInterfaces *interfaces = _env.interfaces ? _env.interfaces : &NetworkInterfaces::system();
    // The adapter the user chose earlier, empty when there is none.
    const QString preferred = PreferenceKeys::lanAdapter.read(*_env.prefs).value_or(QString());
    // Listing adapters can take a while on some systems; keep it off the UI thread.
    QFuture<std::optional<LanPick>> lookup = QtConcurrent::run([interfaces, preferred]() -> std::optional<LanPick> {
        try {
            // A listing error becomes nullopt in the worker and is thrown again on the awaiting
            // side as HttpShareError.
            return _pickLan(*interfaces, preferred);
        } catch (const HttpShareError &e) {
            qCDebug(lcShare) << "listing the network adapters failed:" << e.what();
            return std::nullopt;
        }
    });
    const std::optional<LanPick> result = co_await lookup;
    if (!result)
        throw HttpShareError("the list of network interfaces cannot be read");
    co_return *result;
}

ShareController::LanPick ShareController::_pickLan(const NetworkInterfaces &interfaces, const QString &preferred)
{
    // One listing for both the automatic choice and the menu, so they agree.
    struct Listed : NetworkInterfaces
    {
        std::optional<QList<InterfaceAddress>> list;
        std::optional<QList<InterfaceAddress>> addresses() const override { return list; }
    } listed;
    // The listing is read once; lanIp then asks `listed`, which returns this stored copy.
    listed.list = interfaces.addresses();
    LanPick pick;
    pick.ip = HttpShare::lanIp(listed);
    const std::optional<QList<InterfaceAddress>> &all = listed.list;
    // Every address another device might reach, the automatic choice among them; VPNs and
    // second networks too, as the user may know better than the ranking.
    QList<ShareState::LanChoice> usable;
    for (const InterfaceAddress &a : *all) {
        // Loopback, link-local and empty addresses cannot be reached from another device.
        if (a.loopback || a.linkLocal || a.address.isEmpty())
            continue;
        const ShareState::LanChoice choice{a.interfaceName, a.address};
        // The same adapter and address listed twice appear once.
        if (!usable.contains(choice))
            usable.append(choice);
        // The first adapter carrying the automatic address names it.
        if (pick.ip && a.address == *pick.ip && pick.interfaceName.isEmpty())
            pick.interfaceName = a.interfaceName;
    }
    // A remembered adapter that is still usable overrides the automatic address; one that is gone
    // leaves it.
    if (!preferred.isEmpty()) {
        for (const ShareState::LanChoice &choice : std::as_const(usable)) {
            if (choice.interfaceName == preferred) {
                pick.ip = choice.address;
                pick.interfaceName = preferred;
                break;
            }
        }
    }
    // The menu is offered only when there is an address and more than one choice.
    if (pick.ip && usable.size() > 1)
        pick.choices = usable;
    return pick;
}

void ShareController::_becomeReady(const LanPick &pick)
{
    const QString port = QString::number(_server->port());
    std::optional<QString> lanUrl;
    // Without a LAN address the share still becomes ready: next keeps its earlier lanUrl, and the
    // tunnel gets a loopback address.
    if (pick.ip) {
        _lanHostPort = urlHost(*pick.ip) + QLatin1Char(':') + port;
        lanUrl = QStringLiteral("http://") + _lanHostPort + QLatin1Char('/') + _code + QLatin1Char('/');
    } else {
        _lanHostPort.clear();
    }
    ShareState next = *_state;
    next.ready = true;
    if (lanUrl)
        next.lanUrl = lanUrl;
    next.lanChoices = pick.choices;
    next.lanInterface = pick.interfaceName;
    _publish(std::move(next));
}

void ShareController::chooseLanAddress(const ShareState::LanChoice &choice)
{
    // Only an address from the current menu is taken, and only on a running share that is ready.
    if (!_server || !_state->active || !_state->ready || !_state->lanChoices.contains(choice))
        return;
    if (!PreferenceKeys::lanAdapter.write(*_env.prefs, choice.interfaceName))
        qCDebug(lcShare) << "the chosen adapter could not be remembered"; // this share still takes it
    _lanHostPort = urlHost(choice.address) + QLatin1Char(':') + QString::number(_server->port());
    try {
        // _tunnelLan now returns the new _lanHostPort.
        _env.tunnel->updateLan(_tunnelLan());
    } catch (const VentraError &e) {
        qCDebug(lcShare) << "the tunnel did not take the chosen LAN address:" << e.what();
    }
    ShareState next = *_state;
    next.lanUrl = QStringLiteral("http://") + _lanHostPort + QLatin1Char('/') + _code + QLatin1Char('/');
    next.lanInterface = choice.interfaceName;
    _publish(std::move(next));
}

void ShareController::_startTimers()
{
    // Both timers are owned here; _teardown resets them, which stops them.
    _lanTimer = std::make_unique<QTimer>();
    _lanTimer->setInterval(_env.lanRefresh);
    connect(_lanTimer.get(), &QTimer::timeout, this, [this] { _refreshLan(); });
    _lanTimer->start();

    // Reset so that the first count read reaches the keep-alive.
    _lastTotal = 0;
    _progressTimer = std::make_unique<QTimer>();
    _progressTimer->setInterval(_env.progressRefresh);
    connect(_progressTimer.get(), &QTimer::timeout, this, &ShareController::_refreshProgress);
    _progressTimer->start();
}

void ShareController::_refreshProgress()
{
    if (!_state->active)
        return;
    try {
        const QByteArray text = _env.tunnel->progress().toUtf8();
        QJsonArray entries; // a plain null counts as no entries
        if (text.trimmed() != "null") {
            // Text that does not parse returns before any count changes, unlike a null.
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
            if (error.error != QJsonParseError::NoError || !doc.isArray()) {
                qCDebug(lcShare) << "progress from the tunnel is not a JSON array; counts kept";
                return;
            }
            entries = doc.array();
        }
        // The link report is followed before the counts, from the same reading.
        if (const std::optional<LinkReport> link = LinkReport::fromProgress(entries))
            _followLink(*link);
        // Keyed by id, so a repeated id keeps its last count.
        QMap<qint64, qint64> counts;
        for (const QJsonValue &el : std::as_const(entries)) {
            if (!el.isObject())
                continue;
            const QJsonObject o = el.toObject();
            const std::optional<qint64> id = optionalInteger(o, QStringLiteral("id"));
            if (!id)
                continue;
            // A completions value of the wrong type throws InvalidRecord, and the catch below
            // skips this run.
            counts.insert(*id, optionalInteger(o, QStringLiteral("completions")).value_or(0));
        }
        qint64 total = 0;
        for (qint64 n : std::as_const(counts))
            total += n;

        // The keep-alive hears only of increases; it is given the first file whose count rose
        // above the published one, so counts {3:2} against a published {3:1} name file 3.
        if (_lastTotal < total) {
            QString name;
            for (const SharedFile &f : _state->files) {
                if (counts.value(f.id) > _state->completions.value(f.id)) {
                    name = f.name;
                    break;
                }
            }
            _env.keepAlive->updateDownloads(total, name);
            _lastTotal = total;
        }
        // Published only on a change, so unchanged ticks emit no changed signal.
        if (!_mapEq(counts, _state->completions)) {
            ShareState::Changes changes;
            changes.completions = counts;
            _publish(_state->copyWith(changes));
        }
    } catch (const std::exception &e) {
        // The counts stay as they were until the next run.
        qCDebug(lcShare) << "reading the download counts failed:" << e.what();
    }
}

bool ShareController::_mapEq(const QMap<qint64, qint64> &a, const QMap<qint64, qint64> &b)
{
    if (a.size() != b.size())
        return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.cend() || *other != *it)
            return false;
    }
    return true;
}

// The address handed to the tunnel library. Without a LAN address the library still needs the
// server's port, as it serves relayed requests through the server on loopback: a share on a
// machine without a LAN address is exactly one that needs its public link.
QString ShareController::_tunnelLan() const
{
    if (!_lanHostPort.isEmpty())
        return _lanHostPort;
    const int port = _server ? _server->port() : 0;
    // No server or no port gives an empty address.
    return port > 0 ? QStringLiteral("127.0.0.1:") + QString::number(port) : QString();
}

QCoro::Task<> ShareController::_refreshLan()
{
    if (!_server || !_state->active)
        co_return;
    // The generation now, compared again after the lookup.
    const quint64 generation = _generation;
    QPointer<ShareController> self(this);
    try {
        _server->ensureRunning();
        // _tasks.wait yields nothing when teardown cancelled the scope during the lookup.
        const std::optional<LanPick> lookup = co_await _tasks.wait(_lanIp());
        if (!lookup || !self || !_current(generation) || !_server)
            co_return;
        const std::optional<QString> &ip = lookup->ip;
        const int port = _server->port();
        const QString hostPort =
            (!ip || port == 0) ? QString() : urlHost(*ip) + QLatin1Char(':') + QString::number(port);
        // The same address: only the menu or the chosen adapter can have changed.
        if (hostPort == _lanHostPort) {
            if (lookup->choices != _state->lanChoices || lookup->interfaceName != _state->lanInterface) {
                ShareState next = *_state;
                next.lanChoices = lookup->choices;
                next.lanInterface = lookup->interfaceName;
                _publish(std::move(next));
            }
            emit lanRefreshed();
            co_return;
        }
        const bool portMoved = !_lanHostPort.endsWith(QLatin1Char(':') + QString::number(port));
        _lanHostPort = hostPort;
        // The record stores the port, so it is rewritten only when there is one and it moved.
        if (portMoved && port != 0)
            _persist();
        try {
            _env.tunnel->updateLan(_tunnelLan());
        } catch (const VentraError &e) {
            // The LAN link below is still right; the tunnel hears of the next change.
            qCDebug(lcShare) << "the tunnel did not take the new LAN address:" << e.what();
        }
        ShareState next = *_state;
        next.lanUrl = hostPort.isEmpty() ? std::nullopt
                                         : std::optional<QString>(QStringLiteral("http://") + hostPort
                                                                  + QLatin1Char('/') + _code + QLatin1Char('/'));
        next.lanChoices = lookup->choices;
        next.lanInterface = lookup->interfaceName;
        _publish(std::move(next));
    } catch (const std::exception &e) {
        // This run ends; the timer brings the next one.
        qCDebug(lcShare) << "refreshing the LAN address failed:" << e.what();
    }
    // Emitted after a failed run too, but not after the early returns of a stale or cancelled one.
    if (self)
        emit lanRefreshed();
}

void ShareController::_persist()
{
    // No record without a server, a start time and an active share; teardown resets the start
    // time.
    if (!_server || !_startedAt || !_state->active)
        return;
    QList<OrderedJsonObject> files;
    for (const SharedFile &f : _state->files)
        files.append(f.toJsonMap());
    OrderedJsonObject record;
    record.insert(QStringLiteral("code"), _code)
        .insert(QStringLiteral("started_at"), *_startedAt)
        .insert(QStringLiteral("files"), files);
    // The port, so a resumed share answers its old LAN links.
    if (const int port = _server->port(); port > 0)
        record.insert(QStringLiteral("port"), port);
    // The record holds the code, start time, files and, when known, the port.
    if (!PreferenceKeys::shareSession.write(*_env.prefs, QString::fromUtf8(record.toJson())))
        qCDebug(lcShare) << "the share could not be recorded for resumption"; // it runs on without
}

void ShareController::_clearPersist()
{
    if (!PreferenceKeys::shareSession.remove(*_env.prefs))
        qCDebug(lcShare) << "the share's record could not be removed";
}

QCoro::Task<> ShareController::tryResume()
{
    const std::optional<QString> text = PreferenceKeys::shareSession.read(*_env.prefs);
    // Nothing recorded: nothing to resume.
    if (!text)
        co_return;
    QPointer<ShareController> self(this);
    try {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
        // Text that does not parse, or one that is not an object, throws into the catch below,
        // which removes the record.
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            throw InvalidRecord();
        const QJsonObject record = doc.object();
        const std::optional<QString> code = optionalString(record, QStringLiteral("code"));
        const std::optional<qint64> startedAt = optionalInteger(record, QStringLiteral("started_at"));
        std::optional<qint64> storedPort = optionalInteger(record, QStringLiteral("port"));
        if (storedPort && (*storedPort < 1 || *storedPort > 65535))
            storedPort.reset(); // not a port: a new one, as for a record without it
        const QJsonValue filesValue = record.value(QStringLiteral("files"));
        // Missing files read as an empty list, and the record is then removed below.
        if (!absent(filesValue) && !filesValue.isArray())
            throw InvalidRecord();
        if (!code || !startedAt) {
            qCDebug(lcShare) << "the recorded share lacks its code or start time; removed";
            _clearPersist();
            co_return;
        }
        // A start time in the future gives a negative age and is still resumed.
        if (_now() - *startedAt > resumeWindowMs) {
            qCDebug(lcShare) << "the recorded share is more than a day old; removed";
            _clearPersist();
            co_return;
        }

        SharedFileList items;
        for (const QJsonValue &el : filesValue.toArray()) {
            if (!el.isObject())
                continue;
            const QJsonObject o = el.toObject();
            const std::optional<qint64> id = optionalInteger(o, QStringLiteral("id"));
            const std::optional<QString> name = optionalString(o, QStringLiteral("name"));
            const std::optional<qint64> size = optionalInteger(o, QStringLiteral("size"));
            const QString path = optionalString(o, QStringLiteral("path")).value_or(QString());
            // The kind defaults to file; only a text item may lack a file on disk.
            const QString kind = optionalString(o, QStringLiteral("kind")).value_or(QStringLiteral("file"));
            const std::optional<QString> itemText = optionalString(o, QStringLiteral("text"));
            if (!id || !name || !size)
                continue;
            // A file item needs a path that still names a regular file.
            if (kind != QLatin1String("text") && (path.isEmpty() || !QFileInfo(path).isFile()))
                continue;
            items.append(SharedFile{*id, *name, *size, path, kind, itemText});
        }
        if (items.isEmpty()) {
            qCDebug(lcShare) << "none of the recorded share's files is left; record removed";
            _clearPersist();
            co_return;
        }

        // _serve throws on a listen or adapter failure, and the catch removes the record.
        const bool ready = co_await _serve(std::move(items), *code, *startedAt, int(storedPort.value_or(0)));
        // The record keeps the port the links carry; write it again only when it moved.
        if (ready && self && _server && storedPort && *storedPort != _server->port())
            _persist();
    } catch (const std::exception &e) {
        qCWarning(lcShare) << "the recorded share cannot be resumed:" << e.what();
        // Once the controller is gone, the preferences are left alone.
        if (self)
            _clearPersist();
    }
}

QCoro::Task<std::optional<std::pair<QString, QString>>> ShareController::_pickHosts()
{
    return pickRelayHosts(_config, _env.nodes, _tasks);
}

QCoro::Task<QString> ShareController::_awaitCode(quint64 generation)
{
    QPointer<ShareController> self(this);
    const QString code = co_await awaitPublicCode(*_env.tunnel, _tasks, _env.codePoll, _env.codeDeadline);
    // Empty once superseded, so a stale attempt does not count as having no answer.
    co_return self &&generation == _generation ? code : QString();
}

QCoro::Task<> ShareController::_connectPublic(QString code, quint64 generation)
{
    QPointer<ShareController> self(this);
    // A library that fails in itself says nothing about the server: only "LAN only" then.
    PublicReason fallback = PublicReason::None;
    try {
        const std::optional<std::pair<QString, QString>> hosts = co_await _pickHosts();
        // Cancelled, destroyed or superseded during the host pick: nothing is shown.
        if (!hosts || !self || !_current(generation))
            co_return;
        const auto &[relayHost, linkHost] = *hosts;
        // The configured host is kept for retryPublic's comparison and for rewording the reason.
        _publicHost = _config.getHost();
        _linkHost = linkHost;
        const QString device = _config.getDeviceName();
        // Without a server the library still counts the share's downloads; it just has no relay.
        const QString tunnel = relayHost.trimmed().isEmpty() ? QString() : AppConfig::tunnelHost(relayHost);
        if (tunnel.isEmpty())
            fallback = PublicReason::NoServer;
        const QByteArray items = SharedFile::listToJson(_state->files);
        // The library starts even with an empty relay so it can count downloads; with no relay the
        // path then falls through to the failure with NoServer.
        if (const qint32 started = _env.tunnel->start(tunnel, code, device, _tunnelLan(), items); started != 0) {
            qCDebug(lcShare) << "the tunnel did not start: result" << started << "for relay" << tunnel;
        } else if (!tunnel.isEmpty()) {
            co_await _awaitPublic(generation);
            co_return;
        }
    } catch (const std::exception &e) {
        // Any failure leaves the share LAN-only.
        qCDebug(lcShare) << "no public link:" << e.what();
    }
    // Reached after a non-zero result, an empty relay or an exception.
    if (self)
        _publicFailed(generation, fallback);
}

QCoro::Task<> ShareController::_awaitPublic(quint64 generation)
{
    QPointer<ShareController> self(this);
    const QString publicCode = co_await _awaitCode(generation);
    if (!self || !_current(generation))
        co_return;
    if (!publicCode.isEmpty())
        _publishLink(publicCode);
    else
        _publicFailed(generation, PublicReason::NoAnswer);
}

PublicReason ShareController::_shownReason(PublicReason reason) const { return shownPublicReason(reason, _publicHost); }

void ShareController::_publicFailed(quint64 generation, PublicReason fallback)
{
    // A stale attempt, or a share that already has a link, changes nothing.
    if (!_current(generation) || _state->shareUrl)
        return;
    ShareState next = *_state;
    next.publicTried = true;
    PublicReason reason = fallback;
    QString address;
    // NoServer is this code's own finding and wins; otherwise the last report's reason and address
    // are shown.
    if (fallback != PublicReason::NoServer && _lastLink && _lastLink->reason != PublicReason::None) {
        reason = _lastLink->reason;
        address = _lastLink->address;
    }
    if (address.isEmpty() && !_publicHost.trimmed().isEmpty())
        address = AppConfig::tunnelHost(_publicHost);
    next.publicReason = _shownReason(reason);
    next.publicAddress = shownPublicAddress(next.publicReason, address);
    _publish(std::move(next));
}

void ShareController::_followLink(const LinkReport &report)
{
    _lastLink = report;
    // Before the first answer the start itself reports; a link made later still comes through.
    if (!_state->ready || !_state->publicTried || _state->shareUrl || _publicHost.trimmed().isEmpty())
        return;
    if (report.registered) {
        // A registered report without a code yet waits for a later tick.
        if (const QString code = _env.tunnel->currentCode(); !code.isEmpty())
            _publishLink(code);
        return;
    }
    const PublicReason reason = _shownReason(report.reason);
    const QString address = shownPublicAddress(reason, report.address);
    // A report without a reason, or with the one already shown, publishes nothing.
    if (reason == PublicReason::None || (reason == _state->publicReason && address == _state->publicAddress))
        return;
    ShareState next = *_state;
    next.publicReason = reason;
    next.publicAddress = address;
    _publish(std::move(next));
}

void ShareController::_publishLink(const QString &publicCode)
{
    const QString base = AppConfig::linkBase(_linkHost);
    ShareState next = *_state;
    next.shareUrl = base + QStringLiteral("/g/") + publicCode;
    next.downloadBase = base + QStringLiteral("/d/") + publicCode;
    next.publicTried = true;
    next.publicReason = PublicReason::None;
    next.publicAddress.clear();
    _publish(std::move(next));
    // Every new link is checked from outside.
    _verifyPublic();
}

namespace {
// What a fetch of the public link met, in the words of the network rather than the screen's.
QString reachDetail(const QNetworkReply &reply)
{
    // An HTTP status wins over the network error, so an answer of 502 reads "HTTP 502".
    if (const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); status > 0)
        return QStringLiteral("HTTP ") + QString::number(status);
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("connection refused");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("name not found");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: return QStringLiteral("no answer");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("certificate not trusted");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("connection closed");
    default: return QStringLiteral("network error ") + QString::number(int(reply.error()));
    }
}
} // namespace

void ShareController::_verifyPublic()
{
    // Without verification, or without a link, the reach stays as it was.
    if (!_env.verifyPublic || !_state->downloadBase)
        return;
    _dropVerifier(); // a fetch still running answers for an older try
    _verifier = std::make_unique<QNetworkAccessManager>();
    // The page, as a receiver elsewhere opens it; a HEAD counts no download.
    const QString url = *_state->downloadBase + QLatin1Char('/');
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(int(_env.verifyTimeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply *reply = _verifier->head(request);
    // The generation and URL captured here let a late answer for an older link be dropped.
    const quint64 generation = _generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation, url] {
        // The reply is deleted later because this runs inside its own signal.
        reply->deleteLater();
        if (!_current(generation) || !_state->downloadBase || *_state->downloadBase + QLatin1Char('/') != url)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        ShareState next = *_state;
        // 2xx and 3xx count as answering; a 404, for example, is Unreachable with the detail "HTTP
        // 404".
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 400) {
            next.publicReach = ShareState::Reach::Verified;
            next.publicReachDetail.clear();
        } else {
            next.publicReach = ShareState::Reach::Unreachable;
            next.publicReachDetail = reachDetail(*reply);
            qCDebug(lcShare) << "the public link does not answer from outside:" << next.publicReachDetail;
        }
        _publish(std::move(next));
    });
    // Checking is published after the request is sent; the answer arrives through the event loop
    // and so cannot come before it.
    ShareState next = *_state;
    next.publicReach = ShareState::Reach::Checking;
    next.publicReachDetail.clear();
    _publish(std::move(next));
}

void ShareController::_dropVerifier()
{
    if (!_verifier)
        return;
    const QList<QNetworkReply *> replies = _verifier->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        // Disconnected before the abort, so the finished signal it brings reaches no handler here.
        reply->disconnect(this);
        reply->abort();
    }
    _verifier.reset();
}

void ShareController::retryPublic()
{
    // Only a share that is running and ready, with an attempt that has ended, is retried.
    if (!_server || !_state->active || !_state->ready || !_state->publicTried)
        return;
    // With a link, retrying only checks it again.
    if (_state->shareUrl) {
        _verifyPublic();
        return;
    }
    ShareState next = *_state;
    next.publicTried = false;
    next.publicReason = PublicReason::None;
    next.publicAddress.clear();
    _publish(std::move(next));
    // Cleared so that an old report does not decide the next failure's reason.
    _lastLink.reset();
    // A new server address needs a new tunnel; the same one keeps retrying on its own.
    if (_config.getHost() != _publicHost)
        _connectPublic(_code, _generation);
    else
        _awaitPublic(_generation);
}
