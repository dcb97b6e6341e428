// Takes screenshots of the receive screen in a real window on a real X display (Xvfb), from the
// X server's own pixels: the session waiting for a sender with its public link, the question of a phone that wants to
// send three files, and the files arriving (one done, one landing with its rate, one waiting),
// in English, Chinese and Arabic; the home screen with the running session's banner; and a
// session whose server gave no public link, with the reason.
//   xvfb-run -s "-screen 0 1280x1024x24" receive_screenshots OUT_DIR
#include "../common/screen_shot.h"
#include "receive_harness.h"
#include "settings/preference_keys.h"

#include <QAbstractButton>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// Wi-Fi, as on a laptop at home.
class HomeNetwork : public NetworkInterfaces
{
public:
    std::optional<QList<InterfaceAddress>> addresses() const override
    {
        return QList<InterfaceAddress>{{u"wlan0"_s, u"192.168.1.9"_s}};
    }
};

// Announces a file as a phone's browser does.
QString announce(int port, const QString &code, const QByteArray &cookie, const QByteArray &name, qint64 size)
{
    const Reply r =
        exchange(port,
                 head("POST", "/" + code.toLatin1() + "/files", cookie,
                      {"Upload-Length: " + QByteArray::number(size), "Upload-Metadata: filename " + name.toBase64(),
                       "User-Agent: Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile Safari/537.36"}));
    return r.status == 201 ? QString::fromLatin1(r.headers.value("location")) : QString();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication qapp(argc, argv);
    const QString out = screenshotFolder();
    if (out.isEmpty())
        return 2;

    QTemporaryDir tmp;
    HomeNetwork network;
    // A server of the user's own; the fake library answers with this public code.
    qputenv("FAKE_VENTRA_CODE", "k7m2q9xw4p");
    auto store = std::make_unique<MemoryPreferenceStore>();
    store->setString(PreferenceKeys::serverHost.name, u"relay.example.org"_s);
    // Refreshed once a second, as often as a person reads a rate.
    ReceiveHarness app(tmp.path() + u"/home/maria"_s, std::move(store), &network, std::chrono::milliseconds(1000));
    app.startup.window->resize(760, 1000);
    app.startup.window->move(0, 0);
    app.show();
    app.startup.window->activateWindow();

    bool ok = true;
    const QList<std::pair<QByteArray, qint64>> files = {
        {"Holiday video.mp4", 48'234'496}, {"IMG_20240612_181502.jpg", 3'565'158}, {"boarding-pass.pdf", 182'044}};
    for (const QString &code : {u"en"_s, u"zh"_s, u"ar"_s}) {
        app.container().locale().set(AppLocale(code));
        app.router().go(u"/"_s);
        app.find<QWidget>(u"receiveFilesCard"_s)->setFocus();
        static_cast<QAbstractButton *>(app.find<QWidget>(u"receiveFilesCard"_s))->click();
        ok &= app.receive().running();
        ok &= QTest::qWaitFor(
            [&] {
                const auto &link = app.receive().state()->publicLink;
                return link && !link->url.isEmpty();
            },
            5000);
        ok &= shoot(*app.startup.window, out + u"/receive-waiting-%1.png"_s.arg(code));

        const int port = app.port();
        const QByteArray cookie = senderCookie(port, app.code());
        QStringList locations;
        for (const auto &[name, size] : files)
            locations.append(announce(port, app.code(), cookie, name, size));
        ok &= QTest::qWaitFor([&] { return app.receive().state()->question.has_value(); }, 5000);
        ok &= shoot(*app.startup.window, out + u"/receive-question-%1.png"_s.arg(code));

        app.receive().answer(app.receive().state()->question->sender, true);
        ok &= patchUpload(port, locations[2], cookie, 0, QByteArray(files[2].second, 'p')) == 204;
        ok &= patchUpload(port, locations[1], cookie, 0, QByteArray(1'400'000, 'j')) == 204;
        // Shot while the rate of the arriving file is known.
        ok &= QTest::qWaitFor([&] { return app.receive().state()->files.value(1).bytesPerSecond > 0; }, 5000);
        ok &= shoot(*app.startup.window, out + u"/receive-arriving-%1.png"_s.arg(code), 100);

        app.router().go(u"/"_s);
        ok &= shoot(*app.startup.window, out + u"/receive-home-banner-%1.png"_s.arg(code));
        app.receive().stop();

        // A server that gives no public code: the LAN link, and why there is no public one.
        qunsetenv("FAKE_VENTRA_CODE");
        static_cast<QAbstractButton *>(app.find<QWidget>(u"receiveFilesCard"_s))->click();
        ok &= QTest::qWaitFor([&] { return app.receive().state()->publicLink.value_or(PublicTunnel::Link{}).tried; },
                              10'000);
        ok &= shoot(*app.startup.window, out + u"/receive-lan-only-%1.png"_s.arg(code));
        app.receive().stop();
        qputenv("FAKE_VENTRA_CODE", "k7m2q9xw4p");
    }
    return ok ? 0 : 1;
}
