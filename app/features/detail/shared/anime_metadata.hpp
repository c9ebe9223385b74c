// Short texts of AniList metadata on the title page: format, season and relation names in the
// UI language, and the time left until the next episode airs.
#pragma once

#include "core/anilist/anilist_models.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvik::app {

// "movie" and "MOVIE" read alike; an unknown format comes back as given.
std::string animeFormatLabel(std::string_view locale, const std::string& format);
// "fall" and "FALL" read alike; an unknown season comes back as given.
std::string animeSeasonLabel(std::string_view locale, const std::string& season);
// Compared as AniList writes it (upper case); anything unknown reads "Related".
std::string animeRelationLabel(std::string_view locale, const std::string& relationType);
// "2d 3h", "4h 5m" or "7m" until `airingAt` (epoch seconds); empty once it has passed.
std::string animeAiringCountdown(std::int64_t airingAt, std::int64_t nowSeconds);
// The same against the system clock.
std::string animeAiringCountdown(std::int64_t airingAt);

// The title page's AniList button: "connect" (no link), "add" (linked, not in the list) or
// "entry" (linked, in the list), with its text ("{status} · {progress}/{total}[ · ★ {score}]"
// for an entry, "?" for an unknown total).
struct AnilistButton {
    std::string kind;
    std::string text;
};
AnilistButton anilistButton(std::string_view locale, bool linked, const std::optional<AniListMediaEntry>& entry,
                            std::optional<std::int64_t> totalEpisodes);

}  // namespace zelvik::app
