#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

// The shape of the per-language text tables (app_localizations_ar.cpp ... app_localizations_zh.cpp).
// A table is plain data: one entry per text key, holding either one text or the plural forms of
// a text. Placeholders in braces ({count}, {size}, {name}, {version}, {time}) are filled in by
// AppLocalizations; nothing else in a text is interpreted.

// The plural forms of one text, by CLDR plural category. A form left out is not offered by the
// language; a count whose category has no form of its own takes the `other` form.
struct Plural
{
    const char16_t *zero = nullptr;
    const char16_t *one = nullptr;
    const char16_t *two = nullptr;
    const char16_t *few = nullptr;
    const char16_t *many = nullptr;
    const char16_t *other = nullptr;
};

struct CatalogueEntry
{
    // A text without plural forms.
    constexpr CatalogueEntry(const char *key_, const char16_t *text)
        : key(key_)
        , forms{nullptr, nullptr, nullptr, nullptr, nullptr, text}
    { }
    // A text with plural forms.
    constexpr CatalogueEntry(const char *key_, const Plural &forms_)
        : key(key_)
        , forms(forms_)
    { }

    const char *key;
    Plural forms;
};

using CatalogueTable = std::span<const CatalogueEntry>;

#define FERRYBOX_TEXT_FORM_single false
#define FERRYBOX_TEXT_FORM_plural true

// The text keys in the order of text_keys.def, and whether each chooses a plural form.
struct TextKeyShape
{
    std::string_view name;
    bool plural;
};
inline constexpr TextKeyShape textKeyShapes[] = {
#define FERRYBOX_TEXT(key, parameters, form) {#key, FERRYBOX_TEXT_FORM_##form},
#include "l10n/text_keys.def"
#undef FERRYBOX_TEXT
};

// Whether `table` gives every key of text_keys.def once and in its order, each with its `other`
// form, and plural forms only where the key is plural. Every language's table asserts it, so a
// table that misses, repeats or misspells a key does not build.
consteval bool isCompleteCatalogue(CatalogueTable table)
{
    if (table.size() != std::size(textKeyShapes))
        return false;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Plural &forms = table[i].forms;
        const bool pluralForms = forms.zero || forms.one || forms.two || forms.few || forms.many;
        if (std::string_view(table[i].key) != textKeyShapes[i].name || !forms.other
            || (pluralForms && !textKeyShapes[i].plural))
            return false;
    }
    return true;
}

// One table per language, each defined in its own app_localizations_<code>.cpp.
namespace CatalogueTables {
CatalogueTable ar();
CatalogueTable en();
CatalogueTable es();
CatalogueTable fr();
CatalogueTable hi();
CatalogueTable id();
CatalogueTable pt();
CatalogueTable zh();
} // namespace CatalogueTables
