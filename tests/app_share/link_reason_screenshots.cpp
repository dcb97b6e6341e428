// Takes screenshots of why a share has no public link, in a real window on a real X display
// (Xvfb): every reason the library gives with its action, a link that opens from outside and
// one that does not, the firewall's two notes, the menu of the computer's other addresses, and
// the settings page's answers (a refused address, a check that reached a relay, one that did
// not), in English, Chinese and Arabic.
//   xvfb-run -s "-screen 0 1280x1024x24" link_reason_screenshots OUT_DIR
#include "../common/screen_shot.h"
#include "../share/scripted_http.h"
#include "settings/preference_keys.h"
#include "share_harness.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

using namespace Qt::StringLiterals;

// Runs every scene once per language and shoots the window after waiting for what that scene
// shows; a timed-out wait or a failed shot clears ok, so the run continues but exits 1, while an
// empty output folder exits 2 before any window is shown.
int main(int argc, char *argv[])
{
    QApplication qapp(argc, argv);
    const QString out = screenshotFolder();
    if (out.isEmpty())
        return 2;

    QTemporaryDir dir;
    ShareHarness app;
    // A fixed size at the screen's origin gives every screenshot the same frame in each language.
    app.window->resize(600, 860);
    app.window->move(0, 0);
    app.show();
    app.window->activateWindow();
    FakeVentra fake = fakeVentra();
    // Cut from the harness defaults of 15000 and 1500 ms, these bound how long each share made by
    // useOwnShare waits for its public link and how often it reads the library's progress.
    app.ownCodeDeadline = std::chrono::milliseconds(300);
    app.ownProgressRefresh = std::chrono::milliseconds(50);
    const QList<std::pair<QString, qint64>> few = {{u"Quarterly report.pdf"_s, 1'258'291}, {u"notes.txt"_s, 1536}};

    bool ok = true;
    // Each call builds a fresh controller on TwoNetworks through useOwnShare, replacing
    // app.offline so "/share" shows it; verify reaches env.verifyPublic, and the wait needs both
    // ready and publicTried before the card's reason or firewall note can appear.
    const auto open = [&](bool verify = false) {
        app.useOwnShare(app.twoNetworks, QString(), verify);
        app.share().start(app.select(dir, few));
        app.router().push(u"/share"_s);
        ok &= QTest::qWaitFor([&] { return app.share().state()->ready && app.share().state()->publicTried; }, 5000);
    };
    // Undoes every piece of scripted state a scene may set (firewall verdict, offline preferences,
    // the fake's code and progress), so each scene starts alike; deferred deletes are flushed so
    // the old page's widgets go before the controller they watch is reset.
    const auto close = [&] {
        app.share().stop();
        app.container->selection().clear();
        app.router().go(u"/"_s);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app.offline.reset();
        app.offlinePrefs.values.clear();
        app.firewall->set({});
        fake.setCode("");
        fake.setProgress("[]");
    };

    // Each pair is the screenshot's name and the reason word the fake library reports; two names
    // share "resolve" to show it against two different addresses.
    const QList<std::pair<QString, QString>> reasons = {
        {u"resolve-builtin"_s, u"resolve"_s},
        {u"resolve"_s, u"resolve"_s},
        {u"refused"_s, u"refused"_s},
        {u"no-answer"_s, u"no-answer"_s},
        {u"certificate"_s, u"certificate"_s},
        {u"version-old"_s, u"version-old"_s},
        {u"version-new"_s, u"version-new"_s},
        {u"draining"_s, u"draining"_s},
        {u"full"_s, u"full"_s},
        {u"protocol"_s, u"protocol"_s},
    };

    for (const QString &code : {u"en"_s, u"zh"_s, u"ar"_s}) {
        app.container->locale().set(AppLocale(code));

        for (const auto &[name, word] : reasons) {
            // Only the builtin case leaves serverHost unset; every other reason sets it to the
            // host its reported address names.
            const bool builtin = name == u"resolve-builtin"_s;
            const QString address = builtin ? u"relay.ferrybox.example:7000"_s : u"relay.example.org:7000"_s;
            if (!builtin)
                app.offlinePrefs.setString(PreferenceKeys::serverHost.name, u"relay.example.org"_s);
            // For "refused" this yields a link entry with registered false, reason "refused" and
            // address "relay.example.org:7000".
            fake.setProgress(
                u"[{\"link\":{\"registered\":false,\"reason\":\"%1\",\"address\":\"%2\"}}]"_s.arg(word, address)
                    .toUtf8()
                    .constData());
            open();
            ok &= QTest::qWaitFor(
                [&] { return app.find(u"publicReason"_s) && app.find(u"publicReason"_s)->isVisible(); }, 5000);
            ok &= shoot(*app.window, out + u"/reason-%1-%2.png"_s.arg(name, code));
            close();
        }

        // A loopback relay answering 200 or 502, named as the server host, with a code so a link
        // is made; open(true) makes the share fetch it, and the wait ends on either outcome,
        // Verified or Unreachable.
        for (const auto &[name, status] : {std::pair{u"verified"_s, 200}, std::pair{u"unverified"_s, 502}}) {
            ScriptedHttp relay(ScriptedHttp::answer(status, "<html></html>", "text/html"));
            app.offlinePrefs.setString(PreferenceKeys::serverHost.name, relay.host());
            fake.setCode("k7dqxmz3w4abc");
            open(true);
            ok &= QTest::qWaitFor(
                [&] {
                    const auto reach = app.share().state()->publicReach;
                    return reach == ShareState::Reach::Verified || reach == ShareState::Reach::Unreachable;
                },
                5000);
            ok &= shoot(*app.window, out + u"/reason-%1-%2.png"_s.arg(name, code));
            close();
        }

        app.offlinePrefs.setString(PreferenceKeys::serverHost.name, QString());
        // A blocked verdict with a zone, a command and a false last field is the Linux note;
        // below, the same state with neither and true is the Windows one.
        app.firewall->set({FirewallVerdict::State::Blocked, u"home"_s,
                           u"sudo firewall-cmd --zone=home --add-port=8123/tcp"_s, false});
        open();
        ok &= QTest::qWaitFor([&] { return app.find(u"firewallNote"_s) && app.find(u"firewallNote"_s)->isVisible(); },
                              5000);
        ok &= shoot(*app.window, out + u"/firewall-linux-%1.png"_s.arg(code));
        close();

        app.offlinePrefs.setString(PreferenceKeys::serverHost.name, QString());
        app.firewall->set({FirewallVerdict::State::Blocked, {}, {}, true});
        open();
        ok &= QTest::qWaitFor([&] { return app.find(u"firewallNote"_s) && app.find(u"firewallNote"_s)->isVisible(); },
                              5000);
        ok &= shoot(*app.window, out + u"/firewall-windows-%1.png"_s.arg(code));
        // The address button opens a popup menu; it is shot, then closed before close() so it does
        // not linger into the next scene.
        QTest::mouseClick(app.find(u"lanAddressButton"_s), Qt::LeftButton);
        ok &= QTest::qWaitFor([&] { return QApplication::activePopupWidget() != nullptr; }, 2000);
        ok &= shoot(*app.window, out + u"/address-menu-%1.png"_s.arg(code));
        if (QWidget *menu = QApplication::activePopupWidget())
            menu->close();
        close();

        // Settings: a refused address, then checks against a relay front on loopback.
        app.router().push(u"/settings?field=server"_s);
        settle();
        auto *field = app.find<QLineEdit>(u"serverAddressField"_s);
        // An address with a scheme and a path is the one the settings page refuses; the shot
        // follows the save click with no wait.
        field->setText(u"https://relay.example.org/share"_s);
        QTest::mouseClick(app.find(u"saveButton"_s), Qt::LeftButton);
        ok &= shoot(*app.window, out + u"/settings-bad-address-%1.png"_s.arg(code));
        {
            ScriptedHttp front(ScriptedHttp::answer(200, "pong\n"));
            // Scripts the answer of the check: a registered link reporting version 2.
            fake.setCheck("{\"link\":{\"registered\":true,\"version\":2}}");
            field->setText(front.host());
            QTest::mouseClick(app.find(u"serverCheckButton"_s), Qt::LeftButton);
            ok &= QTest::qWaitFor([&] { return app.find(u"serverCheckResult"_s)->isVisible(); }, 5000);
            ok &= shoot(*app.window, out + u"/settings-check-ok-%1.png"_s.arg(code));
            fake.setCheck(
                "{\"link\":{\"registered\":false,\"reason\":\"certificate\",\"address\":\"127.0.0.1:7000\"}}");
            QTest::mouseClick(app.find(u"serverCheckButton"_s), Qt::LeftButton);
            // The result label stays visible from the first check, so this waits for the button to
            // be enabled again instead.
            ok &= QTest::qWaitFor([&] { return app.find<QPushButton>(u"serverCheckButton"_s)->isEnabled(); }, 5000);
            ok &= shoot(*app.window, out + u"/settings-check-certificate-%1.png"_s.arg(code));
        }
        // Back home so the next language starts from the same page.
        app.router().go(u"/"_s);
    }
    return ok ? 0 : 1;
}
