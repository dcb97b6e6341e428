/*
 * Tests AppInfo::fromJson and AppChannel against a scripted method channel. The first group feeds
 * single JSON objects and checks which values are read, which fall back to defaults and which
 * throw AppInfoError. The rest install one handler per method on ScriptedMethodChannel, run the
 * channel's coroutine to its end with await(), and check the decoded answer, the exception and the
 * method name and arguments that were sent. One case also uses the desktop system channel, which
 * has no native side.
 */
#include "apps/app_channel.h"
#include "apps/app_info.h"
#include "support/scripted_method_channel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(AppInfo)
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// If the text is not a JSON object, the object is empty, which fromJson reads as all defaults.
QJsonObject object(const char *json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

AppInfo app(const QString &name, const QString &package, const QString &path, qint64 size, bool system = false,
            bool splits = false)
{
    return AppInfo{name, package, path, size, system, splits};
}

// Stores the task's value or its exception and then sets done, so the waiting loop in await() can
// stop even when the task throws.
template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &error, bool &done)
{
    try {
        result = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

// Runs a call to its end and returns its answer or throws what it threw.
template<typename T> T await(QCoro::Task<T> task)
{
    // The optional exists because T may have no default constructor; it is filled only when the
    // task returns.
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    // The task runs until its first suspension. The rest of it runs from the event loop that
    // qWaitFor spins.
    capture(std::move(task), result, error, done);
    // If the task has not finished after 5 s, the test fails with a runtime_error instead of
    // hanging.
    if (!QTest::qWaitFor([&] { return done; }, 5000))
        throw std::runtime_error("the call never finished");
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

} // namespace

namespace QTest {
// Gives QCOMPARE a readable printout of an AppInfo when a comparison fails. The string is
// allocated with qstrdup, which QTest frees.
template<> char *toString(const AppInfo &a)
{
    return qstrdup(QStringLiteral("{%1, %2, %3, %4, system %5, splits %6}")
                       .arg(a.appName, a.packageName, a.apkPath)
                       .arg(a.apkSize)
                       .arg(a.isSystem)
                       .arg(a.hasSplits)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

class TestAppInfo : public QObject
{
    Q_OBJECT

private slots:
    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<AppInfo>("expected");

        QTest::addRow("all keys") << QByteArray(R"({"appName":"Camera","packageName":"com.cam","apkPath":"/a/base.apk",
                "apkSize":52428800,"isSystem":true,"hasSplits":true})")
                                  << app(u"Camera"_s, u"com.cam"_s, u"/a/base.apk"_s, 52428800, true, true);
        // Both an empty object and explicit nulls must give a value equal to a default-built
        // AppInfo.
        QTest::addRow("missing keys take the defaults") << QByteArray("{}") << AppInfo{};
        QTest::addRow("null values take the defaults")
            << QByteArray(R"({"appName":null,"packageName":null,"apkPath":null,"apkSize":null,"isSystem":null,
                "hasSplits":null})")
            << AppInfo{};
        // Fractions are cut towards zero, not rounded: 1234.9 gives 1234 and -7.9 gives -7.
        QTest::addRow("a fraction is cut: 1234.9 gives 1234")
            << QByteArray(R"({"apkSize":1234.9})") << app({}, {}, {}, 1234);
        QTest::addRow("a negative fraction is cut towards zero")
            << QByteArray(R"({"apkSize":-7.9})") << app({}, {}, {}, -7);
        QTest::addRow("an exponent is a number") << QByteArray(R"({"apkSize":1.5e3})") << app({}, {}, {}, 1500);
        // The expected size is 2^53 + 1, which a double cannot hold exactly. The test passes only
        // if the size is read without rounding through a double.
        QTest::addRow("sizes past 4 GiB keep every byte")
            << QByteArray(R"({"apkSize":9007199254740993})") << app({}, {}, {}, 9007199254740993LL);
        QTest::addRow("unknown keys are ignored")
            << QByteArray(R"({"appName":"A","versionCode":12})") << app(u"A"_s, {}, {}, 0);
        QTest::addRow("texts keep their spaces and symbols")
            << QByteArray(R"({"appName":"  My:App? 📷 ","packageName":"a.b"})")
            << app(u"  My:App? 📷 "_s, u"a.b"_s, {}, 0);
    }
    void fromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(AppInfo, expected);
        QCOMPARE(AppInfo::fromJson(object(json.constData())), expected);
    }

    // Every row has one value of the wrong JSON type or out of range. None may fall back to a
    // default; each must throw AppInfoError.
    void wrongTypesAreErrors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addRow("name as a number") << QByteArray(R"({"appName":5})");
        QTest::addRow("package as a list") << QByteArray(R"({"packageName":["a"]})");
        QTest::addRow("path as a boolean") << QByteArray(R"({"apkPath":true})");
        QTest::addRow("size as a text") << QByteArray(R"({"apkSize":"1234"})");
        QTest::addRow("size as an object") << QByteArray(R"({"apkSize":{}})");
        QTest::addRow("system flag as a number") << QByteArray(R"({"isSystem":1})");
        QTest::addRow("splits flag as a text") << QByteArray(R"({"hasSplits":"true"})");
        // 1e19 is above the largest qint64 (about 9.22e18), and -1e300 is far below the smallest,
        // so both are range errors rather than being clamped.
        QTest::addRow("size beyond 64 bits") << QByteArray(R"({"apkSize":1e19})");
        QTest::addRow("size far below 64 bits") << QByteArray(R"({"apkSize":-1e300})");
    }
    void wrongTypesAreErrors()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(AppInfoError, AppInfo::fromJson(object(json.constData())));
    }

    // The handler returns the answer unchanged, as the native side would. The JSON array arrives
    // as a single string inside the QVariant.
    void installedAppsAnswer_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QStringList>("packages"); // empty with `fails`
        QTest::addColumn<bool>("fails");

        // A null QVariant is read as an empty array, not as an error.
        QTest::addRow("none reads as an empty array") << QVariant() << QStringList() << false;
        QTest::addRow("two objects in the order delivered")
            << QVariant(uR"([{"packageName":"z.z","appName":"Zed"},{"packageName":"a.a","appName":"Ay"}])"_s)
            << QStringList{u"z.z"_s, u"a.a"_s} << false;
        QTest::addRow("an empty array") << QVariant(u"[]"_s) << QStringList() << false;
        QTest::addRow("not JSON") << QVariant(u"[{"_s) << QStringList() << true;
        QTest::addRow("an object instead of an array")
            << QVariant(uR"({"packageName":"a"})"_s) << QStringList() << true;
        QTest::addRow("an element that is not an object")
            << QVariant(uR"([{"packageName":"a"}, 3])"_s) << QStringList() << true;
        QTest::addRow("an element with a value of the wrong type")
            << QVariant(uR"([{"packageName":"a","isSystem":"no"}])"_s) << QStringList() << true;
        // The array must come as text. A QVariantList holding the same shape is an AppInfoError.
        QTest::addRow("a list instead of a text") << QVariant(QVariantList{QVariantMap{}}) << QStringList() << true;
    }
    void installedAppsAnswer()
    {
        QFETCH(QVariant, answer);
        QFETCH(QStringList, packages);
        QFETCH(bool, fails);

        ScriptedMethodChannel native;
        native.handlers.insert(u"getInstalledApps"_s, [answer](const QVariant &) { return answer; });
        AppChannel channel(native);
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(AppInfoError, await(channel.getInstalledApps()));
            return;
        }
        QStringList got;
        for (const AppInfo &a : await(channel.getInstalledApps()))
            got.append(a.packageName);
        QCOMPARE(got, packages);
        // Exactly one call to getInstalledApps is made, and it carries no arguments (a null
        // QVariant).
        QCOMPARE(native.calls.size(), 1);
        QCOMPARE(native.calls[0].first, u"getInstalledApps"_s);
        QVERIFY(native.calls[0].second.isNull());
    }

    void channelFailuresPassThrough()
    {
        // A channel with no handlers throws MethodChannelError for every method. AppChannel passes
        // these through instead of turning them into AppInfoError.
        ScriptedMethodChannel native; // no handlers: the native side is missing
        AppChannel channel(native);
        QVERIFY_THROWS_EXCEPTION(MethodChannelError, await(channel.getInstalledApps()));
        QVERIFY_THROWS_EXCEPTION(MethodChannelError, await(channel.getAppIcon(u"a"_s)));
        QVERIFY_THROWS_EXCEPTION(MethodChannelError, await(channel.packageXapk(u"a"_s)));

        // The desktop's system channel answers every call with the error code notImplemented.
        auto desktop = createSystemMethodChannel(QString::fromLatin1(AppChannel::channelName));
        AppChannel system(*desktop);
        try {
            await(system.getInstalledApps());
            QFAIL("the desktop has no native side");
        } catch (const MethodChannelError &e) {
            QCOMPARE(e.code(), u"notImplemented"_s);
        }
    }

    void iconAnswer_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<std::optional<QByteArray>>("bytes");
        QTest::addColumn<bool>("fails");

        // Eight fixed bytes stand for the image. Only the round trip through Base64 is checked,
        // not whether they decode as a picture.
        const QByteArray png("\x89PNG\r\n\x1a\n", 8);
        QTest::addRow("Base64 bytes") << QVariant(QString::fromLatin1(png.toBase64())) << std::optional(png) << false;
        // A newline after the fourth Base64 character must be skipped while decoding.
        QTest::addRow("lines broken as Android's encoder does")
            << QVariant(QString::fromLatin1(png.toBase64().insert(4, "\n"))) << std::optional(png) << false;
        QTest::addRow("none is no icon") << QVariant() << std::optional<QByteArray>() << false;
        // Both a null answer and an empty string mean "no icon" (nullopt), not an error.
        QTest::addRow("the empty text is no icon") << QVariant(u""_s) << std::optional<QByteArray>() << false;
        QTest::addRow("not Base64") << QVariant(u"***"_s) << std::optional<QByteArray>() << true;
        // Raw bytes are refused: the icon must arrive as Base64 text.
        QTest::addRow("bytes instead of a text") << QVariant(png) << std::optional<QByteArray>() << true;
    }
    void iconAnswer()
    {
        QFETCH(QVariant, answer);
        QFETCH(std::optional<QByteArray>, bytes);
        QFETCH(bool, fails);

        ScriptedMethodChannel native;
        native.handlers.insert(u"getAppIcon"_s, [answer](const QVariant &) { return answer; });
        AppChannel channel(native);
        if (fails)
            QVERIFY_THROWS_EXCEPTION(AppInfoError, await(channel.getAppIcon(u"com.cam"_s)));
        else
            QCOMPARE(await(channel.getAppIcon(u"com.cam"_s)), bytes);
        // value(0) gives an empty pair when no call was made, so a missing call fails the
        // comparison instead of indexing out of range. The package name is sent in a map under
        // packageName.
        QCOMPARE(native.calls.value(0).second.toMap(), (QVariantMap{{u"packageName"_s, u"com.cam"_s}}));
    }

    void packageAnswer_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<std::optional<QString>>("path");

        QTest::addRow("a path") << QVariant(u"/cache/game.xapk"_s) << std::optional(u"/cache/game.xapk"_s);
        QTest::addRow("none: packaging failed") << QVariant() << std::optional<QString>();
        // An empty path is treated like no answer: it becomes nullopt, never an empty QString.
        QTest::addRow("an empty path names nothing") << QVariant(u""_s) << std::optional<QString>();
    }
    void packageAnswer()
    {
        QFETCH(QVariant, answer);
        QFETCH(std::optional<QString>, path);

        ScriptedMethodChannel native;
        native.handlers.insert(u"packageXapk"_s, [answer](const QVariant &) { return answer; });
        AppChannel channel(native);
        QCOMPARE(await(channel.packageXapk(u"com.game"_s)), path);
        QCOMPARE(native.calls.value(0).first, u"packageXapk"_s);
        QCOMPARE(native.calls.value(0).second.toMap(), (QVariantMap{{u"packageName"_s, u"com.game"_s}}));
    }
};

// No widgets are needed, so the test runs under a QCoreApplication.
QTEST_GUILESS_MAIN(TestAppInfo)
#include "tst_app_info.moc"
