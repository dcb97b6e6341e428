// Small faults of the relay's protocol, each as a receiver or an operator meets it: what an
// answer says about its connection, a HEAD refused for its form, the codes of shares still on
// their way back after a restart, and the outcome a moved tunnel leaves in the log.
#include "relay_fixture.h"

#include <QTemporaryDir>
#include <QTest>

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
};

QTEST_GUILESS_MAIN(TestRelayFaults)
#include "tst_relay_faults.moc"
