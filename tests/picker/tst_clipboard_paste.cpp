/*
 * Drives the picker's paste shortcut and window drops through a PickerHarness, checking which
 * clipboard or drag formats turn into shared items, which end in the empty-drop toast, and where
 * the router ends up. Each test function gets a fresh harness from init(), and cleanup() empties
 * the clipboard afterwards. The temporary folder with a.txt, b.pdf, "c d.png" and folder lives for
 * the whole run. Tests fill the clipboard with copy() and mimeOf(), press the paste key with
 * paste() or drag with dropOnWindow(), then compare the router's locations, the selection, the
 * share state and the toast.
 */
#include "picker_harness.h"

#include "components/file_drop_zone.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// What a test puts on the clipboard or drags: the formats and their data.
using Formats = QList<std::pair<QString, QByteArray>>;

// Builds new mime data from the pairs, applied in order; the caller takes ownership. The
// pseudo-format "image" stores no bytes but a 4×4 red picture through setImageData, so image rows
// leave their data empty.
QMimeData *mimeOf(const Formats &formats)
{
    auto *mime = new QMimeData;
    for (const auto &[format, data] : formats) {
        if (format == u"image"_s) {
            QImage image(4, 4, QImage::Format_ARGB32);
            image.fill(Qt::red);
            mime->setImageData(image);
        } else {
            mime->setData(format, data);
        }
    }
    return mime;
}

} // namespace

class TestClipboardPaste : public QObject
{
    Q_OBJECT

private:
    // Recreated in init() for each test function and reset in cleanup() before the clipboard is
    // cleared; everyPasteKey also replaces it once per key.
    std::unique_ptr<PickerHarness> app;
    // Holds the fixtures written in initTestCase for the whole run, so every uri() names an entry
    // that exists.
    QTemporaryDir dir;

    // Encoded file URL of a fixture entry, so the space in "c d.png" comes out percent-encoded.
    QByteArray uri(const QString &name) const { return QUrl::fromLocalFile(dir.filePath(name)).toEncoded(); }
    // Ends every URL with CRLF, the last one included, the way text/uri-list lines are written.
    QByteArray uriList(const QStringList &names) const
    {
        QByteArray out;
        for (const QString &n : names)
            out += uri(n) + "\r\n";
        return out;
    }
    // The clipboard takes the new mime data and replaces whatever it held.
    void copy(const Formats &formats) { QGuiApplication::clipboard()->setMimeData(mimeOf(formats)); }
    // Ctrl+V on the harness window; everyPasteKey covers the platform's other paste bindings.
    void paste() { QTest::keyClick(&app->window(), Qt::Key_V, Qt::ControlModifier); }
    // The English toast shown when a paste or drop leaves nothing to share.
    QString dropEmpty() const { return app->english().homeDropEmpty(); }

    // A drag of `formats` onto the window, through Qt's delivery; true when it was taken.
    bool dropOnWindow(const Formats &formats)
    {
        // Kept owned here, because the drag events only borrow the mime data.
        std::unique_ptr<QMimeData> mime(mimeOf(formats));
        QWindow *window = app->window().windowHandle();
        const QPoint at = app->window().rect().center();
        // Enter, move and drop all go to the QWindow, not to a widget, so Qt's own delivery finds
        // the widget under the centre point.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
        // A move that is not accepted means the format is refused; the drop is then never sent and
        // the helper reports false.
        if (!move.isAccepted())
            return false;
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
        return drop.isAccepted();
    }

    // A share of a.txt, on the share screen above home.
    void shareScreenWithOneFile()
    {
        // Leaves the app on the share screen with one shared file, so a test can go on pasting
        // there.
        copy({{u"text/uri-list"_s, uriList({u"a.txt"_s})}});
        paste();
        // QTRY_ gives the route and the share's ready flag time to settle after the key event
        // returns.
        QTRY_COMPARE(app->router().locations(), QStringList({u"/"_s, u"/share"_s}));
        QTRY_VERIFY(app->share().state()->ready);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        writeFile(dir.filePath(u"a.txt"_s), "alpha");
        writeFile(dir.filePath(u"b.pdf"_s), QByteArray(2048, 'b'));
        writeFile(dir.filePath(u"c d.png"_s), "c");
        // A folder that pasting must pass over: the folder rows expect only files to be added.
        QVERIFY(QDir(dir.path()).mkpath(u"folder"_s));
    }

    void init()
    {
        // A new harness per test function keeps router, selection and share state from carrying
        // over between rows.
        app = std::make_unique<PickerHarness>();
        QVERIFY(app->activate());
    }

    void cleanup()
    {
        app.reset();
        // Cleared after the harness is gone, so the next test starts with nothing to paste.
        QGuiApplication::clipboard()->clear();
    }

    void pasteOnHome_data()
    {
        QTest::addColumn<Formats>("clipboard");
        QTest::addColumn<QStringList>("added"); // names, in order; none: the notice
        QTest::addColumn<QString>("text"); // the text item's content, if one is added

        // The names come back in uri-list order, b.pdf before a.txt, not sorted.
        QTest::addRow("copied files") << Formats{{u"text/uri-list"_s, uriList({u"b.pdf"_s, u"a.txt"_s})}}
                                      << QStringList{u"b.pdf"_s, u"a.txt"_s} << QString();
        // The path as text/plain beside the uri-list adds no text item: the files win.
        QTest::addRow("copied files with their paths as text")
            << Formats{{u"text/uri-list"_s, uriList({u"c d.png"_s})},
                       {u"text/plain"_s, dir.filePath(u"c d.png"_s).toUtf8()}}
            << QStringList{u"c d.png"_s} << QString();
        // This format starts with the operation line "copy", then one URL per line, joined with LF
        // only.
        QTest::addRow("GNOME's copied files")
            << Formats{{u"x-special/gnome-copied-files"_s, "copy\n" + uri(u"a.txt"_s) + "\n" + uri(u"c d.png"_s)}}
            << QStringList{u"a.txt"_s, u"c d.png"_s} << QString();
        // The folder is skipped silently when a file comes with it; only a folder alone gives the
        // notice.
        QTest::addRow("a folder and a file: the file")
            << Formats{{u"text/uri-list"_s, uriList({u"folder"_s, u"a.txt"_s})}} << QStringList{u"a.txt"_s}
            << QString();
        QTest::addRow("only a folder: the notice")
            << Formats{{u"text/uri-list"_s, uriList({u"folder"_s})}} << QStringList() << QString();
        // Multi-line text with non-ASCII characters becomes exactly one text item.
        QTest::addRow("plain text") << Formats{{u"text/plain"_s, "Meeting at 10:30,\nroom 4 — ü"_ba}}
                                    << QStringList{u"Text_1407.txt"_s} << u"Meeting at 10:30,\nroom 4 — ü"_s;
        // A web address that arrives only as text/plain is shared as text.
        QTest::addRow("a web address copied as text") << Formats{{u"text/plain"_s, "https://example.org/a"_ba}}
                                                      << QStringList{u"Text_1407.txt"_s} << u"https://example.org/a"_s;
        // Text of white space only counts as empty and gives the notice.
        QTest::addRow("white space only: the notice")
            << Formats{{u"text/plain"_s, " \n\t "_ba}} << QStringList() << QString();
        QTest::addRow("an empty clipboard: the notice") << Formats{} << QStringList() << QString();
        // Image data alone gives nothing to share.
        QTest::addRow("an image only: the notice") << Formats{{u"image"_s, {}}} << QStringList() << QString();
        // A uri-list holding only a non-file URL, with no text beside it, gives the notice.
        QTest::addRow("a link without text: the notice")
            << Formats{{u"text/uri-list"_s, "https://example.org/a.txt\r\n"_ba}} << QStringList() << QString();
    }

    void pasteOnHome()
    {
        QFETCH(Formats, clipboard);
        QFETCH(QStringList, added);
        QFETCH(QString, text);
        copy(clipboard);
        paste();
        // No expected names means the paste must change nothing: the toast shows, the selection
        // stays empty, no share is active and home is the only location.
        if (added.isEmpty()) {
            QCOMPARE(app->toast(), dropEmpty());
            QVERIFY(app->selection().files().isEmpty());
            QVERIFY(!app->share().state()->active);
            QCOMPARE(app->router().locations(), QStringList{u"/"_s});
            return;
        }
        // The selection and the share must list the same names in the same order.
        QTRY_COMPARE(app->router().locations(), QStringList({u"/"_s, u"/share"_s}));
        QCOMPARE(app->selectedNames(), added);
        QCOMPARE(app->sharedNames(), added);
        QCOMPARE(app->toast(), QString());
        // Only the first item is checked in detail; each text row adds exactly one.
        const SharedFile &first = app->selection().files().first();
        if (!text.isEmpty()) {
            QCOMPARE(first.kind, u"text"_s);
            QCOMPARE(first.text, std::optional<QString>(text));
            // The size is the UTF-8 byte count, so ü counts 2 bytes and the dash 3.
            QCOMPARE(first.size, qint64(text.toUtf8().size()));
        } else {
            QCOMPARE(first.kind, u"file"_s);
            // A file item carries the fixture's path with native separators.
            QCOMPARE(first.path, QDir::toNativeSeparators(dir.filePath(added.first())));
        }
    }

    // Every key the platform binds to paste does it (Ctrl+V, Shift+Insert, ...).
    void everyPasteKey()
    {
        const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Paste);
        QVERIFY(!keys.isEmpty());
        for (const QKeySequence &key : keys) {
            // A fresh harness for each key, because the previous paste left the app on /share with
            // an item selected.
            app = std::make_unique<PickerHarness>();
            QVERIFY(app->activate());
            copy({{u"text/plain"_s, "pasted"_ba}});
            QTest::keySequence(&app->window(), key);
            // The key's text names the binding that failed.
            QTRY_VERIFY2(app->router().location() == u"/share"_s, qPrintable(key.toString()));
            QCOMPARE(app->selection().files().size(), 1);
        }
    }

    // On the share screen pasted files and text join the running share; nothing new opens, and
    // the same file again gets the notice, as a second drop does.
    void pasteOnTheShareScreen()
    {
        shareScreenWithOneFile();
        copy({{u"text/plain"_s, "second thought"_ba}});
        paste();
        // The pasted text is appended after the file already in the share.
        QTRY_COMPARE(app->sharedNames(), QStringList({u"a.txt"_s, u"Text_1407.txt"_s}));
        QCOMPARE(app->share().state()->files.last().text, std::optional<QString>(u"second thought"_s));

        copy({{u"text/uri-list"_s, uriList({u"b.pdf"_s})}});
        paste();
        QTRY_COMPARE(app->sharedNames(), QStringList({u"a.txt"_s, u"Text_1407.txt"_s, u"b.pdf"_s}));
        // Still only home and share: no second share screen was pushed.
        QCOMPARE(app->router().locations(), QStringList({u"/"_s, u"/share"_s}));

        // a.txt is already shared, so this paste is a duplicate: the toast shows and the count
        // stays at three.
        copy({{u"text/uri-list"_s, uriList({u"a.txt"_s})}});
        paste();
        QCOMPARE(app->toast(), dropEmpty());
        QCOMPARE(app->share().state()->files.size(), 3);
    }

    // A page above home and share (settings) keeps its paste to itself.
    void notBelowAnotherPage()
    {
        // Puts the settings page on top of home.
        app->router().push(u"/settings"_s);
        copy({{u"text/plain"_s, "not for sharing"_ba}});
        // Focus goes to the window so the key press reaches it with settings on top.
        app->window().setFocus();
        paste();
        QVERIFY(app->selection().files().isEmpty());
        QCOMPARE(app->toast(), QString());
        QCOMPARE(app->router().locations(), QStringList({u"/"_s, u"/settings"_s}));
    }

    void dropText_data()
    {
        QTest::addColumn<Formats>("dragged");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("text"); // the text item; none: the notice (when taken)

        QTest::addRow("plain text") << Formats{{u"text/plain"_s, "dropped words"_ba}} << true << u"dropped words"_s;
        QTest::addRow("text with HTML beside it")
            << Formats{{u"text/plain"_s, "bold words"_ba}, {u"text/html"_s, "<b>bold</b> words"_ba}} << true
            << u"bold words"_s;
        QTest::addRow("white space only: the notice") << Formats{{u"text/plain"_s, "  \n"_ba}} << true << QString();
        // A link is refused outright, even with its text beside it: the move is not accepted and
        // dropOnWindow returns false.
        QTest::addRow("a link is refused") << Formats{{u"text/uri-list"_s, "https://example.org/\r\n"_ba},
                                                      {u"text/plain"_s, "https://example.org/"_ba}}
                                           << false << QString();
        // A picture alone is refused the same way.
        QTest::addRow("an image is refused") << Formats{{u"image"_s, {}}} << false << QString();
    }

    void dropText()
    {
        QFETCH(Formats, dragged);
        QFETCH(bool, taken);
        QFETCH(QString, text);
        QCOMPARE(dropOnWindow(dragged), taken);
        // The drop zone must stop showing a drag after the drop, taken or not.
        QVERIFY(!app->page()->findChild<FileDropZone *>()->isDragging());
        if (!taken || text.isEmpty()) {
            // A refused drag shows no toast; a taken one without usable text shows the empty
            // notice.
            QCOMPARE(app->toast(), taken ? dropEmpty() : QString());
            QVERIFY(app->selection().files().isEmpty());
            QCOMPARE(app->router().locations(), QStringList{u"/"_s});
            return;
        }
        QTRY_COMPARE(app->router().locations(), QStringList({u"/"_s, u"/share"_s}));
        QCOMPARE(app->sharedNames(), QStringList{u"Text_1407.txt"_s});
        QCOMPARE(app->share().state()->files.first().text, std::optional<QString>(text));

        // Text dropped on the share screen joins the share there.
        QVERIFY(dropOnWindow({{u"text/plain"_s, "more"_ba}}));
        // The second drop joins as a second item without pushing another screen.
        QTRY_COMPARE(app->share().state()->files.size(), 2);
        QCOMPARE(app->router().locations(), QStringList({u"/"_s, u"/share"_s}));
    }

    // Without the tunnel library no share can start: the pasted text leaves the selection again
    // and the user hears why.
    void pasteWithoutTunnelLibrary()
    {
        // Points the tunnel at a library path that does not exist, so starting a share fails.
        app->container().tunnel().setLibraryPath(dir.filePath(u"no-such-library.so"_s));
        copy({{u"text/plain"_s, "lost?"_ba}});
        paste();
        // The failure toast replaces the share, the text leaves the selection and the app stays at
        // home.
        QCOMPARE(app->toast(), app->english().shareFailedTunnel());
        QVERIFY(app->selection().files().isEmpty());
        QCOMPARE(app->router().locations(), QStringList{u"/"_s});
    }

    // The home screen says so under the drop hint, in every language, with the platform's key.
    void pasteHint()
    {
        // A lambda so the platform's native key text is read again after each locale change.
        const auto keys = [] { return QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText); };
        auto *hint = app->find<QLabel>(u"pasteHint"_s);
        QVERIFY(hint->isVisible());
        // The English hint names the native paste key.
        QCOMPARE(hint->text(), u"Or paste copied files or text with %1"_s.arg(keys()));
        QStringList seen;
        // For each other locale the hint must still contain the key text, differ from every hint
        // seen so far and not start with the English wording, so an untranslated string fails.
        for (const QString &code : {u"ar"_s, u"es"_s, u"fr"_s, u"hi"_s, u"id"_s, u"pt"_s, u"zh"_s}) {
            app->container().locale().set(AppLocale(code));
            QVERIFY2(!keys().isEmpty() && hint->text().contains(keys()), qPrintable(code));
            QVERIFY2(!seen.contains(hint->text()) && !hint->text().startsWith(u"Or paste"_s), qPrintable(code));
            seen.append(hint->text());
        }
    }
};

// Creates the application the test needs and runs every private slot as a test.
QTEST_MAIN(TestClipboardPaste)
#include "tst_clipboard_paste.moc"
