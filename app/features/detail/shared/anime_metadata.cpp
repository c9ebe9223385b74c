/*
 * Turns AniList codes, airing times and list entries into short display texts. Each label function
 * looks its code up in a constant table and picks the language through localized; they differ in
 * how they treat case and unknown codes. The countdown and the button text are put together from
 * numbers by plain string building. Nothing here keeps state between calls.
 */
#include "features/detail/shared/anime_metadata.hpp"

#include "l10n/app_localizations.hpp"

#include <QString>

#include <chrono>
#include <cstdio>

namespace zelvik::app {

namespace {

struct Row {
    const char* key;
    LocalizedText text;
};

constexpr Row kFormats[] = {
    {"TV", {"TV", "TV", "TV"}},
    {"MOVIE", {"Movie", "Phim lẻ", "剧场版"}},
    {"OVA", {"OVA", "OVA", "OVA"}},
    {"ONA", {"ONA", "ONA", "ONA"}},
    {"SPECIAL", {"Special", "Đặc biệt", "特别篇"}},
};

constexpr Row kSeasons[] = {
    {"WINTER", {"Winter", "Mùa đông", "冬季"}},
    {"SPRING", {"Spring", "Mùa xuân", "春季"}},
    {"SUMMER", {"Summer", "Mùa hè", "夏季"}},
    {"FALL", {"Fall", "Mùa thu", "秋季"}},
};

// Looked up without upper(), so keys must match exactly. Two keys may share one text, as both
// ALTERNATIVE rows do.
constexpr Row kRelations[] = {
    {"PREQUEL", {"Prequel", "Tiền truyện", "前传"}},
    {"SEQUEL", {"Sequel", "Hậu truyện", "续篇"}},
    {"SIDE_STORY", {"Side Story", "Câu chuyện phụ", "外传"}},
    {"SUMMARY", {"Summary", "Tóm tắt", "总集篇"}},
    {"PARENT", {"Parent", "Bản gốc", "本体"}},
    {"SPIN_OFF", {"Spin-off", "Ngoại truyện", "衍生作品"}},
    {"ADAPTATION", {"Adaptation", "Chuyển thể", "原作"}},
    {"ALTERNATIVE", {"Alternative", "Phiên bản khác", "其他版本"}},
    {"ALTERNATIVE_VERSION", {"Alternative", "Phiên bản khác", "其他版本"}},
    {"CHARACTER", {"Character", "Nhân vật", "角色篇"}},
    {"CONTAINS", {"Contains", "Bao gồm", "包含"}},
    {"MAIN_STORY", {"Main Story", "Cốt truyện chính", "主线故事"}},
};

constexpr LocalizedText kRelated{"Related", "Liên quan", "相关"};

// QString converts case without regard to the system locale, so "i" becomes "I" on a Turkish
// system too.
std::string upper(const std::string& s) { return QString::fromStdString(s).toUpper().toStdString(); }

// Compares by content, row by row. The result points into a constant table and stays valid for the
// whole run; null means an unknown key.
template <std::size_t N>
const LocalizedText* find(const Row (&rows)[N], const std::string& key) {
    for (const Row& row : rows)
        if (key == row.key) return &row.text;
    return nullptr;
}

std::string text(const LocalizedText& t, std::string_view locale) { return std::string(localized(t, locale)); }

}  // namespace

std::string animeFormatLabel(std::string_view locale, const std::string& format) {
    const LocalizedText* t = find(kFormats, upper(format));
    // The fallback is the caller's own spelling, not the upper-case copy used for the lookup.
    return t ? text(*t, locale) : format;
}

std::string animeSeasonLabel(std::string_view locale, const std::string& season) {
    const LocalizedText* t = find(kSeasons, upper(season));
    return t ? text(*t, locale) : season;
}

std::string animeRelationLabel(std::string_view locale, const std::string& relationType) {
    const LocalizedText* t = find(kRelations, relationType);
    return text(t ? *t : kRelated, locale);
}

std::string animeAiringCountdown(std::int64_t airingAt, std::int64_t nowSeconds) {
    const std::int64_t left = airingAt - nowSeconds;
    // Has to come before the divisions: they round towards zero, so 30 seconds past would
    // otherwise read "0m".
    if (left < 0) return {};
    // 93784 seconds left are 1 day, 26 % 24 = 2 hours and 3 minutes, shown as "1d 2h": minutes are
    // dropped once a day or more is left. Under a minute reads "0m".
    const std::int64_t days = left / 86400;
    const std::int64_t hours = (left / 3600) % 24;
    const std::int64_t minutes = (left / 60) % 60;
    if (days > 0) return std::to_string(days) + "d " + std::to_string(hours) + "h";
    if (hours < 1) return std::to_string(minutes) + "m";
    return std::to_string(hours) + "h " + std::to_string(minutes) + "m";
}

std::string animeAiringCountdown(std::int64_t airingAt) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return animeAiringCountdown(airingAt, now.count());
}

AnilistButton anilistButton(std::string_view locale, bool linked, const std::optional<AniListMediaEntry>& entry,
                            std::optional<std::int64_t> totalEpisodes) {
    // The link is checked first, so an entry passed in without a link is ignored.
    if (!linked) {
        // Only the start of the code counts, so "zh" and "zh-CN" give the same text; any other
        // language reads English.
        const std::string_view text = locale.starts_with("zh")   ? "连接 AniList"
                                      : locale.starts_with("vi") ? "Kết nối AniList"
                                                                 : "Connect AniList";
        return {"connect", std::string(text)};
    }
    if (!entry) return {"add", "+ AniList"};
    std::string text(anilistStatusLabel(entry->status.value_or(AniListListStatus::current), locale));
    text += " · " + std::to_string(entry->progress.value_or(0)) + "/" +
            (totalEpisodes ? std::to_string(*totalEpisodes) : std::string("?"));
    // A score of 0 is left out like a missing one. Progress 5, no total and score 8 end in "5/? ·
    // ★ 8.0".
    if (entry->score && *entry->score > 0) {
        char score[16];
        std::snprintf(score, sizeof score, "%.1f", *entry->score);
        text += " · ★ " + std::string(score);
    }
    return {"entry", text};
}

}  // namespace zelvik::app
