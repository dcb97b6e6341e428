/*
 * Checks how PathNames cuts a full path down to its shown item name. windowsItemName cuts at
 * either slash or backslash and replaces an unpaired surrogate with U+FFFD. posixItemName cuts
 * only at a forward slash and leaves the text as it is. itemName must match the rule of the
 * platform being built.
 */
#include "platform/path_names.h"

#include <QTest>

class TestPathNames : public QObject
{
    Q_OBJECT
private slots:
    void names_data();
    void names();
};

void TestPathNames::names_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("windows");
    QTest::addColumn<QString>("posix");
    // No forward slash appears, so the posix rule returns the whole path unchanged.
    QTest::addRow("windows path") << u"C:\\data\\report.pdf"_qs << u"report.pdf"_qs << u"C:\\data\\report.pdf"_qs;
    QTest::addRow("posix path") << u"/home/ann/report.pdf"_qs << u"report.pdf"_qs << u"report.pdf"_qs;
    // How Qt writes a Windows path (QFileInfo::absoluteFilePath).
    QTest::addRow("windows path in Qt form")
        << u"C:/Users/ann/Q3 report.pdf"_qs << u"Q3 report.pdf"_qs << u"Q3 report.pdf"_qs;
    QTest::addRow("mixed separators") << u"C:/data\\sub/x.txt"_qs << u"x.txt"_qs << u"x.txt"_qs;
    // The Windows rule cuts at the backslash too, giving "b.txt"; the posix rule keeps it in the
    // name.
    QTest::addRow("backslash in a posix name") << u"/tmp/a\\b.txt"_qs << u"b.txt"_qs << u"a\\b.txt"_qs;
    QTest::addRow("no separator") << u"notes.txt"_qs << u"notes.txt"_qs << u"notes.txt"_qs;
    QTest::addRow("unicode") << u"/tmp/日本 語.txt"_qs << u"日本 語.txt"_qs << u"日本 語.txt"_qs;
    // A name that UTF-8 cannot carry is shown with U+FFFD in place of the lone half; pairs stay.
    const QString lone = u"C:\\d\\report"_qs + QChar(0xD800) + u"half.txt"_qs;
    // Only the Windows result swaps the lone 0xD800 for U+FFFD; the posix result is the path
    // itself, since it has no '/'.
    QTest::addRow("unpaired surrogate on windows") << lone << u"report\uFFFDhalf.txt"_qs << lone;
    QTest::addRow("surrogate pair kept") << u"C:\\d\\📷.jpg"_qs << u"📷.jpg"_qs << u"C:\\d\\📷.jpg"_qs;
}

void TestPathNames::names()
{
    QFETCH(QString, path);
    QFETCH(QString, windows);
    QFETCH(QString, posix);
    QCOMPARE(PathNames::windowsItemName(path), windows);
    QCOMPARE(PathNames::posixItemName(path), posix);
#ifdef Q_OS_WIN
    // itemName follows the build platform, so each build checks only one of the two columns.
    QCOMPARE(PathNames::itemName(path), windows);
#else
    QCOMPARE(PathNames::itemName(path), posix);
#endif
}

QTEST_GUILESS_MAIN(TestPathNames)
#include "tst_path_names.moc"
