/*
 * Drives the real system file dialog returned by createSystemFileDialog, with Qt's own widget
 * dialog, and answers it from inside the test. Each test starts a coroutine (open or chooseFolder)
 * that awaits the dialog call and stores the answer and a done flag in a Run or FolderRun on the
 * test's stack. shownDialog polls for the visible QFileDialog child of the parent window. The test
 * then accepts or rejects that dialog and waits for the flag before it compares the answer. Both
 * cancelling and destroying the parent give an empty optional.
 */
#include "platform/gui/file_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;

// QFETCH columns of these optional types need them registered as metatypes.
Q_DECLARE_METATYPE(std::optional<QStringList>)
Q_DECLARE_METATYPE(std::optional<QString>)

// The system file dialog seam with Qt's own dialog, as Linux without a portal shows it.
class TestSystemFileDialog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    // done tells "not answered yet" apart from "answered with nothing", because paths is an empty
    // optional in both cases.
    struct Run
    {
        bool done = false;
        std::optional<QStringList> paths;
    };

    static QCoro::Task<> open(FileDialog &dialog, QWidget *parent, Run &run)
    {
        // The coroutine runs until this co_await suspends, and control then returns to the test
        // that started it.
        run.paths = co_await dialog.openFiles(parent);
        run.done = true;
    }

    struct FolderRun
    {
        bool done = false;
        std::optional<QString> folder;
    };

    static QCoro::Task<> chooseFolder(FileDialog &dialog, QWidget *parent, const QString &start, FolderRun &run)
    {
        run.folder = co_await dialog.chooseFolder(parent, start);
        run.done = true;
    }

    static QFileDialog *shownDialog(QWidget &window)
    {
        QFileDialog *d = nullptr;
        // QTRY_VERIFY returns from its enclosing function when it fails, so it sits in a void
        // lambda. On a timeout, d keeps whatever was last found, possibly null, and the callers
        // check it.
        [&] { QTRY_VERIFY((d = window.findChild<QFileDialog *>()) && d->isVisible()); }();
        return d;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Two empty files; the space in the second name tests the quoting of multiple selections.
        for (const QString &name : {u"one.txt"_s, u"two words.txt"_s}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }

    void answers_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<std::optional<QStringList>>("expected");
        QTest::addRow("two files chosen")
            << true
            << std::optional(QStringList{QDir::toNativeSeparators(dir.filePath(u"one.txt"_s)),
                                         QDir::toNativeSeparators(dir.filePath(u"two words.txt"_s))});
        // Cancelling gives an empty optional, not an empty list.
        QTest::addRow("cancelled") << false << std::optional<QStringList>();
    }

    void answers()
    {
        QFETCH(bool, accept);
        QFETCH(std::optional<QStringList>, expected);
        QWidget window;
        window.show();
        const auto dialog = createSystemFileDialog();
        Run run;
        // The task is not awaited. run must stay alive until done is set, which the QTRY_VERIFY
        // below ensures.
        open(*dialog, &window, run);
        QFileDialog *shown = shownDialog(window);
        QVERIFY(shown);
        QCOMPARE(shown->fileMode(), QFileDialog::ExistingFiles);
        if (accept) {
            shown->setDirectory(dir.path());
            // Space-separated quoted names are QFileDialog's form for selecting several files at
            // once.
            shown->selectFile(u"\"one.txt\" \"two words.txt\""_s);
            static_cast<QDialog *>(shown)->accept();
        } else {
            static_cast<QDialog *>(shown)->reject();
        }
        QTRY_VERIFY(run.done);
        // The expected paths use native separators, as the dialog returns them.
        QCOMPARE(run.paths, expected);
    }

    // The folder dialog opens where it was asked to, shows folders only and gives one folder.
    void folderAnswers_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::addRow("folder chosen") << true << std::optional(QDir::toNativeSeparators(dir.filePath(u"inbox"_s)));
        QTest::addRow("cancelled") << false << std::optional<QString>();
    }

    void folderAnswers()
    {
        QFETCH(bool, accept);
        QFETCH(std::optional<QString>, expected);
        // mkpath also succeeds when the folder already exists, so the second row can create it
        // again.
        QVERIFY(QDir(dir.path()).mkpath(u"inbox"_s));
        QWidget window;
        window.show();
        const auto dialog = createSystemFileDialog();
        FolderRun run;
        chooseFolder(*dialog, &window, dir.path(), run);
        QFileDialog *shown = shownDialog(window);
        QVERIFY(shown);
        QCOMPARE(shown->fileMode(), QFileDialog::Directory);
        QVERIFY(shown->testOption(QFileDialog::ShowDirsOnly));
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link.
        QCOMPARE(QDir(shown->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        if (accept) {
            shown->selectFile(dir.filePath(u"inbox"_s));
            static_cast<QDialog *>(shown)->accept();
        } else {
            static_cast<QDialog *>(shown)->reject();
        }
        QTRY_VERIFY(run.done);
        QCOMPARE(run.folder, expected);
    }

    // The window goes away while the dialog is open: the wait ends instead of hanging.
    void windowClosedWhileOpen()
    {
        auto window = std::make_unique<QWidget>();
        window->show();
        const auto dialog = createSystemFileDialog();
        Run run;
        open(*dialog, window.get(), run);
        QVERIFY(shownDialog(*window));
        // Destroying the parent destroys the dialog that is its child, and the pending call must
        // then end with no answer.
        window.reset();
        QTRY_VERIFY(run.done);
        QCOMPARE(run.paths, std::nullopt);
    }
};

QTEST_MAIN(TestSystemFileDialog)
#include "tst_system_file_dialog.moc"
