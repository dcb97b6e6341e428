// End to end in a real window on an X display (run under xvfb-run): files dropped on the window
// start a share with our own tunnel library; the screen shows the LAN link once the public
// attempt has ended; headless chromium opens that link on 127.0.0.1 and downloads an item with
// the page's button; the item's row on the screen counts the download.
#include "share_harness.h"

#include "../common/required_tool.h"
#include "relay/ventra_native.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

QStringList decodeQr(const QImage &image)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"qr.png"_s);
    image.save(file, "PNG");
    QProcess p;
    p.start(QStandardPaths::findExecutable(u"zbarimg"_s), {u"--raw"_s, u"-q"_s, u"-Sbinary"_s, file});
    // A hung or crashed decoder is a fault: its reason takes the place of the texts, so the
    // comparison that waits for the code fails with it.
    if (!p.waitForFinished(30'000) || p.exitStatus() != QProcess::NormalExit)
        return {u"zbarimg did not finish within 30 s: "_s + p.errorString()};
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// Skips the rest of the suite and remembers it, so the run can end with the skip exit code.
#define SKIP_SUITE(reason) \
    do {                   \
        skipped = true;    \
        QSKIP(reason);     \
    } while (false)

// A program the suite runs is missing: a failure under the test command, else a skip.
#define MISSING_FOR_SUITE(message)  \
    do {                            \
        if (test_tools::required()) \
            QFAIL(message);         \
        SKIP_SUITE(message);        \
    } while (false)

class TestShareEndToEnd : public QObject
{
    Q_OBJECT

public:
    bool skipped = false;

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            SKIP_SUITE("needs a real X display: run under xvfb-run");
        if (QStandardPaths::findExecutable(u"node"_s).isEmpty())
            MISSING_FOR_SUITE("node is not installed (Debian package nodejs)");
        if (QStandardPaths::findExecutable(u"zbarimg"_s).isEmpty())
            MISSING_FOR_SUITE("zbarimg is not installed (Debian package zbar-tools)");
    }

    void droppedFilesAreDownloadedAndCounted()
    {
        QTemporaryDir dir;
        QByteArray report(700 * 1024, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(report.data()), report.size() / 4);
        const QString reportPath = writeFile(dir.filePath(u"Q3 report é.pdf"_s), report);
        const QString photoPath = writeFile(dir.filePath(u"photo.jpg"_s), QByteArray(20'000, 'p'));

        // The relay host is a closed port on this machine: nothing leaves it.
        auto prefs = std::make_unique<MemoryPreferenceStore>();
        prefs->setString(u"server_host"_s, u"127.0.0.1:9"_s);
        ShareHarness app(std::move(prefs));
        app.container->tunnel().setLibraryPath(QString::fromUtf8(REAL_VENTRA));
        app.container->locale().set(AppLocale(u"en"_s));
        app.window->move(0, 0);
        QVERIFY(app.show());
        app.window->activateWindow();

        WindowDrag drag(app.window.get(), fileUrls({reportPath, photoPath}));
        QVERIFY(drag.enter());
        QCOMPARE(drag.drop(), Qt::CopyAction);
        QTRY_COMPARE(app.router().locations(), QStringList({u"/"_s, u"/share"_s}));
        QTRY_VERIFY(app.share().state()->ready);
        const SharedFileList items = app.share().state()->files;
        QCOMPARE(items.size(), 2);

        // No relay answers; the LAN link works at once, so it shows while the public attempt waits.
        QTRY_VERIFY(app.find(u"linkRow"_s)->isVisible());
        QVERIFY(!app.share().state()->publicTried);
        QVERIFY(app.find(u"linkGenerating"_s)->isVisible());
        const QString link = app.find(u"linkText"_s)->property("text").toString();
        QCOMPARE(link, app.share().state()->lanUrl.value());

        // The code on screen, read from the X server's own pixels once it has shown them.
        QWidget *qr = app.find(u"qrView"_s);
        const QPoint at = qr->mapToGlobal(QPoint(0, 0));
        const auto onScreen = [&] {
            return decodeQr(
                QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), qr->width(), qr->height()).toImage());
        };
        QTRY_COMPARE(onScreen(), QStringList{link});

        // A receiver on this machine: the same port and code on 127.0.0.1.
        QUrl page(link);
        QVERIFY(page.isValid());
        page.setHost(u"127.0.0.1"_s);
        QProcess receiver;
        receiver.setProcessChannelMode(QProcess::MergedChannels);
        receiver.start(QStandardPaths::findExecutable(u"node"_s),
                       {QStringLiteral(BROWSER_SCRIPT), page.toString(), u"0"_s, QStringLiteral(PLAYWRIGHT_CORE_DIR)});
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += receiver.readAll()).contains("downloaded ") || receiver.state() == QProcess::NotRunning, 120'000);
        said += receiver.readAll();
        if (!said.contains("downloaded ")) {
            if (receiver.state() != QProcess::NotRunning)
                receiver.waitForFinished(5000);
            if (receiver.exitCode() == 77) // the browser cannot run here
                MISSING_FOR_SUITE(said.trimmed().constData());
            QFAIL(said.constData());
        }
        const QList<QByteArray> words = said.mid(said.indexOf("downloaded ")).split('\n').first().split(' ');
        QCOMPARE(words.value(1).toLongLong(), qint64(report.size()));
        QCOMPARE(words.value(2), QCryptographicHash::hash(report, QCryptographicHash::Sha256).toHex());

        // Counted on the row within two seconds of the browser's saving the file.
        QLabel *count = app.row(items[0].id)->findChild<QLabel *>(u"fileDownloads"_s);
        QTRY_COMPARE_WITH_TIMEOUT(count->text(), u"✓ Downloaded 1 times"_s, 2000);
        QVERIFY(count->isVisible());
        QVERIFY(!app.row(items[1].id)->findChild<QLabel *>(u"fileDownloads"_s)->isVisible());
        if (receiver.state() != QProcess::NotRunning)
            QVERIFY(receiver.waitForFinished(60'000));
        QCOMPARE(receiver.exitCode(), 0);
    }
};

// QTEST_MAIN, except that a run whose cases all skipped ends with 77, which ctest reports as a
// skip rather than a pass.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestShareEndToEnd test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int failures = QTest::qExec(&test, argc, argv);
    return failures == 0 && test.skipped ? 77 : failures;
}

#include "tst_share_e2e.moc"
