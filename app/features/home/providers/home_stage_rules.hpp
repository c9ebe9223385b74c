// What the four home stages derive from their inputs: the deck's queue and its selection, the
// kinetic hub's picks, the ambient stage's categories and the cinema's featured title, with the
// texts each shows of an item, an event or a channel. Plain records in, plain records out; the
// stage models hand the results to QML.
#pragma once

#include "core/models/iptv_channel.hpp"
#include "core/models/media_item.hpp"
#include "core/models/sports_event.hpp"
#include "features/home/providers/home_feed_state.hpp"
#include "l10n/text_table.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvik::app {

// The inputs every stage gets from the home screen; the history and the channels newest first.
struct HomeStageInputs {
    HomeFeedState feed;
    std::vector<MediaItem> history;
    std::vector<SportsEvent> events;
    std::vector<IptvChannel> channels;
};

// The stages' texts in the three languages (keys as used by the stage screens).
std::span<const KeyedText> homeStageTexts();
std::string homeStageText(std::string_view key, std::string_view locale);

// "SERIES", "ANIME", "DRAMA" or "FILM" for a media type.
std::string stageTypeLabel(const std::string& mediaType);
// Upper case over the whole of Unicode (league and group names come from outside).
std::string stageUpper(const std::string& text);
bool stageIsBlank(std::string_view text);
// The artwork of a preview: the backdrop when the item has a backdrop path, else the poster when
// it has a poster path; empty otherwise and for any address that is not http(s).
std::string stagePreviewArtUrl(const MediaItem& item);
std::string stagePosterUrl(const MediaItem& item);
// A still: the backdrop, else the poster, else the image service's placeholder backdrop.
std::string stageStillUrl(const MediaItem& item);
// A shelf poster: the poster, else the backdrop, else the placeholder poster.
std::string stageShelfPosterUrl(const MediaItem& item);
// Only http(s) addresses of outside images are loaded; anything else gives "".
std::string stageWebImage(const std::optional<std::string>& url);
// The saved share watched as a whole percentage (5 .. 100).
int stagePercent(double fraction);

// ---- Broadcast deck ----

struct DeckQueueEntry {
    enum class Kind { media, sports, iptv };
    Kind kind = Kind::media;
    MediaItem item;
    bool isResume = false;
    SportsEvent event;
    IptvChannel channel;
    int sourceIndex = -1;  // the event's or the channel's position in its input list

    std::string key() const;
};

inline constexpr std::size_t kDeckQueueCap = 7;

// The resume entry, two live events, one channel, then catalogue picks up to 7 entries.
std::vector<DeckQueueEntry> buildDeckQueue(const HomeStageInputs& inputs);

// The queue with its selection: the selection follows its entry by key across rebuilds, and
// otherwise stays at its position (or the last one).
class DeckQueue {
public:
    void sync(std::vector<DeckQueueEntry> entries);
    // False (nothing changes) for an index outside the queue or the entry already selected.
    bool select(int index);
    const std::vector<DeckQueueEntry>& entries() const { return entries_; }
    int selectedIndex() const { return selectedIndex_; }
    const std::optional<std::string>& selectedKey() const { return selectedKey_; }

private:
    std::vector<DeckQueueEntry> entries_;
    int selectedIndex_ = 0;
    std::optional<std::string> selectedKey_;
};

// What a queue row and the monitor show of an entry. Roles name skin colours: "rating",
// "accent", "muted", "secondary", "primary", "liveTag".
struct DeckEntryView {
    std::string title, subtitle;
    bool subtitleAccent = false;
    std::string trailing, trailingRole;
    std::string synopsis;
    std::string scoreValue, scoreLabel, scoreRole;
    std::string badgeLeft, badgeRight;
    bool badgeDot = false;
    std::string artUrl;
    std::string fallbackIcon, fallbackLabel, fallbackTitle;  // icon: "film", "sports", "livetv"
    bool live = false;
};
DeckEntryView deckEntryView(const DeckQueueEntry& entry, std::string_view locale, std::optional<double> fraction);

// ---- Kinetic hub ----

std::optional<MediaItem> resolveTonightPick(const HomeFeedState& feed);
std::vector<MediaItem> resolveSpotlightFallbacks(const HomeFeedState& feed, const std::optional<MediaItem>& pick);
std::vector<MediaItem> resolveResumeItems(const HomeStageInputs& inputs, const std::optional<MediaItem>& pick);
std::vector<MediaItem> resolveFormatChipItems(const HomeFeedState& feed);
// The tile subtitle: "S2·E05" for a series history item with saved progress, else the upper-cased
// media type and the year.
std::string jumpBackInSubtitle(const MediaItem& item, bool isHistory,
                               std::optional<std::pair<std::int64_t, std::int64_t>> seasonEpisode);
// The pick card's meta line: first genre (else the media type), year, "★ " rating.
std::string tonightPickMeta(const MediaItem& item);
// A spotlight card's meta line: year and "★ " rating.
std::string spotlightMeta(const MediaItem& item);
// The scoreboard's league label (league, else category, trimmed and upper-cased), its quality
// ("HD" without sources) and its two lines (teams when both are present and not blank).
std::string scoreboardLeague(const SportsEvent& event);
std::string scoreboardQuality(const SportsEvent& event);
std::pair<std::string, std::string> scoreboardLines(const SportsEvent& event);
// A format chip's tag: "ANIME"/"DRAMA" · rating, year or "HD".
std::string formatChipTag(const MediaItem& item);

// ---- Ambient ----

enum class AmbientCategory { spotlight, continueWatching, movies, tvShows, anime, asianDrama, live };
const char* ambientCategoryName(AmbientCategory category);
std::optional<AmbientCategory> ambientCategoryNamed(std::string_view name);

std::vector<AmbientCategory> ambientAvailableCategories(const HomeStageInputs& inputs);
const std::vector<MediaItem>& ambientSpotlightItems(const HomeFeedState& feed);
std::optional<MediaItem> ambientInitialSpotlightItem(const HomeStageInputs& inputs);
// The shelf of a media category (not `live`), and the section its Retry fetches again.
const std::vector<MediaItem>& ambientItemsFor(const HomeStageInputs& inputs, AmbientCategory category);
std::optional<HomeFeedSection> ambientSectionFor(AmbientCategory category);
// The eyebrow of the media preview: "Series"/"Film", year, "★ " rating.
std::string ambientMediaEyebrow(const MediaItem& item);

// ---- Cinema programme ----

std::optional<MediaItem> resolveDefaultFeatured(const HomeStageInputs& inputs);
// Whether the title of `key` is in one of the six lists or the history.
bool cinemaListsContain(const HomeStageInputs& inputs, const std::string& key);
// The featured title after a parameter change: none gets the default; a set one is replaced by
// the default only when the feed object changed and the title left every list.
std::optional<MediaItem> keepFeaturedValid(const std::optional<MediaItem>& featured, const HomeStageInputs& inputs,
                                           bool feedChanged);
// Rows of the on-air section: the first 3 events, then up to 2 channels within 4 rows.
std::pair<int, int> cinemaOnAirCounts(int events, int channels);
std::string cinemaKindLabel(const MediaItem& item, std::string_view locale);
// The featured copy's meta line, upper case, without the rating.
std::string cinemaMetaLine(const MediaItem& item, std::string_view locale);

}  // namespace zelvik::app
