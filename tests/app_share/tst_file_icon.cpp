// File type icons: every extension of the table, the names without a usable extension, and
// the drawn icon (its size, and that the shipped font really has each glyph).
#include "../common/required_tool.h"
#include "components/file_icon.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Checks that the file type lookup gives the glyph, colour and style kept in the table below, for
// every listed extension and for names that must fall back to the plain file. icon_data splits
// each space-separated extension list into one row per extension, then adds rows for case, double
// extensions, leading or trailing dots, near misses and a dot in a folder part.
// codePointsMatchTheFontsNames reads the icon font's list of names and compares each kind's code
// point against it. drawnIcon_data and drawnIcon draw the first extension of each kind at two
// pixel ratios and check the size and the colour of the opaque pixels.
struct Kind
{
    // Space-separated. icon_data makes a row from each word, while the other tests use only the
    // first word, taken with section().
    const char *extensions;
    // Expected in FileIcon::name, and also the key looked up in the font's list of names.
    const char *glyph;
    // Compared through QColor::fromRgba, so the alpha byte counts in the comparison too.
    QRgb colour;
};

// The table as the product defines it.
const Kind kinds[] = {
    {"pdf", "picture_as_pdf", 0xFFDC2626},
    {"doc docx", "description", 0xFF2563EB},
    {"xls xlsx csv", "table_view", 0xFF16A34A},
    {"ppt pptx", "slideshow", 0xFFEA580C},
    {"txt md log", "description", 0xFF64748B},
    {"json xml yml yaml py js ts go java kt cpp c h swift rs", "code", 0xFF4F46E5},
    {"jpg jpeg png gif webp heic bmp svg tiff", "image", 0xFF22C55E},
    {"mp4 mov avi mkv webm flv m4v wmv", "videocam", 0xFFA855F7},
    {"mp3 wav flac aac ogg m4a wma", "music_note", 0xFFEC4899},
    {"zip rar 7z tar gz bz2 xz", "archive", 0xFFA16207},
    {"apk xapk apks aab", "android", 0xFF3DDC84},
    {"exe msi dmg pkg deb rpm", "settings", 0xFF6B7280},
    {"iso img", "album", 0xFF6B7280},
    {"ttf otf woff woff2", "font_download", 0xFFA855F7},
};
// Colour expected for any name that matches no kind.
constexpr QRgb slate = 0xFF64748B;
// Glyph expected for any name that matches no kind; icon() expects the Outlined style for this
// glyph and for no other.
const char *const plainFile = "insert_drive_file_outlined";

} // namespace

class TestFileIcon : public QObject
{
    Q_OBJECT

private slots:
    void icon_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<QRgb>("colour");

        for (const Kind &kind : kinds) {
            // The table uses single spaces only, so the split gives no empty extension.
            for (const QString &ext : QString::fromLatin1(kind.extensions).split(u' ')) {
                // Rows are tagged by name, for example "file.pdf", so a failure names the
                // extension.
                QTest::addRow("file.%s", qPrintable(ext))
                    << u"file."_s + ext << QString::fromLatin1(kind.glyph) << kind.colour;
            }
        }
        QTest::addRow("photo.JPG: case does not matter") << u"photo.JPG"_s << u"image"_s << QRgb(0xFF22C55E);
        QTest::addRow("Report.PDF") << u"Report.PDF"_s << u"picture_as_pdf"_s << QRgb(0xFFDC2626);
        // Only the part after the last dot is looked up: "gz" is found in the archive kind, not
        // "tar.gz".
        QTest::addRow("backup.tar.gz: the last dot counts") << u"backup.tar.gz"_s << u"archive"_s << QRgb(0xFFA16207);
        QTest::addRow(".profile: the extension is profile") << u".profile"_s << QString::fromLatin1(plainFile) << slate;
        QTest::addRow("notes: no dot") << u"notes"_s << QString::fromLatin1(plainFile) << slate;
        QTest::addRow("archive.: a trailing dot") << u"archive."_s << QString::fromLatin1(plainFile) << slate;
        // The match is on the whole listed word, so a shorter form of a listed extension is not
        // enough.
        QTest::addRow("x.tif: only tiff is listed") << u"x.tif"_s << QString::fromLatin1(plainFile) << slate;
        QTest::addRow("x.pdfx: whole extensions only") << u"x.pdfx"_s << QString::fromLatin1(plainFile) << slate;
        QTest::addRow("empty name") << QString() << QString::fromLatin1(plainFile) << slate;
        // The only dot is in the folder-like part before the slash, so the name has no extension
        // and falls back.
        QTest::addRow("a dot in a folder-like name") << u"v1.2/readme"_s << QString::fromLatin1(plainFile) << slate;
    }

    void icon()
    {
        QFETCH(QString, name);
        QFETCH(QString, glyph);
        QFETCH(QRgb, colour);
        const FileIcon icon = fileIcon(name);
        QCOMPARE(icon.name, glyph);
        QCOMPARE(QColor::fromRgba(icon.colour), QColor::fromRgba(colour));
        // Plain file and Outlined go together: any table glyph drawn in the Outlined style would
        // fail here, as would a plain file drawn in another style.
        QCOMPARE(icon.style == MaterialIcons::Style::Outlined, glyph == QLatin1StringView(plainFile));
    }

    // The code points agree with the icon font's own list of names, where Debian ships it.
    void codePointsMatchTheFontsNames()
    {
        // This is where the Debian package installs the list; without it the test stops through
        // the missing-tool macro and compares nothing.
        QFile list(u"/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss"_s);
        if (!list.open(QIODevice::ReadOnly))
            FERRYBOX_MISSING_TOOL(
                u"the icon font's list of names is not installed (Debian package fonts-material-design-icons-iconfont)"_s);
        QHash<QString, uint> codepoints;
        // Matches entries of the form "name": followed by 4 or 5 hex digits. The static object
        // means the pattern is compiled once.
        static const QRegularExpression entry(uR"re("([a-z0-9_]+)":\s*([0-9a-f]{4,5}))re"_s);
        for (const auto &m : entry.globalMatch(QString::fromUtf8(list.readAll())))
            codepoints.insert(m.captured(1), m.captured(2).toUInt(nullptr, 16));
        for (const Kind &kind : kinds) {
            const QString name = u"x."_s + QString::fromLatin1(kind.extensions).section(u' ', 0, 0);
            const FileIcon icon = fileIcon(name);
            // value() gives 0 for a name the list lacks, so a glyph that the font does not name
            // fails unless its code point is 0.
            QCOMPARE(uint(icon.glyph), codepoints.value(icon.name));
        }
        // "x" has no dot and so gets the plain glyph, whose code point is checked under the name
        // without the "_outlined" suffix.
        QCOMPARE(uint(fileIcon(u"x"_s).glyph), codepoints.value(u"insert_drive_file"_s));
    }

    void drawnIcon_data()
    {
        QTest::addColumn<QString>("name");
        for (const Kind &kind : kinds) {
            // For example "x.pdf" or "x.doc": one name per kind, from its first extension.
            const QString name = u"x."_s + QString::fromLatin1(kind.extensions).section(u' ', 0, 0);
            QTest::addRow("%s", kind.glyph) << name;
        }
        // A name without an extension, so the plain glyph is drawn too.
        QTest::addRow("the plain file") << u"notes"_s;
    }

    // Drawn at size + 2 in its colour; a glyph the font lacks would come out blank.
    void drawnIcon()
    {
        QFETCH(QString, name);
        const QPixmap one = fileTypeIcon(name, 24);
        // A requested size of 24 comes out as 26 by 26 in device-independent units.
        QCOMPARE(one.deviceIndependentSize(), QSizeF(26, 26));
        const QPixmap two = fileTypeIcon(name, 24, 2.0);
        // At device pixel ratio 2.0 the same 26 by 26 icon holds 52 by 52 real pixels.
        QCOMPARE(two.size(), QSize(52, 52));
        QCOMPARE(two.deviceIndependentSize(), QSizeF(26, 26));

        const QImage image = two.toImage();
        // The same lookup that icon() checks decides the colour every inked pixel must have.
        const QColor want = QColor::fromRgba(fileIcon(name).colour);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Only fully opaque pixels are checked, so antialiased edges, which are partly
                // transparent, can blend freely.
                if (c.alpha() == 255) {
                    QCOMPARE(c.rgb(), want.rgb());
                    ++inked;
                }
            }
        }
        // A blank pixmap would give 0; more than 40 opaque pixels out of 2704 shows the glyph was
        // drawn. A failure prints the count.
        QVERIFY2(inked > 40, qPrintable(QString::number(inked)));
    }
};

// QTEST_MAIN supplies main() and the application object; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestFileIcon)
#include "tst_file_icon.moc"
