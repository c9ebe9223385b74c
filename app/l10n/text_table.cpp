#include "l10n/text_table.hpp"

#include "l10n/app_localizations.hpp"

namespace zelvik::app {

std::string_view textLanguage(std::string_view locale) {
    if (!isSupportedLocale(locale)) return "en";
    const std::string code = lookupAppLocalizations(locale)->localeName();
    return code == "zh" ? "zh" : code == "vi" ? "vi" : "en";
}

QString localizedText(const LocalizedText& row, std::string_view language) {
    const std::string_view t = language == "zh" ? row.zh : language == "vi" ? row.vi : row.en;
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

QVariantMap localizedTexts(std::span<const LocalizedText> table, const QString& locale) {
    const std::string code = locale.toStdString();
    const std::string_view language = textLanguage(code);
    QVariantMap out;
    for (const LocalizedText& row : table) out.insert(QString::fromLatin1(row.key), localizedText(row, language));
    return out;
}

QString localizedText(std::span<const LocalizedText> table, std::string_view key, const QString& locale) {
    const std::string code = locale.toStdString();
    for (const LocalizedText& row : table)
        if (key == row.key) return localizedText(row, textLanguage(code));
    return {};
}

}  // namespace zelvik::app
