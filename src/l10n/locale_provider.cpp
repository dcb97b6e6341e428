#include "l10n/locale_provider.h"

#include "platform/preference_store.h"
#include "settings/preference_keys.h"

#include <exception>
#include <utility>

LocaleNotifier::State LocaleNotifier::load(const PreferenceStore &store)
{
    try {
        const std::optional<QString> saved = PreferenceKeys::appLocale.read(store);
        if (!saved || saved->isEmpty())
            return std::nullopt;
        return AppLocale(*saved);
    } catch (const std::exception &) {
        return std::nullopt; // an unreadable store means: follow the system
    }
}

LocaleNotifier::LocaleNotifier(PreferenceStore &store, State initial, QObject *parent)
    : QObject(parent)
    , _store(store)
    , _state(std::move(initial))
{ }

void LocaleNotifier::set(const State &locale)
{
    State next;
    if (locale)
        next = AppLocale(locale->languageCode);

    const bool differs = next != _state;
    _state = next;
    const quint64 generation = ++_generation;
    if (differs)
        emit changed();
    if (generation != _generation)
        return; // a watcher set another choice meanwhile, and that later choice has been saved

    // Failures of the store are ignored on purpose: the choice holds for this run.
    try {
        if (next)
            PreferenceKeys::appLocale.write(_store, next->canonicalLanguageCode());
        else
            PreferenceKeys::appLocale.remove(_store);
    } catch (const std::exception &) { }
}

LocaleProvider::LocaleProvider(LocaleNotifier::State initial)
    : _initial(std::move(initial))
{ }

LocaleProvider LocaleProvider::overrideWithValue(LocaleNotifier::State initial) const
{
    return LocaleProvider(std::move(initial));
}

std::unique_ptr<LocaleNotifier> LocaleProvider::create(PreferenceStore &store) const
{
    return std::make_unique<LocaleNotifier>(store, _initial);
}
