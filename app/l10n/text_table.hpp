// Screen texts kept as tables of rows (a key, then the English, Vietnamese and Chinese text),
// read in the language of a locale.
#pragma once

#include <QString>
#include <QVariantMap>

#include <span>
#include <string_view>

namespace zelvik::app {

struct LocalizedText {
    const char* key;
    std::string_view en, vi, zh;
};

// The language code a table is read in: "vi", "zh", else "en".
std::string_view textLanguage(std::string_view locale);
// The row's text in that language.
QString localizedText(const LocalizedText& row, std::string_view language);
// The table's key -> text map in the language of `locale`.
QVariantMap localizedTexts(std::span<const LocalizedText> table, const QString& locale);
// One key's text; empty when the table has no such key.
QString localizedText(std::span<const LocalizedText> table, std::string_view key, const QString& locale);

}  // namespace zelvik::app
