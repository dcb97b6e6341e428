/*
 * Runs the application's one receive session on the UI thread. _open builds a ReceiveFolder, a
 * ReceiveDesk over it and an HttpShare that hands uploads to the desk, then publishes a fresh
 * state, records the session in the preferences and starts the public tunnel and the refresh
 * timer. _close stops and releases those again, and start, moveTo and stop all go through it.
 * _refresh runs on each timer tick and after each answer: it rebuilds the file list from the
 * desk's offers and the folder's uploads, publishes only when something shown changed, and emits
 * one notice once arrivals settle. tryResume reopens the session from the record _persist wrote.
 */
#include "receive/receive_controller.h"

#include "core/log_categories.h"
#include "platform/device_info.h"
#include "protocol/tunnel_messages.h"
#include "receive/receive_desk.h"
#include "relay/config.h"
#include "settings/preference_keys.h"
#include "share/share_code.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>

namespace {

// A receive session continues after a restart for as long as a share does.
constexpr qint64 resumeWindowMs = 24LL * 60 * 60 * 1000;
// An upload that has not grown for this long is no longer arriving (its sender paused or left),
// so the notice for what did land is not held back by it.
constexpr qint64 stalledMs = 3000;

// Compares only the fields that move while files arrive: id, landed bytes, speed and the three
// flags. Name, size and path are not compared.
bool sameFile(const ReceiveState::File &a, const ReceiveState::File &b)
{
    return a.id == b.id && a.landed == b.landed && a.bytesPerSecond == b.bytesPerSecond && a.done == b.done
        && a.declined == b.declined && a.waiting == b.waiting;
}

} // namespace

ReceiveController::ReceiveController(Environment env, QObject *parent)
    : QObject(parent)
    , _env(std::move(env))
    , _state(std::make_shared<ReceiveState>())
{
    // The timer drives _refresh; only _open starts it and only _close stops it.
    _timer.setInterval(_env.refresh);
    connect(&_timer, &QTimer::timeout, this, &ReceiveController::_refresh);
    // Without a tunnel library _public stays null, and every public-link step below and in the
    // other methods is skipped.
    if (!_env.tunnel)
        return;
    // With prefs but no config, the controller builds and owns an AppConfig; _ownConfig keeps it
    // alive as long as _env.config points at it.
    if (!_env.config && _env.prefs) {
        _ownConfig = std::make_unique<AppConfig>(*_env.prefs, DeviceInfo::system());
        _env.config = _ownConfig.get();
    }
    // publicTiming gives the tunnel's timing; its pointers are overwritten with this controller's.
    PublicTunnel::Environment link = _env.publicTiming;
    link.tunnel = _env.tunnel;
    link.config = _env.config;
    link.nodes = _env.nodes;
    _public = std::make_unique<PublicTunnel>(link);
    connect(_public.get(), &PublicTunnel::changed, this, &ReceiveController::_publishPublic);
}

// The tunnel goes first: it may be handing a relayed request to the server.
ReceiveController::~ReceiveController() { _public.reset(); }

qint64 ReceiveController::_now() const { return _env.now ? _env.now() : QDateTime::currentMSecsSinceEpoch(); }

// Picks the base in this order: the receiveFolder preference when it is set and not empty, then
// the downloads folder of the environment, then the system's Downloads folder, and the home folder
// when the system reports none.
QString ReceiveController::defaultBase() const
{
    if (_env.prefs) {
        if (const auto chosen = PreferenceKeys::receiveFolder.read(*_env.prefs); chosen && !chosen->isEmpty())
            return *chosen;
    }
    if (!_env.downloads.isEmpty())
        return _env.downloads;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? QDir::homePath() : downloads;
}

QString ReceiveController::sessionFolderName(const QDateTime &when)
{
    // No ':' so that the name is valid on Windows too.
    return QStringLiteral("Ferrybox ") + when.toString(QStringLiteral("yyyy-MM-dd HH.mm"));
}

QString ReceiveController::_newFolder(const QString &base) const
{
    const QString root = base.isEmpty() ? defaultBase() : base;
    // The name only has minutes, so two sessions opened in the same minute get the same name and
    // need the loop below.
    const QString name = sessionFolderName(QDateTime::fromMSecsSinceEpoch(_now()));
    // A second session in the same minute gets a folder of its own, never another's.
    QString folder = QDir(root).filePath(name);
    // For example, when "NAME" and "NAME (2)" both exist, the loop stops at "NAME (3)". It only
    // tests for existence and creates nothing.
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder = QDir(root).filePath(QStringLiteral("%1 (%2)").arg(name).arg(n));
    return folder;
}

bool ReceiveController::start(const QString &base, bool askFirst)
{
    // Any running session is closed and its record removed before the new one opens under a fresh
    // random code, with no preferred port (0) and the current time as its start.
    stop();
    return _open(ShareCode::random(), _newFolder(base), askFirst, 0, _now());
}

bool ReceiveController::moveTo(const QString &base)
{
    // A move keeps the code, the port, the askFirst setting and the start time, so the links given
    // out stay valid; it is refused once any file was announced.
    if (!running() || !_state->files.isEmpty())
        return false;
    const QString code = _state->code;
    const int port = _server->port();
    const bool askFirst = _desk->asksFirst();
    const qint64 startedAt = _startedAt;
    // Read before _close, which releases _folder.
    const QString old = _folder->dir();
    // The old server is stopped before the new one asks for the same port.
    _close();
    if (!_open(code, _newFolder(base), askFirst, port, startedAt)) {
        // _open has already published the Failed state; removing the record keeps a later run from
        // resuming a session that no longer exists. The old folder is left in place.
        if (_env.prefs)
            PreferenceKeys::receiveSession.remove(*_env.prefs);
        return false;
    }
    // Only an empty folder goes; rmdir leaves anything else where it is.
    QDir().rmdir(old);
    return true;
}

// Nothing is stored in the members until the folder has opened and the server has started. On
// either failure the state becomes Failed and the members keep what they held.
bool ReceiveController::_open(const QString &code, const QString &folder, bool askFirst, int port, qint64 startedAt)
{
    auto files = _env.freeSpace ? std::make_shared<ReceiveFolder>(folder, _env.limits, _env.freeSpace)
                                : std::make_shared<ReceiveFolder>(folder, _env.limits);
    QString why;
    if (!files->open(&why)) {
        qCDebug(lcReceive) << "the receive folder" << folder << "cannot be used:" << why;
        _fail(folder + u' ' + why);
        return false;
    }
    ReceiveDesk::Options options;
    options.askFirst = askFirst;
    options.questionMs = _env.questionMs;
    // The desk reads back the senders and offers kept in the folder when it is built, which is how
    // a resumed session continues its uploads.
    auto desk = std::make_shared<ReceiveDesk>(files, options, _now());
    // An empty share list: this server only takes uploads through the desk.
    auto server = std::make_unique<HttpShare>(SharedFileList{}, code, _env.serverLimits);
    server->setReceiver(desk);
    server->preferPort(port);
    try {
        server->start();
    } catch (const std::exception &e) {
        qCDebug(lcReceive) << "the receiver could not start:" << e.what();
        _fail(QString::fromUtf8(e.what()));
        return false;
    }
    _folder = std::move(files);
    _desk = std::move(desk);
    _server = std::move(server);
    _startedAt = startedAt;
    // The speed, batch and notice bookkeeping belongs to one session and starts empty.
    _seen.clear();
    _batch.clear();
    _told.clear();
    // Files that landed before a restart are not news.
    for (const ReceiveFolder::Upload &u : _folder->uploads()) {
        if (u.complete())
            _told.insert(u.id);
    }

    auto next = std::make_shared<ReceiveState>();
    next->status = ReceiveState::Status::Ready;
    next->code = code;
    next->folder = _folder->dir();
    next->askFirst = askFirst;
    next->localUrl = QStringLiteral("http://127.0.0.1:%1/%2/").arg(_server->port()).arg(code);
    std::optional<QString> lan;
    try {
        lan = _env.interfaces ? HttpShare::lanIp(*_env.interfaces) : HttpShare::lanIp();
    } catch (const std::exception &e) {
        qCDebug(lcReceive) << "no LAN address:" << e.what();
    }
    QString lanHostPort;
    if (lan) {
        // An IPv6 address is bracketed: "fe80::1" on port 5000 becomes "[fe80::1]:5000".
        const QString host = lan->contains(u':') ? u'[' + *lan + u']' : *lan;
        lanHostPort = host + u':' + QString::number(_server->port());
        next->lanUrl = QStringLiteral("http://%1/%2/").arg(lanHostPort, code);
    }
    if (_public)
        next->publicLink = PublicTunnel::Link{};
    // Publishing comes before _persist, which takes the code from _state.
    _publish(next);
    _persist();
    // The same code after a restart or a move: the library keeps its secret, so the same link.
    if (_public)
        _public->start(code, *_server, lanHostPort);
    // A first refresh right away, so offers restored by the desk show without waiting a whole
    // interval.
    _refresh();
    _timer.start();
    return true;
}

void ReceiveController::_publishPublic()
{
    // Tunnel changes are dropped while the session is not Ready and when the link did not change,
    // so stateChanged fires only for a new link.
    if (!_public || _state->status != ReceiveState::Status::Ready || _state->publicLink == _public->link())
        return;
    auto next = std::make_shared<ReceiveState>(*_state);
    next->publicLink = _public->link();
    _publish(next);
}

void ReceiveController::retryPublic()
{
    if (_public && running())
        _public->retry();
}

bool ReceiveController::tryResume()
{
    if (!_env.prefs || running())
        return false;
    const std::optional<QString> text = PreferenceKeys::receiveSession.read(*_env.prefs);
    if (!text)
        return false;
    // A missing or broken record gives an empty object, which fails the checks below.
    const QJsonObject record = QJsonDocument::fromJson(text->toUtf8()).object();
    const QString code = record.value(QStringLiteral("code")).toString();
    const QString folder = record.value(QStringLiteral("folder")).toString();
    // A default of -1 makes a record without a start time fail the check below.
    const qint64 startedAt = record.value(QStringLiteral("started_at")).toInteger(-1);
    const int port = int(record.value(QStringLiteral("port")).toInteger(0));
    // A record without the setting asks first.
    const bool askFirst = record.value(QStringLiteral("ask_first")).toBool(true);
    // For example, a session started 25 hours ago is 90,000,000 ms old, more than the 86,400,000
    // ms window, so its record is removed.
    if (!ventra::isShareCode(code.toStdString()) || folder.isEmpty() || startedAt < 0
        || _now() - startedAt > resumeWindowMs) {
        qCDebug(lcReceive) << "the recorded receive session is unusable or more than a day old; removed";
        PreferenceKeys::receiveSession.remove(*_env.prefs);
        return false;
    }
    if (!_open(code, folder, askFirst, port, startedAt)) {
        // A record that cannot be opened is removed, so the next run does not try it again.
        PreferenceKeys::receiveSession.remove(*_env.prefs);
        return false;
    }
    return true;
}

// Leaves the published state and the record as they are; the callers decide what follows.
void ReceiveController::_close()
{
    _timer.stop();
    // The tunnel stops before the server, for the reason given at the destructor.
    if (_public)
        _public->stop();
    if (_server)
        _server->stop();
    _server.reset();
    _desk.reset();
    _folder.reset();
}

void ReceiveController::stop()
{
    _close();
    if (_env.prefs)
        PreferenceKeys::receiveSession.remove(*_env.prefs);
    // Idle is published only when the state is not Idle yet, so a stop without a session emits
    // nothing.
    if (_state->status != ReceiveState::Status::Idle)
        _publish(std::make_shared<ReceiveState>());
}

void ReceiveController::setAskFirst(bool ask)
{
    // The preference is written even when no session runs; the running session's record is updated
    // through _persist below.
    if (_env.prefs)
        PreferenceKeys::receiveAskFirst.write(*_env.prefs, ask);
    if (!_desk)
        return;
    _desk->setAskFirst(ask);
    auto next = std::make_shared<ReceiveState>(*_state);
    next->askFirst = ask;
    _publish(next);
    _persist();
}

void ReceiveController::answer(const QByteArray &sender, bool accept)
{
    if (!_desk)
        return;
    qCDebug(lcReceive) << (accept ? "accepted" : "declined") << "a sender's files";
    _desk->decide(sender, accept, _now());
    // Refreshing at once removes the answered question from the screen without waiting for the
    // timer.
    _refresh();
}

void ReceiveController::_persist() const
{
    // A server is only stored together with the folder and the desk (in _open), so the
    // dereferences below have their objects.
    if (!_env.prefs || !_server)
        return;
    QJsonObject record;
    record.insert(QStringLiteral("code"), _state->code);
    record.insert(QStringLiteral("folder"), _folder->dir());
    record.insert(QStringLiteral("port"), _server->port());
    record.insert(QStringLiteral("ask_first"), _desk->asksFirst());
    record.insert(QStringLiteral("started_at"), _startedAt);
    if (!PreferenceKeys::receiveSession.write(*_env.prefs, QString::fromUtf8(QJsonDocument(record).toJson())))
        qCDebug(lcReceive) << "the receive session could not be recorded";
}

void ReceiveController::_fail(const QString &why)
{
    // A fresh state, so the code and the links of an earlier session are gone from the screen.
    auto next = std::make_shared<ReceiveState>();
    next->status = ReceiveState::Status::Failed;
    next->error = why;
    _publish(next);
}

void ReceiveController::_publish(std::shared_ptr<ReceiveState> next)
{
    // The state is replaced whole: a caller that still holds the old State keeps a consistent
    // snapshot.
    _state = std::move(next);
    emit stateChanged();
}

void ReceiveController::_refresh()
{
    if (!_desk)
        return;
    const qint64 now = _now();
    QHash<QString, ReceiveFolder::Upload> uploads;
    // The uploads by id, for matching each accepted offer to its upload below.
    for (const ReceiveFolder::Upload &u : _folder->uploads())
        uploads.insert(u.id, u);

    auto next = std::make_shared<ReceiveState>(*_state);
    next->files.clear();
    next->question.reset();
    next->receivedFiles = 0;
    bool arriving = false;
    for (ReceiveDesk::Offer o : _desk->offers()) {
        // The desk's question time is the same _env.questionMs, set in _open, so asking the desk
        // gives this offer its decline.
        if (o.state == ReceiveDesk::State::Waiting && now - o.askedAtMs > _env.questionMs) {
            // Unanswered in time: the desk turns it into a decline when asked.
            if (const auto seen = _desk->offer(o.sender, o.id, now))
                o = *seen;
        }
        if (o.state == ReceiveDesk::State::Waiting) {
            // The first waiting offer in announcement order sets the question, so the oldest
            // sender is asked first; later waiting offers of that sender add their names, and
            // other senders wait their turn.
            if (!next->question) {
                next->question =
                    ReceiveState::Question{o.sender, o.deviceHint, {}, {}, 0, o.askedAtMs + _env.questionMs};
            }
            if (next->question->sender == o.sender) {
                next->question->names << o.name;
                next->question->sizes << o.size;
                next->question->totalBytes += o.size;
            }
        }
        ReceiveState::File f;
        f.id = o.id;
        f.name = o.name;
        f.size = o.size;
        f.declined = o.state == ReceiveDesk::State::Declined || o.state == ReceiveDesk::State::Refused;
        f.waiting = o.state == ReceiveDesk::State::Waiting;
        // Only an accepted offer has an uploadId; the others show no progress.
        if (const auto it = uploads.constFind(o.uploadId); !o.uploadId.isEmpty() && it != uploads.cend()) {
            f.landed = it->offset;
            f.done = it->complete();
            f.path = it->finalPath;
            if (f.done) {
                ++next->receivedFiles;
                // Each upload goes into the batch once, the first time it is seen complete.
                if (!_told.contains(it->id)) {
                    _told.insert(it->id);
                    _batch << QFileInfo(it->finalPath).fileName();
                }
            } else {
                // Speed is the growth since the last refresh over the time since it. For example,
                // 1,000,000 bytes at 0 ms and 1,500,000 at 500 ms give 500,000 × 1000 / 500 =
                // 1,000,000 bytes per second. An upload seen for the first time gets its current
                // offset and time as the baseline, so it has no speed yet.
                Seen seen = _seen.value(it->id, Seen{it->offset, now, now});
                if (it->offset > seen.offset) {
                    if (now > seen.at)
                        f.bytesPerSecond = (it->offset - seen.offset) * 1000 / (now - seen.at);
                    seen.grewAt = now;
                }
                seen.offset = it->offset;
                seen.at = now;
                _seen.insert(it->id, seen);
                // Arriving while any unfinished upload grew within the last stalledMs (3000 ms).
                arriving = arriving || now - seen.grewAt < stalledMs;
            }
        }
        next->files << f;
    }
    // Published only when a file's moving fields, the presence of a question or the names in it
    // differ; otherwise _state is kept and no signal fires.
    const bool changed =
        !std::equal(next->files.cbegin(), next->files.cend(), _state->files.cbegin(), _state->files.cend(), sameFile)
        || next->question.has_value() != _state->question.has_value()
        || (next->question && next->question->names != _state->question->names);
    if (changed)
        _publish(next);
    // One notice once nothing is arriving any more, for what landed since the last.
    if (!_batch.isEmpty() && !arriving) {
        const QStringList names = std::exchange(_batch, {});
        emit batchReceived(names, _folder->dir());
    }
}
