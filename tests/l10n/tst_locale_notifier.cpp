// LocaleNotifier over the preference store key "app_locale_v1", and localeProvider.

#include "l10n/locale_provider.h"
#include "platform/settings_preference_store.h"
#include "support/memory_preference_store.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// Checks LocaleNotifier, which holds the user's chosen AppLocale or none, emits changed on each
// real change and saves the choice's canonical language code under one preference key; it also
// checks localeProvider, which creates notifiers from a start-up value. load reads the key once at
// start-up and its result is passed to the constructor: it gives none for a missing, empty or
// unreadable value and does not check the code against the supported languages. set updates the
// state, emits changed and only then saves. A failed save keeps the new state for the run, and an
// equal value skips the signal but is saved again. The toString overload lets QTest print
// AppLocale values in failed comparisons.
char *toString(const AppLocale &locale)
{
    return qstrdup(qPrintable(u"AppLocale(\""_s + locale.toString() + u"\")"_s));
}

namespace {

// The key under which the choice is saved; tests read and write it directly to see exactly what
// the notifier stored.
const QString key = u"app_locale_v1"_s;

// Reads the raw stored string without going through load, so the tests can see the canonical form
// that was written, such as id for in.
std::optional<QString> stored(const MemoryPreferenceStore &store) { return store.getString(key); }

// A store whose reads fail as well (an unreadable store at start-up).
class BrokenStore : public MemoryPreferenceStore
{
public:
    // Throws instead of returning, so load must catch the failure and report that no choice was
    // made.
    std::optional<QString> getString(const QString &) const override { throw std::runtime_error("store unreadable"); }
};

} // namespace

class TestLocaleNotifier : public QObject
{
    Q_OBJECT

private slots:
    void nothingStored();
    void emptyStored();
    void storedCodeLoadedUnchanged();
    void unreadableStore();
    void setThenFreshLoad();
    void setToNoneRemovesTheKey();
    void setStoresTheCanonicalCode();
    void setKeepsOnlyTheLanguage();
    void failingStoreKeepsNewStateForTheRun();
    void twoQuickSetsStoreTheLaterOne();
    void watchersHearBeforeTheSave();
    void watcherThatSetsAgainWins();
    void sameValueSavesAgainWithoutSignal();
    void providerWithoutOverride();
    void providerWithOverride();
    void survivesARestartWithTheSettingsStore();
};

void TestLocaleNotifier::nothingStored()
{
    MemoryPreferenceStore store;
    QVERIFY(!LocaleNotifier::load(store));
    // The start-up pattern: load once, then hand the result to the notifier.
    LocaleNotifier notifier(store, LocaleNotifier::load(store));
    QVERIFY(!notifier.state());
}

void TestLocaleNotifier::emptyStored()
{
    MemoryPreferenceStore store;
    // An empty string counts as no choice, the same as a missing key.
    store.setString(key, QString());
    QVERIFY(!LocaleNotifier::load(store));
}

void TestLocaleNotifier::storedCodeLoadedUnchanged()
{
    MemoryPreferenceStore store;
    store.setString(key, u"xx"_s); // outside the eight: not rejected here
    // load keeps any code; unsupported codes are left to resolution, which falls back to English.
    QCOMPARE(LocaleNotifier::load(store), std::optional(AppLocale(u"xx"_s)));
    store.setString(key, u"zh"_s);
    QCOMPARE(LocaleNotifier::load(store), std::optional(AppLocale(u"zh"_s)));
}

void TestLocaleNotifier::unreadableStore()
{
    BrokenStore store;
    // A throwing read gives no choice instead of ending start-up with an exception.
    QVERIFY(!LocaleNotifier::load(store));
}

void TestLocaleNotifier::setThenFreshLoad()
{
    MemoryPreferenceStore store;
    LocaleNotifier notifier(store);
    QSignalSpy changed(&notifier, &LocaleNotifier::changed);
    notifier.set(AppLocale(u"zh"_s));
    // One set gives one signal; the value is both held and written.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(notifier.state(), std::optional(AppLocale(u"zh"_s)));
    QCOMPARE(stored(store), std::optional(u"zh"_s));

    // The next start: the saved choice is there before anything is shown.
    LocaleNotifier restarted(store, LocaleNotifier::load(store));
    QCOMPARE(restarted.state(), std::optional(AppLocale(u"zh"_s)));
}

void TestLocaleNotifier::setToNoneRemovesTheKey()
{
    MemoryPreferenceStore store;
    LocaleNotifier notifier(store, LocaleNotifier::load(store));
    notifier.set(AppLocale(u"zh"_s));
    QSignalSpy changed(&notifier, &LocaleNotifier::changed);
    // Going back to no choice is a change, so it gives one signal.
    notifier.set(std::nullopt);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!notifier.state());
    // The key is removed rather than written empty; values is the in-memory store's map.
    QVERIFY(!store.values.contains(key));
    QVERIFY(!LocaleNotifier::load(store));
}

void TestLocaleNotifier::setStoresTheCanonicalCode()
{
    MemoryPreferenceStore store;
    LocaleNotifier notifier(store);
    notifier.set(AppLocale(u"in"_s));
    // The state keeps the code as given; only the stored string is canonical.
    QCOMPARE(notifier.state(), std::optional(AppLocale(u"in"_s)));
    QCOMPARE(stored(store), std::optional(u"id"_s));
}

void TestLocaleNotifier::setKeepsOnlyTheLanguage()
{
    MemoryPreferenceStore store;
    LocaleNotifier notifier(store);
    notifier.set(AppLocale(u"zh"_s, u"Hant"_s, u"TW"_s));
    // Script and country are dropped from both the state and the stored value.
    QCOMPARE(notifier.state(), std::optional(AppLocale(u"zh"_s)));
    QCOMPARE(stored(store), std::optional(u"zh"_s)); // no country, no script
}

void TestLocaleNotifier::failingStoreKeepsNewStateForTheRun()
{
    MemoryPreferenceStore store;
    LocaleNotifier notifier(store);
    notifier.set(AppLocale(u"fr"_s));
    // From here on the store refuses both writes and removes.
    store.failWrites = true;

    QSignalSpy changed(&notifier, &LocaleNotifier::changed);
    notifier.set(AppLocale(u"ar"_s));
    QCOMPARE(changed.count(), 1); // the interface still switches
    QCOMPARE(notifier.state(), std::optional(AppLocale(u"ar"_s)));
    QCOMPARE(stored(store), std::optional(u"fr"_s)); // the old value stays on disk

    notifier.set(std::nullopt); // a failing remove is ignored too
    // Going back to none still counts as a change even though the remove failed.
    QCOMPARE(changed.count(), 2);
    QVERIFY(!notifier.state());
    QCOMPARE(stored(store), std::optional(u"fr"_s));

    // After a restart the previous choice is back.
    QCOMPARE(LocaleNotifier::load(store), std::optional(AppLocale(u"fr"_s)));
}

void TestLocaleNotifier::twoQuickSetsStoreTheLaterOne()
{
    MemoryPreferenceStore store;
    LocaleNotifier notifier(store);
    QStringList seen;
    connect(&notifier, &LocaleNotifier::changed, this,
            [&] { seen.append(notifier.state() ? notifier.state()->languageCode : u"none"_s); });
    notifier.set(AppLocale(u"zh"_s));
    notifier.set(AppLocale(u"es"_s));
    QCOMPARE(seen, QStringList({u"zh"_s, u"es"_s}));
    QCOMPARE(notifier.state(), std::optional(AppLocale(u"es"_s)));
    // The second save overwrites the first.
    QCOMPARE(stored(store), std::optional(u"es"_s));
}

void TestLocaleNotifier::watchersHearBeforeTheSave()
{
    MemoryPreferenceStore store;
    store.setString(key, u"en"_s);
    LocaleNotifier notifier(store, LocaleNotifier::load(store));
    std::optional<QString> storedWhenNotified;
    connect(&notifier, &LocaleNotifier::changed, this, [&] { storedWhenNotified = stored(store); });
    notifier.set(AppLocale(u"hi"_s));
    // The slot ran before the write, while the old value was still on disk.
    QCOMPARE(storedWhenNotified, std::optional(u"en"_s));
    QCOMPARE(stored(store), std::optional(u"hi"_s));
}

void TestLocaleNotifier::watcherThatSetsAgainWins()
{
    MemoryPreferenceStore store;
    LocaleNotifier notifier(store);
    connect(&notifier, &LocaleNotifier::changed, this, [&] {
        // A set made again from inside the slot, while the outer set is still running.
        if (notifier.state() == std::optional(AppLocale(u"de"_s)))
            notifier.set(AppLocale(u"pt"_s));
    });
    notifier.set(AppLocale(u"de"_s));
    // The outer set's save of de must not land after the inner save of pt.
    QCOMPARE(notifier.state(), std::optional(AppLocale(u"pt"_s)));
    QCOMPARE(stored(store), std::optional(u"pt"_s));
}

void TestLocaleNotifier::sameValueSavesAgainWithoutSignal()
{
    MemoryPreferenceStore store;
    LocaleNotifier notifier(store, AppLocale(u"zh"_s));
    QSignalSpy changed(&notifier, &LocaleNotifier::changed);
    notifier.set(AppLocale(u"zh"_s));
    // An equal value emits no signal.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(stored(store), std::optional(u"zh"_s)); // saved again all the same

    // A notifier with no choice that is set to no choice emits no signal either, and the key stays
    // absent.
    LocaleNotifier following(store);
    QSignalSpy followingChanged(&following, &LocaleNotifier::changed);
    following.set(std::nullopt);
    QCOMPARE(followingChanged.count(), 0);
    QVERIFY(!store.values.contains(key));
}

void TestLocaleNotifier::providerWithoutOverride()
{
    MemoryPreferenceStore store;
    store.setString(key, u"zh"_s);
    // The global provider has no initial state unless it is overridden.
    QVERIFY(!localeProvider.initialState());
    auto notifier = localeProvider.create(store);
    QVERIFY(!notifier->state()); // the saved value counts only through the start-up override
    notifier->set(AppLocale(u"ar"_s));
    // A notifier from the provider still writes to the store it was given.
    QCOMPARE(stored(store), std::optional(u"ar"_s));
}

void TestLocaleNotifier::providerWithOverride()
{
    MemoryPreferenceStore store;
    store.setString(key, u"zh"_s);
    // overrideWithValue returns a new provider that carries the loaded value; the notifiers it
    // creates start from that value.
    const LocaleProvider provider = localeProvider.overrideWithValue(LocaleNotifier::load(store));
    QCOMPARE(provider.initialState(), std::optional(AppLocale(u"zh"_s)));
    QVERIFY(!localeProvider.initialState()); // the global handle itself is unchanged
    auto notifier = provider.create(store);
    QCOMPARE(notifier->state(), std::optional(AppLocale(u"zh"_s)));
}

void TestLocaleNotifier::survivesARestartWithTheSettingsStore()
{
    // The temporary directory and its ini file are removed when the test ends.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"prefs.ini"_s);
    {
        // Each block destroys its store and notifier when it ends, so the next block reads the
        // file the way a new process would.
        SettingsPreferenceStore store(path);
        LocaleNotifier notifier(store, LocaleNotifier::load(store));
        QVERIFY(!notifier.state());
        notifier.set(AppLocale(u"id"_s));
    }
    {
        SettingsPreferenceStore store(path);
        LocaleNotifier notifier(store, LocaleNotifier::load(store));
        QCOMPARE(notifier.state(), std::optional(AppLocale(u"id"_s)));
        notifier.set(std::nullopt);
    }
    SettingsPreferenceStore store(path);
    // set(nullopt) removed the key from the file as well.
    QVERIFY(!LocaleNotifier::load(store));
}

QTEST_GUILESS_MAIN(TestLocaleNotifier)
#include "tst_locale_notifier.moc"
