// Takes screenshots of the share screen in a real window on a real X display (Xvfb), from the
// X server's own pixels: the card's four states (public link, generating with the LAN link
// meanwhile, LAN only, no link), a share that cannot start
// and the files card with downloads, a highlighted row and its copy notice, in English,
// Chinese and Arabic; and the LAN state in the narrowest window. Receivers downloading (slow
// curl downloads on loopback): the rows' bars, rates and receivers, and the home banner's count.
//   xvfb-run -s "-screen 0 1280x1024x24" share_screenshots OUT_DIR
#include "../common/screen_shot.h"
#include "share_harness.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication qapp(argc, argv);
    const QString out = screenshotFolder();
    if (out.isEmpty())
        return 2;

    QTemporaryDir dir;
    ShareHarness app;
    app.window->resize(760, 940);
    app.window->move(0, 0);
    app.show();
    app.window->activateWindow();
    FakeVentra fake = fakeVentra();

    const QList<std::pair<QString, qint64>> few = {
        {u"Quarterly report.pdf"_s, 1'258'291}, {u"holiday-photo.jpg"_s, 3'565'158}, {u"notes.txt"_s, 1536}};
    const QList<std::pair<QString, qint64>> many = {
        {u"Quarterly report.pdf"_s, 1'258'291},
        {u"holiday-photo.jpg"_s, 3'565'158},
        {u"budget 2024.xlsx"_s, 48'128},
        {u"talk-recording.mp4"_s, 734'003'200},
        {u"تقرير المشروع.docx"_s, 220'000},
        {u"会议纪要.md"_s, 2300},
        {u"A very long file name that keeps going until the row has to cut it short.zip"_s, 9'800'000},
    };

    bool ok = true;
    const auto open = [&](const QList<std::pair<QString, qint64>> &files) {
        const SharedFileList items = app.select(dir, files);
        app.share().start(items);
        app.router().push(u"/share"_s);
        ok &= QTest::qWaitFor([&] { return app.share().state()->ready; }, 5000);
        return items;
    };
    const auto close = [&] {
        app.share().stop();
        app.container->selection().clear();
        app.router().go(u"/"_s);
        delete app.notice();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app.offline.reset();
        fake.setCode("");
        fake.setStartResult(0);
        fake.setProgress("[]");
    };

    for (const QString &code : {u"en"_s, u"zh"_s, u"ar"_s}) {
        app.container->locale().set(AppLocale(code));

        fake.setCode("k7p2x9");
        open(few);
        ok &= QTest::qWaitFor([&] { return app.share().state()->shareUrl.has_value(); }, 5000);
        ok &= shoot(*app.window, out + u"/share-public-%1.png"_s.arg(code));
        close();

        open(few);
        ok &= shoot(*app.window, out + u"/share-generating-%1.png"_s.arg(code));
        close();

        fake.setStartResult(3);
        open(few);
        ok &= QTest::qWaitFor([&] { return app.share().state()->publicTried; }, 5000);
        ok &= shoot(*app.window, out + u"/share-lan-%1.png"_s.arg(code));
        close();

        if (code == u"en"_s) {
            // The narrowest window: the link shrinks, the note wraps.
            fake.setStartResult(3);
            app.window->resize(360, 720);
            open(few);
            ok &= QTest::qWaitFor([&] { return app.share().state()->publicTried; }, 5000);
            ok &= shoot(*app.window, out + u"/share-lan-narrow-en.png"_s);
            close();
            app.window->resize(760, 940);
        }

        fake.setStartResult(3);
        app.useOfflineShare();
        open(few);
        ok &= QTest::qWaitFor([&] { return app.share().state()->publicTried; }, 5000);
        ok &= shoot(*app.window, out + u"/share-failed-%1.png"_s.arg(code));
        close();

        // A share whose server cannot bind: the reason and Stop instead of a spinner.
        app.useUnbindableShare();
        {
            const SharedFileList items = app.select(dir, few);
            [](ShareController &c, SharedFileList items) -> QCoro::Task<> {
                try {
                    co_await c.start(std::move(items));
                } catch (const std::exception &) { }
            }(app.share(), items);
        }
        app.router().push(u"/share"_s);
        ok &= QTest::qWaitFor([&] { return app.share().state()->failure != ShareState::Failure::None; }, 5000);
        ok &= shoot(*app.window, out + u"/share-cannot-start-%1.png"_s.arg(code));
        close();

        // Seven items start folded; open the card, show downloads, tap a row.
        fake.setCode("k7p2x9");
        const qint64 first = app.container->selection().nextId();
        fake.setProgress(
            u"[{\"id\":%1,\"completions\":2},{\"id\":%2,\"completions\":1},{\"id\":%3,\"completions\":12}]"_s.arg(first)
                .arg(first + 1)
                .arg(first + 4)
                .toUtf8()
                .constData());
        const SharedFileList items = open(many);
        ok &= QTest::qWaitFor([&] { return app.share().state()->completions.size() == 3; }, 5000);
        ok &= shoot(*app.window, out + u"/share-files-folded-%1.png"_s.arg(code));
        QTest::mouseClick(app.find(u"filesHeader"_s), Qt::LeftButton);
        settle();
        auto *scroll = app.find<QScrollArea>(u"shareScroll"_s);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        settle();
        QTest::mouseClick(app.row(items[1].id), Qt::LeftButton);
        ok &= shoot(*app.window, out + u"/share-files-%1.png"_s.arg(code), 160);
        close();

        // Two receivers on one item and one of them on another, each from its own address. The
        // items are large enough to outlast what the sockets' buffers take at once.
        {
            fake.setCode("k7p2x9");
            const SharedFileList shared =
                open({{u"talk-recording.mp4"_s, 48 << 20}, {u"site-backup.zip"_s, 32 << 20}, {u"notes.txt"_s, 1536}});
            ok &= QTest::qWaitFor([&] { return app.share().state()->shareUrl.has_value(); }, 5000);
            std::vector<std::unique_ptr<QProcess>> receivers;
            const auto download = [&](const SharedFile &f, const QString &from) {
                const QString url = u"http://127.0.0.1:%1/%2/f/%3"_s.arg(app.share().server()->port())
                                        .arg(app.share().code())
                                        .arg(f.id);
                receivers.push_back(std::make_unique<QProcess>());
                receivers.back()->start(
                    u"curl"_s,
                    {u"-s"_s, u"-o"_s, u"/dev/null"_s, u"--interface"_s, from, u"--limit-rate"_s, u"1m"_s, url});
            };
            download(shared[0], u"127.0.0.2"_s);
            download(shared[0], u"127.0.0.3"_s);
            download(shared[1], u"127.0.0.2"_s);
            ok &= QTest::qWaitFor(
                [&] {
                    const auto p = app.share().downloadProgress();
                    const auto a = p->item(shared[0].id);
                    const auto b = p->item(shared[1].id);
                    // Past curl's first burst into the socket buffers and its pause after it.
                    const auto steady = [](const std::optional<DownloadProgress::Item> &i) {
                        return i && i->bytesPerSecond && *i->bytesPerSecond > (256 << 10)
                            && *i->bytesPerSecond < (4 << 20);
                    };
                    return steady(a) && steady(b) && a->fraction() > 0.3;
                },
                60000);
            ok &= shoot(*app.window, out + u"/share-downloading-%1.png"_s.arg(code));
            app.router().pop();
            ok &= shoot(*app.window, out + u"/home-downloading-%1.png"_s.arg(code));
            for (const auto &p : receivers) {
                p->kill();
                p->waitForFinished();
            }
            close();
        }
    }
    return ok ? 0 : 1;
}
