// What the library says about its link to the relay: the entry at the end of VentraProgress and
// the answer of VentraCheckRelay, against relays spoken by hand on loopback.
#include "protocol/tunnel_frame.h"
#include "tunnel/ventra.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// Copies the string the library returned and hands it back with VentraFree, so callers never hold
// library memory; a null pointer yields an empty array.
QByteArray take(char *text)
{
    const QByteArray out(text ? text : "");
    VentraFree(text);
    return out;
}

// Builds a frame with a 9-byte header: the type byte, four zero bytes, then the payload length
// big-endian. A 17-byte payload gets length bytes 00 00 00 11. HandRelay skips the same 9 bytes
// when it reads a hello.
QByteArray frame(quint8 type, const QByteArray &payload)
{
    QByteArray out(1, char(type));
    out += QByteArray(4, '\0');
    const quint32 n = quint32(payload.size());
    out += char(n >> 24);
    out += char(n >> 16);
    out += char(n >> 8);
    out += char(n);
    return out + payload;
}

// A relay on 127.0.0.1 that answers each plain hello with the same bytes. A TLS attempt (its
// first byte is 22) is closed without a word, as a relay without a certificate does, unless
// `tlsAnswer` is set; then those bytes go back instead.
class HandRelay : public QTcpServer
{
public:
    // Port 0 lets the system pick a free port; address() reads it back after listen.
    HandRelay(QByteArray answer, QByteArray tlsAnswer = {})
        : _answer(std::move(answer))
        , _tls(std::move(tlsAnswer))
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, since one newConnection signal may stand for
            // several.
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray got = s->readAll();
                    // Only the first non-empty read of each socket is judged; the "answered"
                    // property makes the relay ignore any later bytes on that socket.
                    if (got.isEmpty() || s->property("answered").toBool())
                        return;
                    s->setProperty("answered", true);
                    if (got.at(0) == 22) {
                        if (_tls.isEmpty()) {
                            s->abort();
                            return;
                        }
                        s->write(_tls);
                        s->disconnectFromHost();
                        return;
                    }
                    // Counted before the hello is checked, so hellos that are then aborted still
                    // add to the count the version test compares.
                    ++hellos;
                    // Only a hello a relay would take is answered.
                    const QJsonObject hello = QJsonDocument::fromJson(got.mid(9)).object();
                    const QString code = hello.value(u"code"_s).toString();
                    // Four lowercase letters without l and o, then four digits from 2 to 9;
                    // "abcd2345" matches. The expression is static so it is built once.
                    static const QRegularExpression shareCode(u"^[a-km-np-z]{4}[2-9]{4}$"_s);
                    // The type byte must be 1 and the secret must decode, as unpadded base64url,
                    // to exactly 32 bytes; anything else is cut off with no reply.
                    if (got.at(0) != 1 || !shareCode.match(code).hasMatch()
                        || QByteArray::fromBase64(hello.value(u"secret"_s).toString().toLatin1(),
                                                  QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                                .size()
                            != 32) {
                        s->abort();
                        return;
                    }
                    if (!_answer.isEmpty())
                        s->write(_answer); // a hold (empty answer) keeps the connection open
                });
            }
        });
    }
    // The same text is used to connect and to compare with the "address" the library reports.
    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(serverPort()); }
    int hellos = 0;

private:
    QByteArray _answer;
    QByteArray _tls;
};

// Yields an empty object when the text is not JSON or has no "link" object.
QJsonObject linkOf(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object().value(u"link"_s).toObject();
}

// Runs the check on a pool thread, as the application does, while this thread serves the relay.
QJsonObject check(const QByteArray &tunnel, int timeoutMs)
{
    // tunnel is captured by value, so the pool thread owns its copy while this thread goes on.
    QFuture<QByteArray> answer =
        QtConcurrent::run([tunnel, timeoutMs] { return take(VentraCheckRelay(tunnel.constData(), timeoutMs)); });
    // qWaitFor runs this thread's event loop while waiting, which lets HandRelay, living here,
    // accept and answer. The extra 5000 ms is slack over the library's own limit; qFatal ends the
    // run instead of letting it hang.
    if (!QTest::qWaitFor([&] { return answer.isFinished(); }, timeoutMs + 5000))
        qFatal("VentraCheckRelay outlived its time limit");
    return linkOf(answer.result());
}

// Its "v" of 2 is the version the registered progress must show, and its "public" value is what
// VentraCurrentCode must return.
const QByteArray welcome =
    R"({"v":2,"public":"k7dqxmz3w4abc","heartbeat":10,"window":1048576,"streams":32,"frame":262144})";

} // namespace

class TestLinkStatus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(_state.isValid());
        // Pointing XDG_STATE_HOME at the temporary directory keeps whatever the library stores
        // there out of the user's own state.
        qputenv("XDG_STATE_HOME", _state.path().toUtf8());
    }
    // Stops any share left by a previous test, so every test starts with progress "[]".
    void init() { VentraStop(); }
    void cleanupTestCase()
    {
        VentraStop();
        // Waits for pool threads still running checks before the process ends.
        QThreadPool::globalInstance()->waitForDone();
    }

    // "version" is 0 in every row that is not welcomed, because toInt on a missing key gives 0.
    void checkSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("tls");
        QTest::addColumn<QString>("reason"); // "" when welcomed
        QTest::addColumn<int>("version");
        QTest::addRow("welcomed") << frame(2, welcome) << QByteArray() << QString() << 2;
        QTest::addRow("full") << frame(6, R"({"reason":"full"})") << QByteArray() << u"full"_s << 0;
        QTest::addRow("draining, nowhere to go")
            << frame(6, R"({"reason":"draining"})") << QByteArray() << u"draining"_s << 0;
        QTest::addRow("no hello of ours taken")
            << frame(6, R"({"reason":"version"})") << QByteArray() << u"version-new"_s << 0;
        // A welcome whose "v" is above the library's reads as version-new, one below reads as
        // version-old.
        QTest::addRow("welcome of a later version") << frame(2, R"({"v":9})") << QByteArray() << u"version-new"_s << 0;
        QTest::addRow("welcome of an older version") << frame(2, R"({"v":0})") << QByteArray() << u"version-old"_s << 0;
        QTest::addRow("other refusal") << frame(6, R"({"reason":"banned"})") << QByteArray() << u"turned-away"_s << 0;
        QTest::addRow("a web server") << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                                      << QByteArray() << u"protocol"_s << 0;
        QTest::addRow("unreadable welcome") << frame(2, "not json") << QByteArray() << u"protocol"_s << 0;
        // No plain answer is set here, so only the TLS attempt gets a reply; the check must then
        // say "certificate".
        QTest::addRow("TLS that fails") << QByteArray() << QByteArray("\x15\x03\x03\x00\x02\x02\x30", 7)
                                        << u"certificate"_s << 0;
    }

    void checkSaysWhy()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, tls);
        QFETCH(QString, reason);
        QFETCH(int, version);
        HandRelay relay(answer, tls);
        const QJsonObject link = check(relay.address(), 5000);
        QCOMPARE(link.value(u"reason"_s).toString(), reason);
        // "registered" must be true exactly when no reason is given.
        QCOMPARE(link.value(u"registered"_s).toBool(), reason.isEmpty());
        QCOMPARE(link.value(u"version"_s).toInt(), version);
        QCOMPARE(link.value(u"address"_s).toString(), QString::fromLatin1(relay.address()));
        // The version refusal is answered by a hello of each older version, down to the first.
        if (reason == u"version-new"_s && answer.contains("version"))
            QCOMPARE(relay.hellos, ventra::protocolVersion);
        // Nothing of a share runs: the check is not one.
        QCOMPARE(take(VentraProgress()), QByteArray("[]"));
    }

    void checkOfSilenceKeepsItsLimit_data()
    {
        QTest::addColumn<QByteArray>("tunnel");
        QTest::addColumn<QString>("reason");
        // The row expects nothing to listen on port 9 of loopback, so the connection is refused.
        QTest::addRow("closed port") << QByteArray("127.0.0.1:9") << u"refused"_s;
        // A null array marks the row that uses the silent relay's address; the next row's "" is
        // empty but not null, so it keeps its empty address.
        QTest::addRow("listener that never answers") << QByteArray() << u"no-answer"_s;
        QTest::addRow("no address") << QByteArray("") << u"no-server"_s;
    }

    void checkOfSilenceKeepsItsLimit()
    {
        QFETCH(QByteArray, tunnel);
        QFETCH(QString, reason);
        // An empty answer makes the relay hold a valid hello open without replying.
        HandRelay silent{QByteArray()};
        if (tunnel.isNull())
            tunnel = silent.address();
        QElapsedTimer clock;
        clock.start();
        const QJsonObject link = check(tunnel, 800);
        // The check gets 800 ms; 3000 ms leaves room for scheduling without letting a hang pass.
        QVERIFY2(clock.elapsed() < 3000, "the check ran past its limit");
        QCOMPARE(link.value(u"reason"_s).toString(), reason);
        QVERIFY(!link.value(u"registered"_s).toBool());
    }

    // A running share ends its progress with the link entry: why it has none yet, and where.
    void progressEndsWithTheLink()
    {
        // The relay address can't be reached, and one file with id 1 is offered, so progress
        // should hold that file and then the link entry.
        QCOMPARE(VentraStart("127.0.0.1:9", "abcd2345", "PC", "", R"([{"id":1,"size":10}])"), VENTRA_OK);
        QJsonArray entries;
        QVERIFY(QTest::qWaitFor(
            [&] {
                entries = QJsonDocument::fromJson(take(VentraProgress())).array();
                // Waits until there are two entries and the last one's link carries a reason. The
                // entry is turned back into text because linkOf parses text.
                return entries.size() == 2
                    && linkOf(QJsonDocument(entries.last().toObject()).toJson()).contains(u"reason"_s);
            },
            5000));
        QCOMPARE(entries.first().toObject().value(u"id"_s).toInt(), 1);
        const QJsonObject link = entries.last().toObject().value(u"link"_s).toObject();
        QCOMPARE(link.value(u"reason"_s).toString(), u"refused"_s);
        QCOMPARE(link.value(u"address"_s).toString(), u"127.0.0.1:9"_s);
        // At least one failed attempt must have been counted before "refused" is reported.
        QVERIFY(link.value(u"failures"_s).toInt() >= 1);
        QVERIFY(!link.value(u"registered"_s).toBool());

        // Without a relay the share still counts, and says there is no server.
        QCOMPARE(VentraStart("", "abcd2345", "PC", "", R"([{"id":1,"size":10}])"), VENTRA_OK);
        entries = QJsonDocument::fromJson(take(VentraProgress())).array();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.last().toObject().value(u"link"_s).toObject().value(u"reason"_s).toString(), u"no-server"_s);
        VentraStop();
        // After VentraStop the progress array is empty again.
        QCOMPARE(take(VentraProgress()), QByteArray("[]"));
    }

    // Welcomed, then registered in the progress with the relay's version.
    void progressTellsTheVersionOnceRegistered()
    {
        HandRelay relay(frame(2, welcome));
        QCOMPARE(VentraStart(relay.address().constData(), "abcd2345", "PC", "", "[]"), VENTRA_OK);
        QJsonObject link;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QJsonArray entries = QJsonDocument::fromJson(take(VentraProgress())).array();
                // Guards against calling last() on an empty array before the share has any
                // entries.
                link = entries.isEmpty() ? QJsonObject() : entries.last().toObject().value(u"link"_s).toObject();
                return link.value(u"registered"_s).toBool();
            },
            5000));
        QCOMPARE(link.value(u"version"_s).toInt(), 2);
        QVERIFY(!link.contains(u"reason"_s));
        // The current code comes from the welcome's "public" field.
        QCOMPARE(take(VentraCurrentCode()), QByteArray("k7dqxmz3w4abc"));
        VentraStop();
    }

private:
    // Removed together with its contents when the test object is destroyed.
    QTemporaryDir _state;
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestLinkStatus)
#include "tst_link_status.moc"
