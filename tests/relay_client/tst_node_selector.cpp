/*
 * Tests NodeSelector, which fetches a JSON list of relay nodes over HTTPS, caches it in
 * preferences with a save time, pings each node and picks the fastest host. Local TestServer
 * instances play both the list host and the nodes. Each accepted TLS connection gets a Connection
 * that answers requests one at a time from a per-path script of Answer values, with delays or a
 * hang-up, while the server counts requests and open sockets. finish runs a coroutine on a real
 * event loop with a 20 s ceiling. The selector's clock and stopwatch come in through Options, so
 * the test sets cache ages and ping ties.
 */
#include "relay/node_selector.h"
#include "support/memory_preference_store.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// One scripted reply: a status, a body, and delays before the head and between head and body.
// hangUp closes the connection instead of replying.
struct Answer
{
    int status = 200;
    QByteArray body = "pong";
    int headDelay = 0; // ms before the head
    int bodyDelay = 0; // ms between head and body
    bool hangUp = false; // close the connection instead of answering
};

// Longer than any limit a test sets; the client gives up first.
constexpr int never = 60000;

const Answer ok{};
// These presets delay one phase by never, so only the client's own limit for that phase can end
// the wait.
const Answer lateHead{.headDelay = never};
const Answer lateBody{.bodyDelay = never};
const Answer hangUp{.hangUp = true};
// status gives a refusal with a short body, and body gives a 200 carrying the given bytes.
Answer status(int code) { return Answer{.status = code, .body = "busy"}; }
Answer body(QByteArray bytes) { return Answer{.body = std::move(bytes)}; }

struct NodeSetup
{
    // take clamps the request count to the last entry, so {ok} answers ok every time and {ok,
    // lateHead} answers late from the second request on.
    QList<Answer> script; // one answer per request, the last repeating
    // A Down node gets no server, only an address where nothing listens. An Untrusted node serves
    // the stranger certificate.
    enum Kind { Up, Down, Untrusted } kind = Up;
};

// Requests held by every test server together, and the most held at once.
int heldNow = 0;
// heldPeak records the most replies pending at once across all servers, which is how
// nodesAreMeasuredTogether shows the pings overlapped. init resets both counters.
int heldPeak = 0;

class TestServer;

// One accepted connection: answers its requests one after another, as the script says.
class Connection : public QObject
{
public:
    Connection(QSslSocket *socket, TestServer *server);
    // A connection destroyed with a reply still pending gives back its hold, so heldNow does not
    // stay raised.
    ~Connection() override { _release(); }

private:
    void _serve();
    // _held makes the release count once, whether it comes from sending the body or from
    // destruction.
    void _release()
    {
        if (_held) {
            _held = false;
            --heldNow;
        }
    }

    QSslSocket *_socket;
    // A QPointer, so a connection whose server is being destroyed sees null and stops serving.
    QPointer<TestServer> _server;
    QByteArray _buffer;
    bool _held = false;
};

// HTTPS on 127.0.0.1 with a certificate made by the test. A mute server accepts TCP and never
// answers the TLS handshake.
class TestServer : public QTcpServer
{
public:
    enum class Mode { Tls, Mute };

    // Port 0 lets the system pick a free port, which host() then reports.
    TestServer(QSslCertificate cert, QSslKey key, Mode mode = Mode::Tls)
        : _cert(std::move(cert))
        , _key(std::move(key))
        , _mode(mode)
    {
        listen(QHostAddress::LocalHost, 0);
    }

    QString host() const { return QStringLiteral("127.0.0.1:") + QString::number(serverPort()); }
    void script(const QByteArray &path, QList<Answer> answers) { _scripts.insert(path, std::move(answers)); }
    int requests(const QByteArray &path) const { return _requests.value(path); }

    Answer take(const QByteArray &path)
    {
        // The request is counted before the script is looked up, so requests() includes requests
        // that got a 404 or a hang-up.
        const int n = _requests[path]++;
        const QList<Answer> answers = _scripts.value(path);
        // A path with no script gets 404.
        if (answers.isEmpty())
            return status(404);
        return answers.at(std::min<qsizetype>(n, answers.size() - 1));
    }

    // connections counts accepted sockets over the server's life, and open counts those not yet
    // disconnected. Tests wait for open to reach 0 to show that the client closed its side.
    int connections = 0;
    int open = 0;

protected:
    void incomingConnection(qintptr fd) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            delete socket;
            return;
        }
        // Turns off Nagle's delay so small heads and bodies leave at once and timed pings are not
        // inflated by the server.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        ++connections;
        ++open;
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            --open;
            socket->deleteLater();
        });
        // A mute server stops here. The socket stays open and encryption never starts, so the
        // client waits in its handshake until its connection limit.
        if (_mode == Mode::Mute)
            return;
        socket->setLocalCertificate(_cert);
        socket->setPrivateKey(_key);
        // The Connection is made before encryption starts, so its readyRead handler is in place
        // before any decrypted data can arrive.
        new Connection(socket, this);
        socket->startServerEncryption();
    }

private:
    QSslCertificate _cert;
    QSslKey _key;
    Mode _mode;
    QHash<QByteArray, QList<Answer>> _scripts;
    QHash<QByteArray, int> _requests;
};

// Parented to the socket, so the connection is deleted with it.
Connection::Connection(QSslSocket *socket, TestServer *server)
    : QObject(socket)
    , _socket(socket)
    , _server(server)
{
    connect(socket, &QSslSocket::readyRead, this, &Connection::_serve);
}

void Connection::_serve()
{
    // While a reply is pending, the next request stays unread. _serve runs again after each reply,
    // so requests on one connection are answered strictly in order.
    if (_held || !_server)
        return;
    _buffer += _socket->readAll();
    // Requests here carry no body: everything up to and including the blank line is one request.
    const qsizetype end = _buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QByteArray requestLine = _buffer.left(_buffer.indexOf("\r\n"));
    _buffer.remove(0, end + 4);
    // The script is chosen by the path, the second word of the request line.
    const Answer answer = _server->take(requestLine.split(' ').value(1));
    if (answer.hangUp) {
        _socket->disconnectFromHost();
        return;
    }
    _held = true;
    // The hold starts when the request is read, so a delayed head already counts as held.
    heldPeak = std::max(heldPeak, ++heldNow);
    QTimer::singleShot(answer.headDelay, this, [this, answer] {
        const QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status)
            + " Test\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: "
            + QByteArray::number(answer.body.size()) + "\r\n\r\n";
        // After the body, the hold is released and _serve runs again to pick up a request already
        // waiting.
        const auto sendBody = [this, answer] {
            _socket->write(answer.body);
            _release();
            _serve();
        };
        // With a body delay the head goes out first, so the client has its headers and then waits
        // in its body phase.
        if (answer.bodyDelay > 0) {
            _socket->write(head);
            QTimer::singleShot(answer.bodyDelay, this, sendBody);
        } else {
            _socket->write(head + answer.body);
            _release();
            _serve();
        }
    });
}

// An address where nothing listens.
QString deadHost()
{
    // The probe's port was free a moment ago and closes when probe goes out of scope, so a
    // connection there is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("127.0.0.1:") + QString::number(probe.serverPort());
}

// Stores the result, then quits the loop if it still exists. The QPointer is null once finish has
// returned after a timeout, so a late result does not touch a destroyed loop.
template<typename T>
QCoro::Task<> keep(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out, QPointer<QEventLoop> loop)
{
    *out = co_await task;
    if (loop)
        loop->quit();
}

// The task's result, or nothing when it did not finish in time. A real event loop rather
// than polling, so the servers answer without a polling lag.
template<typename T> std::optional<T> finish(QCoro::Task<T> task)
{
    // Shared, so the coroutine can still write its result after finish has returned.
    auto out = std::make_shared<std::optional<T>>();
    QEventLoop loop;
    keep(std::move(task), out, &loop);
    // A task that completed at once has already stored its result, and the loop is then not
    // started. Otherwise the 20 s timer ends the wait and leaves the optional empty.
    if (!out->has_value()) {
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return *out;
}

// Builds {"nodes":[...]} with region "eu" for each host, joined by commas and kept in the given
// order.
QString nodeList(const QStringList &hosts)
{
    QString items;
    for (const QString &host : hosts)
        items += (items.isEmpty() ? QString() : QStringLiteral(","))
            + QStringLiteral(R"({"host":"%1","region":"eu"})").arg(host);
    return QStringLiteral(R"({"nodes":[%1]})").arg(items);
}

// The preference keys the selector uses for the node list text and for the clock value at which
// that list was saved.
const QString cacheKey = QStringLiteral("relay_nodes_cache");
const QString cacheAtKey = QStringLiteral("relay_nodes_cache_at");
// Marks a row with no stored save time; the lowest qint64 cannot occur as a real age.
constexpr qint64 noTime = std::numeric_limits<qint64>::min();

} // namespace

Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(NodeSetup)

class TestNodeSelector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void parse_data();
    void parse();
    void rttBest_data();
    void rttBest();
    void pickBestHost_data();
    void pickBestHost();

    void get_data();
    void get();
    void ping_data();
    void ping();
    void pingRefusesHostTextThatIsNoAddress();

    void probe_data();
    void probe();
    void nodes_data();
    void nodes();
    void nodesAreMeasuredTogether();
    void prefetchServesOnePickHost();
    void laterPrefetchReplacesThePendingOne();

private:
    NodeSelector::Options _options(const QString &listHost);
    std::unique_ptr<TestServer> _server(TestServer::Mode mode = TestServer::Mode::Tls) const
    {
        return std::make_unique<TestServer>(_cert, _key, mode);
    }
    std::unique_ptr<TestServer> _pinger(NodeSetup node) const;

    QTemporaryDir _dir;
    QSslCertificate _cert;
    QSslKey _key;
    QSslCertificate _strangerCert; // valid, but trusted by nobody
    QSslKey _strangerKey;
    // Trusts only the test's own certificate, so the stranger certificate fails verification in
    // this process alone.
    QSslConfiguration _clientTls;
    MemoryPreferenceStore _prefs;
    // A fixed instant for the injected clock, so cache ages come out exact in every row.
    qint64 _clock = 1'700'000'000'000;
};

namespace {
bool makeCertificate(const QString &dir, const QString &name, QSslCertificate &cert, QSslKey &key)
{
    const QString keyPath = dir + QLatin1Char('/') + name + QStringLiteral(".key");
    const QString certPath = dir + QLatin1Char('/') + name + QStringLiteral(".crt");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return false;
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(certPath);
    QFile keyFile(keyPath);
    if (certs.size() != 1 || !keyFile.open(QIODevice::ReadOnly))
        return false;
    cert = certs.first();
    key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    return !key.isNull();
}
} // namespace

void TestNodeSelector::initTestCase()
{
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend");
    QVERIFY(_dir.isValid());
    QVERIFY2(makeCertificate(_dir.path(), QStringLiteral("server"), _cert, _key),
             "making a test certificate needs the openssl command");
    QVERIFY(makeCertificate(_dir.path(), QStringLiteral("stranger"), _strangerCert, _strangerKey));
    _clientTls = QSslConfiguration::defaultConfiguration();
    _clientTls.setCaCertificates({_cert}); // this process alone trusts it
}

void TestNodeSelector::init()
{
    _prefs.values.clear();
    _prefs.failWrites = false;
    // The hold counters are globals shared by all servers, so each test starts them at zero.
    heldNow = heldPeak = 0;
}

NodeSelector::Options TestNodeSelector::_options(const QString &listHost)
{
    NodeSelector::Options o;
    o.prefs = &_prefs;
    // The clock is captured by value, so now stays fixed for the selector's whole life.
    o.now = [clock = _clock] { return clock; };
    o.listHost = listHost;
    o.tls = _clientTls;
    // Far above a loopback answer, far below the real limits.
    o.listConnect = o.listHead = o.listBody = 1000ms;
    o.pingConnect = o.warmUpTimeout = 1000ms;
    // The timed-ping limit is the shortest, so a late timed ping fails well before the warm-up
    // limit could matter.
    o.pingTimeout = 400ms;
    return o;
}

std::unique_ptr<TestServer> TestNodeSelector::_pinger(NodeSetup node) const
{
    // Both kinds answer only /ping, from the node's script.
    auto server =
        node.kind == NodeSetup::Untrusted ? std::make_unique<TestServer>(_strangerCert, _strangerKey) : _server();
    server->script("/ping", node.script);
    return server;
}

void TestNodeSelector::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("hosts");

    const QStringList none;
    QTest::addRow("nodes in document order")
        << QStringLiteral(R"({"nodes":[{"host":"b.example","region":"us"},{"host":"a.example:8443"}]})")
        << QStringList{QStringLiteral("b.example"), QStringLiteral("a.example:8443")};
    // Hosts are kept in document order and skipped only when empty, null or absent. Numbers and
    // booleans are turned into their text.
    QTest::addRow("hosts that are empty, null or missing are left out")
        << QStringLiteral(R"({"nodes":[{"host":""},{"host":null},{"region":"eu"},{"host":"x.example"}]})")
        << QStringList{QStringLiteral("x.example")};
    QTest::addRow("non-text hosts give their text form")
        << QStringLiteral(R"({"nodes":[{"host":7000},{"host":1.5},{"host":true}]})")
        << QStringList{QStringLiteral("7000"), QStringLiteral("1.5"), QStringLiteral("true")};
    QTest::addRow("region of any kind is ignored")
        << QStringLiteral(R"({"nodes":[{"host":"x.example","region":{"a":[1]}}]})")
        << QStringList{QStringLiteral("x.example")};
    QTest::addRow("a host listed twice stays twice")
        << QStringLiteral(R"({"nodes":[{"host":"x.example"},{"host":"x.example"}]})")
        << QStringList{QStringLiteral("x.example"), QStringLiteral("x.example")};
    QTest::addRow("other keys beside nodes")
        << QStringLiteral(R"({"v":2,"nodes":[{"host":"x.example"}]})") << QStringList{QStringLiteral("x.example")};
    QTest::addRow("nodes absent") << QStringLiteral(R"({"other":[]})") << none;
    QTest::addRow("nodes null") << QStringLiteral(R"({"nodes":null})") << none;
    QTest::addRow("nodes an object") << QStringLiteral(R"({"nodes":{"host":"x.example"}})") << none;
    QTest::addRow("nodes a text") << QStringLiteral(R"({"nodes":"x.example"})") << none;
    // A structural error refuses the whole document rather than skipping the bad entry.
    QTest::addRow("one element not an object spoils the list")
        << QStringLiteral(R"({"nodes":[{"host":"x.example"},"y.example"]})") << none;
    QTest::addRow("top level an array") << QStringLiteral(R"([{"nodes":[{"host":"x.example"}]}])") << none;
    QTest::addRow("not JSON") << QStringLiteral("<html>502</html>") << none;
    QTest::addRow("cut off") << QStringLiteral(R"({"nodes":[{"host":"x.example"})") << none;
    QTest::addRow("empty text") << QString() << none;
    // 5000 nested brackets must give no nodes.
    QTest::addRow("nested beyond reason")
        << QString(QString(5000, QLatin1Char('[')) + QString(5000, QLatin1Char(']'))) << none;
}

void TestNodeSelector::parse()
{
    QFETCH(QString, text);
    QFETCH(QStringList, hosts);
    QStringList parsed;
    for (const RelayNode &node : NodeSelector::_parse(text))
        parsed << node.host;
    QCOMPARE(parsed, hosts);
}

void TestNodeSelector::rttBest_data()
{
    QTest::addColumn<QList<qint64>>("values");
    QTest::addColumn<qint64>("best");

    QTest::addRow("smallest wins") << QList<qint64>{40, 12, 30} << qint64(12);
    // Negative values are failures. The smallest non-negative value wins, and -1 means there was
    // none.
    QTest::addRow("negatives are skipped") << QList<qint64>{-1, 50, -7} << qint64(50);
    QTest::addRow("zero is a time") << QList<qint64>{5, 0} << qint64(0);
    QTest::addRow("only failures") << QList<qint64>{-1, -1} << qint64(-1);
    QTest::addRow("nothing kept") << QList<qint64>{} << qint64(-1);
}

void TestNodeSelector::rttBest()
{
    QFETCH(QList<qint64>, values);
    QFETCH(qint64, best);
    QCOMPARE(NodeSelector::rttBest(values), best);
}

void TestNodeSelector::pickBestHost_data()
{
    QTest::addColumn<QStringList>("hosts");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QString>("best"); // empty: nothing

    const QStringList abc{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // Only a strictly smaller time replaces the current pick. With 35, -1, 35 the pick stays at
    // "a", so ties go to the earlier host.
    QTest::addRow("35, -1, 35 picks the first") << abc << QList<qint64>{35, -1, 35} << QStringLiteral("a");
    QTest::addRow("strictly smaller replaces") << abc << QList<qint64>{35, 34, 34} << QStringLiteral("b");
    QTest::addRow("failed first node is skipped") << abc << QList<qint64>{-1, 80, 90} << QStringLiteral("b");
    QTest::addRow("zero beats everything") << abc << QList<qint64>{3, 0, 1} << QStringLiteral("b");
    QTest::addRow("every node failed") << abc << QList<qint64>{-1, -1, -1} << QString();
    QTest::addRow("no nodes") << QStringList{} << QList<qint64>{} << QString();
}

void TestNodeSelector::pickBestHost()
{
    QFETCH(QStringList, hosts);
    QFETCH(QList<qint64>, times);
    QFETCH(QString, best);
    NodeSelector::PingResults results;
    // Hosts and times are paired by index into PingResults.
    for (qsizetype i = 0; i < hosts.size(); ++i)
        results.append({hosts.at(i), times.at(i)});
    const std::optional<QString> picked = NodeSelector::pickBestHost(results);
    QCOMPARE(picked.value_or(QString()), best);
    // An empty expected string means no pick, so whether the optional holds a value is checked on
    // its own.
    QCOMPARE(picked.has_value(), !best.isEmpty());
}

void TestNodeSelector::get_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("server"); // "trusted", "untrusted" or "mute"
    QTest::addColumn<int>("connectMs");
    QTest::addColumn<int>("headMs");
    QTest::addColumn<int>("bodyMs");
    QTest::addColumn<QString>("text"); // null: nothing
    const QString trusted = QStringLiteral("trusted");
    const QString list = QStringLiteral(R"({"nodes":[]})");
    // 30 s is past finish's 20 s ceiling, so a row only passes when the limit it names is the one
    // that ends the request.
    const int slow = 30000; // a limit the test must not depend on

    QTest::addRow("2xx with a body") << body(list.toUtf8()) << trusted << 1500 << 1500 << 1500 << list;
    // Any 2xx status up to 299 is accepted, and 300 or above is refused.
    QTest::addRow("299 is accepted") << Answer{.status = 299, .body = "x"} << trusted << 1500 << 1500 << 1500
                                     << QStringLiteral("x");
    QTest::addRow("UTF-8 beyond ASCII") << body("{\"r\":\"S\xc3\xa3o Paulo \xe6\x9d\xb1\xe4\xba\xac\"}") << trusted
                                        << 1500 << 1500 << 1500
                                        << QStringLiteral(u"{\"r\":\"S\u00e3o Paulo \u6771\u4eac\"}");
    QTest::addRow("300 is refused") << status(300) << trusted << 1500 << 1500 << 1500 << QString();
    QTest::addRow("503 is refused") << status(503) << trusted << 1500 << 1500 << 1500 << QString();
    // Invalid or truncated UTF-8 refuses the body instead of decoding it with replacement
    // characters.
    QTest::addRow("malformed UTF-8") << body("{\"nodes\":\xff\xfe[]}") << trusted << 1500 << 1500 << 1500 << QString();
    QTest::addRow("UTF-8 cut off inside a character")
        << body("{\"r\":\"\xc3") << trusted << 1500 << 1500 << 1500 << QString();
    // One byte over maxListBytes refuses the body.
    QTest::addRow("larger than any node list")
        << body(QByteArray(NodeSelector::maxListBytes + 1, ' ')) << trusted << 1500 << 1500 << 1500 << QString();
    QTest::addRow("connection closed instead of an answer") << hangUp << trusted << 1500 << 1500 << 1500 << QString();
    QTest::addRow("untrusted certificate") << ok << QStringLiteral("untrusted") << 1500 << 1500 << 1500 << QString();
    // Each limit bounds its own phase: the other two are far too long to end the wait.
    QTest::addRow("handshake never answered: connection limit")
        << ok << QStringLiteral("mute") << 300 << slow << slow << QString();
    QTest::addRow("head never comes: head limit") << lateHead << trusted << slow << 300 << slow << QString();
    QTest::addRow("body never comes: body limit") << lateBody << trusted << slow << slow << 300 << QString();
    // A 700 ms head delay is past the 300 ms connection limit but within the 5000 ms head limit.
    // The connection limit must therefore stop counting once TLS is up.
    QTest::addRow("head past the connection limit, within its own")
        << Answer{.body = "x", .headDelay = 700} << trusted << 300 << 5000 << 300 << QStringLiteral("x");
    // Likewise the body limit starts after the head: a 700 ms body delay passes with a 300 ms head
    // limit and a 5000 ms body limit.
    QTest::addRow("body past the head limit, within its own")
        << Answer{.body = "x", .bodyDelay = 700} << trusted << 300 << 300 << 5000 << QStringLiteral("x");
}

void TestNodeSelector::get()
{
    QFETCH(Answer, answer);
    QFETCH(QString, server);
    QFETCH(int, connectMs);
    QFETCH(int, headMs);
    QFETCH(int, bodyMs);
    QFETCH(QString, text);

    // "untrusted" swaps in the stranger certificate, and "mute" keeps the trusted one but never
    // answers the handshake.
    TestServer listServer(server == QStringLiteral("untrusted") ? _strangerCert : _cert,
                          server == QStringLiteral("untrusted") ? _strangerKey : _key,
                          server == QStringLiteral("mute") ? TestServer::Mode::Mute : TestServer::Mode::Tls);
    listServer.script("/nodes", {answer});
    NodeSelector::Options o = _options(listServer.host());
    o.listConnect = std::chrono::milliseconds(connectMs);
    o.listHead = std::chrono::milliseconds(headMs);
    o.listBody = std::chrono::milliseconds(bodyMs);
    NodeSelector selector(o);

    // The outer optional is empty when finish timed out; the inner one holds the fetched text.
    const auto got = finish(selector._get());
    QVERIFY2(got, "the request outlived its limits");
    // A null expected text means no result.
    QCOMPARE(got->has_value(), !text.isNull());
    if (!text.isNull())
        QCOMPARE(**got, text);
    QTRY_COMPARE(listServer.open, 0); // the client is closed, not kept alive
}

void TestNodeSelector::ping_data()
{
    QTest::addColumn<QList<Answer>>("script");
    QTest::addColumn<bool>("measured");
    QTest::addColumn<int>("requests");

    // One warm-up and three timed pings make 4 requests. A failed warm-up ends the ping after 1
    // request.
    QTest::addRow("warm-up and three timed pings") << QList<Answer>{ok} << true << 4;
    QTest::addRow("warm-up answers 503") << QList<Answer>{status(503)} << false << 1;
    QTest::addRow("warm-up times out") << QList<Answer>{lateHead} << false << 1;
    QTest::addRow("warm-up fine, timed pings time out") << QList<Answer>{ok, lateHead} << false << 2;
    QTest::addRow("timed ping body late") << QList<Answer>{ok, lateBody} << false << 2;
    // A failed timed ping stops further pings, but earlier times still count. With {ok, ok, 500},
    // the warm-up, one good ping and the 500 make 3 requests, and the result is measured.
    QTest::addRow("second timed ping fails, first is kept") << QList<Answer>{ok, ok, status(500)} << true << 3;
    QTest::addRow("last timed ping times out, two are kept") << QList<Answer>{ok, ok, ok, lateHead} << true << 4;
}

void TestNodeSelector::ping()
{
    QFETCH(QList<Answer>, script);
    QFETCH(bool, measured);
    QFETCH(int, requests);

    const auto node = _pinger({script});
    NodeSelector selector(_options(deadHost()));
    // The result is a time of 0 or more when at least one timed ping succeeded, and -1 otherwise.
    const auto rtt = finish(selector._ping(node->host()));
    QVERIFY2(rtt, "the ping outlived its limits");
    if (measured)
        QVERIFY2(*rtt >= 0, qPrintable(QString::number(*rtt)));
    else
        QCOMPARE(*rtt, qint64(-1));
    QCOMPARE(node->requests("/ping"), requests);
    // The warm-up's connection carries the timed pings (a timed-out reply takes its own down).
    if (measured)
        QCOMPARE(node->connections, 1);
    // Whatever happened, every connection the client opened ends up closed.
    QTRY_COMPARE(node->open, 0);
}

void TestNodeSelector::pingRefusesHostTextThatIsNoAddress()
{
    NodeSelector selector(_options(deadHost()));
    // An empty host, a blank inside a name, a port past 65535 and an unclosed bracket each give
    // -1.
    for (const QString &host :
         {QString(), QStringLiteral("exa mple.com"), QStringLiteral("127.0.0.1:99999"), QStringLiteral("[::1")}) {
        const auto rtt = finish(selector._ping(host));
        QVERIFY(rtt);
        QCOMPARE(*rtt, qint64(-1));
    }
}

void TestNodeSelector::probe_data()
{
    // %LIVE% and %CACHED% stand for the hosts of two working nodes; the answer shows which
    // list was used.
    QTest::addColumn<QString>("cache"); // empty: none stored
    QTest::addColumn<qint64>("cacheAge"); // ms; noTime: no time stored
    QTest::addColumn<bool>("listUp");
    QTest::addColumn<Answer>("listAnswer");
    QTest::addColumn<bool>("failWrites");
    QTest::addColumn<QString>("expected"); // "live", "cached" or "" for nothing
    QTest::addColumn<int>("listRequests");
    QTest::addColumn<bool>("cacheReplaced");

    const QString cached = nodeList({QStringLiteral("%CACHED%")});
    const Answer live = body(nodeList({QStringLiteral("%LIVE%")}).toUtf8());
    const QString L = QStringLiteral("live"), C = QStringLiteral("cached"), none;
    const qint64 minutes = 60000;

    // The cache is fresh up to and including 5 minutes (300000 ms), and also when its save time
    // lies in the future. A fresh cache means no list request.
    QTest::addRow("cache 299 s old: no list request")
        << cached << qint64(299000) << true << live << false << C << 0 << false;
    QTest::addRow("cache exactly 5 min old is fresh")
        << cached << 5 * minutes << true << live << false << C << 0 << false;
    QTest::addRow("cache time in the future is fresh")
        << cached << -minutes << true << live << false << C << 0 << false;
    // A fresh cache without nodes is ignored, and the list is fetched and saved.
    QTest::addRow("fresh cache without nodes is not used")
        << nodeList({}) << minutes << true << live << false << L << 1 << true;
    QTest::addRow("stale cache, list answers") << cached << 6 * minutes << true << live << false << L << 1 << true;
    QTest::addRow("no cache, list answers") << QString() << noTime << true << live << false << L << 1 << true;
    // When the list cannot be fetched, the cache is used whatever its age.
    QTest::addRow("stale cache, list host down") << cached << 6 * minutes << false << ok << false << C << 0 << false;
    // A list that was fetched but gives no nodes, whether valid JSON or not, ends with nothing and
    // leaves the cache alone. A failed fetch, including 503, bad UTF-8, an empty body, a hang-up
    // or a slow reply, falls back to the cache.
    QTest::addRow("list with no nodes: nothing, cache untouched")
        << cached << 6 * minutes << true << body(R"({"nodes":[]})") << false << none << 1 << false;
    QTest::addRow("list not JSON: nothing, cache untouched")
        << cached << 6 * minutes << true << body("<html>oops</html>") << false << none << 1 << false;
    QTest::addRow("list answers 503: cache of any age")
        << cached << noTime << true << status(503) << false << C << 1 << false;
    QTest::addRow("list in malformed UTF-8: cache")
        << cached << 6 * minutes << true << body("{\"nodes\":\xff}") << false << C << 1 << false;
    QTest::addRow("list empty: cache") << cached << 6 * minutes << true << body(QByteArray()) << false << C << 1
                                       << false;
    // -1 leaves the request count unchecked for this row.
    QTest::addRow("list connection closed: cache")
        << cached << 6 * minutes << true << hangUp << false << C << -1 << false;
    QTest::addRow("list too slow: cache") << cached << 6 * minutes << true << lateHead << false << C << 1 << false;
    // When saving the fetched list fails, the cached list is used instead of the live one, and
    // preferences stay as before.
    QTest::addRow("cache cannot be written: cache") << cached << 6 * minutes << true << live << true << C << 1 << false;
    QTest::addRow("no list and no cache") << QString() << noTime << false << ok << false << none << 0 << false;
}

void TestNodeSelector::probe()
{
    QFETCH(QString, cache);
    QFETCH(qint64, cacheAge);
    QFETCH(bool, listUp);
    QFETCH(Answer, listAnswer);
    QFETCH(bool, failWrites);
    QFETCH(QString, expected);
    QFETCH(int, listRequests);
    QFETCH(bool, cacheReplaced);

    // Two working nodes whose real hosts replace %LIVE% and %CACHED%, so the picked host shows
    // which list was read.
    const auto liveNode = _pinger({{ok}});
    const auto cachedNode = _pinger({{ok}});
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("%LIVE%"), liveNode->host())
            .replace(QStringLiteral("%CACHED%"), cachedNode->host());
    };
    // The list body is filled in as well, so a live list names the live node's real port.
    listAnswer.body = fill(QString::fromLatin1(listAnswer.body)).toLatin1();
    const auto listServer = _server();
    listServer->script("/nodes", {listAnswer});

    if (!cache.isEmpty())
        _prefs.values.insert(cacheKey, fill(cache));
    if (cacheAge != noTime)
        _prefs.values.insert(cacheAtKey, _clock - cacheAge);
    // A snapshot for rows where preferences must come out unchanged.
    const auto before = _prefs.values;
    _prefs.failWrites = failWrites;
    // With listUp false, the selector is pointed at a port where nothing listens.
    NodeSelector selector(_options(listUp ? listServer->host() : deadHost()));

    const auto host = finish(selector.pickHost());
    QVERIFY2(host, "pickHost did not complete");
    const QString want = expected == QStringLiteral("live") ? liveNode->host()
        : expected == QStringLiteral("cached")              ? cachedNode->host()
                                                            : QString();
    QCOMPARE(host->value_or(QString()), want);
    QCOMPARE(host->has_value(), !want.isEmpty());
    if (listRequests >= 0)
        QCOMPARE(listServer->requests("/nodes"), listRequests);
    if (cacheReplaced) {
        // A replaced cache holds the list text exactly as received, with the injected clock time
        // as its save time.
        QCOMPARE(_prefs.values.value(cacheKey).toString(), QString::fromLatin1(listAnswer.body));
        QCOMPARE(_prefs.values.value(cacheAtKey).toLongLong(), _clock);
    } else {
        QCOMPARE(_prefs.values, before);
    }
}

void TestNodeSelector::nodes_data()
{
    QTest::addColumn<QList<NodeSetup>>("nodes");
    QTest::addColumn<bool>("frozenStopwatch"); // every measured ping takes 0 ms: all ties
    QTest::addColumn<int>("chosen"); // -1: nothing

    const NodeSetup up{{ok}};
    const NodeSetup down{{}, NodeSetup::Down};
    // Its warm-up answers at once and its timed pings come 150 ms late, so a node listed after it
    // wins on time.
    const NodeSetup slow{{ok, Answer{.headDelay = 150}}}; // its timed pings
    // The warm-up answers, but each timed ping runs past the ping limit.
    const NodeSetup warmOnly{{ok, lateHead}};

    QTest::addRow("fastest node wins over list order") << QList<NodeSetup>{slow, up} << false << 1;
    // With a frozen stopwatch every time is 0, so the pick falls to list order.
    QTest::addRow("equal times go to the node listed first") << QList<NodeSetup>{up, up, up} << true << 0;
    QTest::addRow("a failed node between two equal ones") << QList<NodeSetup>{up, down, up} << true << 0;
    QTest::addRow("warm-up fine but timed pings time out: never chosen") << QList<NodeSetup>{warmOnly, up} << true << 1;
    QTest::addRow("untrusted certificate: never chosen")
        << QList<NodeSetup>{{{ok}, NodeSetup::Untrusted}, up} << true << 1;
    QTest::addRow("every node fails") << QList<NodeSetup>{down, NodeSetup{{status(503)}}, NodeSetup{{hangUp}}, warmOnly}
                                      << true << -1;
}

void TestNodeSelector::nodes()
{
    QFETCH(QList<NodeSetup>, nodes);
    QFETCH(bool, frozenStopwatch);
    QFETCH(int, chosen);

    std::vector<std::unique_ptr<TestServer>> servers;
    QStringList hosts;
    for (const NodeSetup &node : std::as_const(nodes)) {
        // A Down node gets a dead address instead of a server, keeping its place in the list.
        if (node.kind == NodeSetup::Down) {
            hosts << deadHost();
            continue;
        }
        servers.push_back(_pinger(node));
        hosts << servers.back()->host();
    }
    // A cache saved at the fixed clock time is fresh, so pickHost uses these hosts without
    // fetching; the list host is dead anyway.
    _prefs.values.insert(cacheKey, nodeList(hosts));
    _prefs.values.insert(cacheAtKey, _clock);
    NodeSelector::Options o = _options(deadHost());
    if (frozenStopwatch)
        o.stopwatch = [] { return qint64(0); };
    NodeSelector selector(o);

    const auto host = finish(selector.pickHost());
    QVERIFY2(host, "pickHost did not complete");
    QCOMPARE(host->value_or(QString()), chosen < 0 ? QString() : hosts.at(chosen));
}

void TestNodeSelector::nodesAreMeasuredTogether()
{
    // Each warm-up is held long enough that measuring one node after another could never
    // have two of them waiting at once.
    std::vector<std::unique_ptr<TestServer>> servers;
    QStringList hosts;
    for (int i = 0; i < 3; ++i) {
        // Each warm-up is held 700 ms, under the 1000 ms warm-up limit, and is followed by
        // immediate timed pings.
        servers.push_back(_pinger({{Answer{.headDelay = 700}, ok}}));
        hosts << servers.back()->host();
    }
    _prefs.values.insert(cacheKey, nodeList(hosts));
    _prefs.values.insert(cacheAtKey, _clock);
    NodeSelector selector(_options(deadHost()));

    const auto host = finish(selector.pickHost());
    QVERIFY(host && *host);
    // A peak of 3 means all three warm-ups were pending at the same moment.
    QCOMPARE(heldPeak, 3);
}

void TestNodeSelector::prefetchServesOnePickHost()
{
    const auto node = _pinger({{ok}});
    const auto listServer = _server();
    listServer->script("/nodes", {body(nodeList({node->host()}).toUtf8())});
    NodeSelector selector(_options(listServer->host()));

    // prefetch starts fetching and measuring in the background, and its result is kept for the
    // next pickHost.
    selector.prefetch();
    QTRY_COMPARE(node->requests("/ping"), 4); // the measurement ends while the user still picks
    QTRY_COMPARE(node->open, 0);

    auto host = finish(selector.pickHost());
    QVERIFY(host);
    QCOMPARE(*host, std::optional<QString>(node->host()));
    QCOMPARE(node->requests("/ping"), 4); // the prefetched answer, no new measurement
    QCOMPARE(listServer->requests("/nodes"), 1);

    // The prefetched result was used up by the first pickHost. This call measures again, reading
    // the list from the cache the first fetch saved, so /nodes stays at 1.
    host = finish(selector.pickHost());
    QVERIFY(host);
    QCOMPARE(*host, std::optional<QString>(node->host()));
    QCOMPARE(node->requests("/ping"), 8); // measured anew, from the now fresh cache
    QCOMPARE(listServer->requests("/nodes"), 1);
}

void TestNodeSelector::laterPrefetchReplacesThePendingOne()
{
    const auto first = _pinger({{ok}});
    const auto second = _pinger({{ok}});
    // The list host is dead, so each prefetch reads the node list from the cache as it stands at
    // that call.
    NodeSelector selector(_options(deadHost()));
    _prefs.values.insert(cacheAtKey, _clock);
    _prefs.values.insert(cacheKey, nodeList({first->host()}));
    selector.prefetch();
    _prefs.values.insert(cacheKey, nodeList({second->host()}));
    // The second prefetch replaces the first as the pending result, so pickHost returns the second
    // node.
    selector.prefetch();

    const auto host = finish(selector.pickHost());
    QVERIFY(host);
    QCOMPARE(*host, std::optional<QString>(second->host()));
    // The dropped measurement still runs to its end.
    QTRY_COMPARE(first->requests("/ping"), 4);
    QTRY_COMPARE(first->open, 0);
}

QTEST_GUILESS_MAIN(TestNodeSelector)
#include "tst_node_selector.moc"
