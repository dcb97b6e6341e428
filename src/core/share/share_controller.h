#pragma once

#include "lan/http_share.h"
#include "share/cancel_scope.h"
#include "share/share_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class AppConfig;
class DeviceInfo;
class KeepAliveService;
class NetworkInterfaces;
class NodeSelector;
class PreferenceStore;
class QNetworkAccessManager;
class VentraNative;

// The one running share: starts, grows, refreshes, persists and stops it, and publishes what
// the screens show as immutable ShareState snapshots. It owns its background steps (public link,
// refreshes) and ends their waits at every teardown and at its destruction.
class ShareController : public QObject
{
    Q_OBJECT
public:
    using State = std::shared_ptr<const ShareState>;

    // What the controller works with; everything must outlive it.
    struct Environment
    {
        PreferenceStore *prefs = nullptr;
        KeepAliveService *keepAlive = nullptr;
        VentraNative *tunnel = nullptr;
        NodeSelector *nodes = nullptr; // no relay node is measured when null
        AppConfig *config = nullptr; // one over prefs and device when null
        const NetworkInterfaces *interfaces = nullptr; // the system's when null
        const DeviceInfo *device = nullptr; // the system's when null
        std::function<qint64()> now; // ms since the epoch; the system clock when empty
        HttpShare::Limits serverLimits;
        std::chrono::milliseconds lanRefresh{4000};
        std::chrono::milliseconds progressRefresh{1500};
        std::chrono::milliseconds codePoll{50};
        std::chrono::milliseconds codeDeadline{15000};
        // Once a public link is made, it is fetched once through the relay (a HEAD of the page).
        bool verifyPublic = true;
        std::chrono::milliseconds verifyTimeout{10000};
    };

    explicit ShareController(Environment env, QObject *parent = nullptr);
    ~ShareController() override;

    State state() const { return _state; }

    QCoro::Task<> start(SharedFileList items);
    QCoro::Task<> addFiles(SharedFileList items);
    void stop();
    void dispose();
    QCoro::Task<> tryResume();

    // Tries the public link again: a share without one asks the relay anew (from the start
    // when the server address changed meanwhile), one whose link did not answer is fetched again.
    void retryPublic();
    // The LAN link carries this address from now on, and later shares the address of its
    // adapter while the adapter is there. A choice that is not among the state's does nothing.
    void chooseLanAddress(const ShareState::LanChoice &choice);

    HttpShare *server() const { return _server.get(); }
    // The running downloads of the share, renewed a few times a second while any runs; apart
    // from the state so that they do not redraw whole screens.
    std::shared_ptr<const DownloadProgress> downloadProgress() const { return _progress; }
    const QString &code() const { return _code; }

    static QString _randCode();
    void _refreshProgress();
    QCoro::Task<> _refreshLan();
    static bool _mapEq(const QMap<qint64, qint64> &a, const QMap<qint64, qint64> &b);

signals:
    void changed();
    void downloadProgressChanged();
    // One LAN refresh of the running share has finished, whatever it found; a run cut short by
    // a teardown does not count. Lets a caller wait for refreshes rather than for time.
    void lanRefreshed();

private:
    QCoro::Task<> _freshStart(SharedFileList items);
    QCoro::Task<bool> _serve(SharedFileList items, QString code, qint64 startedAt, int preferredPort);
    void _fail(ShareState::Failure failure);
    QString _tunnelLan() const;
    void _update(const SharedFileList &items);
    struct LanPick
    {
        std::optional<QString> ip;
        QString interfaceName;
        QList<ShareState::LanChoice> choices; // empty unless there are two or more
    };
    QCoro::Task<LanPick> _lanIp();
    static LanPick _pickLan(const NetworkInterfaces &interfaces, const QString &preferred);
    void _becomeReady(const LanPick &pick);
    void _publicFailed(quint64 generation, PublicReason fallback);
    void _followLink(const LinkReport &report);
    void _publishLink(const QString &publicCode);
    void _verifyPublic();
    void _startTimers();
    void _teardown();
    void _persist();
    void _clearPersist();
    QCoro::Task<> _connectPublic(QString code, quint64 generation);
    QCoro::Task<> _awaitPublic(quint64 generation);
    PublicReason _shownReason(PublicReason reason) const;
    void _dropVerifier();
    // Nothing when the share went while a relay node was being measured.
    QCoro::Task<std::optional<std::pair<QString, QString>>> _pickHosts();
    QCoro::Task<QString> _awaitCode(quint64 generation);
    void _publish(ShareState next);
    qint64 _now() const;
    bool _current(quint64 generation) const { return generation == _generation && _state->active; }

    Environment _env;
    std::unique_ptr<AppConfig> _ownConfig;
    AppConfig &_config;
    State _state;
    std::unique_ptr<HttpShare> _server;
    std::shared_ptr<const DownloadProgress> _progress = std::make_shared<const DownloadProgress>();
    QString _code;
    std::unique_ptr<QTimer> _lanTimer;
    std::unique_ptr<QTimer> _progressTimer;
    qint64 _lastTotal = 0;
    QString _lanHostPort;
    QString _publicHost; // the server the running tunnel went to ("" for none)
    QString _linkHost; // the host its links name
    std::unique_ptr<QNetworkAccessManager> _verifier;
    std::optional<LinkReport> _lastLink; // what the library said last about its relay link
    std::optional<qint64> _startedAt;
    // Bumped by every fresh start and teardown, so a step resuming after a wait can tell
    // whether the share it belongs to is still the running one.
    quint64 _generation = 0;
    // Waits of the steps started without waiting for them; every teardown ends them.
    CancelScope _tasks;
};
