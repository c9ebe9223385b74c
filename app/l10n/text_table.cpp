/*
 * Walks the caller's table row by row and converts the chosen language's UTF-8 to QString, either
 * for the whole table or for one key.
 */
#include "l10n/text_table.hpp"

namespace zelvik::app {

namespace {

QString textOf(const KeyedText& row, std::string_view locale) {
    const std::string_view t = localized(row.text, locale);
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

}  // namespace

QVariantMap localizedTexts(std::span<const KeyedText> table, const QString& locale) {
    const std::string code = locale.toStdString();
    QVariantMap out;
    // insert replaces, so the last row of a repeated key wins here, whereas localizedText returns
    // the first.
    for (const KeyedText& row : table) out.insert(QString::fromLatin1(row.key), textOf(row, code));
    return out;
}

QString localizedText(std::span<const KeyedText> table, std::string_view key, const QString& locale) {
    const std::string code = locale.toStdString();
    for (const KeyedText& row : table)
        if (key == row.key) return textOf(row, code);
    return {};
}

}  // namespace zelvik::app
