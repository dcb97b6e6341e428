#pragma once

#include "lan/http_share.h"
#include "receive/receive_folder.h"
#include "share/public_tunnel.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppConfig;
class NetworkInterfaces;
class NodeSelector;
class PreferenceStore;
class ReceiveDesk;
class VentraNative;

// What the receive screen shows; replaced whole on every change.
struct ReceiveState
{
    enum class Status { Idle, Ready, Failed };

    // One sender waiting for the user's answer, with every file it announced so far.
    struct Question
    {
        QByteArray sender;
        QString device; // the browser's hint; empty when it gave none
        QStringList names;
        QList<qint64> sizes;
        qint64 totalBytes = 0;
        qint64 deadlineMs = 0; // the question is a decline after this (ms since the epoch)
    };

    struct File
    {
        QString id;
        QString name;
        qint64 size = 0;
        qint64 landed = 0;
        qint64 bytesPerSecond = 0; // while it is arriving
        bool done = false;
        bool declined = false; // declined, timed out, or refused by a limit
        bool waiting = false; // its sender waits for the user's answer
        QString path; // the final file, once done
    };

    Status status = Status::Idle;
    QString error; // why it failed to start
    QString code;
    QString lanUrl; // empty when no LAN address is known
    QString localUrl;
    // The link through the relay, as the share's; none without a tunnel library.
    std::optional<PublicTunnel::Link> publicLink;
    QString folder;
    bool askFirst = true;
    std::optional<Question> question; // the oldest sender waiting
    QList<File> files; // in the order they were announced
    qint64 receivedFiles = 0;
};

// The one receive session of the application: a folder of its own (under the Downloads folder
// unless the user picks another), the LAN server taking uploads into it, the questions to the
// user, and the record that lets it continue after a restart. Lives on the UI thread.
class ReceiveController : public QObject
{
    Q_OBJECT
public:
    using State = std::shared_ptr<const ReceiveState>;

    struct Environment
    {
        PreferenceStore *prefs = nullptr;
        const NetworkInterfaces *interfaces = nullptr; // the system's when null
        std::function<qint64()> now; // ms since the epoch; the system clock when empty
        QString downloads; // the default base folder; the system's Downloads folder when empty
        ReceiveLimits limits;
        HttpShare::Limits serverLimits;
        FreeSpaceProbe freeSpace; // the system's when empty
        std::chrono::milliseconds refresh{500};
        qint64 questionMs = 120'000;
        // The public link through the relay the share's server setting names; LAN only when the
        // tunnel is null. A binding of Role::Receive: the library's receiving session, beside the share.
        VentraNative *tunnel = nullptr;
        AppConfig *config = nullptr; // one over prefs and the system's device when null
        NodeSelector *nodes = nullptr;
        PublicTunnel::Environment publicTiming;
    };

    explicit ReceiveController(Environment env, QObject *parent = nullptr);
    ~ReceiveController() override;

    State state() const { return _state; }
    bool running() const { return _server != nullptr; }
    // The clock the question deadlines are in (ms since the epoch), for a countdown.
    qint64 now() const { return _now(); }

    // Opens a session in a new subfolder of base (the default folder when empty). False, with
    // the reason in the state, when the folder or the server cannot be had.
    bool start(const QString &base = QString(), bool askFirst = true);
    // Continues the session recorded by an earlier run, if it is less than a day old.
    bool tryResume();
    void stop();
    // Moves a session that has no files yet into a new subfolder of base, keeping its link. False
    // when there is no such session or the new folder cannot be used (the session then failed).
    bool moveTo(const QString &base);

    void setAskFirst(bool ask);
    void answer(const QByteArray &sender, bool accept);
    // Tries the public link again, as the share's retry does.
    void retryPublic();

    // The folder a new session goes into, and the name of its subfolder.
    QString defaultBase() const;
    static QString sessionFolderName(const QDateTime &when);

    // For tests: the server and the session's desk.
    HttpShare *server() const { return _server.get(); }

signals:
    void stateChanged();
    // Every file that was arriving has landed: the names of those that landed since the last.
    void batchReceived(const QStringList &names, const QString &folder);

private:
    QString _newFolder(const QString &base) const;
    void _close();
    bool _open(const QString &code, const QString &folder, bool askFirst, int port, qint64 startedAt);
    void _publishPublic();
    void _refresh();
    void _publish(std::shared_ptr<ReceiveState> next);
    void _persist() const;
    void _fail(const QString &why);
    qint64 _now() const;

    Environment _env;
    std::unique_ptr<AppConfig> _ownConfig;
    State _state;
    std::unique_ptr<PublicTunnel> _public; // null without a tunnel library
    std::shared_ptr<ReceiveFolder> _folder;
    std::shared_ptr<ReceiveDesk> _desk;
    std::unique_ptr<HttpShare> _server;
    QTimer _timer;
    qint64 _startedAt = 0;
    struct Seen
    {
        qint64 offset = 0; // at the last refresh
        qint64 at = 0;
        qint64 grewAt = 0; // when it last grew
    };
    QHash<QString, Seen> _seen; // per upload still arriving, for its speed
    QStringList _batch; // landed since the last batch notice
    QSet<QString> _told; // uploads already counted as landed
};
