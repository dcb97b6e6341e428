/*
 * Checks two helpers from the receive module. cleanReceivedName turns a name announced as raw
 * bytes into a single file name, and numberedName inserts a copy number into a name. The clean
 * test is data-driven: clean_data pairs announced bytes with the exact expected name, and clean
 * compares them, then checks properties that every result must have, whatever the row.
 * longNamesKeepTheirExtension covers names longer than maxNameBytes, and numbered covers where the
 * copy number goes.
 */
#include "receive/received_name.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestReceivedName : public QObject
{
    Q_OBJECT
private slots:
    void clean_data();
    void clean();
    void longNamesKeepTheirExtension();
    void numbered_data();
    void numbered();
};

void TestReceivedName::clean_data()
{
    QTest::addColumn<QByteArray>("announced");
    QTest::addColumn<QString>("expected");

    // Each row is named through a "%s" format, so a row name is passed as plain text to the
    // printf-style addRow and any percent sign in it is not read as a format.
    auto row = [](const char *name, const QByteArray &in, const QString &out) {
        QTest::addRow("%s", name) << in << out;
    };
    row("plain", "report.pdf", u"report.pdf"_s);
    row("unicode kept", "Fotos für Oma 📷.jpg", QString::fromUtf8("Fotos für Oma 📷.jpg"));
    row("chinese", "照片.png", QString::fromUtf8("照片.png"));
    row("arabic", "صورة.png", QString::fromUtf8("صورة.png"));
    // As the row name says, a decomposed spelling must come out composed. QString comparison works
    // on code units, so this row only passes if the name is normalized rather than kept as sent.
    row("decomposed becomes composed", "cafe\xcc\x81.txt", QString::fromUtf8("café.txt"));
    // Only the last path segment survives. Directory parts, parent references included, are
    // dropped rather than resolved.
    row("parent traversal", "../../etc/passwd", u"passwd"_s);
    row("deep traversal", "a/../../../../b/c.txt", u"c.txt"_s);
    // When nothing usable is left, the fallback name "file" is returned. The same fallback covers
    // a lone dot, blanks only and empty input.
    row("dot dot alone", "..", u"file"_s);
    row("dot alone", ".", u"file"_s);
    row("absolute posix", "/etc/shadow", u"shadow"_s);
    row("trailing slash", "dir/", u"dir"_s);
    row("backslash traversal", "..\\..\\windows\\win.ini", u"win.ini"_s);
    row("absolute windows", "C:\\Windows\\System32\\evil.dll", u"evil.dll"_s);
    // A drive colon with no separator after it is not treated as a path. The colon is kept as a
    // character and replaced by an underscore, giving C_evil.exe.
    row("drive relative", "C:evil.exe", u"C_evil.exe"_s);
    row("drive alone", "C:", u"C_"_s);
    row("unc", "\\\\server\\share\\x.txt", u"x.txt"_s);
    row("device path", "\\\\?\\C:\\x.txt", u"x.txt"_s);
    row("alternate data stream", "a.txt:hidden", u"a.txt_hidden"_s);
    row("stream of a folder", "a:b", u"a_b"_s);
    // Reserved device names get a leading underscore. The match ignores case and any extension, as
    // CON, nul.txt and aux show, while console.txt and COM10 pass unchanged.
    row("con", "CON", u"_CON"_s);
    row("nul with extension", "nul.txt", u"_nul.txt"_s);
    row("aux lower", "aux", u"_aux"_s);
    row("com1", "com1.log", u"_com1.log"_s);
    row("lpt9", "LPT9", u"_LPT9"_s);
    row("com superscript", "COM\xc2\xb9.txt", QString::fromUtf8("_COM¹.txt"));
    row("conin", "CONIN$", u"_CONIN$"_s);
    // The reserved check looks past trailing spaces before the extension, so "nul .txt" is still
    // prefixed.
    row("reserved before spaces", "nul .txt", u"_nul .txt"_s);
    row("not reserved", "console.txt", u"console.txt"_s);
    row("com10 is free", "COM10", u"COM10"_s);
    // Trailing dots and spaces are stripped repeatedly: "name . . " loses all four trailing
    // characters.
    row("trailing dot", "name.", u"name"_s);
    row("trailing dots and spaces", "name . . ", u"name"_s);
    // Leading dots are removed rather than prefixed, which is how clean can assert for every row
    // that the result never starts with a dot.
    row("leading dot hides", ".bashrc", u"bashrc"_s);
    row("leading dots", "...x", u"x"_s);
    row("only spaces", "   ", u"file"_s);
    row("empty", "", u"file"_s);
    // The length is given explicitly because the plain char constructor stops at the embedded zero
    // byte and would hand the function only "a".
    row("nul byte", QByteArray("a\0b.txt", 7), u"ab.txt"_s);
    row("control characters", "a\x01\x1f\x7f\n\tb", u"ab"_s);
    row("c1 control",
        "a\xc2\x85"
        "b",
        u"ab"_s);
    row("rtl override", "invoice\xe2\x80\xaegpj.exe", u"invoicegpj.exe"_s);
    row("isolates and marks", "\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f.txt", u"x.txt"_s);
    row("zero width and bom",
        "\xef\xbb\xbf"
        "a\xe2\x80\x8b"
        "b",
        u"ab"_s);
    row("windows forbidden", "a<b>c\"d|e?f*g", u"a_b_c_d_e_f_g"_s);
    // Each invalid byte becomes one replacement character, as QString::fromUtf8 does. The overlong
    // and surrogate rows check that such encodings never turn into the character they imitate.
    row("invalid utf8", "a\xff\xfe.txt", QString::fromUtf8("a\xef\xbf\xbd\xef\xbf\xbd.txt"));
    row("overlong slash",
        "a\xc0\xaf"
        "b",
        QString::fromUtf8("a\xef\xbf\xbd\xef\xbf\xbd"
                          "b"));
    row("lone surrogate in utf8",
        "a\xed\xa0\x80"
        "b",
        QString::fromUtf8("a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
                          "b"));
    // The reserved-name check runs after the path is cut, so the remaining "con" is prefixed.
    row("traversal then reserved", "../con", u"_con"_s);
}

void TestReceivedName::clean()
{
    QFETCH(QByteArray, announced);
    QFETCH(QString, expected);
    const QString got = cleanReceivedName(announced);
    QCOMPARE(got, expected);
    // Whatever came in, the result is one plain name of a safe length.
    QVERIFY(!got.contains(u'/') && !got.contains(u'\\') && !got.contains(u':'));
    QVERIFY(!got.startsWith(u'.'));
    // maxNameBytes limits UTF-8 bytes, not characters, so a name in multi-byte script is cut to
    // fewer characters.
    QVERIFY(got.toUtf8().size() <= maxNameBytes);
}

void TestReceivedName::longNamesKeepTheirExtension()
{
    // 300 letters plus ".tar.gz" make 307 bytes. The result is cut to exactly maxNameBytes, and
    // only the last extension, ".gz", is required to survive.
    const QByteArray ascii = QByteArray(300, 'a') + ".tar.gz";
    const QString a = cleanReceivedName(ascii);
    QVERIFY(a.endsWith(u".gz"_s));
    QCOMPARE(a.toUtf8().size(), maxNameBytes);

    // Cut on whole characters: 100 four-byte emoji are 400 bytes.
    QByteArray emoji;
    for (int i = 0; i < 100; ++i)
        emoji += "\xf0\x9f\x93\xb7";
    const QString e = cleanReceivedName(emoji + ".jpg");
    QVERIFY(e.endsWith(u".jpg"_s));
    QVERIFY(e.toUtf8().size() <= maxNameBytes);
    QVERIFY(!e.contains(QChar(QChar::ReplacementCharacter)));
    QCOMPARE(e.toUtf8().size() % 4, 0); // ".jpg" plus whole four-byte characters

    // Without a dot there is no extension to keep, so 400 one-byte letters are cut to maxNameBytes
    // of them.
    const QString noExt = cleanReceivedName(QByteArray(400, 'b'));
    QCOMPARE(noExt, QString(maxNameBytes, u'b'));
}

void TestReceivedName::numbered_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");
    // Copy number 1 leaves the name as it is; from 2 on, a space and the number in parentheses are
    // inserted.
    QTest::addRow("first is the name") << u"a.txt"_s << 1 << u"a.txt"_s;
    QTest::addRow("second") << u"a.txt"_s << 2 << u"a (2).txt"_s;
    // The number goes before the last dot only, so a.tar.gz becomes "a.tar (3).gz".
    QTest::addRow("last dot") << u"a.tar.gz"_s << 3 << u"a.tar (3).gz"_s;
    QTest::addRow("no extension") << u"README"_s << 2 << u"README (2)"_s;
}

void TestReceivedName::numbered()
{
    QFETCH(QString, name);
    QFETCH(int, n);
    QFETCH(QString, expected);
    QCOMPARE(numberedName(name, n), expected);
}

QTEST_GUILESS_MAIN(TestReceivedName)
#include "tst_received_name.moc"
