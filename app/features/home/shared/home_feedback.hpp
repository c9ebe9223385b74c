// The home's texts in the three languages, and the small rules every home layout shares for a
// row: its title, the failure shown in its place and its retry.
#pragma once

#include "features/home/providers/home_feed_state.hpp"
#include "l10n/text_table.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvik::app {

// Keyed rows: the section titles under the section names ("popularMovies"), then "rowFailure",
// "retry", "continueWatching", "series", "film", "ratingLabel" ("{r}" is the rating), "play",
// "myList", "inMyList", "moreInfo", "tagline", "anilistWatching", "top10Today", "noStreams", "ageBadge".
std::span<const KeyedText> homeTexts();

// The row title of a section in the language of `locale`; nowPlaying has no row, and asking
// for it throws std::invalid_argument.
std::string homeSectionTitle(HomeFeedSection section, std::string_view locale);

// `message` when the section failed and has nothing to show; none otherwise.
std::optional<std::string> sectionFeedError(const HomeSectionErrors& sectionErrors, HomeFeedSection section,
                                            const std::vector<MediaItem>& items, const std::string& message);

// A callback that retries `section` through `retry`.
std::function<void()> homeSectionRetry(std::function<void(HomeFeedSection)> retry, HomeFeedSection section);

}  // namespace zelvik::app
