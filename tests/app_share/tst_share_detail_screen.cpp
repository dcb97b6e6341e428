// The share screen over the real share controller and the fake tunnel library: what it shows
// before the share is ready, its four card states, the QR code read back by a real decoder,
// the link row, the copy notice, opening the link, Stop, and drops on the screen.
#include "share_harness.h"

#include "../common/required_tool.h"
#include "../share/scripted_http.h"
#include "components/file_drop_zone.h"
#include "components/qr_view.h"
#include "relay/config.h"
#include "settings/preference_keys.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

using namespace Qt::StringLiterals;

// Tests the share screen through ShareHarness with the real share controller, set up per test
// through the fake tunnel library from fakeVentra(). Each test starts fresh from init, starts a
// share over files in a temporary directory, and usually opens /share and waits until the state is
// ready before reading widgets by object name. Setups choose how the public attempt ends (a code,
// a delayed code, start result 3, an offline share, a reason in the progress report), and the
// checks cover the visible card parts, link text, QR view text and pixels, clipboard, notice,
// router locations and firewall calls. FirewallVerdict is registered here so it can be a test data
// column.
Q_DECLARE_METATYPE(FirewallVerdict)

namespace {

// The link base of the default host, then "/g/", then the code, for example base + "/g/k7p2x9".
QString publicLink(const QString &code) { return AppConfig::linkBase(AppConfig::defaultHost()) + u"/g/"_s + code; }

// A label's text without the marks that keep an address left to right in any language.
QString withoutIsolates(QString text) { return text.remove(QChar(0x2066)).remove(QChar(0x2069)); }

// What zbarimg (at `zbar`) reads in the image, one text per code found; `error` tells why it did
// not finish.
QStringList decodeQr(const QString &zbar, const QImage &image, QString *error)
{
    // The directory and the PNG in it are removed when the function returns, after zbarimg has
    // finished or been given up on.
    QTemporaryDir dir;
    const QString file = dir.filePath(u"qr.png"_s);
    image.save(file, "PNG");
    QProcess p;
    // --raw prints only the decoded data, so the output can be compared with the text as it is.
    p.start(zbar, {u"--raw"_s, u"-q"_s, u"-Sbinary"_s, file});
    // A timeout or a crash sets error and gives an empty list. A normal exit with a non-zero code
    // is not treated as an error, so the output is compared instead.
    if (!p.waitForFinished(30'000) || p.exitStatus() != QProcess::NormalExit) {
        *error = u"zbarimg did not finish within 30 s: "_s + p.errorString();
        return {};
    }
    // Empty lines are dropped, so a trailing newline adds no empty entry.
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The error correction level in the drawn format bits: 0 M, 1 L, 2 H, 3 Q.
int eccBits(const QrView::Matrix &m)
{
    // Bits 14 and 13 of the first copy, at (0, 8) and (1, 8), under the mask 0x5412.
    return ((m.dark(0, 8) ? 1 : 0) ^ 1) << 1 | (m.dark(1, 8) ? 1 : 0);
}

} // namespace

class TestShareDetailScreen : public QObject
{
    Q_OBJECT

private:
    // Rebuilt in init and reset in cleanup, so each test starts with a new controller, router and
    // fake state.
    std::unique_ptr<ShareHarness> app;
    // One directory for the whole class; every file a test selects is created in it.
    QTemporaryDir dir;

    // Creates item-0.txt, item-1.txt and so on, at 100 + i bytes each; the default two files make
    // 100 + 101 = 201 bytes. It starts the share but does not open /share.
    SharedFileList startShare(int count = 2)
    {
        QList<std::pair<QString, qint64>> files;
        for (int i = 0; i < count; ++i)
            files.append({u"item-%1.txt"_s.arg(i), 100 + i});
        const SharedFileList items = app->select(dir, files);
        app->share().start(items);
        return items;
    }
    // Opens "/share" once the share is ready and its link attempt has ended (or not).
    void openReady()
    {
        // The screen is pushed before the wait, so it is already up while the share is getting
        // ready. The wait is only for ready; callers that need the link attempt to be over wait
        // for publicTried themselves.
        app->router().push(u"/share"_s);
        QTRY_VERIFY(app->share().state()->ready);
    }
    bool visible(const QString &name) const
    {
        const QWidget *w = app->find(name);
        // A widget that does not exist counts as hidden, so the checks need not tell the two
        // apart.
        return w && w->isVisible();
    }
    // Read through the "text" property of the linkText widget.
    QString shownText() const { return app->find(u"linkText"_s)->property("text").toString(); }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        app = std::make_unique<ShareHarness>();
        app->container->locale().set(AppLocale(u"en"_s));
        QVERIFY(app->show());
    }

    void cleanup() { app.reset(); }

    void onlyProgressUntilReady()
    {
        startShare();
        // Right after start the share is active but not yet ready, which is the state the screen
        // is opened in.
        QVERIFY(app->share().state()->active && !app->share().state()->ready);
        app->router().push(u"/share"_s);
        QVERIFY(visible(u"shareProgress"_s));
        QVERIFY(!visible(u"stopButton"_s));
        QVERIFY(!visible(u"shareCard"_s));
        // Before ready the files card does not exist at all, not even hidden.
        QVERIFY(!app->find(u"filesCard"_s));
        QCOMPARE(app->find<QLabel>(u"statusText"_s)->text(), u"Sharing"_s);
        QCOMPARE(app->find<QLabel>(u"appBarTitle"_s)->text(), u"Share details"_s);

        // Once the share is ready, the progress gives way to Stop, the card and the files list.
        QTRY_VERIFY(visible(u"stopButton"_s));
        QVERIFY(!visible(u"shareProgress"_s));
        QVERIFY(visible(u"shareCard"_s));
        QVERIFY(visible(u"filesCard"_s));
    }

    void cardStates_data()
    {
        QTest::addColumn<QString>("setup"); // how the link attempt ends
        QTest::addColumn<QString>("link"); // "public", "lan" or none
        QTest::addColumn<QStringList>("shown");

        QTest::addRow("public link: its QR code and row")
            << u"public"_s << u"public"_s << QStringList{u"qrCard"_s, u"linkRow"_s};
        QTest::addRow("still generating: the LAN link meanwhile, with the note")
            << u"waiting"_s << u"lan"_s << QStringList{u"qrCard"_s, u"linkRow"_s, u"linkGenerating"_s};
        QTest::addRow("still generating without a LAN address: placeholder and spinner")
            << u"waiting offline"_s << QString() << QStringList{u"qrSkeleton"_s, u"linkGenerating"_s};
        QTest::addRow("public attempt failed: the LAN address and the amber note")
            << u"failed"_s << u"lan"_s << QStringList{u"qrCard"_s, u"linkRow"_s, u"lanOnlyNote"_s};
        QTest::addRow("neither link: the failure box alone")
            << u"offline"_s << QString() << QStringList{u"linkFailed"_s};
    }

    void cardStates()
    {
        QFETCH(QString, setup);
        QFETCH(QString, link);
        QFETCH(QStringList, shown);

        FakeVentra fake = fakeVentra();
        // Setup words map to fake settings: "public" gives a code, "failed" and "offline" set
        // start result 3, and the two offline setups use a share with no LAN address. "waiting"
        // sets nothing, so the attempt is still running when the card is checked.
        if (setup == u"public")
            fake.setCode("k7p2x9");
        if (setup == u"failed" || setup == u"offline")
            fake.setStartResult(3);
        if (setup == u"offline" || setup == u"waiting offline")
            app->useOfflineShare();
        startShare();
        openReady();
        // In the waiting setups the attempt has not ended, so there is nothing to wait for.
        if (!setup.startsWith(u"waiting"))
            QTRY_VERIFY(app->share().state()->publicTried);

        const ShareController::State s = app->share().state();
        const QStringList parts = {u"qrCard"_s,         u"qrSkeleton"_s,  u"linkRow"_s,
                                   u"linkGenerating"_s, u"lanOnlyNote"_s, u"linkFailed"_s};
        // Every part is checked both ways: visible if listed in shown, hidden otherwise.
        for (const QString &part : parts)
            QVERIFY2(visible(part) == shown.contains(part), qPrintable(part));
        // Under every state the way to stop; the hint only with a link to open.
        QCOMPARE(visible(u"shareAllFilesHint"_s), !link.isEmpty());
        QVERIFY(visible(u"stopButton"_s));
        QVERIFY(visible(u"statusBadge"_s));
        // The note's wording depends on whether a LAN link is already shown while the public one
        // is made.
        if (visible(u"linkGenerating"_s)) {
            QCOMPARE(app->find<QLabel>(u"linkGeneratingText"_s)->text(),
                     link.isEmpty() ? u"Generating link…"_s
                                    : u"Making a public link… Meanwhile this link works on the same network."_s);
        }

        if (link.isEmpty()) {
            if (visible(u"linkFailed"_s)) {
                // Truthful: the network may be fine, there is just no address to offer.
                QCOMPARE(
                    app->find<QLabel>(u"linkFailedText"_s)->text(),
                    u"No link is available: this computer has no local network address and no public link could be made."_s);
            }
            // Without a link there is nothing to compare, scan or copy.
            return;
        }
        // The expected LAN text is whatever address the controller chose.
        const QString expected = link == u"public" ? publicLink(u"k7p2x9"_s) : s->lanUrl.value();
        QCOMPARE(shownText(), expected);
        QCOMPARE(app->find<QrView>(u"qrView"_s)->text(), expected);
        if (link == u"lan") {
            // A LAN link ends in "/<share code>/".
            QVERIFY(expected.endsWith(u"/"_s + app->share().code() + u"/"_s));
            QCOMPARE(app->find<QLabel>(u"lanOnlyText"_s)->text(), u"Local network only - works on the same Wi-Fi"_s);
        }

        // The copy button copies exactly the shown text, whichever link it is.
        QTest::mouseClick(app->find(u"linkCopy"_s), Qt::LeftButton);
        QCOMPARE(app->clipboard->value, expected);
        QVERIFY(app->notice());
        QCOMPARE(app->notice()->title(), u"Link copied"_s);
        QCOMPARE(app->notice()->detail(), expected);
    }

    // The card follows the share: the placeholder gives way to the code once the link comes.
    void generatingThenPublic()
    {
        FakeVentra fake = fakeVentra();
        fake.setCode("q3r8t2");
        // The code arrives only after this delay, so the screen is first seen without it.
        fake.setCodeAfter(4);
        startShare();
        openReady();
        // From the first second the LAN link works, so it shows while the public one is made.
        QVERIFY(!visible(u"qrSkeleton"_s));
        QVERIFY(visible(u"linkGenerating"_s));
        const QString lan = app->share().state()->lanUrl.value();
        QCOMPARE(shownText(), lan);
        QCOMPARE(app->find<QrView>(u"qrView"_s)->text(), lan);
        // Waits until the public link replaces the LAN one; the QR code changes at the same
        // moment.
        QTRY_COMPARE(shownText(), publicLink(u"q3r8t2"_s));
        QCOMPARE(app->find<QrView>(u"qrView"_s)->text(), publicLink(u"q3r8t2"_s));
        QVERIFY(!visible(u"linkGenerating"_s));
        QVERIFY(!visible(u"lanOnlyNote"_s));
    }

    void shareThatCannotGetReady_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("message");
        QTest::addRow("no port can be bound")
            << u"bind"_s << u"Sharing couldn't start: no network port could be opened on this computer."_s;
        QTest::addRow("the adapters cannot be read")
            << u"network"_s << u"Sharing couldn't start: the network adapters of this computer couldn't be read."_s;
    }

    // Not a spinner for ever: the screen says what failed and Stop gets out.
    void shareThatCannotGetReady()
    {
        QFETCH(QString, cause);
        QFETCH(QString, message);
        // Either variant makes start fail before ready; the reference is used for the rest of the
        // test.
        ShareController &share = cause == u"bind" ? app->useUnbindableShare() : app->useShareWithUnreadableNetwork();
        SharedFileList items = app->select(dir, {{u"a.txt"_s, 3}});
        bool threw = false;
        // The lambda takes parameters instead of captures because a coroutine frame keeps its
        // parameters but not the lambda's captures; items goes in by value so the frame owns it.
        // Any exception from start is caught inside the frame and turned into threw.
        [](ShareController &c, SharedFileList items, bool &threw) -> QCoro::Task<> {
            try {
                co_await c.start(std::move(items));
            } catch (const std::exception &) {
                threw = true;
            }
        }(share, items, threw);
        // The screen is opened while start is still pending, so it meets the failure live.
        app->router().push(u"/share"_s);
        QTRY_VERIFY(threw);
        // A failed start leaves the share active but never ready, which is why Stop must still be
        // offered.
        QVERIFY(share.state()->active && !share.state()->ready);
        QVERIFY(visible(u"startFailedText"_s));
        QCOMPARE(app->find<QLabel>(u"startFailedText"_s)->text(), message);
        QVERIFY(!visible(u"shareProgress"_s));
        QVERIFY(!visible(u"statusBadge"_s)); // nothing is being shared
        QVERIFY(visible(u"stopButton"_s));

        QTest::mouseClick(app->find(u"stopButton"_s), Qt::LeftButton);
        // Stop ends the share at once; the route back to home is waited for.
        QVERIFY(!share.state()->active);
        QTRY_COMPARE(app->router().location(), u"/"_s);
    }

    void qrCode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("version");

        // At level M, version 1 holds 14 bytes, so one more byte moves the code to version 2.
        QTest::addRow("14 bytes fill version 1") << QString(14, u'a') << 1;
        QTest::addRow("15 bytes need version 2") << QString(15, u'a') << 2;
        QTest::addRow("a public link") << publicLink(u"k7p2x9"_s) << 3;
        QTest::addRow("a LAN link") << u"http://192.168.1.23:53817/abcd2345/"_s << 3;
        // 18 characters but 22 UTF-8 bytes, since each of the two CJK characters takes 3 bytes;
        // that is past version 1's 14.
        QTest::addRow("UTF-8 bytes count, not characters") << u"https://例え.jp/g/ab"_s << 2;
        // A 33-byte prefix plus 147 letters gives 180 bytes.
        QTest::addRow("180 bytes just fill version 9")
            << u"https://relay.ferrybox.example/g/"_s + QString(147, u'z') << 9;
    }

    // The drawn code: level M as asked (never raised), the smallest version, every module a
    // solid block of whole pixels inside the white margin, and a real decoder reads the text.
    void qrCode()
    {
        QFETCH(QString, text);
        QFETCH(int, version);

        QrView view;
        view.setText(text);
        const std::optional<QrView::Matrix> &m = view.matrix();
        QVERIFY(m);
        QCOMPARE(m->version, version);
        // 0 is level M in eccBits' mapping.
        QCOMPARE(eccBits(*m), 0);

        // Converted to RGB32 so that every pixel compares as an opaque value against pure black or
        // white.
        const QImage image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(image.size(), QSize(QrView::side, QrView::side));
        const int px = view.modulePixels();
        QVERIFY(px >= 1);
        // The code is centred. With integer division, an odd leftover pixel goes to the right and
        // bottom: if side - px * size were 5, the left margin would be 2 and the right one 3.
        const int offset = (QrView::side - px * m->size) / 2;
        QVERIFY(offset >= QrView::margin);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Integer division truncates toward zero, so a pixel just left of or above the
                // code would map to module 0; the x >= offset and y >= offset tests keep such
                // pixels outside.
                const int mx = (x - offset) / px, my = (y - offset) / px;
                const bool inside = x >= offset && y >= offset && mx < m->size && my < m->size;
                const QRgb want = inside && m->dark(mx, my) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                if (image.pixel(x, y) != want)
                    QFAIL(qPrintable(u"pixel %1,%2 is %3"_s.arg(x).arg(y).arg(image.pixel(x, y), 0, 16)));
            }
        }

        // Finds zbarimg, or stops the test naming the zbar-tools package.
        FERRYBOX_FIND_TOOL(zbar, "zbarimg", "zbar-tools");
        QString error;
        const QStringList read = decodeQr(zbar, image, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Exactly one code must be found, and it must read as the exact text.
        QCOMPARE(read, QStringList{text});
    }

    void qrRefusesWhatNoVersionHolds()
    {
        QrView view;
        view.setText(QString(2331, u'a')); // version 40 at level M holds exactly this much
        QVERIFY(view.matrix());
        QCOMPARE(view.matrix()->version, 40);
        // One byte past the level-M capacity of version 40 leaves no matrix and no module size.
        view.setText(QString(2332, u'a'));
        QVERIFY(!view.matrix());
        QCOMPARE(view.modulePixels(), 0);
        QVERIFY(!view.grab().isNull()); // drawn as a white square with an error mark
    }

    // The QR code on the screen itself, as a user would scan it.
    void screenCodeScansToTheShownLink()
    {
        fakeVentra().setCode("k7p2x9");
        startShare();
        openReady();
        QTRY_VERIFY(visible(u"qrCard"_s));
        // Under load the public link can come a few polls later; scan the code once it shows.
        QTRY_VERIFY(shownText().endsWith(u"/g/k7p2x9"_s));
        // The code itself has a fixed size; the card around it may still be settling its layout.
        auto *qr = app->find(u"qrCard"_s)->findChild<QrView *>();
        QVERIFY(qr);
        FERRYBOX_FIND_TOOL(zbar, "zbarimg", "zbar-tools");
        QString error;
        // Only the QR view is grabbed, not the card around it, so a card still laying itself out
        // does not change the image.
        const QStringList read = decodeQr(zbar, qr->grab().toImage(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(read, QStringList{shownText()});
    }

    void longLinkStaysOnOneLine()
    {
        // A 400-character code makes the public link far wider than the row.
        const QByteArray code(400, 'w');
        fakeVentra().setCode(code.constData());
        startShare();
        openReady();
        QTRY_VERIFY(visible(u"linkRow"_s));
        const QString link = publicLink(QString::fromLatin1(code));
        QWidget *row = app->find(u"linkRow"_s);
        QWidget *text = app->find(u"linkText"_s);
        QCOMPARE(text->property("text").toString(), link); // whole, not cut
        // The row keeps its 44-pixel height whatever the link's length.
        QCOMPARE(row->height(), 44);
        QVERIFY(text->property("fitScale").toReal() < 0.5);
        // The scaled width of the whole link still fits the text widget.
        QVERIFY(text->fontMetrics().horizontalAdvance(link) * text->property("fitScale").toReal() <= text->width());
        QVERIFY(row->width() <= app->find(u"shareCard"_s)->width());
        // The long link does not widen the page beyond the window.
        QCOMPARE(app->page()->width(), app->window->width());

        // The notice cuts the copied text at four lines.
        QTest::mouseClick(app->find(u"linkCopy"_s), Qt::LeftButton);
        QCOMPARE(app->clipboard->value, link);
        const QStringList lines = app->notice()->detail().split(u'\n');
        // The notice shows at most four lines of the copied text; the last line ends with an
        // ellipsis and the first is the start of the link.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.last().endsWith(u"…"_s));
        QVERIFY(link.startsWith(lines.first()));
    }

    void copyNotice()
    {
        fakeVentra().setCode("k7p2x9");
        const SharedFileList items = startShare();
        openReady();
        QTRY_VERIFY(visible(u"linkRow"_s));

        QTest::mouseClick(app->find(u"linkCopy"_s), Qt::LeftButton);
        Toast *first = app->notice();
        QVERIFY(first);
        // The notice's timer interval is 1500 ms.
        QCOMPARE(first->findChild<QTimer *>()->interval(), 1500);
        QPointer<Toast> firstGuard(first);

        // A second copy at once: the first notice goes now, only the second stays.
        QTest::mouseClick(app->row(items[1].id), Qt::LeftButton);
        // The first notice is already deleted, with no wait, once the second copy is made.
        QVERIFY(firstGuard.isNull());
        // Only direct children of the window are counted as notices.
        QCOMPARE(app->window->findChildren<Toast *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
        const QString fileUrl = app->share().state()->fileUrl(items[1].id).value();
        QCOMPARE(app->notice()->title(), u"Copied public link for item-1.txt (works on any network)"_s);
        QCOMPARE(app->notice()->detail(), fileUrl);
        QCOMPARE(app->clipboard->value, fileUrl);

        // A tap on the notice dismisses it at once.
        QPointer<Toast> second(app->notice());
        QTest::mouseClick(second, Qt::LeftButton);
        // A tap hides the notice at once; its deletion follows later.
        QVERIFY(!second->isVisible());
        QTRY_VERIFY(second.isNull());
    }

    void openInBrowser_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::addRow("a public link") << publicLink(u"k7p2x9"_s) << true;
        QTest::addRow("a LAN link") << u"http://192.168.1.23:53817/abcd2345/"_s << true;
        QTest::addRow("empty") << QString() << false;
        QTest::addRow("not an address") << u"not a link at all"_s << false;
        QTest::addRow("another scheme") << u"file:///etc/passwd"_s << false;
        QTest::addRow("no host") << u"http://"_s << false;
        QTest::addRow("broken escape") << u"http://host/%zz"_s << false;
    }

    void openInBrowser()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        QObject context;
        // Called directly, with a plain object as context and the harness's recording opener.
        ShareDetailScreen::_openInBrowser(&context, *app->opener, url);
        QVERIFY(app->opener->opened.isEmpty()); // not while the tap is handled
        // Letting the event loop run is what performs the deferred open.
        QCoreApplication::processEvents();
        // Only the two http links are opened, once each; an empty string, a non-address, another
        // scheme, a missing host or a broken escape opens nothing.
        QCOMPARE(app->opener->opened, opened ? QList<QUrl>{QUrl(url)} : QList<QUrl>{});
    }

    void openButtonOpensTheShownLink()
    {
        fakeVentra().setCode("k7p2x9");
        startShare();
        openReady();
        QTRY_VERIFY(visible(u"linkRow"_s));
        QTest::mouseClick(app->find(u"linkOpen"_s), Qt::LeftButton);
        QTRY_COMPARE(app->opener->opened, QList<QUrl>{QUrl(publicLink(u"k7p2x9"_s))});
        // Opening does not also copy.
        QVERIFY(app->clipboard->value.isEmpty());
    }

    void stopLeavesHomeAlone()
    {
        const QString path = writeFile(dir.filePath(u"dropped.pdf"_s), "pdf");
        // A drop on the home screen starts a share and pushes /share on top of home.
        WindowDrag drag(app->window.get(), fileUrls({path}));
        QVERIFY(drag.enter());
        QCOMPARE(drag.drop(), Qt::CopyAction);
        QTRY_COMPARE(app->router().locations(), QStringList({u"/"_s, u"/share"_s}));
        QTRY_VERIFY(visible(u"stopButton"_s));

        QTest::mouseClick(app->find(u"stopButton"_s), Qt::LeftButton);
        QCOMPARE(app->router().locations(), QStringList{u"/"_s});
        // Stop also clears the home screen's file selection, and the banner for an active share is
        // hidden.
        QVERIFY(app->container->selection().files().isEmpty());
        QVERIFY(!app->share().state()->active);
        QWidget *banner = app->find(u"activeBanner"_s);
        QVERIFY(banner && !banner->isVisible());
    }

    void dropJoinsTheRunningShare()
    {
        const QString first = writeFile(dir.filePath(u"first.txt"_s), "one");
        WindowDrag drag(app->window.get(), fileUrls({first}));
        QVERIFY(drag.enter());
        QCOMPARE(drag.drop(), Qt::CopyAction);
        QTRY_VERIFY(visible(u"stopButton"_s));
        const QString code = app->share().code();
        auto *screen = qobject_cast<ShareDetailScreen *>(app->page());
        QVERIFY(screen);

        const QString second = writeFile(dir.filePath(u"second.png"_s), "two");
        // The second drop brings first.txt again along with the new file, and only second.png is
        // added, giving 2 files.
        WindowDrag again(app->window.get(), fileUrls({second, first}));
        QVERIFY(again.enter());
        // While the drag is over it, the screen's own drop zone shows the drag.
        QVERIFY(screen->dropZone()->isDragging());
        QCOMPARE(again.drop(), Qt::CopyAction);

        QTRY_COMPARE(app->share().state()->files.size(), 2);
        QCOMPARE(app->router().locations(), QStringList({u"/"_s, u"/share"_s}));
        QCOMPARE(app->page(), screen);
        // The code is unchanged, so the files joined the running share rather than a new one.
        QCOMPARE(app->share().code(), code);
        QCOMPARE(app->share().state()->files.last().name, u"second.png"_s);
        QTRY_VERIFY(app->row(app->share().state()->files.last().id));
        // "one" and "two" are 3 bytes each, 6B in all.
        QCOMPARE(app->find<QLabel>(u"filesSummary"_s)->text(), u"2 files · 6B"_s);
        QVERIFY(!app->notice());
    }

    // A drop of nothing new says so and leaves the share as it was.
    void dropOfNothingNew()
    {
        startShare();
        openReady();
        QTemporaryDir empty;
        // Dropping an empty folder adds nothing to share.
        WindowDrag drag(app->window.get(), fileUrls({empty.path()}));
        QVERIFY(drag.enter());
        // The drop's action is not checked here; only its effect on the notice and the share is.
        drag.drop();
        QTRY_VERIFY(app->notice());
        QCOMPARE(app->notice()->title(), app->texts().homeDropEmpty());
        // Still the two files from startShare, and the route stays on /share.
        QCOMPARE(app->share().state()->files.size(), 2);
        QCOMPARE(app->router().locations(), QStringList({u"/"_s, u"/share"_s}));
    }

    // Back leaves the share running; the banner leads back to it.
    void backKeepsTheShare()
    {
        startShare();
        openReady();
        QTest::mouseClick(app->find(u"backButton"_s), Qt::LeftButton);
        QCOMPARE(app->router().locations(), QStringList{u"/"_s});
        // Back leaves the share active and shows the banner on home.
        QVERIFY(app->share().state()->active);
        QVERIFY(app->find(u"activeBanner"_s)->isVisible());
    }

    // Each reason the library gives names itself on the card with its one action; the action
    // opens Settings at the server field, or tries the link again.
    void publicReasons_data()
    {
        QTest::addColumn<QString>("host"); // "" keeps the built-in one
        QTest::addColumn<QString>("reason"); // the library's word
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("toSettings");
        const AppLocalizations &t = lookupAppLocalizations(AppLocale(u"en"_s));
        // The host with port 7000, as the own-host rows put it in the progress report and as the
        // texts expect it.
        const QString at = u"relay.test:7000"_s;
        QTest::addRow("built-in server not found")
            << QString() << u"resolve"_s << t.publicNoServer() << t.publicActionSetUp() << true;
        QTest::addRow("own server not found")
            << u"relay.test"_s << u"resolve"_s << t.publicNotFound(u"relay.test"_s) << t.publicActionSettings() << true;
        QTest::addRow("refused") << u"relay.test"_s << u"refused"_s << t.publicRefused(at) << t.publicActionSettings()
                                 << true;
        QTest::addRow("no answer") << u"relay.test"_s << u"no-answer"_s << t.publicNoAnswer(at) << t.publicActionRetry()
                                   << false;
        QTest::addRow("certificate") << u"relay.test"_s << u"certificate"_s << t.publicCertificate()
                                     << t.publicActionSettings() << true;
        QTest::addRow("older relay") << u"relay.test"_s << u"version-old"_s << t.publicVersionOld()
                                     << t.publicActionSettings() << true;
        QTest::addRow("newer relay") << u"relay.test"_s << u"version-new"_s << t.publicVersionNew()
                                     << t.publicActionSettings() << true;
        QTest::addRow("draining") << u"relay.test"_s << u"draining"_s << t.publicDraining() << t.publicActionRetry()
                                  << false;
        QTest::addRow("full") << u"relay.test"_s << u"full"_s << t.publicFull() << t.publicActionRetry() << false;
        QTest::addRow("not a relay") << u"relay.test"_s << u"protocol"_s << t.publicNotRelay(at)
                                     << t.publicActionSettings() << true;
    }

    void publicReasons()
    {
        QFETCH(QString, host);
        QFETCH(QString, reason);
        QFETCH(QString, text);
        QFETCH(QString, action);
        QFETCH(bool, toSettings);
        if (!host.isEmpty())
            app->offlinePrefs.setString(PreferenceKeys::serverHost.name, host);
        app->ownCodeDeadline = std::chrono::milliseconds(300);
        app->ownProgressRefresh = std::chrono::milliseconds(50);
        // The share is built from the harness's own parts with two network adapters.
        app->useOwnShare(app->twoNetworks);
        // For the built-in server, the address in the report is the default tunnel host.
        const QString address = host.isEmpty() ? AppConfig::tunnelHost(AppConfig::defaultHost()) : u"relay.test:7000"_s;
        // For example, reason "refused" gives
        // [{"link":{"registered":false,"reason":"refused","address":"relay.test:7000"}}].
        const QByteArray progress =
            u"[{\"link\":{\"registered\":false,\"reason\":\"%1\",\"address\":\"%2\"}}]"_s.arg(reason, address).toUtf8();
        fakeVentra().setProgress(progress.constData());
        startShare();
        openReady();
        QTRY_VERIFY(visible(u"publicReason"_s));
        // A reason always comes with the LAN-only note, since only the LAN link works.
        QVERIFY(visible(u"lanOnlyNote"_s));
        QCOMPARE(withoutIsolates(app->find<QLabel>(u"publicReasonText"_s)->text()), text);
        auto *button = app->find<QPushButton>(u"publicReasonAction"_s);
        QCOMPARE(button->text(), action);
        // The poll count before the tap; a retry shows as further polls of the same fake.
        const int polls = fakeVentra().polls();
        QTest::mouseClick(button, Qt::LeftButton);
        if (toSettings) {
            // Settings opens with the server field chosen, and focus reaches the address field
            // shortly after.
            QCOMPARE(app->router().location(), u"/settings?field=server"_s);
            QTRY_VERIFY(app->find<QLineEdit>(u"serverAddressField"_s)->hasFocus());
        } else {
            // The same server: asked again, without a new tunnel.
            QCOMPARE(app->router().location(), u"/share"_s);
            QTRY_VERIFY(fakeVentra().polls() > polls);
            QTRY_VERIFY(visible(u"publicReason"_s));
        }
    }

    // A link that was made but does not open from outside says so, with what the fetch met.
    void unverifiedPublicLink()
    {
        // The relay answers each request with HTTP 502.
        ScriptedHttp relay(ScriptedHttp::answer(502, "gone"));
        app->offlinePrefs.setString(PreferenceKeys::serverHost.name, relay.host());
        app->useOwnShare(app->twoNetworks, QString(), true);
        fakeVentra().setCode("pub7code");
        startShare();
        openReady();
        QTRY_VERIFY(visible(u"publicReason"_s));
        QCOMPARE(withoutIsolates(app->find<QLabel>(u"publicReasonText"_s)->text()),
                 app->texts().publicUnverified(u"HTTP 502"_s));
        // The link itself is still shown, built on the relay's host.
        QCOMPARE(shownText(), u"http://%1/g/pub7code"_s.arg(relay.host()));
        QTest::mouseClick(app->find(u"publicReasonAction"_s), Qt::LeftButton);
        // The action fetches the link again, which makes a second request to the relay.
        QTRY_COMPARE(relay.requests.size(), 2);
    }

    // With two usable addresses the card offers the other; choosing it moves the link and the QR
    // code at once and tells the library.
    void addressMenu()
    {
        // An empty server host setting, so the built-in server is used.
        app->offlinePrefs.setString(PreferenceKeys::serverHost.name, QString());
        app->ownCodeDeadline = std::chrono::milliseconds(300);
        ShareController &share = app->useOwnShare(app->twoNetworks);
        startShare();
        openReady();
        QTRY_VERIFY(app->share().state()->publicTried);
        const int port = share.server()->port();
        QCOMPARE(shownText(), u"http://192.168.1.9:%1/%2/"_s.arg(port).arg(share.code()));
        QVERIFY(visible(u"lanAddressButton"_s));
        // Clears the library's log so the later check sees only what the address change sent.
        fakeVentra().takeLog();
        QTest::mouseClick(app->find(u"lanAddressButton"_s), Qt::LeftButton);
        QMenu *menu = nullptr;
        // The menu opens as a popup, so the test waits until it is the active popup.
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        QCOMPARE(menu->actions().size(), 2);
        // The address in use is the checked action, and the second action names the other address
        // with its adapter.
        QVERIFY(menu->actions()[0]->isChecked());
        QVERIFY(menu->actions()[1]->text().contains(u"10.0.0.5  (eth0)"_s));
        menu->actions()[1]->trigger();
        menu->close();
        const QString moved = u"http://10.0.0.5:%1/%2/"_s.arg(port).arg(share.code());
        QCOMPARE(shownText(), moved);
        QCOMPARE(app->find<QrView>(u"qrView"_s)->text(), moved);
        // The library is told the new LAN address as "lan <address>:<port>".
        QVERIFY(fakeVentra().takeLog().contains(u"lan 10.0.0.5:%1"_s.arg(port)));
        // The chosen adapter is stored as a preference.
        QCOMPARE(app->offlinePrefs.getString(PreferenceKeys::lanAdapter.name), u"eth0"_s);
    }

    void firewallNote_data()
    {
        QTest::addColumn<FirewallVerdict>("verdict");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("action"); // "" for none
        const AppLocalizations &t = lookupAppLocalizations(AppLocale(u"en"_s));
        // %1 stands for the share's port, filled in once the server is running.
        const QString command = u"sudo firewall-cmd --zone=home --add-port=%1/tcp"_s;
        QTest::addRow("firewalld closes the port")
            << FirewallVerdict{FirewallVerdict::State::Blocked, u"home"_s, command, false} << t.shareFirewallLinux()
            << t.shareFirewallCopy();
        QTest::addRow("Windows Firewall blocks the program")
            << FirewallVerdict{FirewallVerdict::State::Blocked, {}, {}, true} << t.shareFirewallWindows()
            << t.shareFirewallAllow();
        QTest::addRow("open") << FirewallVerdict{FirewallVerdict::State::Open, u"home"_s, {}, false} << QString()
                              << QString();
        // A default verdict means there is no firewall to ask.
        QTest::addRow("no firewall to ask") << FirewallVerdict{} << QString() << QString();
    }

    // The firewall is asked about the share's port and adapter; a block is named with the one
    // thing that helps. Nothing changes a rule without the tap.
    void firewallNote()
    {
        QFETCH(FirewallVerdict, verdict);
        QFETCH(QString, text);
        QFETCH(QString, action);
        app->useOwnShare(app->twoNetworks);
        startShare();
        QTRY_VERIFY(app->share().state()->ready);
        // The port is known only once the share is ready, so the command is completed here.
        if (!verdict.command.isEmpty())
            verdict.command = verdict.command.arg(app->share().server()->port());
        // Set before the screen is opened, so the screen's check gets this verdict.
        app->firewall->set(verdict);
        openReady();
        QTRY_VERIFY(app->firewall->checks >= 1);
        QCOMPARE(int(app->firewall->lastPort), app->share().server()->port());
        // The check is about the share's port and its adapter, wlan0 here.
        QCOMPARE(app->firewall->lastInterface, u"wlan0"_s);
        QTRY_COMPARE(visible(u"firewallNote"_s), !text.isEmpty());
        // No rule was changed before any tap.
        QCOMPARE(app->firewall->allows.load(), 0);
        if (text.isEmpty())
            return;
        QCOMPARE(app->find<QLabel>(u"firewallText"_s)->text(), text);
        auto *button = app->find<QPushButton>(u"firewallAction"_s);
        QCOMPARE(button->text(), action);
        // The command line shows only when the verdict carries a command.
        QCOMPARE(visible(u"firewallCommand"_s), !verdict.command.isEmpty());
        QTest::mouseClick(button, Qt::LeftButton);
        // A verdict that can allow changes the rule on the tap; otherwise the tap copies the
        // command.
        if (verdict.canAllow) {
            QTRY_COMPARE(app->firewall->allows.load(), 1);
            QTRY_VERIFY(!visible(u"firewallNote"_s)); // asked again: now open
        } else {
            QCOMPARE(app->clipboard->value, verdict.command);
        }
    }

    void followsTheLanguage()
    {
        startShare();
        openReady();
        // The language changes at run time while the screen is open.
        app->container->locale().set(AppLocale(u"ar"_s));
        QCOMPARE(app->find<QPushButton>(u"stopButton"_s)->text(), app->texts().shareStop());
        QCOMPARE(app->find<QLabel>(u"statusText"_s)->text(), app->texts().shareStatusSharing());
        // The default two items make 100 + 101 = 201 bytes.
        QCOMPARE(app->find<QLabel>(u"filesSummary"_s)->text(), app->texts().shareFilesSummary(2, u"201B"_s));
        // Arabic also turns the page's layout right to left.
        QCOMPARE(app->page()->layoutDirection(), Qt::RightToLeft);
    }
};

// QTEST_MAIN supplies main() and the application object; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestShareDetailScreen)
#include "tst_share_detail_screen.moc"
