/*
 * Checks the DownloadPage helpers and the HTML pages they build for a share: shareHumanSize's byte
 * text, _iconFor's icon per extension, htmlEscape, and the whole pages from buildDownloadPage and
 * buildErrorPage. The small helpers run as table-driven cases whose _data slots fill the QFETCH
 * columns. Page cases build SharedFile lists with item, then either read the rows back with
 * rowsOf's regular expressions or look for fixed pieces of markup, so a change to the markup must
 * keep those patterns matching. dictionaryIsComplete and bigShareDefersRows also cut script data
 * out of the page and parse it as JSON.
 */
#include "lan/download_page.h"

#include "core/build_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace DownloadPage;
using namespace Qt::StringLiterals;

namespace {

// Holds each of the five characters htmlEscape rewrites; kHostileEscaped is the form the tests
// expect after escaping.
const QString kHostile = u"<img src=x onerror=alert(1)>&\"'.txt"_s;
const QString kHostileEscaped = u"&lt;img src=x onerror=alert(1)&gt;&amp;&quot;&#39;.txt"_s;

// Fills id, name and size, with a path under /tmp/ built from the name.
SharedFile item(qint64 id, const QString &name, qint64 size)
{
    SharedFile f;
    f.id = id;
    f.name = name;
    f.size = size;
    f.path = u"/tmp/"_s + name;
    return f;
}

// One body row as rowsOf reads it: title and text from the name span, size from the sz cell, and
// one id and name per button.
struct Row
{
    QString title, text, size;
    QStringList ids, names;
};

// Reads the item rows back out of a page, one entry per <tr> of the body.
QList<Row> rowsOf(const QString &page)
{
    // The lazy match stops at the first </tr>, so one row's cells never run into the next row.
    static const QRegularExpression trRe(u"<tr><td>(.*?)</tr>"_s);
    static const QRegularExpression nmRe(u"<span class=\"nm\" title=\"([^\"]*)\">([^<]*)</span>"_s);
    static const QRegularExpression szRe(u"<td class=\"sz\">([^<]*)</td>"_s);
    // Matches both the copy (cp) and download (dlbtn) buttons, so a row normally gives two ids and
    // two names, in page order.
    static const QRegularExpression btnRe(
        u"<button class=\"(?:cp|dlbtn)\" [^>]*data-id=\"([^\"]*)\" data-name=\"([^\"]*)\""_s);
    QList<Row> rows;
    const qsizetype tbody = page.indexOf(u"<tbody>"_s);
    // The search starts at <tbody>, so nothing before the body is read as a row.
    for (const auto &tr : trRe.globalMatch(page, tbody)) {
        const QString cells = tr.captured(1);
        Row row;
        const auto nm = nmRe.match(cells);
        row.title = nm.captured(1);
        row.text = nm.captured(2);
        row.size = szRe.match(cells).captured(1);
        for (const auto &b : btnRe.globalMatch(cells)) {
            row.ids << b.captured(1);
            row.names << b.captured(2);
        }
        rows << row;
    }
    return rows;
}

} // namespace

class TestDownloadPage : public QObject
{
    Q_OBJECT

private slots:
    void humanSize_data();
    void humanSize();
    void iconFor_data();
    void iconFor();
    void htmlEscape_data();
    void htmlEscape();

    void emptyShare();
    void rowsFollowItemOrder();
    void downloadAllFromTwoItems_data();
    void downloadAllFromTwoItems();
    void hostileNameStaysEscaped();
    void pageFrame();
    void dictionaryIsComplete();
    void bigShareDefersRows();
    void errorPage();
};

// Below 1024 the size stays in bytes with no decimal; from 1024 on it has one decimal. 1075 / 1024
// is about 1.05, which shows as 1.0KB.
void TestDownloadPage::humanSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    const qint64 k = 1024;
    QTest::addRow("zero") << qint64(0) << u"0B"_s;
    QTest::addRow("just below a KB") << k - 1 << u"1023B"_s;
    QTest::addRow("one KB") << k << u"1.0KB"_s;
    QTest::addRow("one and a half KB") << k + k / 2 << u"1.5KB"_s;
    QTest::addRow("rounds to one decimal") << qint64(1075) << u"1.0KB"_s;
    // 1048575 / 1024 is about 1023.999. It stays in KB and rounds to 1024.0KB, so the unit is
    // picked before rounding.
    QTest::addRow("rounds up without changing unit") << k * k - 1 << u"1024.0KB"_s;
    QTest::addRow("one MB") << k * k << u"1.0MB"_s;
    QTest::addRow("ten MB") << 10 * k * k << u"10.0MB"_s;
    // 5 * 1024^3 / 2 = 2684354560 bytes, which is 2.5 times 1024^3.
    QTest::addRow("two and a half GB") << 5 * k * k * k / 2 << u"2.5GB"_s;
    // GB is the largest unit, so 1024^4 bytes shows as 1024.0GB.
    QTest::addRow("a TB stays in GB") << k * k * k * k << u"1024.0GB"_s;
}

void TestDownloadPage::humanSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(shareHumanSize(bytes), text);
}

void TestDownloadPage::iconFor_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");

    const QString android = u"android"_s; // stands for the robot SVG
    const QList<std::pair<const char *, QString>> table = {
        {"apk xapk apks aab", android},
        {"mp4 mov avi mkv webm flv m4v wmv", u"🎬"_s},
        {"jpg jpeg png gif webp heic bmp svg tiff", u"\U0001F5BC\uFE0F"_s},
        {"mp3 wav flac aac ogg m4a wma", u"🎵"_s},
        {"zip rar 7z tar gz bz2 xz", u"\U0001F5DC\uFE0F"_s},
        {"pdf", u"📕"_s},
        {"doc docx", u"📘"_s},
        {"xls xlsx csv", u"📗"_s},
        {"ppt pptx", u"📙"_s},
        {"txt md log json xml yml yaml", u"📃"_s},
        {"exe msi dmg pkg deb rpm", u"\u2699\uFE0F"_s},
        {"iso img", u"💿"_s},
    };
    // Each space-separated extension becomes its own row, named after the extension, for the name
    // "file.<ext>".
    for (const auto &[exts, icon] : table) {
        for (const QString &ext : QString::fromLatin1(exts).split(u' '))
            QTest::addRow("%s", qPrintable(ext)) << (u"file."_s + ext) << icon;
    }

    // Extensions match whatever their case.
    QTest::addRow("upper-case extension") << u"PHOTO.JPG"_s << u"\U0001F5BC\uFE0F"_s;
    QTest::addRow("mixed-case apk") << u"Game.ApK"_s << android;
    // Only the part after the last dot counts: "gz" here.
    QTest::addRow("last extension counts") << u"archive.tar.gz"_s << u"\U0001F5DC\uFE0F"_s;
    // Names that start with a dot, have no dot or end in one all get the plain document icon.
    QTest::addRow("dot file") << u".bashrc"_s << u"📄"_s;
    QTest::addRow("no extension") << u"README"_s << u"📄"_s;
    QTest::addRow("trailing dot") << u"notes."_s << u"📄"_s;
    QTest::addRow("unknown extension") << u"main.cpp"_s << u"📄"_s;
    // An extension must equal a listed one whole; a prefix, a longer one or a text holding two of
    // them does not match.
    QTest::addRow("prefix of a known extension") << u"clip.mp"_s << u"📄"_s;
    QTest::addRow("known extension plus more") << u"clip.mp44"_s << u"📄"_s;
    QTest::addRow("extension spanning two known ones") << u"x.7z tar"_s << u"📄"_s;
    // A NUL or a full-width digit keeps the extension from matching a listed ASCII one.
    QTest::addRow("nul inside extension") << (u"clip.mp"_s + QChar(0)) << u"📄"_s;
    QTest::addRow("non-ASCII extension") << u"clip.mp４"_s << u"📄"_s;
    QTest::addRow("dots only in the folder-like part") << u"v1.2 release notes"_s << u"📄"_s;
}

void TestDownloadPage::iconFor()
{
    QFETCH(QString, name);
    QFETCH(QString, icon);
    const QString got = _iconFor(name);
    // For the apk family the result is SVG markup, so the test checks its traits instead of
    // comparing the whole string.
    if (icon == u"android"_s) {
        QVERIFY2(got.startsWith(u"<svg"_s), qPrintable(got));
        QVERIFY(got.contains(u"width=\"22\" height=\"22\""_s));
        QVERIFY(got.contains(u"vertical-align:middle"_s));
        QVERIFY(got.contains(u"#3DDC84"_s));
    } else {
        QCOMPARE(got, icon);
    }
}

// Besides the four HTML-special characters, the slash also becomes &#47;.
void TestDownloadPage::htmlEscape_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    QTest::addRow("plain") << u"report 2024.pdf"_s << u"report 2024.pdf"_s;
    QTest::addRow("empty") << QString() << QString();
    QTest::addRow("ampersand") << u"a&b"_s << u"a&amp;b"_s;
    QTest::addRow("angle brackets") << u"<b>"_s << u"&lt;b&gt;"_s;
    QTest::addRow("double quote") << u"\"q\""_s << u"&quot;q&quot;"_s;
    QTest::addRow("apostrophe") << u"it's"_s << u"it&#39;s"_s;
    QTest::addRow("slash") << u"a/b"_s << u"a&#47;b"_s;
    // Escaping is not idempotent: an existing entity gets its ampersand escaped again.
    QTest::addRow("escaped text is escaped again") << u"&amp;"_s << u"&amp;amp;"_s;
    QTest::addRow("hostile name") << kHostile << kHostileEscaped;
    // Only the ampersand changes; non-ASCII characters pass through unchanged.
    QTest::addRow("non-ASCII untouched") << u"照片 ü & ☃.png"_s << u"照片 ü &amp; ☃.png"_s;
}

void TestDownloadPage::htmlEscape()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(DownloadPage::htmlEscape(text), escaped);
}

// With no items the count still reads 0 files and the body is empty, and neither the copy-all
// button nor its allrow row appears.
void TestDownloadPage::emptyShare()
{
    const QString page = QString::fromUtf8(buildDownloadPage({}));
    QVERIFY(page.contains(u"<p class=\"cnt\" data-i18n=\"fileCount\" data-n=\"0\">0 files</p>"_s));
    QVERIFY(page.contains(u"<tbody></tbody>"_s));
    QVERIFY(!page.contains(u"class=\"actall\""_s));
    QVERIFY(!page.contains(u"allrow\""_s));
    // The script still defines cpAll; only the button is missing.
    QVERIFY(page.contains(u"function cpAll("_s));
}

// The ids 7, 3, 12 are out of order, so matching rows prove the page keeps list order, not id or
// name order.
void TestDownloadPage::rowsFollowItemOrder()
{
    const SharedFileList items = {item(7, u"b.txt"_s, 1536), item(3, u"a.apk"_s, 0),
                                  item(12, u"报告 ü.pdf"_s, 10LL * 1024 * 1024)};
    const QString page = QString::fromUtf8(buildDownloadPage(items));

    // The copy-all button appears exactly once for three items.
    QVERIFY(page.contains(u"data-n=\"3\">3 files</p>"_s));
    QCOMPARE(page.count(u"class=\"actall\" data-i18n=\"copyAll\" onclick=\"cpAll(this)\">📋 Copy all links</button>"_s),
             1);

    const QList<Row> rows = rowsOf(page);
    QCOMPARE(rows.size(), items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Row &row = rows.at(i);
        const QString id = QString::number(items.at(i).id);
        QCOMPARE(row.text, items.at(i).name);
        QCOMPARE(row.title, items.at(i).name);
        // For 1536 bytes that is 1.5KB.
        QCOMPARE(row.size, shareHumanSize(items.at(i).size));
        // Both buttons of a row carry the same id and name.
        QCOMPARE(row.ids, QStringList({id, id}));
        QCOMPARE(row.names, QStringList({items.at(i).name, items.at(i).name}));
    }
    // The icon sits inside a fi span.
    QVERIFY(page.contains(u"<span class=\"fi\">"_s + _iconFor(u"a.apk"_s) + u"</span>"_s));
    // The buttons' data-q attribute is empty here.
    QVERIFY(page.contains(u"data-q=\"\" onclick=\"cpl(this)\">Copy</button>"_s));
    QVERIFY(page.contains(u"data-q=\"\" onclick=\"dl(this)\">Download</button>"_s));
}

// The download-all button appears only from two items up, and it still appears for a share of 150.
void TestDownloadPage::downloadAllFromTwoItems_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<bool>("shown");
    QTest::addRow("one item") << 1 << false;
    QTest::addRow("two items") << 2 << true;
    QTest::addRow("a big share") << 150 << true;
}

void TestDownloadPage::downloadAllFromTwoItems()
{
    QFETCH(int, items);
    QFETCH(bool, shown);
    SharedFileList list;
    for (int i = 0; i < items; ++i)
        list.append(item(i, u"f%1.txt"_s.arg(i), 10));
    const QString page = QString::fromUtf8(buildDownloadPage(list));
    const QString button = u"<button class=\"dlall\" data-i18n=\"downloadAll\" data-i18n-aria=\"downloadAllLabel\" "
                           "aria-label=\"Download all files as one ZIP archive\" onclick=\"dlAll()\">"
                           "📦 Download all (ZIP)</button>"_s;
    QCOMPARE(page.count(button), shown ? 1 : 0);
    // Beside the copy-all button, in the same row.
    QCOMPARE(page.count(u"<div class=\"allrow\">"_s), 1);
    if (shown)
        QVERIFY(page.indexOf(button) < page.indexOf(u"class=\"actall\""_s));
    // The all.zip link is in the page even when the button is hidden.
    QVERIFY(page.contains(u"a.href=\"all.zip\""_s));
}

// The second item checks that the slash and the apostrophe are escaped in a row too.
void TestDownloadPage::hostileNameStaysEscaped()
{
    const QString page = QString::fromUtf8(buildDownloadPage({item(1, kHostile, 5), item(2, u"a/b's.txt"_s, 5)}));
    // No raw tag from the hostile name survives anywhere in the page.
    QVERIFY(!page.contains(u"<img"_s));
    QVERIFY(!page.contains(u"onerror=alert(1)>"_s));

    const QList<Row> rows = rowsOf(page);
    QCOMPARE(rows.size(), 2);
    // Title, text and both data-name attributes each carry the escaped name.
    QCOMPARE(page.count(kHostileEscaped), 4);
    QCOMPARE(rows.at(0).text, kHostileEscaped);
    QCOMPARE(rows.at(0).title, kHostileEscaped);
    QCOMPARE(rows.at(0).names, QStringList({kHostileEscaped, kHostileEscaped}));
    QCOMPARE(rows.at(1).text, u"a&#47;b&#39;s.txt"_s);
}

// Checks the fixed frame: doctype and charset first, viewport, icon, title, brand heading, table
// header, footer, promo link to the build's website URL and the narrow-screen media rule, ending
// in </html>.
void TestDownloadPage::pageFrame()
{
    const QByteArray raw = buildDownloadPage({item(1, u"x.txt"_s, 1)});
    const QString page = QString::fromUtf8(raw);
    QVERIFY(page.startsWith(u"<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"_s));
    QVERIFY(page.contains(u"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"_s));
    QVERIFY(page.contains(u"<link rel=\"icon\" href=\"data:image/svg+xml"_s));
    QVERIFY(page.contains(u"<title>Ferrybox</title>"_s));
    QVERIFY(page.contains(u"<span data-i18n=\"brand\">Ferrybox</span></h1>"_s));
    QVERIFY(page.contains(
        u"<th data-i18n=\"thName\">File</th><th data-i18n=\"thSize\">Size</th><th data-i18n=\"thAction\">Action</th>"_s));
    QVERIFY(page.contains(
        u"class=\"foot\" data-i18n=\"foot\">Ferrybox · secure direct transfer · files are not stored on the server</div>"_s));
    QVERIFY(page.contains(u"<a href=\""_s + DownloadPage::htmlEscape(QStringLiteral(FERRYBOX_WEBSITE_URL))));
    QVERIFY(page.contains(u"data-i18n=\"promo\">Want to send files like this? Meet Ferrybox →</a>"_s));
    QVERIFY(page.contains(u"@media (max-width:768px)"_s));
    QVERIFY(page.trimmed().endsWith(u"</html>"_s));

    // The dictionary and applyI18n sit in the head; the buttons' functions come after the body content.
    const qsizetype headEnd = page.indexOf(u"</head>"_s);
    // The dictionary and applyI18n have to appear before </head>.
    QVERIFY(page.indexOf(u"var I18N="_s) < headEnd);
    QVERIFY(page.indexOf(u"function applyI18n("_s) < headEnd);
    // Each button function appears after the promo link, so after the visible content.
    for (const auto &fn :
         {u"function copyText("_s, u"function furl("_s, u"function dl("_s, u"function cpl("_s, u"function cpAll("_s})
        QVERIFY2(page.indexOf(fn) > page.indexOf(u"class=\"promo\""_s), qPrintable(fn));
    // The page never uses innerHTML.
    QVERIFY(!page.contains(u"innerHTML"_s));

    // Pages are built per request; a second build is identical and the fixed parts are not reused wrongly.
    QCOMPARE(buildDownloadPage({item(1, u"x.txt"_s, 1)}), raw);
}

// Cuts the I18N object out of the script and parses it as JSON. That means the literal must keep
// one key per word, quoted or bare, and no trailing commas.
void TestDownloadPage::dictionaryIsComplete()
{
    // The dictionary is a script object; with its keys quoted it reads as JSON.
    const QString page = QString::fromUtf8(buildDownloadPage({}));
    // 9 is the length of "var I18N=", so the cut starts at the object's opening brace.
    const qsizetype from = page.indexOf(u"var I18N="_s) + 9;
    // The +2 keeps the newline and the closing brace and leaves out the semicolon.
    const qsizetype to = page.indexOf(u"\n};"_s, from) + 2;
    QString literal = page.mid(from, to - from);
    // Quotes each bare word key that follows an opening brace or a comma, with an optional newline
    // between.
    static const QRegularExpression bareKey(u"([{,]\\n?)(\\w+):"_s);
    literal.replace(bareKey, u"\\1\"\\2\":"_s);
    QJsonParseError error;
    const QJsonObject dict = QJsonDocument::fromJson(literal.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);

    // Eight languages, each with the same 20 keys as English. QJsonObject::keys is sorted, so the
    // comparison does not depend on the order in the source.
    QCOMPARE(dict.keys().size(), 8);
    const QStringList langs = {u"en"_s, u"zh"_s, u"es"_s, u"pt"_s, u"fr"_s, u"ar"_s, u"hi"_s, u"id"_s};
    const QStringList keys = dict[u"en"_s].toObject().keys();
    QCOMPARE(keys.size(), 20);
    for (const QString &lang : langs) {
        const QJsonObject t = dict[lang].toObject();
        QCOMPARE(t.keys(), keys);
        QCOMPARE(t[u"brand"_s].toString(), u"Ferrybox"_s);
        QCOMPARE(t[u"title"_s].toString(), u"Ferrybox"_s);
        // Counted texts carry the plural forms the language uses, each an "other" at least.
        for (const auto &key : {u"fileCount"_s, u"copiedN"_s}) {
            const QJsonObject forms = t[key].toObject();
            QVERIFY2(forms[u"other"_s].toString().contains(u"{n}"_s), qPrintable(lang + u' ' + key));
            // zh and id have only "other"; every other language also has "one".
            const bool hasOne = lang != u"zh"_s && lang != u"id"_s;
            QCOMPARE(forms.contains(u"one"_s), hasOne);
        }
        // The promo arrow points left in Arabic and right in every other language.
        QVERIFY2(t[u"promo"_s].toString().endsWith(lang == u"ar"_s ? u"←"_s : u"→"_s), qPrintable(lang));
        // Any of these five texts that still equals the English one fails the case.
        if (lang != u"en"_s) {
            for (const auto &key : {u"copy"_s, u"download"_s, u"copyAll"_s, u"foot"_s, u"promo"_s})
                QVERIFY2(t[key] != dict[u"en"_s].toObject()[key], qPrintable(lang + u" left untranslated: "_s + key));
        }
    }
    // Arabic fileCount has all six plural forms, listed here in sorted key order.
    QCOMPARE(dict[u"ar"_s].toObject()[u"fileCount"_s].toObject().keys(),
             QStringList({u"few"_s, u"many"_s, u"one"_s, u"other"_s, u"two"_s, u"zero"_s}));
    QCOMPARE(dict[u"en"_s].toObject()[u"copiedN"_s].toObject()[u"other"_s].toString(), u"✓ Copied {n} links"_s);
    QCOMPARE(dict[u"zh"_s].toObject()[u"copyAll"_s].toString(), u"📋 复制全部下载链接"_s);
}

// 10,000 items of 2,500,000 bytes each. Item 5000's name tries to close the script and open a
// comment, to check that the JSON data block keeps it contained.
void TestDownloadPage::bigShareDefersRows()
{
    SharedFileList items;
    for (int i = 0; i < 10'000; ++i)
        items.append(item(i, i == 5000 ? u"</script><!--x.apk"_s : u"photo-%1.jpg"_s.arg(i), 2'500'000));
    const QByteArray raw = buildDownloadPage(items);
    const QString page = QString::fromUtf8(raw);

    // The first rows are written out; the others come as data the script draws.
    QCOMPARE(rowsOf(page).size(), 100);
    QVERIFY(page.contains(u"data-n=\"10000\">10000 files</p>"_s));
    const qsizetype from = page.indexOf(u"<script type=\"application/json\" id=\"more\">"_s);
    QVERIFY(from > 0);
    // The JSON starts after the '>' that closes the data block's opening tag and runs up to the
    // next </script>.
    const qsizetype start = page.indexOf(u'>', from) + 1;
    const QString json = page.mid(start, page.indexOf(u"</script>"_s, start) - start);
    // Not even one '<' may appear in the data, yet the entry below still parses back to the raw
    // name.
    QVERIFY2(!json.contains(u'<'), "no markup can end the data block early");
    const QJsonArray rest = QJsonDocument::fromJson(json.toUtf8()).array();
    // 10,000 items minus the 100 written as rows leaves 9,900 entries.
    QCOMPARE(rest.size(), 9'900);
    // Each entry is [id, name, size, icon]. 2,500,000 / 1,048,576 is about 2.38, which shows as
    // 2.4MB.
    QCOMPARE(rest.first().toArray(), QJsonArray({100, u"photo-100.jpg"_s, u"2.4MB"_s, u"🖼️"_s}));
    // Entry 4900 holds id 5000, since entries start at id 100. For this .apk name the icon field
    // is null.
    QCOMPARE(rest.at(4900).toArray(), QJsonArray({5000, u"</script><!--x.apk"_s, u"2.4MB"_s, QJsonValue()}));
    // A tenth of what every row written out would weigh.
    QVERIFY2(raw.size() < 1'000'000, QByteArray::number(raw.size()).constData());
}

// The page's lang is zh for this call. Title and message both appear, with the message escaped,
// slash included.
void TestDownloadPage::errorPage()
{
    const QString page = QString::fromUtf8(buildErrorPage(u"找不到这个分享"_s, u"<script>x</script> & 'y'"_s));
    QVERIFY(page.startsWith(u"<!DOCTYPE html><html lang=\"zh\"><head><meta charset=\"utf-8\">"_s));
    QVERIFY(page.contains(u"<title>Ferrybox</title>"_s));
    QVERIFY(page.contains(u"<link rel=\"icon\" href=\"data:image/svg+xml"_s));
    QVERIFY(page.contains(u"<div class=\"box\"><div class=\"ic\">🔍</div><h1>找不到这个分享</h1>"
                          "<p>&lt;script&gt;x&lt;&#47;script&gt; &amp; &#39;y&#39;</p></div>"_s));
    // The message's script tag appears only in escaped form.
    QVERIFY(!page.contains(u"<script>"_s));
}

// Runs the suite without a GUI application.
QTEST_GUILESS_MAIN(TestDownloadPage)
#include "tst_download_page.moc"
