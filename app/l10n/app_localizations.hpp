// The app's language records: one implementation per language, each answering every text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/storage/hive_storage/app_settings.hpp"

namespace zelvik::app {

enum class AppHubId;

class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;
    const std::string& localeName() const { return localeName_; }

    // Theme prompt.
    virtual std::string_view themePromptTitle() const = 0;
    virtual std::string_view themePromptSubtitle() const = 0;
    virtual std::string_view themePromptKeepClassic() const = 0;
    virtual std::string_view themePromptUseSelected() const = 0;
    // Theme presets.
    virtual std::string_view themePresetName(AppThemePreset preset) const = 0;
    virtual std::string_view themePresetTagline(AppThemePreset preset) const = 0;
    // Navigation hubs.
    virtual std::string_view hubLabel(AppHubId hub) const = 0;
    // Account sign-in from a link: the question names the account ("%1" its name, "%2" its
    // e-mail), then the two answers.
    virtual std::string_view linkSignInQuestion() const = 0;
    virtual std::string_view linkSignInConfirm() const = 0;
    virtual std::string_view promptCancel() const = 0;
    // AniList link from a link: the question names the AniList user ("%1"), then its answer.
    virtual std::string_view anilistLinkQuestion() const = 0;
    virtual std::string_view anilistLinkConfirm() const = 0;

protected:
    explicit AppLocalizations(std::string localeName) : localeName_(std::move(localeName)) {}

private:
    std::string localeName_;
};

class AppLocalizationsEn;
class AppLocalizationsVi;
class AppLocalizationsZh;

// One text in the three languages.
struct LocalizedText {
    std::string_view en, vi, zh;
};
// The column of `locale`'s language: "zh…" Chinese, "vi…" Vietnamese, anything else English.
std::string_view localized(const LocalizedText& text, std::string_view locale);

// "zh_Hant_TW", "vi-VN", "en_GB" → the record of the language code. Any other language
// throws std::invalid_argument.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(std::string_view locale);
bool isSupportedLocale(std::string_view locale);

}  // namespace zelvik::app
