/*
 * Tests the desktop photo library from createSystemPhotoLibrary against a temporary home whose
 * user-dirs.dirs names the pictures and videos folders. initTestCase writes images with set
 * modification times, files that look like media but must be left out, and a clip made with ffmpeg
 * when it is present. It also records the listing it expects, newest first. The tests then check
 * listing and paging, thumbnails and full images that are bounded and turned upright by Exif,
 * video frames and lengths, lookup of source files, and how access and openSettings respond to
 * missing or unreadable folders. useHome moves HOME and XDG_CONFIG_HOME between fixture homes, and
 * tests that move them put them back with a scope guard.
 */
#include "platform/gui/folder_photo_library.h"
#include "platform/permissions.h"

#include "../common/as_nobody.h"
#include "../common/saved_environment.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtEndian>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A picture whose halves differ, so a turn shows: red on the left, blue on the right.
QImage halves(int width, int height)
{
    // Fill with blue first, then paint the left half red. For width 400 that makes columns 0 to
    // 199 red and columns 200 to 399 blue.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    QPainter(&image).fillRect(0, 0, width / 2, height, QColor(255, 0, 0));
    return image;
}

// Paints a diagonal gradient whose hues depend on the seed, so each seed gives different content.
// Seed 3, for example, gives hues 141 and 261.
QImage colourful(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor::fromHsv((seed * 47) % 360, 200, 230));
    g.setColorAt(1, QColor::fromHsv((seed * 47 + 120) % 360, 220, 160));
    p.fillRect(image.rect(), g);
    return image;
}

// Encodes as JPEG at quality 90 into memory, so the bytes can be changed before they are written
// to a file.
QByteArray jpegBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// The JPEG with an Exif segment right after its start marker holding one tag, Orientation.
QByteArray withOrientation(const QByteArray &jpeg, quint16 orientation)
{
    QByteArray tiff("MM\0*\0\0\0\x08", 8); // big endian, first directory at 8
    tiff.append("\0\x01", 2); // one entry
    tiff.append("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, count 1
    quint16 value = qToBigEndian(orientation);
    tiff.append(reinterpret_cast<const char *>(&value), 2);
    tiff.append("\0\0", 2); // padding of the value field
    tiff.append("\0\0\0\0", 4); // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The length field counts its own two bytes plus the payload but not the marker. The TIFF part
    // is 26 bytes and the payload 32, so the length is 34.
    const quint16 length = qToBigEndian(quint16(payload.size() + 2));
    QByteArray segment("\xFF\xE1", 2);
    segment.append(reinterpret_cast<const char *>(&length), 2);
    segment.append(payload);
    // The first two bytes are the JPEG start-of-image marker, and the new segment goes between
    // them and the rest of the file.
    return jpeg.first(2) + segment + jpeg.sliced(2);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates any missing parent folders first, such as 2024/summer.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    // setFileTime works on an open file, hence the ReadWrite open before it.
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

// A short real clip (one second of a test pattern), or "" without ffmpeg.
QString makeVideo(const QString &path)
{
    const QString ffmpeg = QStandardPaths::findExecutable(u"ffmpeg"_s);
    if (ffmpeg.isEmpty())
        return QString();
    QDir().mkpath(QFileInfo(path).path());
    QProcess run;
    run.start(ffmpeg,
              {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
               u"testsrc=size=320x240:rate=10"_s, u"-t"_s, u"1"_s, u"-pix_fmt"_s, u"yuv420p"_s, path});
    // A run that passes 60 seconds or exits with a nonzero code counts as no clip, so the listing
    // then expects no video.
    if (!run.waitForFinished(60000) || run.exitCode() != 0)
        return QString();
    return path;
}

// Blocks until the coroutine task completes and returns its result, so the tests read as
// straight-line code.
template<typename T> T await(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

// Records what the desktop was asked to open.
class OpenRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // The slot name matches the "open" given to QDesktopServices::setUrlHandler, which routes each
    // file URL here.
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

// The desktop library over a fixture home: Pictures and Videos named by user-dirs.dirs.
class TestPhotoLibrary : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir home;
    QString pictures, movies;
    // These are the two variables that useHome rewrites.
    const SavedEnvironment saved{"HOME", "XDG_CONFIG_HOME"};
    // One hour back, so every fixture time, all derived from this value by going further back,
    // lies in the past.
    QDateTime now = QDateTime::currentDateTime().addSecs(-3600);
    QString video; // "" without ffmpeg
    // The expected listing, newest first.
    QStringList expected;

    QString picture(const QString &name) const { return pictures + u'/' + name; }

    void useHome(const QString &root)
    {
        qputenv("HOME", QFile::encodeName(root));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + u"/config"_s));
    }

    // First collection of the listing, or a default-constructed one when the listing is empty.
    static PhotoCollection all(PhotoLibrary &library)
    {
        const QList<PhotoCollection> list = await(library.collections(true));
        return list.value(0);
    }

private slots:
    void initTestCase()
    {
        // Qt's FFmpeg backend says a lot on the default category.
        QLoggingCategory::setFilterRules(u"default.debug=false"_s);
        QVERIFY(home.isValid());
        QVERIFY(QDir(home.path()).mkpath(u"config"_s));
        // The folder names differ from the usual defaults and one holds a space, so the library
        // can find them only by reading this file.
        QVERIFY(writeFile(home.filePath(u"config/user-dirs.dirs"_s),
                          "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Filme und Clips\"\n"));
        pictures = home.filePath(u"Bilder"_s);
        movies = home.filePath(u"Filme und Clips"_s);
        QVERIFY(QDir().mkpath(pictures));
        QVERIFY(QDir().mkpath(movies));
        useHome(home.path());
        // Confirms that Qt itself resolves the pictures location from the fixture config before
        // anything relies on it.
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), pictures);

        // Newest first: the time decides, not the folder or the name.
        struct Item
        {
            QString path;
            QByteArray bytes;
            int minutesAgo;
        };
        const QList<Item> media{
            {picture(u"sea.jpg"_s), jpegBytes(colourful(640, 480, 1)), 5},
            {picture(u"2024/summer/turned.jpg"_s), withOrientation(jpegBytes(halves(400, 200)), 6), 10},
            {picture(u"screen.png"_s),
             [] {
                 QByteArray b;
                 QBuffer buf(&b);
                 buf.open(QIODevice::WriteOnly);
                 colourful(300, 200, 2).save(&buf, "PNG");
                 return b;
             }(),
             20},
            {picture(u"large.jpg"_s), jpegBytes(colourful(4000, 3000, 3)), 40},
            // A picture without the name of one still is one.
            {picture(u"scan_0001"_s), jpegBytes(colourful(120, 90, 4)), 50},
        };
        for (const Item &item : media) {
            QVERIFY(writeFile(item.path, item.bytes));
            // Times of 5, 10, 20, 40 and 50 minutes ago, with the clip at 7, give the order sea,
            // clip, turned, screen, large, scan.
            QVERIFY(setModified(item.path, now.addSecs(-60 * item.minutesAgo)));
        }
        // Left out: named as pictures but text, a video's name on nothing, hidden thumbnails, notes.
        QVERIFY(writeFile(picture(u"fake.jpg"_s), "this is not a picture\n"));
        QVERIFY(writeFile(movies + u"/empty.mp4"_s, QByteArray()));
        QVERIFY(writeFile(picture(u".cache/thumb.jpg"_s), jpegBytes(colourful(32, 32, 5))));
        QVERIFY(writeFile(picture(u"notes.txt"_s), "holiday list\n"));
        for (const QString &name : {u"fake.jpg"_s, u".cache/thumb.jpg"_s, u"notes.txt"_s})
            QVERIFY(setModified(picture(name), now)); // newest of all, still out

        video = makeVideo(movies + u"/clip one.mp4"_s);
        if (!video.isEmpty())
            QVERIFY(setModified(video, now.addSecs(-60 * 7)));

        // The clip's place, second, follows from its 7 minutes; without ffmpeg the rest of the
        // order is unchanged.
        expected = QStringList{picture(u"sea.jpg"_s)};
        if (!video.isEmpty())
            expected.append(video);
        expected += QStringList{picture(u"2024/summer/turned.jpg"_s), picture(u"screen.png"_s), picture(u"large.jpg"_s),
                                picture(u"scan_0001"_s)};
    }

    // Images and videos by their content, newest first, in one collection, in pages.
    void listsMediaNewestFirst()
    {
        const std::unique_ptr<PhotoLibrary> library = createSystemPhotoLibrary();
        QCOMPARE(await(library->requestAccess()), PhotoAccess::authorized);
        const QList<PhotoCollection> collections = await(library->collections(true));
        QCOMPARE(collections.size(), 1);
        QVERIFY(collections[0].isAll);
        // The collection's count must match the files actually listed, including the clip when
        // there is one.
        QCOMPARE(collections[0].assetCount, expected.size());

        const QList<PhotoAsset> page = await(library->assetsPage(collections[0], 0, 1000));
        QStringList ids;
        for (const PhotoAsset &a : page) {
            ids.append(a.id);
            QCOMPARE(a.title, std::optional<QString>(QFileInfo(a.id).fileName()));
            QCOMPARE(a.type, a.id == video ? PhotoAsset::Type::video : PhotoAsset::Type::image);
        }
        QCOMPARE(ids, expected);
        // 300 seconds is sea.jpg's 5 minutes.
        QCOMPARE(page[0].modified, now.addSecs(-300));

        // Page 1 of size 2 starts at index 2. That is turned.jpg when there is a clip and
        // screen.png without one, and expected[2] covers both cases.
        const QList<PhotoAsset> second = await(library->assetsPage(collections[0], 1, 2));
        QCOMPARE(second.size(), 2);
        QCOMPARE(second[0].id, expected[2]);
        // A page past the end, a negative page and a collection the library never gave out all
        // yield an empty list rather than an error.
        QVERIFY(await(library->assetsPage(collections[0], 99, 2)).isEmpty());
        QVERIFY(await(library->assetsPage(collections[0], -1, 2)).isEmpty());
        QVERIFY(await(library->assetsPage({u"elsewhere"_s, u"x"_s, false, 0}, 0, 10)).isEmpty());

        // A new listing sees a file that changed.
        const QString touched = picture(u"large.jpg"_s);
        // Moving large.jpg to now makes it the newest, and the later reset to 40 minutes restores
        // the order the other tests expect.
        QVERIFY(setModified(touched, now));
        const QList<PhotoAsset> again = await(library->assetsPage(all(*library), 0, 1000));
        QCOMPARE(again.value(0).id, touched);
        QVERIFY(setModified(touched, now.addSecs(-60 * 40)));
    }

    void thumbnails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("side");
        QTest::addColumn<QSize>("size");
        // 640x480 fitted into 200 gives 200x150. A 120x90 image is not enlarged, and 300x200
        // fitted into 100 gives 100x66 because 200/3 is truncated.
        QTest::addRow("a photo fits the square") << u"sea.jpg"_s << 200 << QSize(200, 150);
        QTest::addRow("a small picture stays small") << u"scan_0001"_s << 200 << QSize(120, 90);
        QTest::addRow("a PNG") << u"screen.png"_s << 100 << QSize(100, 66);
        // Decoding all of it would pass the allocation limit the test sets.
        QTest::addRow("a large photo decodes small") << u"large.jpg"_s << 200 << QSize(200, 150);
        // The stored 400x200 image is upright at 200x400, and fitting that into 200 gives 100x200.
        QTest::addRow("an Exif turn stands it upright") << u"2024/summer/turned.jpg"_s << 200 << QSize(100, 200);
    }

    // Decoded at the size asked for, upright, and never whole for a large photo.
    void thumbnails()
    {
        QFETCH(QString, name);
        QFETCH(int, side);
        QFETCH(QSize, size);
        const int limit = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(8); // MB; 4000 x 3000 at 4 bytes a pixel is 46 MB
        const std::unique_ptr<PhotoLibrary> library = createSystemPhotoLibrary();
        const std::optional<PhotoThumbnail> thumb =
            await(library->thumbnail({picture(name), PhotoAsset::Type::image, name, {}}, side));
        // Restored before any check, so a failing QVERIFY, which returns at once, cannot leave the
        // limit lowered for later tests.
        QImageReader::setAllocationLimit(limit);
        QVERIFY(thumb);
        QCOMPARE(thumb->image.size(), size);
        // Images carry no duration; only video thumbnails set it.
        QVERIFY(!thumb->durationMs);
        if (name.startsWith(u"2024"_s)) {
            // Stored red left and blue right; turned a quarter clockwise, red is on top.
            QCOMPARE(QColor(thumb->image.pixel(50, 20)).red() > 200, true);
            QCOMPARE(QColor(thumb->image.pixel(50, 180)).blue() > 200, true);
        }
    }

    void fullImages_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("bound");
        QTest::addColumn<QSize>("size");
        QTest::addRow("within the bound, whole") << u"sea.jpg"_s << QSize(2000, 2000) << QSize(640, 480);
        // 4000x3000 bounded by 800x800 keeps its 4:3 shape at 800x600.
        QTest::addRow("a large photo is bounded") << u"large.jpg"_s << QSize(800, 800) << QSize(800, 600);
        // The bound applies to the upright 200x400: fitting it into 100x1000 gives 100x200, while
        // the stored 400x200 would have given 100x50.
        QTest::addRow("bounded as it is shown") << u"2024/summer/turned.jpg"_s << QSize(100, 1000) << QSize(100, 200);
    }

    void fullImages()
    {
        QFETCH(QString, name);
        QFETCH(QSize, bound);
        QFETCH(QSize, size);
        const std::unique_ptr<PhotoLibrary> library = createSystemPhotoLibrary();
        const std::optional<QImage> image = await(library->fullImage({picture(name), PhotoAsset::Type::image}, bound));
        QVERIFY(image);
        QCOMPARE(image->size(), size);
    }

    // A video gives its first frame and its length; a broken one answers in its time with nothing.
    void videos()
    {
        FERRYBOX_NEED_TOOL("ffmpeg", "ffmpeg");
        QVERIFY2(!video.isEmpty(), "ffmpeg made no test clip");
        auto library = createSystemPhotoLibrary();
        // The cast relies on the system library here being a FolderPhotoLibrary; the 20-second
        // probe timeout leaves room for a slow decoder.
        static_cast<FolderPhotoLibrary *>(library.get())->setProbeTimeout(std::chrono::seconds(20));
        const std::optional<PhotoThumbnail> thumb =
            await(library->thumbnail({video, PhotoAsset::Type::video, u"clip one.mp4"_s, {}}, 200));
        QVERIFY(thumb);
        // The 320x240 clip fitted into 200 gives 200x150.
        QCOMPARE(thumb->image.size(), QSize(200, 150));
        QVERIFY(thumb->durationMs);
        // The clip lasts one second, and its reported length may differ from that by at most 100
        // ms.
        QVERIFY2(qAbs(*thumb->durationMs - 1000) <= 100, QByteArray::number(*thumb->durationMs).constData());
        // Videos have no full image.
        QVERIFY(!await(library->fullImage({video, PhotoAsset::Type::video}, QSize(800, 800))));

        QFile clip(video);
        QVERIFY(clip.open(QIODevice::ReadOnly));
        const QString broken = movies + u"/broken.mp4"_s;
        // The first 64 bytes of a real clip give a file that starts like MP4 but holds no frames.
        QVERIFY(writeFile(broken, clip.read(64))); // the header says MP4; nothing follows
        static_cast<FolderPhotoLibrary *>(library.get())->setProbeTimeout(std::chrono::seconds(2));
        QElapsedTimer clock;
        clock.start();
        const std::optional<PhotoThumbnail> none =
            await(library->thumbnail({broken, PhotoAsset::Type::video, u"broken.mp4"_s, {}}, 200));
        QVERIFY(!none || none->image.isNull());
        // With a 2-second probe timeout, the broken clip must answer well within 10 seconds rather
        // than hang.
        QVERIFY(clock.elapsed() < 10000);
        // A file that does not exist gives no thumbnail at all.
        QVERIFY(!await(library->thumbnail({movies + u"/gone.mp4"_s, PhotoAsset::Type::video}, 200)));
        QFile::remove(broken);
    }

    void sourceFiles()
    {
        const std::unique_ptr<PhotoLibrary> library = createSystemPhotoLibrary();
        const auto source = [&](const QString &id) {
            return await(library->sourceFile({id, PhotoAsset::Type::image}));
        };
        QCOMPARE(source(picture(u"sea.jpg"_s)), std::optional<QString>(picture(u"sea.jpg"_s)));
        // A folder is not a source file, even one that holds pictures.
        QVERIFY(!source(picture(u"2024"_s))); // a folder
        QVERIFY(!source(picture(u"gone.jpg"_s)));
        QVERIFY(!source(QString()));
        const QString later = picture(u"later.jpg"_s);
        QVERIFY(writeFile(later, jpegBytes(colourful(10, 10, 6))));
        // A file written after the library was created is still found, so this lookup consults the
        // disk rather than an earlier listing.
        QCOMPARE(source(later), std::optional<QString>(later));
        QVERIFY(QFile::remove(later));
        QVERIFY(!source(later));
    }

    // xdg-user-dirs names the home folder for a folder it does not use: its own files count,
    // the folders below it do not (but Videos below it does), and hidden ones never.
    void homeAsPicturesFolder()
    {
        // The user's home is made inside the fixture home and is removed when the test ends.
        QTemporaryDir user(home.filePath(u"userXXXXXX"_s));
        QDir root(user.path());
        QVERIFY(writeFile(root.filePath(u"config/user-dirs.dirs"_s),
                          "XDG_PICTURES_DIR=\"$HOME/\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n"));
        const QByteArray jpeg = jpegBytes(colourful(40, 30, 8));
        const QStringList shown{u"top.jpg"_s, u"Videos/still.jpg"_s};
        for (const QString &name : shown + QStringList{u"projects/deep/down.jpg"_s, u".local/cached.jpg"_s})
            QVERIFY(writeFile(root.filePath(name), jpeg));
        // top.jpg is newer than Videos/still.jpg, which fixes the order of the expected ids.
        QVERIFY(setModified(root.filePath(u"top.jpg"_s), now));
        QVERIFY(setModified(root.filePath(u"Videos/still.jpg"_s), now.addSecs(-60)));
        useHome(user.path());
        // The guard puts the fixture home back even when a check returns early.
        const auto restore = qScopeGuard([&] { useHome(home.path()); });

        const std::unique_ptr<PhotoLibrary> library = createSystemPhotoLibrary();
        QCOMPARE(await(library->requestAccess()), PhotoAccess::authorized);
        QStringList ids;
        for (const PhotoAsset &a : await(library->assetsPage(all(*library), 0, 100)))
            ids.append(a.id);
        // Only the top-level file and the one under Videos are listed; the deeper folder and the
        // hidden one are left out.
        QCOMPARE(ids, (QStringList{root.filePath(shown[0]), root.filePath(shown[1])}));
    }

    void access_data()
    {
        QTest::addColumn<QStringList>("folders"); // made below the home folder
        QTest::addColumn<bool>("unreadable"); // Pictures without read permission
        QTest::addColumn<PhotoAccess>("access");
        QTest::addColumn<bool>("collection");
        QTest::addColumn<QString>("opened"); // below the home folder

        QTest::addRow("both folders") << QStringList{u"Pictures"_s, u"Videos"_s} << false << PhotoAccess::authorized
                                      << true << u"Pictures"_s;
        // Without a Videos folder access is denied, yet Pictures still makes one collection, and
        // settings opens the home folder as the parent of the missing one.
        QTest::addRow("no Videos folder")
            << QStringList{u"Pictures"_s} << false << PhotoAccess::denied << true << QString();
        // With neither folder there is no collection, and settings opens the home folder.
        QTest::addRow("no folders") << QStringList() << false << PhotoAccess::denied << false << QString();
        QTest::addRow("Pictures cannot be read")
            << QStringList{u"Pictures"_s, u"Videos"_s} << true << PhotoAccess::denied << true << u"Pictures"_s;
    }

    // Denied exactly when the permissions deny photos; "settings" opens the folder in the way.
    void access()
    {
        QFETCH(QStringList, folders);
        QFETCH(bool, unreadable);
        QFETCH(PhotoAccess, access);
        QFETCH(bool, collection);
        QFETCH(QString, opened);
        if (unreadable)
            FERRYBOX_ROW_AS_NOBODY();

        QTemporaryDir user(home.filePath(u"userXXXXXX"_s));
        QDir root(user.path());
        for (const QString &f : folders)
            QVERIFY(root.mkpath(f));
        if (folders.contains(u"Pictures"_s))
            QVERIFY(writeFile(root.filePath(u"Pictures/a.jpg"_s), jpegBytes(colourful(20, 20, 7))));
        if (unreadable)
            QVERIFY(QFile::setPermissions(root.filePath(u"Pictures"_s), QFileDevice::WriteOwner));
        useHome(user.path());
        const auto restore = qScopeGuard([&] {
            useHome(home.path());
            // Giving back read and search lets the temporary directory be removed afterwards.
            QFile::setPermissions(root.filePath(u"Pictures"_s),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        });

        const std::unique_ptr<PhotoLibrary> library = createSystemPhotoLibrary();
        QCOMPARE(await(library->requestAccess()), access);
        // The permissions service answers photos the same way the library answers access.
        QCOMPARE(await(createSystemPermissions()->isGranted(Permission::photos)), access == PhotoAccess::authorized);
        QCOMPARE(await(library->collections(true)).size(), collection ? 1 : 0);

        OpenRecorder recorder;
        // File URLs go to the recorder, so openSettings opens nothing on the desktop and its
        // target can be checked.
        QDesktopServices::setUrlHandler(u"file"_s, &recorder, "open");
        library->openSettings();
        QDesktopServices::unsetUrlHandler(u"file"_s);
        // The folder that is missing or closed (its parent when missing), else Pictures.
        const QString want = opened.isEmpty() ? user.path() : root.filePath(opened);
        QCOMPARE(recorder.opened, QList<QUrl>{QUrl::fromLocalFile(want)});
    }
};

QTEST_MAIN(TestPhotoLibrary)
#include "tst_photo_library.moc"
