// The stored secrets that keep a code's public link across a restart, written by the share and
// the receiving session of one process at once.
#include "protocol/tunnel_messages.h"
#include "tunnel/share_secrets.h"

#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <string>
#include <thread>
#include <vector>

class TestShareSecrets : public QObject
{
    Q_OBJECT
private slots:
    void sessionsStoringAtOnceLoseNoSecret();
};

void TestShareSecrets::sessionsStoringAtOnceLoseNoSecret()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::filesystem::path file = dir.filePath(u"state/ventra-shares.json"_qs).toStdString();
    // Two sessions starting again and again, each under codes of its own, as a share and a
    // receiving session that restart together.
    constexpr int perSession = 60;
    std::array<std::vector<std::pair<std::string, std::string>>, 2> given;
    std::vector<std::thread> sessions;
    for (int s = 0; s < 2; ++s) {
        sessions.emplace_back([s, &file, &given] {
            for (int i = 0; i < perSession; ++i) {
                const std::string code = std::string(s ? "recv" : "shar") + std::to_string(1000 + i);
                given[s].emplace_back(code, ventra::ShareSecrets(file).forCode(code));
            }
        });
    }
    for (std::thread &session : sessions)
        session.join();

    for (const auto &codes : given) {
        for (const auto &[code, secret] : codes) {
            QCOMPARE(secret.size(), ventra::shareSecretSize);
            // A secret lost in the file would come back as a new one: another public link.
            QVERIFY2(ventra::ShareSecrets(file).forCode(code) == secret, code.c_str());
        }
    }
}

QTEST_GUILESS_MAIN(TestShareSecrets)
#include "tst_share_secrets.moc"
