// Takes screenshots of the picker (files and text tabs, empty and with items) and of the
// permission guide (photos denied and granted) in a real window on an X display (Xvfb), from the
// X server's own pixels, in English, Chinese and Arabic.
//   xvfb-run -s "-screen 0 1280x1024x24" picker_screenshots OUT_DIR
#include "../common/screen_shot.h"
#include "picker_harness.h"

#include <QPlainTextEdit>
#include <QTabBar>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication qapp(argc, argv);
    const QString out = screenshotFolder();
    if (out.isEmpty())
        return 2;

    // The directory and the files written below are removed when main returns.
    QTemporaryDir dir;
    // Each file is written with exactly that many bytes, e.g. 48,630 'x' bytes for the
    // spreadsheet, so the listed sizes match.
    const QList<std::pair<QString, qint64>> names = {
        {u"Quarterly report.pdf"_s, 2'411'724}, {u"holiday-photo.jpg"_s, 3'870'112}, {u"budget 2027.xlsx"_s, 48'630}};
    QStringList files;
    for (const auto &[n, size] : names)
        files.append(writeFile(dir.filePath(n), QByteArray(size, 'x')));
    const QHash<QString, QString> snippets = {
        {u"en"_s, u"Door code 4821 — the blue door on the left."_s},
        {u"zh"_s, u"门禁密码 4821, 左手边蓝色的门。"_s},
        {u"ar"_s, u"رمز الباب 4821 — الباب الأزرق على اليسار."_s},
    };

    PickerHarness app;
    app.window().resize(760, 680);
    app.window().move(0, 0);
    app.activate();

    bool ok = true;
    for (const QString &code : {u"en"_s, u"zh"_s, u"ar"_s}) {
        app.container().locale().set(AppLocale(code));
        app.selection().clear();
        app.router().go(u"/"_s);
        app.router().push(u"/picker"_s);
        ok &= shoot(app.window(), out + u"/picker_files_empty_%1.png"_s.arg(code));
        auto *tabs = app.find<QTabBar>(u"pickerTabs"_s);
        // Index 1 is the text tab here; index 0, the files tab, is restored later.
        tabs->setCurrentIndex(1);
        ok &= shoot(app.window(), out + u"/picker_text_empty_%1.png"_s.arg(code));

        for (const QString &f : files)
            app.selection().add(QFileInfo(f).fileName(), QFileInfo(f).size(), u"file"_s, f);
        auto *input = app.find<QPlainTextEdit>(u"textInput"_s);
        // The clock is set before the text is added, so the item shows 09:30 in every locale.
        app.clock->now = QTime(9, 30);
        input->setPlainText(snippets.value(code));
        QTest::mouseClick(app.find(u"addTextButton"_s), Qt::LeftButton);
        // The toast from adding text is deleted so it does not cover the shot.
        delete Toast::current(&app.window());
        // Left in the field without adding, so the shot shows both a text item and pending input.
        input->setPlainText(code == u"en"_s ? u"Wi-Fi: Harbour-5G"_s : u"Wi-Fi: Harbour-5G ✓"_s);
        input->moveCursor(QTextCursor::End);
        input->setFocus();
        ok &= shoot(app.window(), out + u"/picker_text_items_%1.png"_s.arg(code));
        tabs->setCurrentIndex(0);
        ok &= shoot(app.window(), out + u"/picker_files_items_%1.png"_s.arg(code));

        // Photos denied before the guide opens, so it shows the grant button.
        app.permissions->granted.insert(Permission::photos, false);
        app.router().push(u"/guide"_s);
        ok &= QTest::qWaitFor([&] { return app.find(u"grantButton"_s) != nullptr; }, 3000);
        ok &= shoot(app.window(), out + u"/guide_%1.png"_s.arg(code));
        app.permissions->granted.insert(Permission::photos, true);
        // Reporting the application active again is followed by waiting for grantedMark, which
        // shows once permission is granted.
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        ok &= QTest::qWaitFor([&] { return app.find(u"grantedMark"_s) != nullptr; }, 3000);
        ok &= shoot(app.window(), out + u"/guide_granted_%1.png"_s.arg(code));
    }
    return ok ? 0 : 1;
}
