#pragma once

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class HttpsClient;
class PreferenceStore;
class QUrl;

struct RelayNode
{
    QString host; // host name, optionally with ":" and a port
    bool operator==(const RelayNode &) const = default;
};

// Picks the relay node with the shortest HTTPS ping time. The node list comes from the default
// host, or from its cache in the preference store. Measurements still running when the object
// goes end on their own time-outs without touching it.
class NodeSelector : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        PreferenceStore *prefs = nullptr; // no cache when null
        std::function<qint64()> now; // ms since the epoch; the system clock when empty
        std::function<qint64()> stopwatch; // monotonic ms for ping times; a steady clock when empty
        QString listHost; // host[:port] serving the node list; the default host when empty
        std::optional<QSslConfiguration> tls; // the system's trust store when absent

        std::chrono::milliseconds listConnect{3000};
        std::chrono::milliseconds listHead{3000};
        std::chrono::milliseconds listBody{3000};
        std::chrono::milliseconds pingConnect{4000};
        std::chrono::milliseconds warmUpTimeout{4000}; // head and body, each
        std::chrono::milliseconds pingTimeout{2000}; // head and body of each timed ping
    };

    // Ping time keyed by host, in node list order.
    using PingResults = QList<std::pair<QString, qint64>>;

    static constexpr qint64 cacheFreshMs = 300000;
    static constexpr int timedPings = 3;
    // A node list is a few hundred bytes; anything near this is not one.
    static constexpr qint64 maxListBytes = 1 << 20;

    explicit NodeSelector(QObject *parent = nullptr);
    explicit NodeSelector(Options options, QObject *parent = nullptr);
    ~NodeSelector() override;

    void prefetch();
    // Virtual so that a share's tests can name a node without measuring one.
    virtual QCoro::Task<std::optional<QString>> pickHost();

    QCoro::Task<std::optional<QString>> _probeOnce();
    std::optional<QList<RelayNode>> _loadFreshCache() const;
    std::optional<QList<RelayNode>> _loadCache() const;
    QCoro::Task<std::optional<QList<RelayNode>>> _fetchNodes();
    QCoro::Task<std::optional<QString>> _get();
    static QList<RelayNode> _parse(const QString &text);
    QCoro::Task<std::optional<QString>> _probeBest(QList<RelayNode> nodes);
    QCoro::Task<qint64> _ping(QString host);
    QCoro::Task<qint64> _pingOnce(HttpsClient &client, QUrl address, std::chrono::milliseconds timeout);
    static std::optional<QString> pickBestHost(const PingResults &results);
    static qint64 rttBest(const QList<qint64> &values);

private:
    QFuture<std::optional<QString>> _startProbe();

    // Shared with running steps, which hold on to it across their waits.
    std::shared_ptr<const Options> _options;
    std::optional<QFuture<std::optional<QString>>> _pending;
};
