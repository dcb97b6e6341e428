#pragma once

#include "l10n/app_locale.h"

#include <QObject>

#include <memory>
#include <optional>

class PreferenceStore;

// The language setting: the user's choice of one of the eight languages, or none to
// follow the system. It is kept in the preference store under PreferenceKeys::appLocale (the
// canonical language code only) and announced through changed() whenever it really changes.
class LocaleNotifier : public QObject
{
    Q_OBJECT
public:
    using State = std::optional<AppLocale>;

    // The saved choice: none when nothing (or "") is stored or the store cannot be read; otherwise
    // a locale whose language code is the stored text, unchanged, even outside the eight
    // languages. Never fails. Called once at start-up, before the notifier is created.
    static State load(const PreferenceStore &store);

    explicit LocaleNotifier(PreferenceStore &store, State initial = std::nullopt, QObject *parent = nullptr);

    const State &state() const { return _state; }

    // Replaces the state at once (a locale is reduced to its language code) and, when it differs
    // from the old one, emits changed() before anything is saved. Then saves: none removes the
    // key, a locale stores its canonical language code ("in" is stored as "id"). A failing store
    // is ignored: the new state stays for this run and the stored value stays as it was. Setting
    // the value the notifier already has emits nothing but saves it again. Saving is done before
    // set() returns, so of two calls in a row the later choice is the one stored.
    void set(const State &locale);

signals:
    void changed();

private:
    PreferenceStore &_store;
    State _state;
    quint64 _generation = 0;
};

// The handle through which the state container creates the one LocaleNotifier. Created without
// override its state starts as none; start-up overrides the creation with the saved choice:
//
//     auto notifier = localeProvider.overrideWithValue(LocaleNotifier::load(store)).create(store);
class LocaleProvider
{
public:
    LocaleProvider() = default;

    LocaleProvider overrideWithValue(LocaleNotifier::State initial) const;
    const LocaleNotifier::State &initialState() const { return _initial; }
    std::unique_ptr<LocaleNotifier> create(PreferenceStore &store) const;

private:
    explicit LocaleProvider(LocaleNotifier::State initial);

    LocaleNotifier::State _initial;
};

inline const LocaleProvider localeProvider{};
