/*
 * Drives the picker screen through real key and mouse events with Qt Test, finding widgets by
 * object name and checking the selection store, labels, router history, toasts and the share
 * controller. Each test function gets a fresh PickerHarness from init and usually opens the picker
 * by pushing a route above home. Fixture files are written once into a temporary directory in
 * initTestCase and shared by all tests. Data-driven tests pair a _data function with columns read
 * back by QFETCH. One test fetches shared text over HTTP with curl, and another listens on a local
 * TCP port to see the relay ping.
 */
#include "picker_harness.h"

#include "../common/required_tool.h"

#include "picker/picker_file_tab.h"
#include "platform/path_names.h"
#include "screens/picker_screen.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextDocument>

using namespace Qt::StringLiterals;

// Registers the optional types with the meta-type system so QTest::addColumn and QFETCH can carry
// them in data rows.
Q_DECLARE_METATYPE(std::optional<QStringList>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestPickerScreen : public QObject
{
    Q_OBJECT

private:
    // Recreated in init and destroyed in cleanup, so no selection, route or locale carries over
    // from one test function to the next; opensWithTheRelayNodeChoice replaces it with a harness
    // built from custom parts.
    std::unique_ptr<PickerHarness> app;
    // Lives for the whole run; initTestCase fills it, and every test refers to the same files
    // through path and dir.filePath.
    QTemporaryDir dir;

    // Fixture paths in native separators, the form the tests hand to the selection store and to
    // the fake dialog.
    QString path(const QString &name) const { return QDir::toNativeSeparators(dir.filePath(name)); }
    // Null when the current page is not a PickerScreen, which is what openPicker's QVERIFY checks.
    PickerScreen *picker() const { return qobject_cast<PickerScreen *>(app->page()); }
    QString text(const QString &label) const { return app->find<QLabel>(label)->text(); }
    QPlainTextEdit *input() const { return app->find<QPlainTextEdit>(u"textInput"_s); }
    QPushButton *next() const { return app->find<QPushButton>(u"nextButton"_s); }

    // Opens the picker above home, shown and active.
    void openPicker(const QString &location = u"/picker"_s)
    {
        // Activates the harness window before pushing, so focus changes and hasFocus checks on the
        // picker's widgets behave as in a live window.
        QVERIFY(app->activate());
        // Pushing keeps home below the picker; the back and share tests read this history through
        // router().locations().
        app->router().push(location);
        QVERIFY(picker());
    }
    void showTextTab()
    {
        // Index 1 is the Text tab, as openingTab's tab texts show.
        app->find<QTabBar>(u"pickerTabs"_s)->setCurrentIndex(1);
        QCOMPARE(picker()->currentTab(), PickerTab::text);
    }
    // Typed one character at a time, as a keyboard (or an input method) delivers them.
    static void type(QWidget *field, const QString &typed)
    {
        // Walks UTF-16 code units: printable ASCII from '!' to '~' goes through keyClick, and
        // every other unit is sent as a key event carrying its text. For "你好👋", the first two
        // characters go one unit each, while the emoji's surrogate pair goes as one two-unit
        // event.
        for (qsizetype i = 0; i < typed.size(); ++i) {
            const QChar c = typed[i];
            // A newline becomes a plain Return, which breaks the line; Ctrl is not held, so it
            // does not trigger the add shortcut.
            if (c == u'\n') {
                QTest::keyClick(field, Qt::Key_Return);
            } else if (c.unicode() > 0x20 && c.unicode() < 0x7f) {
                QTest::keyClick(field, char(c.unicode()));
            } else {
                const qsizetype n = c.isHighSurrogate() ? 2 : 1;
                // Space gets its own key code and everything else Key_unknown, so the field
                // inserts the event's text, e.g. a tab or U+00A0.
                QTest::sendKeyEvent(QTest::Click, field, c == u' ' ? Qt::Key_Space : Qt::Key_unknown, typed.mid(i, n),
                                    Qt::NoModifier);
                i += n - 1;
            }
        }
    }
    // Focus first so the keystrokes land in the text field, then the add button is pressed.
    void typeAndAdd(const QString &typed)
    {
        input()->setFocus();
        type(input(), typed);
        QTest::mouseClick(app->find(u"addTextButton"_s), Qt::LeftButton);
    }
    // Returns an empty string on success or an error message otherwise; the 25 s wait is longer
    // than curl's own 20 s limit, so curl times out first.
    QString fetch(const QString &url, QByteArray *body)
    {
        QProcess curl;
        QSignalSpy done(&curl, &QProcess::finished);
        curl.start(QStandardPaths::findExecutable(u"curl"_s),
                   {u"--silent"_s, u"--fail"_s, u"--max-time"_s, u"20"_s, url});
        if (!done.wait(25000))
            return u"curl did not finish"_s;
        *body = curl.readAllStandardOutput();
        // With --fail, an HTTP error status makes curl exit nonzero, so a served error page is
        // reported as a failure.
        return curl.exitCode() == 0 ? QString() : u"curl failed: %1"_s.arg(curl.exitCode());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Sizes matter later: a.txt is 5 bytes, matching the 5 passed to add, b.pdf is 2048 bytes
        // and c.png is 1 byte.
        writeFile(dir.filePath(u"a.txt"_s), "alpha");
        writeFile(dir.filePath(u"b.pdf"_s), QByteArray(2048, 'b'));
        writeFile(dir.filePath(u"c.png"_s), "c");
        QVERIFY(QDir(dir.path()).mkpath(u"folder"_s));
    }

    void init() { app = std::make_unique<PickerHarness>(); }
    void cleanup() { app.reset(); }

    // Rows show how the tab query is read: an index past the end clamps to the last tab, while a
    // negative or non-numeric value falls back to Files.
    void openingTab_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<PickerTab>("shown");
        QTest::addColumn<QString>("page");

        QTest::addRow("no tab") << u"/picker"_s << PickerTab::files << u"filePickTab"_s;
        QTest::addRow("tab 1") << u"/picker?tab=1"_s << PickerTab::text << u"textTab"_s;
        QTest::addRow("tab 7, past the end") << u"/picker?tab=7"_s << PickerTab::text << u"textTab"_s;
        QTest::addRow("tab -3") << u"/picker?tab=-3"_s << PickerTab::files << u"filePickTab"_s;
        QTest::addRow("tab abc") << u"/picker?tab=abc"_s << PickerTab::files << u"filePickTab"_s;
    }

    void openingTab()
    {
        QFETCH(QString, location);
        QFETCH(PickerTab, shown);
        QFETCH(QString, page);
        openPicker(location);
        QCOMPARE(picker()->currentTab(), shown);
        // The visible page has to follow the tab, checked by the page's object name.
        QCOMPARE(app->find<QStackedWidget>(u"pickerPages"_s)->currentWidget()->objectName(), page);
        auto *tabs = app->find<QTabBar>(u"pickerTabs"_s);
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), u"Files"_s);
        QCOMPARE(tabs->tabText(1), u"Text"_s);
        QCOMPARE(app->find<QLabel>(u"appBarTitle"_s)->text(), u"Select files"_s);
    }

    // Recent media and installed apps are kinds of tab with their labels and pages, but the
    // desktop's list holds only files and text.
    void tabKindsBeyondTheList()
    {
        openPicker();
        const AppLocalizations &en = app->english();
        // _tabLabel is static and takes the localizations explicitly, so every kind can be
        // labelled, including those not in the tab bar.
        QCOMPARE(PickerScreen::_tabLabel(PickerTab::files, en), u"Files"_s);
        QCOMPARE(PickerScreen::_tabLabel(PickerTab::recent, en), u"Recent"_s);
        QCOMPARE(PickerScreen::_tabLabel(PickerTab::apps, en), u"Apps"_s);
        QCOMPARE(PickerScreen::_tabLabel(PickerTab::text, en), u"Text"_s);
        // Recent and apps pages are built under a separate parent that has the English
        // localizations installed, since the screen's own tab bar never hosts them.
        QWidget holder;
        AppLocalizations::install(&holder, &en);
        QCOMPARE(picker()->_tabView(PickerTab::recent, &holder)->objectName(), u"recentTab"_s);
        QCOMPARE(picker()->_tabView(PickerTab::apps, &holder)->objectName(), u"appsListTab"_s);
        QCOMPARE(picker()->_tabView(PickerTab::files, &holder)->objectName(), u"filePickTab"_s);
    }

    void emptySelection()
    {
        openPicker();
        // With nothing selected, Next is disabled, the counters read zero, and the empty icon
        // stands in for the list.
        QVERIFY(!next()->isEnabled());
        QCOMPARE(text(u"selectedCount"_s), u"0 items selected"_s);
        QCOMPARE(text(u"totalSize"_s), u"Total 0B"_s);
        QVERIFY(app->find(u"emptyFolderIcon"_s)->isVisible());
        QVERIFY(!app->find(u"pickedList"_s)->isVisible());
        QVERIFY(app->find(u"pickFilesButton"_s)->isVisible());
        // Pressing the disabled button starts nothing.
        QTest::mouseClick(next(), Qt::LeftButton);
        // The share stays inactive and the route unchanged after the click.
        QVERIFY(!app->share().state()->active);
        QCOMPARE(app->router().location(), u"/picker"_s);
    }

    void addText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("added");
        QTest::addColumn<qint64>("size");

        QTest::addRow("five letters, one of them é") << u"héllo"_s << true << qint64(6);
        QTest::addRow("three spaces") << u"   "_s << false << qint64(0);
        QTest::addRow("nothing") << QString() << false << qint64(0);
        // Refused like plain spaces, so a no-break space and a tab both count as blank; "  hi  "
        // shows that text that is not blank is stored untrimmed.
        QTest::addRow("tabs and a no-break space only") << u"\t\u00a0 "_s << false << qint64(0);
        QTest::addRow("spaces around kept, not trimmed") << u"  hi  "_s << true << qint64(6);
        QTest::addRow("a no-break space kept") << u"a\u00a0b"_s << true << qint64(4);
        QTest::addRow("Chinese and an emoji") << u"你好👋"_s << true << qint64(10);
    }

    void addText()
    {
        QFETCH(QString, typed);
        QFETCH(bool, added);
        QFETCH(qint64, size);
        // A 5-byte file is seeded so the total becomes 5 plus the text's size.
        app->selection().add(u"a.txt"_s, 5, u"file"_s, path(u"a.txt"_s));
        openPicker(u"/picker?tab=1"_s);

        typeAndAdd(typed);
        if (!added) {
            QCOMPARE(app->selection().files().size(), 1);
            // toRawText keeps U+00A0 as it is, where toPlainText would turn it into a plain space
            // and the comparison with the typed text would fail.
            QCOMPARE(input()->document()->toRawText(), typed); // the field keeps what was typed
            QCOMPARE(app->toast(), QString());
            QVERIFY(!app->find(u"textCountBar"_s)->isVisible());
            QCOMPARE(text(u"totalSize"_s), u"Total 5B"_s);
            return;
        }
        QCOMPARE(app->selection().files().size(), 2);
        const SharedFile item = app->selection().files().last();
        QCOMPARE(item.kind, u"text"_s);
        QCOMPARE(item.text, std::optional<QString>(typed));
        QCOMPARE(item.size, size);
        QCOMPARE(item.path, QString());
        // The expected name implies the harness clock reads 14:07 in English unless a test sets
        // the time or locale.
        QCOMPARE(item.name, u"Text_1407.txt"_s);
        // After adding, the field is cleared and gives up focus.
        QCOMPARE(input()->toPlainText(), QString());
        QVERIFY(!input()->hasFocus());
        // For "héllo": 5 + 6 gives "Total 11B".
        QCOMPARE(text(u"totalSize"_s), u"Total %1B"_s.arg(5 + size));
        QCOMPARE(text(u"selectedCount"_s), u"2 items selected"_s);
        QCOMPARE(app->toast(), u"2 items selected"_s);
        QVERIFY(app->find(u"textCountBar"_s)->isVisible());
        // The text counter counts only text items, so the seeded file is left out: one here.
        QCOMPARE(text(u"textCount"_s), u"已选 1 条文本"_s);
    }

    // Typed lines arrive as lines; Ctrl+Enter adds like the button.
    void multiLineTextWithTheKeyboard()
    {
        openPicker(u"/picker?tab=1"_s);
        input()->setFocus();
        // Return without a modifier inserts a line break; Ctrl+Return then adds "one\ntwo", whose
        // 7 bytes include the newline.
        QTest::keyClicks(input(), u"one"_s);
        QTest::keyClick(input(), Qt::Key_Return);
        QTest::keyClicks(input(), u"two"_s);
        QTest::keyClick(input(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(app->selection().files().size(), 1);
        QCOMPARE(app->selection().files().first().text, std::optional<QString>(u"one\ntwo"_s));
        QCOMPARE(app->selection().files().first().size, 7);
    }

    void snippetNames_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("name");

        // Names take the hour and minute only, zero-padded: 9:05 gives 0905, and seconds or
        // milliseconds never round up the minute, as 23:59:59.999 shows.
        QTest::addRow("English at 14:07") << u"en"_s << QTime(14, 7, 59) << u"Text_1407.txt"_s;
        QTest::addRow("English at 9:05") << u"en"_s << QTime(9, 5) << u"Text_0905.txt"_s;
        QTest::addRow("Chinese at midnight") << u"zh"_s << QTime(0, 0) << u"文本_0000.txt"_s;
        QTest::addRow("English at 23:59") << u"en"_s << QTime(23, 59, 59, 999) << u"Text_2359.txt"_s;
    }

    // Two texts of the same minute share a name and stay two items with consecutive ids.
    void snippetNames()
    {
        QFETCH(QString, language);
        QFETCH(QTime, time);
        QFETCH(QString, name);
        // The locale is set before opening, so the name takes that language's prefix.
        app->container().locale().set(AppLocale(language));
        app->clock->now = time;
        openPicker(u"/picker?tab=1"_s);
        typeAndAdd(u"first"_s);
        typeAndAdd(u"second"_s);
        const SharedFileList &files = app->selection().files();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files[0].name, name);
        QCOMPARE(files[1].name, name);
        // Equal names are allowed; the ids still tell the two items apart.
        QCOMPARE(files[1].id, files[0].id + 1);
        QCOMPARE(files[0].text, std::optional<QString>(u"first"_s));
        QCOMPARE(files[1].text, std::optional<QString>(u"second"_s));
    }

    void clearRemovesTextsOnly()
    {
        SelectedFilesNotifier &s = app->selection();
        s.add(u"a.txt"_s, 5, u"file"_s, path(u"a.txt"_s));
        // Passing text makes a text item with no path whose content is the last argument.
        s.add(u"Text_1200.txt"_s, 1, u"text"_s, QString(), u"x"_s);
        s.add(u"b.pdf"_s, 2048, u"file"_s, path(u"b.pdf"_s));
        s.add(u"Text_1201.txt"_s, 1, u"text"_s, QString(), u"y"_s);
        openPicker(u"/picker?tab=1"_s);
        // Two of the four items are texts, and only they are counted.
        QCOMPARE(text(u"textCount"_s), u"已选 2 条文本"_s);
        auto *clear = app->find<QPushButton>(u"clearTextsButton"_s);
        QCOMPARE(clear->text(), u"清空"_s);

        // A draft typed but not added is cleared by the same button.
        type(input(), u"draft"_s);
        QTest::mouseClick(clear, Qt::LeftButton);
        // Only text items go, and the files keep their order.
        QCOMPARE(app->selectedNames(), QStringList({u"a.txt"_s, u"b.pdf"_s}));
        QCOMPARE(input()->toPlainText(), QString());
        QVERIFY(!app->find(u"textCountBar"_s)->isVisible());
    }

    void pickFromTheDialog_data()
    {
        QTest::addColumn<QStringList>("selected"); // before
        QTest::addColumn<std::optional<QStringList>>("answer");
        QTest::addColumn<QStringList>("names"); // after

        // Maps names to native fixture paths and keeps an empty name as a null string, which
        // models a dialog entry without a path.
        const auto p = [this](const QStringList &names) {
            QStringList out;
            for (const QString &n : names)
                out.append(n.isEmpty() ? QString() : path(n));
            return std::optional<QStringList>(out);
        };
        QTest::addRow("three new files in the dialog's order")
            << QStringList() << p({u"c.png"_s, u"a.txt"_s, u"b.pdf"_s})
            << QStringList{u"c.png"_s, u"a.txt"_s, u"b.pdf"_s};
        QTest::addRow("a file already selected")
            << QStringList{u"a.txt"_s} << p({u"a.txt"_s}) << QStringList{u"a.txt"_s};
        QTest::addRow("one selected, one new")
            << QStringList{u"a.txt"_s} << p({u"a.txt"_s, u"b.pdf"_s}) << QStringList{u"a.txt"_s, u"b.pdf"_s};
        // Duplicates within one pick collapse to one, as do files already selected in the row
        // above.
        QTest::addRow("the same file twice in one pick")
            << QStringList() << p({u"c.png"_s, u"c.png"_s}) << QStringList{u"c.png"_s};
        QTest::addRow("an entry without a path")
            << QStringList() << p({QString(), u"b.pdf"_s}) << QStringList{u"b.pdf"_s};
        // vanished.bin is never written, so it does not exist and is dropped while a.txt stays.
        QTest::addRow("a file gone since it was picked")
            << QStringList() << p({u"vanished.bin"_s, u"a.txt"_s}) << QStringList{u"a.txt"_s};
        // No answer models a cancelled dialog: it is still opened once, and the selection is left
        // as it was.
        QTest::addRow("cancelled") << QStringList{u"a.txt"_s} << std::optional<QStringList>()
                                   << QStringList{u"a.txt"_s};
    }

    void pickFromTheDialog()
    {
        QFETCH(QStringList, selected);
        QFETCH(std::optional<QStringList>, answer);
        QFETCH(QStringList, names);
        for (const QString &n : selected)
            app->selection().add(n, QFileInfo(dir.filePath(n)).size(), u"file"_s, path(n));
        openPicker();
        // The fake dialog hands back this answer when the pick button opens it.
        app->dialog->answer = answer;
        QTest::mouseClick(app->find(u"pickFilesButton"_s), Qt::LeftButton);
        QCOMPARE(app->dialog->opened, 1);
        QCOMPARE(app->selectedNames(), names);
        for (const SharedFile &f : app->selection().files()) {
            // Every stored size equals the file's size on disk, so the picker reads sizes from the
            // files themselves.
            QCOMPARE(f.size, QFileInfo(f.path).size());
            QCOMPARE(f.kind, u"file"_s);
        }
        auto *list = app->find<QListView>(u"pickedList"_s);
        QCOMPARE(list->model()->rowCount(), names.size());
        QVERIFY(list->isVisible());
        QVERIFY(!app->find(u"emptyFolderIcon"_s)->isVisible());
    }

    // The list shows every item, texts included; the cross of the second row removes the
    // second item of the store.
    void removeSecondRow()
    {
        SelectedFilesNotifier &s = app->selection();
        s.add(u"a.txt"_s, 5, u"file"_s, path(u"a.txt"_s));
        // The text item sits between two files, so row 1 is a text row.
        s.add(u"Text_1407.txt"_s, 2, u"text"_s, QString(), u"hi"_s);
        s.add(u"b.pdf"_s, 2048, u"file"_s, path(u"b.pdf"_s));
        openPicker();
        auto *list = app->find<QListView>(u"pickedList"_s);
        QCOMPARE(list->model()->rowCount(), 3);
        QCOMPARE(list->model()->index(1, 0).data().toString(), u"Text_1407.txt"_s);

        const QRect row = list->visualRect(list->model()->index(1, 0));
        // The test clicks through the same geometry the tab uses: a fixed row height and
        // closeRect, which places the cross by layout direction.
        QVERIFY(row.height() == IosFilePickTab::rowHeight);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          IosFilePickTab::closeRect(row, list->layoutDirection()).center());
        QCOMPARE(app->selectedNames(), QStringList({u"a.txt"_s, u"b.pdf"_s}));
        // b.pdf was added third and keeps id 2 after the second item goes, so removal does not
        // renumber.
        QCOMPARE(s.files()[1].id, 2); // the others keep their ids
        QCOMPARE(list->model()->rowCount(), 2);

        // A click on the row itself removes nothing.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        QCOMPARE(s.files().size(), 2);
        // The keyboard's way: Delete on the current row.
        list->setFocus();
        list->setCurrentIndex(list->model()->index(1, 0));
        // Delete removes the current row; the second Delete removes the only row left, which must
        // have become current.
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(app->selectedNames(), QStringList{u"a.txt"_s});
        QTest::keyClick(list, Qt::Key_Delete);
        QVERIFY(s.files().isEmpty());
        QVERIFY(app->find(u"emptyFolderIcon"_s)->isVisible());
    }

    void removeInArabicLayout()
    {
        // Set before opening, the Arabic locale lays the list out right to left.
        app->container().locale().set(AppLocale(u"ar"_s));
        app->selection().add(u"a.txt"_s, 5, u"file"_s, path(u"a.txt"_s));
        app->selection().add(u"b.pdf"_s, 2048, u"file"_s, path(u"b.pdf"_s));
        openPicker();
        auto *list = app->find<QListView>(u"pickedList"_s);
        QCOMPARE(list->layoutDirection(), Qt::RightToLeft);
        const QRect row = list->visualRect(list->model()->index(0, 0));
        const QRect cross = IosFilePickTab::closeRect(row, Qt::RightToLeft);
        // In right-to-left layout the cross falls left of the row's centre.
        QVERIFY(cross.left() < row.center().x()); // the cross sits at the left edge
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cross.center());
        QCOMPARE(app->selectedNames(), QStringList{u"b.pdf"_s});
    }

    void sizeTexts_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QString>("total");

        // Sizes are divided by 1024: bytes stay whole, KB and GB show one decimal. 1048575 / 1024
        // = 1023.999 rounds to "1024.0KB" without moving to MB, and GB is the largest unit, so 2
        // TiB reads "2048.0GB".
        constexpr qint64 gib = qint64(1) << 30;
        QTest::addRow("1023 bytes") << QList<qint64>{1000, 23} << u"Total 1023B"_s;
        QTest::addRow("one and a half KB") << QList<qint64>{1536} << u"Total 1.5KB"_s;
        QTest::addRow("one byte short of a MiB") << QList<qint64>{1048575} << u"Total 1024.0KB"_s;
        // Two files, checking that the total sums over the selection.
        QTest::addRow("5 GiB") << QList<qint64>{2 * gib, 3 * gib} << u"Total 5.0GB"_s;
        QTest::addRow("2 TiB stay in GB") << QList<qint64>{2048 * gib} << u"Total 2048.0GB"_s;
    }

    void sizeTexts()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QString, total);
        // f0.bin and the rest are not on disk; add takes the given size as it is.
        for (qsizetype i = 0; i < sizes.size(); ++i)
            app->selection().add(u"f%1.bin"_s.arg(i), sizes[i], u"file"_s, path(u"f%1.bin"_s.arg(i)));
        openPicker();
        QCOMPARE(text(u"totalSize"_s), total);
        // One item takes the singular form.
        QCOMPARE(text(u"selectedCount"_s),
                 sizes.size() == 1 ? u"1 item selected"_s : u"%1 items selected"_s.arg(sizes.size()));
        QVERIFY(next()->isEnabled());
    }

    // Next on the real controller: the share starts with the selection, "/share" opens, and a
    // real HTTP client gets the typed text's bytes over the LAN link.
    void nextSharesTheTypedText()
    {
        // Needs curl on the path, since fetch runs it.
        FERRYBOX_NEED_TOOL("curl", "curl");
        app->selection().add(u"a.txt"_s, 5, u"file"_s, path(u"a.txt"_s));
        openPicker(u"/picker?tab=1"_s);
        // Non-ASCII letters, an emoji, a newline and spaces at both ends all have to survive
        // typing, storage and HTTP byte for byte.
        const QString typed = u"Grüße aus Köln, 你好 👋\n  second line  "_s;
        typeAndAdd(typed);
        QTest::mouseClick(next(), Qt::LeftButton);
        // The picker stays in the history below "/share".
        QCOMPARE(app->router().locations(), QStringList({u"/"_s, u"/picker?tab=1"_s, u"/share"_s}));
        // Polls up to 10 s for the share to be ready before reading its state.
        QTRY_VERIFY_WITH_TIMEOUT(app->share().state()->ready, 10000);
        const ShareController::State state = app->share().state();
        QCOMPARE(state->files, app->selection().files());
        const SharedFile &item = state->files.last();
        QVERIFY(item.isText());

        // The LAN link is tried first; without one, the URL is built on loopback from the server's
        // port, the share code and the item id.
        QString url = state->lanFileUrl(item.id).value_or(QString());
        if (url.isEmpty())
            url = u"http://127.0.0.1:%1/%2/f/%3"_s.arg(app->share().server()->port())
                      .arg(app->share().code())
                      .arg(item.id);
        QByteArray body;
        QCOMPARE(fetch(url, &body), QString());
        QCOMPARE(body, typed.toUtf8());
        QCOMPARE(QCryptographicHash::hash(body, QCryptographicHash::Sha256),
                 QCryptographicHash::hash(typed.toUtf8(), QCryptographicHash::Sha256));
        // The stored size equals the length served.
        QCOMPARE(qint64(body.size()), item.size);
    }

    // Without the tunnel library no share can start: the user hears why and stays with the
    // selection for another try.
    void nextWithoutTunnelLibrary()
    {
        // A library path that does not exist makes the share fail to start.
        app->container().tunnel().setLibraryPath(dir.filePath(u"no-such-library.so"_s));
        app->selection().add(u"a.txt"_s, 5, u"file"_s, path(u"a.txt"_s));
        openPicker();
        QTest::mouseClick(next(), Qt::LeftButton);
        // The English tunnel failure message is shown; the route, the selection and the inactive
        // share stay as they were.
        QCOMPARE(app->toast(), app->english().shareFailedTunnel());
        QCOMPARE(app->router().location(), u"/picker"_s);
        QCOMPARE(app->selectedNames(), QStringList{u"a.txt"_s});
        QVERIFY(!app->share().state()->active);
    }

    void backKeepsTheSelection()
    {
        openPicker(u"/picker?tab=1"_s);
        typeAndAdd(u"keep me"_s);
        // Back pops the picker to home, while the selection store keeps the added text.
        QTest::mouseClick(app->find(u"backButton"_s), Qt::LeftButton);
        QCOMPARE(app->router().locations(), QStringList{u"/"_s});
        QCOMPARE(app->selection().files().size(), 1);
        QVERIFY(!app->share().state()->active);
    }

    void tabChangeDropsTheKeyboard()
    {
        openPicker(u"/picker?tab=1"_s);
        input()->setFocus();
        QVERIFY(input()->hasFocus());
        // Switching to Files takes focus out of the text field and out of the whole page stack, or
        // leaves no widget focused.
        app->find<QTabBar>(u"pickerTabs"_s)->setCurrentIndex(0);
        QCOMPARE(picker()->currentTab(), PickerTab::files);
        QVERIFY(!input()->hasFocus());
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(!focus || !app->find(u"pickerPages"_s)->isAncestorOf(focus));
    }

    void followsTheLanguage()
    {
        openPicker();
        // The locale changes after opening, so every string below must update on the open screen.
        app->container().locale().set(AppLocale(u"zh"_s));
        QCOMPARE(app->find<QLabel>(u"appBarTitle"_s)->text(), u"选择文件"_s);
        QCOMPARE(app->find<QTabBar>(u"pickerTabs"_s)->tabText(1), u"文本"_s);
        QCOMPARE(text(u"selectedCount"_s), u"已选 0 项"_s);
        QCOMPARE(text(u"totalSize"_s), u"共 0B"_s);
        QCOMPARE(next()->text(), u"下一步"_s);
        QCOMPARE(app->find<QLabel>(u"pickFilesLabel"_s)->text(), u"选择文件"_s);
        QCOMPARE(app->find(u"pickFilesButton"_s)->accessibleName(), u"选择文件"_s);
    }

    // Opening the picker starts the relay node choice: the cached node is pinged.
    void opensWithTheRelayNodeChoice()
    {
        // Port 0 lets the system pick a free port; the cached node list points at it.
        QTcpServer node;
        QVERIFY(node.listen(QHostAddress::LocalHost, 0));
        // Replaces the default harness with one built from "/" whose parts turn on node picking
        // and seed the cache before the app starts.
        app = std::make_unique<PickerHarness>(u"/"_s, [&node](AppContainer::Parts &parts) {
            parts.pickRelayNodes = true;
            const QJsonObject list{
                {u"nodes"_s, QJsonArray{QJsonObject{{u"host"_s, u"127.0.0.1:%1"_s.arg(node.serverPort())}}}}};
            parts.prefs->setString(u"relay_nodes_cache"_s, QString::fromUtf8(QJsonDocument(list).toJson()));
            // The cache is stamped with the current time.
            parts.prefs->setInt(u"relay_nodes_cache_at"_s, QDateTime::currentMSecsSinceEpoch());
        });
        QVERIFY(app->container().nodes());
        QSignalSpy pinged(&node, &QTcpServer::newConnection);
        QVERIFY(app->show());
        // A false wait means no connection arrived within 300 ms while only home was shown.
        QVERIFY(!pinged.wait(300)); // the home screen asks no one
        app->router().push(u"/picker"_s);
        // Pushing the picker must lead to a connection to the cached node within 5 s.
        QVERIFY(pinged.wait(5000));
    }

    void resolveAssetName_data()
    {
        QTest::addColumn<std::optional<QString>>("own");
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("asked");

        // Rows give the order: the asset's own non-empty title without asking the library, then
        // the library's title, then the text after the last '/', with a backslash not counting as
        // a separator.
        QTest::addRow("its own title") << std::optional<QString>(u"Beach.HEIC"_s) << u"other.jpg"_s << u"/cache/x.jpg"_s
                                       << u"Beach.HEIC"_s << false;
        QTest::addRow("empty own title: the library's")
            << std::optional<QString>(QString()) << u"IMG_0007.MOV"_s << u"/cache/x.mov"_s << u"IMG_0007.MOV"_s << true;
        QTest::addRow("no own title: the library's")
            << std::optional<QString>() << u"IMG_0008.JPG"_s << u"/cache/y.jpg"_s << u"IMG_0008.JPG"_s << true;
        QTest::addRow("no title anywhere: the file's last segment")
            << std::optional<QString>() << QString() << u"/storage/DCIM/Camera/PXL_1.jpg"_s << u"PXL_1.jpg"_s << true;
        QTest::addRow("a path without a slash")
            << std::optional<QString>(QString()) << QString() << u"lone.png"_s << u"lone.png"_s << true;
        QTest::addRow("only the slash counts")
            << std::optional<QString>() << QString() << u"C:\\DCIM\\a.jpg"_s << u"C:\\DCIM\\a.jpg"_s << true;
    }

    void resolveAssetName()
    {
        QFETCH(std::optional<QString>, own);
        QFETCH(QString, library);
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(bool, asked);
        // The fake library answers this title for the asset id and records each id it is asked
        // about.
        app->photos->titles.insert(u"asset-1"_s, library);
        const PhotoAsset asset{u"asset-1"_s, PhotoAsset::Type::image, own};
        // waitFor runs the coroutine to completion and returns its result.
        QCOMPARE(QCoro::waitFor(PickerScreen::resolveAssetName(*app->photos, asset, file)), name);
        QCOMPARE(app->photos->asked.contains(u"asset-1"_s), asked);
    }
};

// Creates the application and runs every private slot; the moc include is needed because the
// Q_OBJECT class sits in this .cpp file.
QTEST_MAIN(TestPickerScreen)
#include "tst_picker_screen.moc"
