// The eight catalogues, their shape, the plural forms against ICU's CLDR rules and the
// lookup.

#include "l10n/app_localizations.h"
#include "l10n/catalogue_table.h"

#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

// Lets QCOMPARE and the data-driven lookup test print an AppLocale in failure messages; QTest
// releases the string with delete[], which matches the allocation qstrdup makes.
char *toString(const AppLocale &locale)
{
    return qstrdup(qPrintable(u"AppLocale(\""_s + locale.toString() + u"\")"_s));
}

namespace {

struct Language
{
    const char *code;
    CatalogueTable (*table)();
};
// The order here sets the order of the data rows built from it.
const Language languages[] = {
    {"ar", CatalogueTables::ar}, {"en", CatalogueTables::en}, {"es", CatalogueTables::es}, {"fr", CatalogueTables::fr},
    {"hi", CatalogueTables::hi}, {"id", CatalogueTables::id}, {"pt", CatalogueTables::pt}, {"zh", CatalogueTables::zh},
};

// The plural keys that pluralShapes and pluralForms check; each takes a count, and
// shareFilesSummary also takes a size.
const char *const pluralKeys[] = {"homeActiveBannerSubtitle", "pickerSelectedCount", "shareFilesSummary",
                                  "shareReceiversDownloading"};
// By the ICU rows in icuCategoriesAreCldr_data, these counts give Arabic zero, one, two, few,
// many, other and other, so together they cover every category that the eight languages use.
const qint64 tableCounts[] = {0, 1, 2, 3, 11, 100, 101};
// Indexed in step with the texts array in formsOf, so this order must stay zero, one, two, few,
// many, other.
const char *const formNames[] = {"zero", "one", "two", "few", "many", "other"};

const AppLocalizations &catalogue(const char *code)
{
    return lookupAppLocalizations(AppLocale(QString::fromLatin1(code)));
}

// Linear search by code; a code missing from languages yields a default-constructed table.
CatalogueTable tableOf(QStringView code)
{
    for (const Language &language : languages) {
        if (code == QLatin1StringView(language.code))
            return language.table();
    }
    return {};
}

// The first entry whose key matches, or nullptr when the language's table lacks the key.
const CatalogueEntry *entryOf(QStringView code, QStringView key)
{
    for (const CatalogueEntry &entry : tableOf(code)) {
        if (key == QLatin1StringView(entry.key))
            return &entry;
    }
    return nullptr;
}

// The forms a table entry gives, by category name.
QMap<QString, QString> formsOf(const CatalogueEntry &entry);

// The forms of a key in a language's table; none when the table lacks the key (which
// everyLanguageHasEveryKey reports).
QMap<QString, QString> formsOf(QStringView code, QStringView key)
{
    const CatalogueEntry *entry = entryOf(code, key);
    return entry ? formsOf(*entry) : QMap<QString, QString>();
}

QMap<QString, QString> formsOf(const CatalogueEntry &entry)
{
    // QMap keeps its keys sorted, which is why the expected category lists in pluralShapes are in
    // alphabetical order.
    QMap<QString, QString> forms;
    const char16_t *const texts[] = {entry.forms.zero, entry.forms.one,  entry.forms.two,
                                     entry.forms.few,  entry.forms.many, entry.forms.other};
    for (int i = 0; i < 6; ++i) {
        // A null text means the entry gives no form for that category, so that name is left out of
        // the map.
        if (texts[i])
            forms.insert(QString::fromLatin1(formNames[i]), QString::fromUtf16(texts[i]));
    }
    return forms;
}

// Returns nullptr for an unknown key; keyList and englishAndChineseReferenceTexts dereference the
// result without checking.
const AppLocalizations::KeyInfo *infoOf(QStringView key)
{
    for (const auto &info : AppLocalizations::keys()) {
        if (key == QLatin1StringView(info.name))
            return &info;
    }
    return nullptr;
}

// ICU's CLDR category, asked here directly rather than through the code under test.
QString icuCategory(const char *code, qint64 count)
{
    // ICU only proceeds when the status it is given starts out as a success code.
    UErrorCode status = U_ZERO_ERROR;
    // forLocale hands over ownership of the rules object, which the unique_ptr deletes.
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale(code), status));
    if (U_FAILURE(status) || !rules)
        return {};
    const icu::UnicodeString keyword = rules->select(static_cast<double>(count));
    // The UnicodeString buffer is UTF-16, and it is copied with an explicit length because it need
    // not be null-terminated.
    return QString(reinterpret_cast<const QChar *>(keyword.getBuffer()), keyword.length());
}

QStringList placeholders(const QString &text)
{
    // Only letters may appear between the braces: "{count} files · {size}" gives count and size,
    // and "{ count}" gives nothing, so parametersMatch sees that its braces are not counted.
    static const QRegularExpression pattern(u"\\{([A-Za-z]+)\\}"_s);
    QStringList names;
    for (const auto &match : pattern.globalMatch(text))
        names.append(match.captured(1));
    return names;
}

// QChar::isDigit accepts any Unicode decimal digit, not only ASCII, so a number written in another
// script also counts.
bool hasDigit(QStringView text)
{
    for (QChar c : text) {
        if (c.isDigit())
            return true;
    }
    return false;
}

// The reference wording of the texts without parameters, in English and Chinese.
struct ReferenceText
{
    const char *key;
    const char16_t *english;
    const char16_t *chinese;
};
// Every key here must have an entry in textAccessors, or englishAndChineseReferenceTexts fails on
// its QVERIFY.
const ReferenceText referenceTexts[] = {
    {"appTitle", u"Ferrybox", u"Ferrybox"},
    {"categoryApps", u"Apps", u"应用"},
    {"categoryFiles", u"Files", u"文件"},
    {"categoryText", u"Text", u"文本"},
    {"commonGoEnable", u"Enable", u"去开启"},
    {"dropZoneActive", u"Release to add files · link stays", u"松开追加文件 · 链接不变"},
    {"dropZoneIdle", u"Release to share (folders skipped)", u"松开开始分享 (文件夹会跳过)"},
    {"homeDropEmpty", u"No files to share — please drop files (folders are skipped).",
     u"没有可分享的文件 -- 请拖入文件 (文件夹已跳过)."},
    {"homeDropHint", u"Or drop files anywhere here", u"或把文件拖到这里"},
    {"homeHeadline", u"Choose what to share", u"选择要分享的内容"},
    {"homeShareInProgress", u"Sharing in progress", u"分享进行中"},
    {"homeSubtitle", u"Pick content to get a link to send", u"点卡片选内容, 生成链接发给对方"},
    {"permGateContinue", u"Continue", u"进入"},
    {"permGateIntro",
     u"Grant these for the full experience. You can also skip and allow each one later when a feature needs it.",
     u"开启下列权限可获得完整体验; 也可先跳过, 用到某功能时再授权。"},
    {"permGateTitle", u"Permissions required", u"授权以继续"},
    {"permGrant", u"Grant", u"去授权"},
    {"permGranted", u"Granted", u"已授权"},
    {"permPhotosTitle", u"Photos and videos", u"照片和视频"},
    {"permPhotosWhy", u"Pick photos and videos from your gallery to send.", u"选择相册里的照片、视频来发送。"},
    {"pickerAddText", u"Add text", u"添加文本"},
    {"pickerNeedPhotoPermission", u"Photo access required", u"需要相册权限"},
    {"pickerNext", u"Next", u"下一步"},
    {"pickerNoContent", u"No content", u"没有内容"},
    {"pickerPackagingXapk", u"Packaging XAPK...", u"打包 XAPK..."},
    {"pickerPickFiles", u"Choose files", u"选择文件"},
    {"pickerSearchHint", u"Search this category", u"搜索当前分类"},
    {"pickerTextHint", u"Type the text to send...", u"输入要发送的文字..."},
    {"pickerTitle", u"Select files", u"选择文件"},
    {"recentTabLabel", u"Recent", u"最近"},
    {"settingsDeviceName", u"Device name", u"设备名"},
    {"settingsDeviceNameHint", u"The name others see in the device list", u"别人在设备列表里看到的名字"},
    {"settingsLanguageFollowSystem", u"Follow system", u"跟随系统"},
    {"settingsLanguageSection", u"Language", u"语言"},
    {"settingsSave", u"Save", u"保存"},
    {"settingsSaved", u"Saved", u"已保存"},
    {"settingsServerAddress", u"Server address", u"服务器地址"},
    {"settingsServerAddressHint", u"IP:port or domain", u"IP:端口 或 域名"},
    {"settingsServerAddressNote",
     u"On a LAN, enter the computer's IP:port (e.g. 192.168.1.5:8080); the recipient opens the same address in a "
     u"browser to see the device list.",
     u"局域网填电脑 IP:端口(如 192.168.1.5:8080); 接收方浏览器打开同一地址即可看到设备列表."},
    {"settingsTitle", u"Settings", u"设置"},
    {"shareAllFilesHint", u"Have the recipient open this link in a browser to view and download all files",
     u"请对方用浏览器打开此链接, 即可查看并下载全部文件"},
    {"shareCopiedLink", u"Link copied", u"已复制链接"},
    {"shareDetailTitle", u"Share details", u"分享详情"},
    {"shareLanOnly", u"Local network only - works on the same Wi-Fi", u"仅局域网, 同一 WiFi 可用"},
    {"shareLinkFailed", u"Couldn't create a public link. Check your connection.",
     u"暂时无法生成公网链接, 请检查网络。"},
    {"shareLinkGenerating", u"Generating link…", u"生成链接中…"},
    {"shareStatusSharing", u"Sharing", u"分享中"},
    {"shareStop", u"Stop sharing", u"停止分享"},
};

// The accessor of every key without parameters, from the key list itself.
using TextAccessor = QString (AppLocalizations::*)() const;
// text_keys.def calls FERRYBOX_TEXT(key, parameters, form) once per key, and the parameters
// argument is pasted onto this prefix. Only the none kind emits a name and member-pointer pair;
// every other kind expands to nothing. A parameter kind without a macro here would leave an
// undefined name behind and fail to compile.
#define FERRYBOX_TEXT_ACCESSOR_none(key) {#key, &AppLocalizations::key},
#define FERRYBOX_TEXT_ACCESSOR_count(key)
#define FERRYBOX_TEXT_ACCESSOR_size(key)
#define FERRYBOX_TEXT_ACCESSOR_name(key)
#define FERRYBOX_TEXT_ACCESSOR_version(key)
#define FERRYBOX_TEXT_ACCESSOR_time(key)
#define FERRYBOX_TEXT_ACCESSOR_countSize(key)
const std::pair<const char *, TextAccessor> textAccessors[] = {
#define FERRYBOX_TEXT(key, parameters, form) FERRYBOX_TEXT_ACCESSOR_##parameters(key)
#include "l10n/text_keys.def"
#undef FERRYBOX_TEXT
};

} // namespace

class TestAppLocalizations : public QObject
{
    Q_OBJECT

private slots:
    void keyList();
    void everyLanguageHasEveryKey_data();
    void everyLanguageHasEveryKey();
    void parametersMatch_data();
    void parametersMatch();
    void pluralShapes();
    void icuCategoriesAreCldr_data();
    void icuCategoriesAreCldr();
    void pluralForms_data();
    void pluralForms();
    void largeCountsUseTheirCategory();
    void englishAndChineseReferenceTexts_data();
    void englishAndChineseReferenceTexts();
    void englishAndChineseWithParameters();
    void edgeCounts();
    void arabicPhrases();
    void sharedTexts();
    void wordOrder();
    void translatedNotCopied();
    void parameterValuesInsertedAsTheyStand();
    void lookup_data();
    void lookup();
    void lookupUnsupported();
    void ofFindsTheInstalledCatalogue();
};

void TestAppLocalizations::keyList()
{
    const auto &keys = AppLocalizations::keys();
    QSet<QString> names;
    QStringList plural;
    for (int i = 0; i < int(keys.size()); ++i) {
        // The position of each entry must equal its enum value.
        QCOMPARE(int(keys[i].key), i); // the table is in enum order
        names.insert(QString::fromLatin1(keys[i].name));
        if (keys[i].plural)
            plural.append(QString::fromLatin1(keys[i].name));
    }
    // A repeated name would leave the set smaller than keyCount.
    QCOMPARE(names.size(), AppLocalizations::keyCount);
    // Compared as an ordered list, so the plural keys must also keep this order in the key table.
    QCOMPARE(plural,
             QStringList({u"homeActiveBannerSubtitle"_s, u"homeReceiveBannerSubtitle"_s, u"notifyDownloadsComplete"_s,
                          u"notifyFilesReceived"_s, u"notifyMoreFiles"_s, u"pickerSelectedCount"_s,
                          u"shareFilesSummary"_s, u"shareReceiversDownloading"_s}));
    QCOMPARE(infoOf(u"shareFilesSummary")->parameters, QStringList({u"count"_s, u"size"_s}));
    QCOMPARE(infoOf(u"shareDownloadedTimes")->parameters, QStringList({u"count"_s}));
    // shareDownloadedTimes takes a count but has only one form, which edgeCounts checks with a
    // count of 1.
    QVERIFY(!infoOf(u"shareDownloadedTimes")->plural);
}

void TestAppLocalizations::everyLanguageHasEveryKey_data()
{
    QTest::addColumn<QString>("code");
    for (const Language &language : languages)
        QTest::newRow(language.code) << QString::fromLatin1(language.code);
}

void TestAppLocalizations::everyLanguageHasEveryKey()
{
    QFETCH(QString, code);
    QStringList seen;
    // Each entry must be a known key, must appear only once and must give an other form, because
    // other is the fallback for any category without a form of its own.
    for (const CatalogueEntry &entry : tableOf(code)) {
        const QString key = QString::fromLatin1(entry.key);
        QVERIFY2(infoOf(key), qPrintable(u"unknown key "_s + key));
        QVERIFY2(!seen.contains(key), qPrintable(u"key given twice: "_s + key));
        QVERIFY2(entry.forms.other, qPrintable(u"no other form: "_s + key));
        seen.append(key);
    }
    // The reverse check: every key in the key list appears in the table.
    for (const auto &info : AppLocalizations::keys())
        QVERIFY2(seen.contains(QString::fromLatin1(info.name)), info.name);
    QCOMPARE(seen.size(), AppLocalizations::keyCount);

    // The catalogue object holds exactly the table's texts.
    const AppLocalizations &texts = lookupAppLocalizations(AppLocale(code));
    QCOMPARE(texts.localeName(), code);
    for (const auto &info : AppLocalizations::keys()) {
        const auto table = formsOf(code, QString::fromLatin1(info.name));
        const AppLocalizations::Forms &forms = texts.forms(info.key);
        // QMap::value gives an empty string for a missing form, so a missing other form in the
        // table would only match an empty other in the catalogue object.
        QCOMPARE(forms.other, table.value(u"other"_s));
        // Only zero, one and many are checked for presence here; two and few are not compared.
        QCOMPARE(forms.zero.has_value(), table.contains(u"zero"_s));
        QCOMPARE(forms.one.has_value(), table.contains(u"one"_s));
        QCOMPARE(forms.many.has_value(), table.contains(u"many"_s));
    }
}

// Runs over the same eight language rows as everyLanguageHasEveryKey.
void TestAppLocalizations::parametersMatch_data() { everyLanguageHasEveryKey_data(); }

void TestAppLocalizations::parametersMatch()
{
    QFETCH(QString, code);
    for (const auto &info : AppLocalizations::keys()) {
        const QString key = QString::fromLatin1(info.name);
        const auto forms = formsOf(code, key);
        if (!info.plural)
            QCOMPARE(forms.keys(), QStringList({u"other"_s}));
        for (auto it = forms.cbegin(); it != forms.cend(); ++it) {
            const QString where = code + u' ' + key + u' ' + it.key() + u": "_s + it.value();
            const QString &text = it.value();
            // Text must not be empty and must have no leading or trailing whitespace.
            QVERIFY2(!text.isEmpty() && text.trimmed() == text, qPrintable(where));
            const QStringList used = placeholders(text);
            // No brace outside a placeholder: a typo such as {cuont} or a lone brace shows here.
            QCOMPARE(text.count(u'{'), used.size());
            QCOMPARE(text.count(u'}'), used.size());
            for (const QString &name : used)
                QVERIFY2(info.parameters.contains(name), qPrintable(where));
            // Each declared parameter must appear exactly once in each form; for example, every
            // shareFilesSummary form needs {count} and {size} once each.
            for (const QString &parameter : info.parameters) {
                int expected = 1;
                // Arabic zero, one and two forms are whole phrases without the number.
                if (parameter == u"count" && code == u"ar"
                    && (it.key() == u"zero" || it.key() == u"one" || it.key() == u"two"))
                    expected = 0;
                QVERIFY2(used.count(parameter) == expected,
                         qPrintable(where + u" uses {"_s + parameter + u"} "_s + QString::number(used.count(parameter))
                                    + u" times"_s));
            }
        }
    }
}

void TestAppLocalizations::pluralShapes()
{
    // The expected category names of each language, in QMap's sorted order so that they can be
    // compared directly with forms.keys().
    const QMap<QString, QStringList> shapes = {
        {u"ar"_s, {u"few"_s, u"many"_s, u"one"_s, u"other"_s, u"two"_s, u"zero"_s}},
        {u"en"_s, {u"one"_s, u"other"_s}},
        {u"es"_s, {u"one"_s, u"other"_s}},
        {u"fr"_s, {u"one"_s, u"other"_s}},
        {u"hi"_s, {u"one"_s, u"other"_s}},
        {u"pt"_s, {u"one"_s, u"other"_s}},
        {u"id"_s, {u"other"_s}},
        {u"zh"_s, {u"other"_s}},
    };
    for (auto it = shapes.cbegin(); it != shapes.cend(); ++it) {
        for (const char *key : pluralKeys) {
            const auto forms = formsOf(it.key(), QString::fromLatin1(key));
            QVERIFY2(forms.keys() == it.value(), qPrintable(it.key() + u' ' + QString::fromLatin1(key)));
        }
    }
    // Arabic few, many and other: the number followed by a word; for pickerSelectedCount a fixed
    // prefix, the number and a word.
    for (const char *key : pluralKeys) {
        const auto forms = formsOf(u"ar", QString::fromLatin1(key));
        QString prefix;
        for (const QString &form : {u"few"_s, u"many"_s, u"other"_s}) {
            const QString text = forms.value(form);
            // The trailing space in the search string requires a word to follow the number.
            const qsizetype at = text.indexOf(u"{count} ");
            QVERIFY2(at >= 0, qPrintable(text));
            if (qstrcmp(key, "pickerSelectedCount") == 0) {
                QVERIFY(at > 0);
                // The first of the three forms sets the prefix, and the other two must repeat it
                // exactly.
                if (prefix.isEmpty())
                    prefix = text.first(at);
                QCOMPARE(text.first(at), prefix);
            } else {
                // For the other plural keys, the number is the very first thing in each form.
                QCOMPARE(at, 0);
            }
        }
    }
}

void TestAppLocalizations::icuCategoriesAreCldr_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("categories"); // for 0, 1, 2, 3, 11, 100, 101
    // Only 1 is one; the rest are other. zeroOne below also puts 0 in one, as French, Hindi and
    // Portuguese do.
    const QStringList oneOther = {u"other"_s, u"one"_s, u"other"_s, u"other"_s, u"other"_s, u"other"_s, u"other"_s};
    const QStringList zeroOne = {u"one"_s, u"one"_s, u"other"_s, u"other"_s, u"other"_s, u"other"_s, u"other"_s};
    const QStringList otherOnly(7, u"other"_s);
    QTest::newRow("ar") << u"ar"_s
                        << QStringList{u"zero"_s, u"one"_s, u"two"_s, u"few"_s, u"many"_s, u"other"_s, u"other"_s};
    QTest::newRow("en") << u"en"_s << oneOther;
    QTest::newRow("es") << u"es"_s << oneOther;
    QTest::newRow("fr") << u"fr"_s << zeroOne;
    QTest::newRow("hi") << u"hi"_s << zeroOne;
    QTest::newRow("id") << u"id"_s << otherOnly;
    QTest::newRow("pt") << u"pt"_s << zeroOne;
    QTest::newRow("zh") << u"zh"_s << otherOnly;
}

// The CLDR categories of the table's counts for each language, so that the table test below
// compares against rules that are known to be the right ones.
void TestAppLocalizations::icuCategoriesAreCldr()
{
    QFETCH(QString, code);
    QFETCH(QStringList, categories);
    QStringList actual;
    for (qint64 count : tableCounts)
        actual.append(icuCategory(qPrintable(code), count));
    QCOMPARE(actual, categories);
}

void TestAppLocalizations::pluralForms_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("count");
    // Eight languages times four keys times seven counts give 224 rows, named such as "ar
    // pickerSelectedCount 11".
    for (const Language &language : languages) {
        for (const char *key : pluralKeys) {
            for (qint64 count : tableCounts) {
                QTest::addRow("%s %s %lld", language.code, key, static_cast<long long>(count))
                    << QString::fromLatin1(language.code) << QString::fromLatin1(key) << count;
            }
        }
    }
}

// Every plural key in every language for the table's counts: exact 0, 1 and 2 first, then
// ICU's category for the count, and the other form for a category without a form of its own.
void TestAppLocalizations::pluralForms()
{
    QFETCH(QString, code);
    QFETCH(QString, key);
    QFETCH(qint64, count);
    // Fixed size text with no braces, so the order in which the expected text is substituted makes
    // no difference.
    const QString size = u"12.5MB"_s;
    const AppLocalizations &texts = lookupAppLocalizations(AppLocale(code));

    QString actual;
    if (key == u"homeActiveBannerSubtitle")
        actual = texts.homeActiveBannerSubtitle(count);
    else if (key == u"pickerSelectedCount")
        actual = texts.pickerSelectedCount(count);
    else if (key == u"shareReceiversDownloading")
        actual = texts.shareReceiversDownloading(count);
    else
        actual = texts.shareFilesSummary(count, size);

    const auto forms = formsOf(code, key);
    QString form;
    // Exact forms come before ICU. French 0 has no zero form, so ICU picks one, which gives "0
    // fichier" as in edgeCounts; Arabic 11 matches no exact form, so ICU picks many; English 0
    // picks other.
    if (count == 0 && forms.contains(u"zero"_s))
        form = u"zero"_s;
    else if (count == 1 && forms.contains(u"one"_s))
        form = u"one"_s;
    else if (count == 2 && forms.contains(u"two"_s))
        form = u"two"_s;
    else
        form = icuCategory(qPrintable(code), count);
    QVERIFY(!form.isEmpty());
    // A category the table gives no form for falls back to other. No count in tableCounts reaches
    // this fallback with the shapes in pluralShapes, so largeCountsUseTheirCategory covers it.
    QString expected = forms.value(form, forms.value(u"other"_s));
    expected.replace(u"{count}"_s, QString::number(count)).replace(u"{size}"_s, size);
    QCOMPARE(actual, expected);
}

void TestAppLocalizations::largeCountsUseTheirCategory()
{
    // French, Spanish and Portuguese put a million in the many category, which they give no form
    // of its own: the other form.
    QCOMPARE(catalogue("fr").shareFilesSummary(1000000, u"9GB"_s), u"1000000 fichiers · 9GB"_s);
    QCOMPARE(catalogue("es").pickerSelectedCount(1000000), u"1000000 elementos seleccionados"_s);
    // This count does not fit in 32 bits, so the count is carried as a 64-bit value throughout.
    QCOMPARE(catalogue("en").pickerSelectedCount(5000000000LL), u"5000000000 items selected"_s);
    // The two expected Arabic texts end in different words, so 1000 and 103 must choose different
    // forms.
    QCOMPARE(catalogue("ar").pickerSelectedCount(1000), u"تم تحديد 1000 عنصر"_s);
    QCOMPARE(catalogue("ar").pickerSelectedCount(103), u"تم تحديد 103 عناصر"_s);
}

void TestAppLocalizations::englishAndChineseReferenceTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    for (const ReferenceText &text : referenceTexts) {
        QTest::newRow(text.key) << QString::fromLatin1(text.key) << QString::fromUtf16(text.english)
                                << QString::fromUtf16(text.chinese);
    }
}

void TestAppLocalizations::englishAndChineseReferenceTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    // Linear search; the QVERIFY below fails when the key has parameters or is missing from
    // text_keys.def.
    TextAccessor accessor = nullptr;
    for (const auto &[name, member] : textAccessors) {
        if (key == QLatin1StringView(name))
            accessor = member;
    }
    QVERIFY(accessor);
    QCOMPARE((catalogue("en").*accessor)(), english);
    QCOMPARE((catalogue("zh").*accessor)(), chinese);
    // Every accessor reads its own key.
    for (const Language &language : languages) {
        const AppLocalizations &texts = catalogue(language.code);
        QCOMPARE((texts.*accessor)(), texts.forms(infoOf(key)->key).other);
    }
}

void TestAppLocalizations::englishAndChineseWithParameters()
{
    const AppLocalizations &en = catalogue("en");
    const AppLocalizations &zh = catalogue("zh");
    QCOMPARE(en.pickerTextFileName(u"0930"_s), u"Text_0930"_s);
    QCOMPARE(zh.pickerTextFileName(u"0930"_s), u"文本_0930"_s);
    QCOMPARE(en.pickerTotalSize(u"1.5MB"_s), u"Total 1.5MB"_s);
    QCOMPARE(zh.pickerTotalSize(u"1.5MB"_s), u"共 1.5MB"_s);
    QCOMPARE(en.settingsVersionLine(u"1.2.0+7"_s), u"Ferrybox · v1.2.0+7"_s);
    QCOMPARE(zh.settingsVersionLine(u"1.2.0+7"_s), u"Ferrybox · v1.2.0+7"_s);
    QCOMPARE(en.shareCopiedFileLink(u"a.txt"_s), u"Copied public link for a.txt (works on any network)"_s);
    QCOMPARE(zh.shareCopiedFileLink(u"a.txt"_s), u"已复制 a.txt 的公网直链(任意网络可用)"_s);
    QCOMPARE(en.shareCopiedLanFileLink(u"a.txt"_s),
             u"Copied local network link for a.txt (works on the same network)"_s);
    QCOMPARE(zh.shareCopiedLanFileLink(u"a.txt"_s), u"已复制 a.txt 的局域网链接(同一网络可用)"_s);
    QCOMPARE(en.shareDownloadedTimes(4), u"Downloaded 4 times"_s);
    QCOMPARE(zh.shareDownloadedTimes(4), u"已下载 4 次"_s);
    QCOMPARE(en.shareFilesSummary(1, u"2KB"_s), u"1 file · 2KB"_s);
    QCOMPARE(en.shareFilesSummary(2, u"2KB"_s), u"2 files · 2KB"_s);
    QCOMPARE(zh.shareFilesSummary(3, u"2KB"_s), u"3 个文件 · 2KB"_s);
    QCOMPARE(zh.homeActiveBannerSubtitle(1), u"1 个文件 · 点此查看链接"_s);
}

// Zero, one and many in English, French's one form for 0, Chinese's single form, an empty
// version, and a count that is never pluralised.
void TestAppLocalizations::edgeCounts()
{
    const AppLocalizations &en = catalogue("en");
    QCOMPARE(en.homeActiveBannerSubtitle(1), u"1 file · tap to view link"_s);
    // English has no zero form, so 0 takes the plural other form.
    QCOMPARE(en.homeActiveBannerSubtitle(0), u"0 files · tap to view link"_s);
    QCOMPARE(en.homeActiveBannerSubtitle(3), u"3 files · tap to view link"_s);
    QCOMPARE(en.pickerSelectedCount(1), u"1 item selected"_s);
    QCOMPARE(en.pickerSelectedCount(2), u"2 items selected"_s);
    // French puts 0 in the one category, so it takes the singular form.
    QCOMPARE(catalogue("fr").shareFilesSummary(0, u"0B"_s), u"0 fichier · 0B"_s);
    QCOMPARE(catalogue("zh").pickerSelectedCount(1), u"已选 1 项"_s);
    // An empty version leaves just the text around the placeholder.
    for (const Language &language : languages)
        QCOMPARE(catalogue(language.code).settingsVersionLine(QString()), u"Ferrybox · v"_s);
    // No catalogue pluralises shareDownloadedTimes.
    QCOMPARE(en.shareDownloadedTimes(1), u"Downloaded 1 times"_s);
    QCOMPARE(catalogue("fr").shareDownloadedTimes(1), u"Téléchargé 1 fois"_s);
}

void TestAppLocalizations::arabicPhrases()
{
    const AppLocalizations &ar = catalogue("ar");
    const auto forms = formsOf(u"ar", u"shareFilesSummary");
    const QString size = u"4.2KB"_s;
    QStringList phrases;
    // For 0, 1 and 2, the text must end in the separator and the size, and what comes before it
    // must hold no digit.
    for (qint64 count : {0, 1, 2}) {
        const QString text = ar.shareFilesSummary(count, size);
        QVERIFY2(text.endsWith(u" · "_s + size), qPrintable(text));
        // Removes the size plus the three characters of " · ".
        const QString phrase = text.chopped(size.size() + 3);
        QVERIFY2(!hasDigit(phrase), qPrintable(text));
        phrases.append(phrase);
    }
    // Putting the template suffix back onto each phrase must give the table's zero, one and two
    // forms exactly.
    QCOMPARE(phrases[0] + u" · {size}"_s, forms.value(u"zero"_s));
    QCOMPARE(phrases[1] + u" · {size}"_s, forms.value(u"one"_s));
    QCOMPARE(phrases[2] + u" · {size}"_s, forms.value(u"two"_s));
    QCOMPARE(ar.shareFilesSummary(0, size), u"لا توجد ملفات · 4.2KB"_s);
    QCOMPARE(ar.shareFilesSummary(1, size), u"ملف واحد · 4.2KB"_s);
    QCOMPARE(ar.shareFilesSummary(2, size), u"ملفان · 4.2KB"_s);
    // 11 takes the many form.
    QCOMPARE(ar.shareFilesSummary(11, size),
             QString(forms.value(u"many"_s)).replace(u"{count}"_s, u"11"_s).replace(u"{size}"_s, size));
    QCOMPARE(ar.shareFilesSummary(11, size), u"11 ملفًا · 4.2KB"_s);
    QCOMPARE(ar.shareFilesSummary(3, size), u"3 ملفات · 4.2KB"_s);
    QCOMPARE(ar.shareFilesSummary(100, size), u"100 ملف · 4.2KB"_s);
    for (qint64 count : {0, 1, 2}) {
        // The other plural keys' zero, one and two forms must leave the number out as well.
        QVERIFY(!hasDigit(ar.pickerSelectedCount(count)));
        QVERIFY(!hasDigit(ar.homeActiveBannerSubtitle(count)));
    }
}

void TestAppLocalizations::sharedTexts()
{
    for (const Language &language : languages) {
        const AppLocalizations &texts = catalogue(language.code);
        // The title and the version-line template are the same in every language.
        QCOMPARE(texts.appTitle(), u"Ferrybox"_s);
        QCOMPARE(texts.forms(AppLocalizations::Key::settingsVersionLine).other, u"Ferrybox · v{version}"_s);
    }
    // These languages use the same wording for the picker title and the pick-files action.
    for (const char *code : {"zh", "hi", "id"})
        QCOMPARE(catalogue(code).pickerTitle(), catalogue(code).pickerPickFiles());
    for (const char *code : {"es", "hi", "pt"})
        QCOMPARE(catalogue(code).shareStatusSharing(), catalogue(code).homeShareInProgress());
}

void TestAppLocalizations::wordOrder()
{
    for (const Language &language : languages) {
        const QString code = QString::fromLatin1(language.code);
        const QString times = formsOf(code, u"shareDownloadedTimes").value(u"other"_s);
        const QString copied = formsOf(code, u"shareCopiedFileLink").value(u"other"_s);
        const QString copiedLan = formsOf(code, u"shareCopiedLanFileLink").value(u"other"_s);
        // The LAN title must not promise what the public one does.
        QVERIFY2(copiedLan != copied, qPrintable(code));
        // Hindi puts the parameter first; every other language has text on both sides of it.
        if (code == u"hi") {
            QVERIFY2(times.startsWith(u"{count} "_s), qPrintable(times));
            QVERIFY2(copied.startsWith(u"{name} "_s), qPrintable(copied));
            QVERIFY2(copiedLan.startsWith(u"{name} "_s), qPrintable(copiedLan));
        } else {
            // Prefix, parameter, suffix, as in English.
            QVERIFY2(!times.startsWith(u'{') && !times.endsWith(u'}'), qPrintable(times));
            QVERIFY2(!copied.startsWith(u'{') && !copied.endsWith(u'}'), qPrintable(copied));
            QVERIFY2(!copiedLan.startsWith(u'{') && !copiedLan.endsWith(u'}'), qPrintable(copiedLan));
        }
    }
    // In Hindi the number comes first and the verb last.
    QCOMPARE(catalogue("hi").shareDownloadedTimes(3), u"3 बार डाउनलोड किया गया"_s);
    QVERIFY(catalogue("hi").shareCopiedFileLink(u"photo.jpg"_s).startsWith(u"photo.jpg "_s));
}

// The six catalogues beyond English and Chinese are translations, not copies of English: only
// the product's own texts (and a word such as "Apps" that a language borrows) may stay.
void TestAppLocalizations::translatedNotCopied()
{
    for (const char *code : {"ar", "es", "fr", "hi", "id", "pt"}) {
        QStringList same;
        for (const auto &info : AppLocalizations::keys()) {
            // Only the other forms are compared; at most three keys per language may match
            // English.
            if (catalogue(code).forms(info.key).other == catalogue("en").forms(info.key).other)
                same.append(QString::fromLatin1(info.name));
        }
        QVERIFY2(same.size() <= 3, qPrintable(QString::fromLatin1(code) + u": "_s + same.join(u", ")));
    }
}

void TestAppLocalizations::parameterValuesInsertedAsTheyStand()
{
    const AppLocalizations &en = catalogue("en");
    // Substituted values are not scanned again, so braces inside a value stay literal.
    QCOMPARE(en.shareCopiedFileLink(u"{size} {name}.txt"_s),
             u"Copied public link for {size} {name}.txt (works on any network)"_s);
    QCOMPARE(en.shareFilesSummary(2, u"{count}"_s), u"2 files · {count}"_s);
    QCOMPARE(en.pickerTotalSize(QString()), u"Total "_s);
    // Counts are not range-checked, and a negative count keeps its sign.
    QCOMPARE(en.shareDownloadedTimes(-1), u"Downloaded -1 times"_s);
}

void TestAppLocalizations::lookup_data()
{
    QTest::addColumn<AppLocale>("locale");
    QTest::addColumn<QString>("localeName");
    for (const Language &language : languages)
        QTest::newRow(language.code) << AppLocale(QString::fromLatin1(language.code))
                                     << QString::fromLatin1(language.code);
    // The code in resolves to the id catalogue.
    QTest::newRow("in") << AppLocale(u"in"_s) << u"id"_s;
    // The region, and in zh-Hant-TW the script as well, is ignored; only the language picks the
    // catalogue.
    QTest::newRow("pt-BR") << AppLocale(u"pt"_s, {}, u"BR"_s) << u"pt"_s;
    QTest::newRow("pt-PT") << AppLocale(u"pt"_s, {}, u"PT"_s) << u"pt"_s;
    QTest::newRow("zh-TW") << AppLocale(u"zh"_s, {}, u"TW"_s) << u"zh"_s;
    QTest::newRow("zh-Hant-TW") << AppLocale::fromLanguageTag(u"zh-Hant-TW") << u"zh"_s;
    QTest::newRow("ar-EG") << AppLocale::fromLanguageTag(u"ar-EG") << u"ar"_s;
    // The language code is matched regardless of case.
    QTest::newRow("EN upper case") << AppLocale(u"EN"_s) << u"en"_s;
}

void TestAppLocalizations::lookup()
{
    QFETCH(AppLocale, locale);
    QFETCH(QString, localeName);
    const AppLocalizations &texts = lookupAppLocalizations(locale);
    QCOMPARE(texts.localeName(), localeName);
    // Each language has a single catalogue object, so every locale that resolves to it gets the
    // same address.
    QCOMPARE(&texts, &lookupAppLocalizations(AppLocale(localeName))); // one catalogue per language
}

void TestAppLocalizations::lookupUnsupported()
{
    // iw is rejected even though in is accepted. A region does not make an unsupported language
    // acceptable, and a default AppLocale is rejected as well.
    for (const AppLocale &locale :
         {AppLocale(u"de"_s), AppLocale(u"iw"_s), AppLocale(u"de"_s, {}, u"DE"_s), AppLocale()}) {
        try {
            lookupAppLocalizations(locale);
            // Reached only when the lookup did not throw.
            QFAIL("no error for an unsupported locale");
        } catch (const UnsupportedLocaleError &error) {
            const QString text = QString::fromUtf8(error.what());
            // The message must begin with this fixed text and the locale in underscore form, and
            // something must follow it.
            const QString start =
                u"AppLocalizations.delegate failed to load unsupported locale \""_s + locale.toString() + u"\". "_s;
            QVERIFY2(text.startsWith(start), qPrintable(text));
            QVERIFY(text.size() > start.size());
        }
    }
    QCOMPARE(AppLocale(u"de"_s, {}, u"DE"_s).toString(), u"de_DE"_s);
}

void TestAppLocalizations::ofFindsTheInstalledCatalogue()
{
    // The tree runs window, then screen, then button.
    QObject window;
    QObject *screen = new QObject(&window);
    QObject *button = new QObject(screen);
    // With no catalogue installed anywhere above the object, of throws std::logic_error.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, AppLocalizations::of(button));

    AppLocalizations::install(&window, &catalogue("fr"));
    QCOMPARE(AppLocalizations::of(button).localeName(), u"fr"_s);
    // The nearest ancestor with a catalogue wins, and the window's own catalogue is left
    // unchanged.
    AppLocalizations::install(screen, &catalogue("ar"));
    QCOMPARE(AppLocalizations::of(button).localeName(), u"ar"_s);
    QCOMPARE(AppLocalizations::of(&window).localeName(), u"fr"_s);

    QObject elsewhere;
    QVERIFY_THROWS_EXCEPTION(std::logic_error, AppLocalizations::of(&elsewhere));
    // The application instance acts as the fallback for objects outside any tree that has a
    // catalogue, and also for nullptr.
    AppLocalizations::install(QCoreApplication::instance(), &catalogue("hi"));
    QCOMPARE(AppLocalizations::of(&elsewhere).localeName(), u"hi"_s);
    QCOMPARE(AppLocalizations::of(nullptr).localeName(), u"hi"_s);
    // Installing nullptr removes the fallback, so the lookup throws again.
    AppLocalizations::install(QCoreApplication::instance(), nullptr);
    QVERIFY_THROWS_EXCEPTION(std::logic_error, AppLocalizations::of(&elsewhere));
}

QTEST_GUILESS_MAIN(TestAppLocalizations)
#include "tst_app_localizations.moc"
