// Small faults of the relay's protocol, each as a receiver or an operator meets it: what an
// answer says about its connection, a HEAD refused for its form, the codes of shares still on
// their way back after a restart, the outcome a moved tunnel leaves in the log, and the front
// connections that end by an error.
#include "relay_fixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace ventra;
using namespace relay_fixture;

namespace {

// One whole answer from a connection that may stay open: the head, then its Content-Length.
std::string readAnswer(tcp::socket &socket, bool headOnly)
{
    std::string all;
    char buffer[4096];
    boost::system::error_code ec;
    for (;;) {
        const std::size_t end = all.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::size_t length = 0;
            const std::size_t at = all.find("\r\nContent-Length: ");
            if (!headOnly && at != std::string::npos && at < end)
                length = std::stoul(all.substr(at + 18));
            if (all.size() >= end + 4 + length)
                return all;
        }
        const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
        if (ec)
            return all;
        all.append(buffer, n);
    }
}

std::string headerValue(const std::string &answer, const std::string &name)
{
    const std::size_t at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos || at > answer.find("\r\n\r\n"))
        return {};
    const std::size_t from = at + name.size() + 4;
    return answer.substr(from, answer.find("\r\n", from) - from);
}

// Standard error of this process into a file, for the node's log lines.
class CapturedLog
{
public:
    explicit CapturedLog(const QString &path)
        : _path(path.toStdString())
    {
        std::fflush(stderr);
        _saved = dup(2);
        std::FILE *file = std::fopen(_path.c_str(), "w");
        dup2(fileno(file), 2);
        std::fclose(file);
    }
    ~CapturedLog() { restore(); }
    std::string text()
    {
        restore();
        std::ifstream in(_path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    void restore()
    {
        if (_saved < 0)
            return;
        std::fflush(stderr);
        dup2(_saved, 2);
        close(_saved);
        _saved = -1;
    }
    std::string _path;
    int _saved = -1;
};

// A self-signed certificate and its key as PEM files, for a front that speaks TLS.
bool writeSelfSigned(const std::string &certPath, const std::string &keyPath)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("relay"), -1, -1,
                                   0);
        X509_set_issuer_name(cert, name);
        ok = X509_sign(cert, key, EVP_sha256()) > 0;
    }
    if (ok) {
        std::FILE *c = std::fopen(certPath.c_str(), "w");
        std::FILE *k = std::fopen(keyPath.c_str(), "w");
        ok = c && k && PEM_write_X509(c, cert) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
        if (c)
            std::fclose(c);
        if (k)
            std::fclose(k);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// One sample of the node's metrics, or -1 when it is not there.
qint64 metric(std::uint16_t port, const std::string &name)
{
    const std::string text = get(port, "/metrics");
    const std::size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : qint64(std::stoull(text.substr(at + name.size() + 2)));
}

} // namespace

class TestRelayFaults : public QObject
{
    Q_OBJECT

public:
    enum class NodeState { Serving, Draining, JustStarted, FirstStart };
    Q_ENUM(NodeState)

private slots:
    void answers_data()
    {
        QTest::addColumn<NodeState>("state");
        QTest::addColumn<QByteArray>("request"); // {code}: the share's public code, or one of its form
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("connection"); // the answer's Connection header
        QTest::addColumn<bool>("body"); // whether a body follows the head
        QTest::addColumn<bool>("retryAfter");

        const QByteArray get = "GET /d/{code}/ HTTP/1.1\r\nHost: relay\r\n";
        QTest::addRow("relayed, client keeps the connection") << NodeState::Serving << get + "\r\n"
                                                              << 200 << QByteArray("keep-alive") << true << false;
        QTest::addRow("relayed, client asks to close") << NodeState::Serving << get + "Connection: close\r\n\r\n"
                                                       << 200 << QByteArray("close") << true << false;
        QTest::addRow("relayed, HTTP/1.0 without keep-alive")
            << NodeState::Serving << QByteArray("GET /d/{code}/ HTTP/1.0\r\nHost: relay\r\n\r\n") << 200
            << QByteArray("close") << true << false;
        QTest::addRow("relayed while the node drains") << NodeState::Draining << get + "\r\n"
                                                       << 200 << QByteArray("close") << true << false;
        QTest::addRow("parse error on GET")
            << NodeState::Serving << QByteArray("GET / HTTP/1.1\r\nHost: relay\r\nno colon\r\n\r\n") << 400
            << QByteArray("close") << true << false;
        QTest::addRow("parse error on HEAD")
            << NodeState::Serving << QByteArray("HEAD / HTTP/1.1\r\nHost: relay\r\nno colon\r\n\r\n") << 400
            << QByteArray("close") << false << false;
        QTest::addRow("bad version on HEAD") << NodeState::Serving << QByteArray("HEAD / HTTP/1.2\r\n\r\n") << 400
                                             << QByteArray("close") << false << false;
        QTest::addRow("code of the last run, just after a restart") << NodeState::JustStarted << get + "\r\n"
                                                                    << 503 << QByteArray("keep-alive") << true << true;
        QTest::addRow("its link, just after a restart")
            << NodeState::JustStarted << QByteArray("GET /g/{code} HTTP/1.1\r\nHost: relay\r\n\r\n") << 503
            << QByteArray("keep-alive") << true << true;
        QTest::addRow("a code on a first start, with a new key") << NodeState::FirstStart << get + "\r\n"
                                                                 << 404 << QByteArray("keep-alive") << true << false;
        QTest::addRow("no code's form, just after a restart")
            << NodeState::JustStarted << QByteArray("GET /d/abc/ HTTP/1.1\r\nHost: relay\r\n\r\n") << 404
            << QByteArray("keep-alive") << true << false;
    }

    void answers()
    {
        QFETCH(NodeState, state);
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, connection);
        QFETCH(bool, body);
        QFETCH(bool, retryAfter);

        QTemporaryDir dir;
        RelayOptions options;
        // A kept key: after a restart, the shares of the last run come back with their codes.
        options.secretFile = dir.filePath(QStringLiteral("relay.key")).toStdString();
        if (state != NodeState::FirstStart)
            std::ofstream(options.secretFile) << std::string(64, 'k') << '\n';
        Node node(options);
        const std::uint16_t front = node.server->frontPort();

        std::string code = "abcdefghijk23"; // the form of a code, no share behind it
        std::unique_ptr<Library> library;
        std::unique_ptr<Receiver> holder;
        if (state == NodeState::Serving || state == NodeState::Draining) {
            library = std::make_unique<Library>(node.server->tunnelPort(), protocolVersion);
            const auto welcome = decodeWelcome(library->next().payload);
            QVERIFY(welcome);
            code = welcome->publicCode;
        }
        if (state == NodeState::Draining) {
            // A download that runs on keeps the draining node up while the row asks its own.
            holder = std::make_unique<Receiver>(front, "/d/" + code + "/");
            QCOMPARE(int(library->next().type), int(FrameType::Open));
            node.drain();
            QTRY_VERIFY(get(front, "/ping").starts_with("HTTP/1.1 503"));
        }

        std::string raw = request.toStdString();
        if (const std::size_t at = raw.find("{code}"); at != std::string::npos)
            raw.replace(at, 6, code);
        asio::io_context io;
        tcp::socket socket = connectTo(io, front);
        asio::write(socket, asio::buffer(raw));
        if (library && raw.starts_with("GET /d/")) {
            const Frame open = library->next();
            QCOMPARE(int(open.type), int(FrameType::Open));
            library->answer(open.stream, "hello");
        }
        const std::string answer = readAnswer(socket, raw.starts_with("HEAD "));
        QVERIFY2(answer.starts_with("HTTP/1.1 " + std::to_string(status) + " "), answer.c_str());
        QCOMPARE(QByteArray::fromStdString(headerValue(answer, "Connection")), connection);
        QCOMPARE(!headerValue(answer, "Retry-After").empty(), retryAfter);
        // Nothing beyond the announced body: a HEAD answer's length describes a body not sent.
        std::string rest = answer.substr(answer.find("\r\n\r\n") + 4);
        if (connection == "close")
            rest += readToEnd(socket);
        QCOMPARE(!rest.empty(), body);
    }

    // A share that moved to another node while a download ran here: its tunnel's line says so
    // when the download ends and the link closes.
    void movedTunnelIsLoggedAsMoved()
    {
        QTemporaryDir dir;
        const std::string cluster = dir.filePath(QStringLiteral("cluster.json")).toStdString();
        std::ofstream(cluster)
            << R"({"nodes":[{"prefix":"b","host":"n1.example"},{"prefix":"c","host":"n2.example"}]})";
        RelayOptions options;
        options.clusterFile = cluster;
        options.nodePrefix = "b";
        CapturedLog log(dir.filePath(QStringLiteral("stderr.log")));
        {
            Node node(options);
            Library library(node.server->tunnelPort(), protocolVersion);
            const auto welcome = decodeWelcome(library.next().payload);
            QVERIFY(welcome);
            Receiver running(node.server->frontPort(), "/d/" + welcome->publicCode + "/");
            const Frame open = library.next();
            QCOMPARE(int(open.type), int(FrameType::Open));
            node.drain();
            QCOMPARE(decodeGoAway(library.next().payload), std::string("draining"));
            library.send(encodeFrame(FrameType::GoAway, 0, encodeGoAway("moved")));
            library.answer(open.stream, "done");
            QVERIFY(running.read().ends_with("\r\n\r\ndone"));
            QCOMPARE(int(library.next().type), 0); // the moved link closed with its last download
            QTRY_VERIFY(node.drained);
        }
        const std::string text = log.text();
        const std::size_t line = text.find("event=tunnel ");
        QVERIFY2(line != std::string::npos, text.c_str());
        const std::string tunnel = text.substr(line, text.find('\n', line) - line);
        QVERIFY2(tunnel.find(" outcome=moved ") != std::string::npos, tunnel.c_str());
    }

    // A front connection that breaks while a request is under way, or whose TLS fails, leaves a
    // log line and a count by reason; a receiver that leaves between requests leaves neither.
    void frontErrorsAreLoggedAndCounted_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QByteArray>("sent"); // then the receiver closes its side
        QTest::addColumn<QByteArray>("reason"); // the reason counted, "" for none

        const QByteArray ping = "GET /ping HTTP/1.1\r\nHost: relay\r\n\r\n";
        QTest::addRow("leaves without a word") << false << QByteArray() << QByteArray();
        QTest::addRow("leaves after its answer") << false << ping << QByteArray();
        QTest::addRow("leaves mid-head") << false << QByteArray("GET /ping HTTP/1.1\r\nHo") << QByteArray("network");
        QTest::addRow("leaves after its answer, mid-head of the next")
            << false << ping + "GET /ping HT" << QByteArray("network");
        QTest::addRow("leaves mid-form")
            << false
            << QByteArray("POST /unlock HTTP/1.1\r\nHost: relay\r\nContent-Type: "
                          "application/x-www-form-urlencoded\r\nContent-Length: 40\r\n\r\ndevice=")
            << QByteArray("network");
        QTest::addRow("TLS: leaves before its hello") << true << QByteArray() << QByteArray();
        QTest::addRow("TLS: plain HTTP") << true << ping << QByteArray("tls");
    }

    void frontErrorsAreLoggedAndCounted()
    {
        QFETCH(bool, tls);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, reason);

        QTemporaryDir dir;
        RelayOptions options;
        options.metricsHost = "127.0.0.1";
        if (tls) {
            options.tlsCert = dir.filePath(QStringLiteral("cert.pem")).toStdString();
            options.tlsKey = dir.filePath(QStringLiteral("key.pem")).toStdString();
            QVERIFY(writeSelfSigned(options.tlsCert, options.tlsKey));
        }
        const std::string failed = "ferrybox_relay_front_sessions_failed_total";
        std::string log;
        {
            CapturedLog captured(dir.filePath(QStringLiteral("stderr.log")));
            Node node(options);
            const std::uint16_t metrics = node.server->metricsPort();
            {
                asio::io_context io;
                tcp::socket socket = connectTo(io, node.server->frontPort());
                asio::write(socket, asio::buffer(sent.constData(), std::size_t(sent.size())));
                if (!tls && sent.startsWith("GET /ping HTTP/1.1\r\nHost: relay\r\n\r\n")) {
                    // The answer first, so the close comes after it.
                    std::string answer;
                    char buffer[512];
                    while (answer.find("pong\n") == std::string::npos)
                        answer.append(buffer, socket.read_some(asio::buffer(buffer)));
                }
                socket.shutdown(tcp::socket::shutdown_send);
                readToEnd(socket);
            }
            QTRY_COMPARE(metric(metrics, "ferrybox_relay_front_connections"), 0);
            for (const char *each : {"tls", "network", "internal"})
                QCOMPARE(metric(metrics, failed + "{reason=\"" + each + "\"}"), qint64(reason == each ? 1 : 0));
            log = captured.text();
        }
        const std::size_t line = log.find(" event=front ");
        if (reason.isEmpty()) {
            QVERIFY2(line == std::string::npos, log.c_str());
            return;
        }
        QVERIFY2(line != std::string::npos, log.c_str());
        const std::string text = log.substr(line, log.find('\n', line) - line);
        QVERIFY2(text.find(" outcome=error reason=" + reason.toStdString() + " ") != std::string::npos, text.c_str());
        QVERIFY2(text.find(" error=") != std::string::npos, text.c_str());
        QCOMPARE(log.find(" event=front ", line + 1), std::string::npos); // one line per connection
    }
};

QTEST_GUILESS_MAIN(TestRelayFaults)
#include "tst_relay_faults.moc"
