// Screen texts kept as tables of keyed rows (a key, then the English, Vietnamese and Chinese
// text), read in the language of a locale.
#pragma once

#include "l10n/app_localizations.hpp"

#include <QString>
#include <QVariantMap>

#include <span>
#include <string_view>

namespace zelvik::app {

// Written as {"key", "English", "Vietnamese", "Chinese"}.
struct KeyedText {
    const char* key;
    LocalizedText text;
};

// The table's key -> text map in the language of `locale`.
QVariantMap localizedTexts(std::span<const KeyedText> table, const QString& locale);
// One key's text; empty when the table has no such key.
QString localizedText(std::span<const KeyedText> table, std::string_view key, const QString& locale);

}  // namespace zelvik::app
