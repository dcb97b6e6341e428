/*
 * Runs the desktop forms of Permissions, PhotoLibrary, Clock and Clipboard against the real
 * system. The permission rows point HOME and XDG_CONFIG_HOME at a fresh user folder below a
 * temporary home, and the clipboard rows go through Qt's own clipboard. Asynchronous seams are
 * awaited with QCoro::waitFor so each check reads like a plain call.
 */
#include "platform/clock.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/photo_library.h"
#include "platform/permissions.h"

#include "../common/as_nobody.h"
#include "../common/saved_environment.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <unistd.h>

using namespace Qt::StringLiterals;

// The desktop forms of the seams the picker, the guide and pasting use, on the real system.
class TestDesktopSeams : public QObject
{
    Q_OBJECT

private:
    // Parent of each row's user folder, so every data row starts from an empty home.
    QTemporaryDir home;
    // Given both variable names before any row overwrites them with qputenv.
    const SavedEnvironment saved{"HOME", "XDG_CONFIG_HOME"};

    // Blocks until the coroutine answers.
    static bool granted(Permissions &p, Permission which) { return QCoro::waitFor(p.isGranted(which)); }

private slots:
    void initTestCase() { QVERIFY(home.isValid()); }

    void photosFollowTheUserFolders_data()
    {
        QTest::addColumn<QString>("userDirs"); // user-dirs.dirs; none: the plain defaults
        QTest::addColumn<QStringList>("folders"); // made below the home folder
        QTest::addColumn<QStringList>("files"); // plain files below the home folder
        QTest::addColumn<bool>("photos");

        QTest::addRow("Pictures and Videos")
            << QString() << QStringList{u"Pictures"_s, u"Videos"_s} << QStringList() << true;
        QTest::addRow("no Videos") << QString() << QStringList{u"Pictures"_s} << QStringList() << false;
        QTest::addRow("no Pictures") << QString() << QStringList{u"Videos"_s} << QStringList() << false;
        QTest::addRow("neither") << QString() << QStringList() << QStringList() << false;
        QTest::addRow("Pictures is a file")
            << QString() << QStringList{u"Videos"_s} << QStringList{u"Pictures"_s} << false;
        // Moves both folders, one of them with spaces in its name; $HOME makes the paths resolve
        // below the row's home.
        const QString german = u"XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Videos mit Ton\"\n"_s;
        QTest::addRow("folders named by user-dirs.dirs")
            << german << QStringList{u"Bilder"_s, u"Videos mit Ton"_s} << QStringList() << true;
        // The config names Bilder and "Videos mit Ton", but only the default names exist, so the
        // defaults do not count.
        QTest::addRow("user-dirs.dirs names folders that are missing")
            << german << QStringList{u"Pictures"_s, u"Videos"_s} << QStringList() << false;
        // "unreadable" is a marker, not file content: that row writes no config and strips read
        // permission from Pictures.
        QTest::addRow("an unreadable Pictures folder")
            << u"unreadable"_s << QStringList{u"Pictures"_s, u"Videos"_s} << QStringList() << false;
    }

    // Photos are granted when the user's picture and video folders can be read; the others
    // always are, and asking changes nothing.
    void photosFollowTheUserFolders()
    {
        QFETCH(QString, userDirs);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, files);
        QFETCH(bool, photos);
        if (userDirs == u"unreadable"_s)
            FERRYBOX_ROW_AS_NOBODY();

        // A fresh user folder per row, named from a template inside the shared home.
        QTemporaryDir user(home.filePath(u"userXXXXXX"_s));
        QDir root(user.path());
        for (const QString &f : folders)
            QVERIFY(root.mkpath(f));
        for (const QString &f : files) {
            QFile file(root.filePath(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Always made, so XDG_CONFIG_HOME names a real folder even when no user-dirs.dirs is
        // written.
        QVERIFY(root.mkpath(u"config"_s));
        if (userDirs == u"unreadable"_s) {
            // Owner write only, without read or execute, so the folder cannot be listed.
            QVERIFY(QFile::setPermissions(root.filePath(u"Pictures"_s), QFileDevice::WriteOwner));
        } else if (!userDirs.isEmpty()) {
            QFile conf(root.filePath(u"config/user-dirs.dirs"_s));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write(userDirs.toUtf8());
        }
        // Set after the folders exist and before the permissions object is created, so it works
        // from this row's home.
        qputenv("HOME", QFile::encodeName(root.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(u"config"_s)));

        const std::unique_ptr<Permissions> system = createSystemPermissions();
        QCOMPARE(granted(*system, Permission::photos), photos);
        // The other three are granted whatever the folders look like.
        QVERIFY(granted(*system, Permission::manageExternalStorage));
        QVERIFY(granted(*system, Permission::notification));
        QVERIFY(granted(*system, Permission::ignoreBatteryOptimizations));

        // Snapshot of the home taken before asking, so the request can be shown to create nothing.
        const QStringList before = root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const Permissions::Answers answers =
            QCoro::waitFor(system->request({Permission::photos, Permission::notification}));
        QCOMPARE(answers.value(Permission::photos), photos);
        QVERIFY(answers.value(Permission::notification));
        QCOMPARE(granted(*system, Permission::photos), photos);
        QCOMPARE(root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before); // asking made nothing
        // Gives the owner read and execute back so the temporary folder can be removed.
        if (userDirs == u"unreadable"_s)
            QFile::setPermissions(root.filePath(u"Pictures"_s),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void photoTitles()
    {
        QTemporaryDir dir;
        // A name with a space and an upper-case extension; the expected title is the file name
        // exactly.
        QFile photo(dir.filePath(u"IMG 0001.JPG"_s));
        QVERIFY(photo.open(QIODevice::WriteOnly));
        photo.close();
        const std::unique_ptr<PhotoLibrary> library = createSystemPhotoLibrary();
        const auto title = [&](const QString &id) {
            return QCoro::waitFor(library->titleOf({id, PhotoAsset::Type::image, std::nullopt}));
        };
        QCOMPARE(title(photo.fileName()), u"IMG 0001.JPG"_s);
        // A folder, a missing file and an empty id all give an empty title.
        QCOMPARE(title(dir.path()), QString()); // a folder is no asset
        QCOMPARE(title(dir.filePath(u"gone.jpg"_s)), QString());
        QCOMPARE(title(QString()), QString());
    }

    void clockShowsLocalTime()
    {
        const std::unique_ptr<Clock> clock = createSystemClock();
        const QTime before = QTime::currentTime();
        const QTime now = clock->timeOfDay();
        const QTime after = QTime::currentTime();
        QVERIFY(now.isValid());
        // Around midnight the day may turn between the readings.
        if (before <= after)
            QVERIFY2(before.addMSecs(-1000) <= now && now <= after.addMSecs(1000), qPrintable(now.toString()));
    }

    void clipboardContents_data()
    {
        QTest::addColumn<QStringList>("formats"); // format=data pairs; "image" for a picture
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("text");

        const QString a = QDir::toNativeSeparators(u"/tmp/a b.txt"_s);
        const QString c = QDir::toNativeSeparators(u"/srv/ü/c.pdf"_s);
        // Percent-encoded URLs, UTF-8 bytes for ü included, come back as decoded native paths in
        // list order.
        QTest::addRow("a list of files")
            << QStringList{u"text/uri-list=file:///tmp/a%20b.txt\r\nfile:///srv/%C3%BC/c.pdf"_s} << QStringList{a, c}
            << QString();
        QTest::addRow("files win over their paths as text")
            << QStringList{u"text/uri-list=file:///tmp/a%20b.txt"_s, u"text/plain=/tmp/a b.txt"_s} << QStringList{a}
            << QString();
        // A cut reads the same as a copy, and the trailing LF adds no path.
        QTest::addRow("GNOME's cut files")
            << QStringList{u"x-special/gnome-copied-files=cut\nfile:///tmp/a%20b.txt\n"_s} << QStringList{a}
            << QString();
        // A remote URL gives no path, but the text beside it is still read.
        QTest::addRow("remote addresses are no files")
            << QStringList{u"text/uri-list=https://example.org/x"_s, u"text/plain=https://example.org/x"_s}
            << QStringList() << u"https://example.org/x"_s;
        QTest::addRow("a remote address without text")
            << QStringList{u"text/uri-list=https://example.org/x"_s} << QStringList() << QString();
        // Text keeps its leading and trailing white space.
        QTest::addRow("text") << QStringList{u"text/plain=  two\nlines "_s} << QStringList() << u"  two\nlines "_s;
        QTest::addRow("an image") << QStringList{u"image"_s} << QStringList() << QString();
        QTest::addRow("nothing") << QStringList() << QStringList() << QString();
    }

    // Read from Qt's clipboard (in process on the offscreen platform) by the system form.
    void clipboardContents()
    {
        QFETCH(QStringList, formats);
        QFETCH(QStringList, paths);
        QFETCH(QString, text);
        auto *mime = new QMimeData;
        for (const QString &f : formats) {
            if (f == u"image"_s) {
                QImage image(2, 2, QImage::Format_RGB32);
                image.fill(Qt::blue);
                mime->setImageData(image);
                continue;
            }
            // Splits at the first '='; everything after it becomes the format's data.
            const qsizetype eq = f.indexOf(u'=');
            mime->setData(f.first(eq), f.sliced(eq + 1).toUtf8());
        }
        // The clipboard takes ownership of the mime data.
        QGuiApplication::clipboard()->setMimeData(mime);
        // A fresh system clipboard reads what was just set.
        const ClipboardContents got = createSystemClipboard()->contents();
        QCOMPARE(got.paths, paths);
        QCOMPARE(got.text, text);
    }
};

QTEST_MAIN(TestDesktopSeams)
#include "tst_desktop_seams.moc"
