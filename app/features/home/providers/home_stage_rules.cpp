/*
 * Turns the home inputs (feed sections, history, live events, channels) into the lists, picks and
 * label strings shown by the deck, hub, ambient and cinema stages. Small helpers at the top look
 * up texts, join label parts, filter image addresses and take items without repeats; the stage
 * sections below build on them. Apart from `DeckQueue`, which keeps a selection between calls, the
 * functions hold no state, so a stage can run them again after an input changes. For the deck,
 * `buildDeckQueue` makes the entries, `DeckQueue::sync` takes them over while keeping the
 * selection, and `deckEntryView` turns one entry into display strings. Identity throughout is
 * `homeItemKey`, which decides both duplicates and whether an item is still present.
 */
#include "features/home/providers/home_stage_rules.hpp"

#include "features/home/providers/home_row_model.hpp"

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

namespace zelvik::app {

namespace {

// Each row holds English, Vietnamese and Chinese in that order, and `localized` picks one. The
// declared size has to follow the rows: too many fail to compile, too few leave empty rows at the
// end. "{n}" in the stream texts is filled in by `deckEntryView`, so a translation must keep it.
constexpr std::array<KeyedText, 40> kTexts = {{
    {"failed", {"Failed to load titles", "Không thể tải các tựa phim", "加载标题失败"}},
    {"retry", {"Retry", "Thử lại", "重试"}},
    {"resume", {"RESUME", "XEM TIẾP", "继续观看"}},
    {"noOverview", {"No overview available.", "Không có tóm tắt nội dung.", "暂无简介。"}},
    {"streamOne", {"{n} stream", "{n} luồng phát", "{n} 个线路"}},
    {"streamMany", {"{n} streams", "{n} luồng phát", "{n} 个线路"}},
    {"watchLive", {"Watch Live", "Xem trực tiếp", "观看直播"}},
    {"jumpBackIn", {"Jump Back In", "Xem tiếp nhanh", "继续观看"}},
    {"popularTvShows", {"Popular TV Shows", "Chương trình TV phổ biến", "热门剧集"}},
    {"liveTvDial", {"Live TV Dial", "Kênh TV gần đây", "最近电视频道"}},
    {"formatShelf", {"Anime & Asian Drama", "Anime & Phim châu Á", "动漫 & 亚洲剧"}},
    {"watch", {"Watch", "Xem", "观看"}},
    {"live", {"LIVE", "TRỰC TIẾP", "直播中"}},
    {"spotlight", {"Spotlight", "Spotlight", "Spotlight"}},
    {"continue", {"Continue", "Continue", "Continue"}},
    {"movies", {"Movies", "Phim", "电影"}},
    {"tvShows", {"TV Shows", "Chương trình TV", "剧集"}},
    {"anime", {"Anime", "Anime", "动漫"}},
    {"asianDrama", {"Asian Drama", "Phim châu Á", "亚洲剧"}},
    {"liveCategory", {"Live", "Trực tiếp", "直播"}},
    {"series", {"Series", "Series", "Series"}},
    {"film", {"Film", "Film", "Film"}},
    {"play", {"Play", "Phát", "播放"}},
    {"myList", {"My List", "Danh sách của tôi", "加入收藏"}},
    {"inMyList", {"In My List", "Đã có trong danh sách", "已在收藏"}},
    {"onAirNow", {"On Air Now", "Đang phát trực tiếp", "正在直播"}},
    {"noTitles", {"No titles found", "Không tìm thấy tựa phim", "未找到标题"}},
    {"tagline", {"Cinematic Streaming", "Trải nghiệm phát trực tuyến điện ảnh", "影院级流媒体体验"}},
    {"featuredScreening", {"Featured Screening", "Suất chiếu nổi bật", "精选放映"}},
    {"kindSeries", {"SERIES", "PHIM BỘ", "剧集"}},
    {"kindFilm", {"FILM", "PHIM LẺ", "电影"}},
    {"viewDetails", {"View Details", "Xem chi tiết", "查看详情"}},
    {"continueWatching", {"Continue Watching", "Tiếp tục xem", "继续观看"}},
    {"trendingNow", {"Trending Now", "Đang thịnh hành", "当前热门"}},
    {"tonightsPick", {"TONIGHT'S PICK", "TONIGHT'S PICK", "TONIGHT'S PICK"}},
    {"topRatedLabel", {"TOP RATED", "TOP RATED", "TOP RATED"}},
    {"trendingLabel", {"TRENDING", "TRENDING", "TRENDING"}},
    {"queueIndex", {"CH / QUEUE INDEX", "CH / QUEUE INDEX", "CH / QUEUE INDEX"}},
    {"dpad", {"D-PAD ▲▼", "D-PAD ▲▼", "D-PAD ▲▼"}},
    {"launchStream", {"Launch Stream", "Launch Stream", "Launch Stream"}},
}};

std::string yearOf(const MediaItem& item) { return item.year(); }
// A vote average of 0 counts as no rating, so labels fall back to a year or type instead of
// showing a zero score.
bool rated(const MediaItem& item) { return item.voteAverage > 0; }

// Empty parts are dropped together with their separator, so callers can pass a missing year or
// rating as "": {"Film", "", "★ 7.1"} gives "Film · ★ 7.1".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// An absent text and a present but empty one are treated alike; whitespace still counts as text
// here.
bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

const std::vector<MediaItem>& list(const HomeFeedState& feed, HomeFeedSection section) { return feed.items(section); }

std::optional<MediaItem> firstOf(const std::vector<MediaItem>& items) {
    if (items.empty()) return std::nullopt;
    return items.front();
}

// Walks `lists` in order, skipping seen identities, until `cap` items are taken.
std::vector<MediaItem> takeUnseen(std::initializer_list<const std::vector<MediaItem>*> lists,
                                  std::unordered_set<std::string> seen, std::size_t cap) {
    // `seen` came in by value, so the caller can preload it with items to leave out, and items
    // taken from one list are also skipped in the later ones.
    std::vector<MediaItem> out;
    for (const std::vector<MediaItem>* items : lists)
        for (const MediaItem& item : *items) {
            // Checked before the insert, so a cap of 0 takes nothing and the walk ends as soon as
            // the list is full.
            if (out.size() >= cap) return out;
            // `insert` reports false in `second` when the key was already there, which makes test
            // and marking one step.
            if (!seen.insert(homeItemKey(item)).second) continue;
            out.push_back(item);
        }
    return out;
}

// Replaces the first occurrence only; a text without the token comes back unchanged.
std::string replaced(std::string text, std::string_view token, const std::string& value) {
    if (std::size_t at = text.find(token); at != std::string::npos) text.replace(at, token.size(), value);
    return text;
}

}  // namespace

std::span<const KeyedText> homeStageTexts() { return kTexts; }

// An unknown key gives an empty string, not an error, so a mistyped key shows up as a blank label.
std::string homeStageText(std::string_view key, std::string_view locale) {
    for (const KeyedText& row : kTexts)
        if (key == row.key) return std::string(localized(row.text, locale));
    return {};
}

// These labels are the same in every language. Any type not named here, an empty one included,
// counts as a film.
std::string stageTypeLabel(const std::string& mediaType) {
    if (mediaType == "tv") return "SERIES";
    if (mediaType == "anime" || mediaType == "anilist") return "ANIME";
    if (mediaType == "asian_drama") return "DRAMA";
    return "FILM";
}

// Goes through QString because the texts are UTF-8: upper-casing byte by byte would miss letters
// such as "ộ".
std::string stageUpper(const std::string& text) { return QString::fromStdString(text).toUpper().toStdString(); }

bool stageIsBlank(std::string_view text) {
    // The size is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().isEmpty();
}

// Lets through only http and https addresses, with the scheme in any letter case; everything else,
// such as a file path, becomes "". The original spelling is returned, not a lower-cased one.
std::string stageWebImage(const std::optional<std::string>& url) {
    if (!url) return {};
    const std::string_view u = *url;
    auto starts = [&](std::string_view prefix) {
        return u.size() > prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), u.begin(),
                          [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    };
    return starts("http://") || starts("https://") ? *url : std::string();
}

// Prefers the backdrop, then the poster. With neither path set the result is "", unlike
// `stageStillUrl` and `stageShelfPosterUrl`, which still ask the item for an address.
std::string stagePreviewArtUrl(const MediaItem& item) {
    if (nonEmpty(item.backdropPath)) return stageWebImage(item.backdropUrl());
    if (nonEmpty(item.posterPath)) return stageWebImage(item.posterUrl());
    return {};
}

std::string stagePosterUrl(const MediaItem& item) {
    return nonEmpty(item.posterPath) ? stageWebImage(item.posterUrl()) : std::string();
}

// The poster stands in only when it exists and the backdrop does not. With neither,
// `backdropUrl()` is still asked, so whatever it gives for an item without artwork can be shown.
std::string stageStillUrl(const MediaItem& item) {
    if (nonEmpty(item.backdropPath) || !nonEmpty(item.posterPath)) return stageWebImage(item.backdropUrl());
    return stageWebImage(item.posterUrl());
}

// Mirror of `stageStillUrl`: the backdrop stands in only when it is the one image the item has.
std::string stageShelfPosterUrl(const MediaItem& item) {
    if (nonEmpty(item.posterPath) || !nonEmpty(item.backdropPath)) return stageWebImage(item.posterUrl());
    return stageWebImage(item.backdropUrl());
}

// Rounds to whole percent and keeps the result in 5 to 100, so a title just begun still shows some
// progress: 0.02 gives 5, 0.426 gives 43, 1.2 gives 100.
int stagePercent(double fraction) { return std::clamp(int(std::lround(fraction * 100)), 5, 100); }

// ---- Broadcast deck ----

std::string DeckQueueEntry::key() const {
    switch (kind) {
    // The prefixes keep the three kinds apart even when their ids are equal. "resume_" also
    // separates a resumed title from the same title out of the feed, so a title that moves from
    // one to the other changes its key.
    case Kind::media: return std::string("media_") + (isResume ? "resume_" : "") + homeItemKey(item);
    case Kind::sports: return "sports_" + event.id;
    // The stream address is part of the key, so two channels with the same id but different
    // streams stay distinct.
    case Kind::iptv: return "iptv_" + channel.id + "_" + channel.streamUrl;
    }
    return {};
}

// The order is fixed: one resume entry, up to two events, one channel, then feed titles until the
// cap. The cap is tested only while feed titles are added, so the up to four leading entries go in
// regardless of it.
std::vector<DeckQueueEntry> buildDeckQueue(const HomeStageInputs& inputs) {
    std::vector<DeckQueueEntry> queue;
    std::unordered_set<std::string> seen;
    if (!inputs.history.empty()) {
        DeckQueueEntry resume;
        // `kind` is not set for media entries, here or in the feed loop below, so both rely on its
        // default being media.
        resume.item = inputs.history.front();
        resume.isResume = true;
        // Marks the resumed title as seen, so it does not come up a second time from the feed.
        // Other history items are not marked and may still appear as feed titles.
        seen.insert(homeItemKey(resume.item));
        queue.push_back(std::move(resume));
    }
    for (std::size_t i = 0; i < inputs.events.size() && i < 2; ++i) {
        DeckQueueEntry entry;
        entry.kind = DeckQueueEntry::Kind::sports;
        entry.event = inputs.events[i];
        // Position in the input event list, not in the queue, so the entry can be traced back to
        // the event it was made from.
        entry.sourceIndex = int(i);
        queue.push_back(std::move(entry));
    }
    if (!inputs.channels.empty()) {
        DeckQueueEntry entry;
        entry.kind = DeckQueueEntry::Kind::iptv;
        entry.channel = inputs.channels.front();
        entry.sourceIndex = 0;
        queue.push_back(std::move(entry));
    }
    for (HomeFeedSection section : {HomeFeedSection::trending, HomeFeedSection::popularMovies, HomeFeedSection::popularTv,
                                    HomeFeedSection::anime, HomeFeedSection::asianDrama, HomeFeedSection::topRated})
        for (const MediaItem& item : list(inputs.feed, section)) {
            if (queue.size() >= kDeckQueueCap) return queue;
            // The same title often sits in several sections; the earliest section in this order
            // wins.
            if (!seen.insert(homeItemKey(item)).second) continue;
            DeckQueueEntry entry;
            entry.item = item;
            queue.push_back(std::move(entry));
        }
    return queue;
}

// Takes over a rebuilt queue and keeps the selection on the same entry by key, even if it moved.
// If that entry is gone, the selection stays at the same position as far as the new list allows:
// index 5 in a new list of 3 becomes 2.
void DeckQueue::sync(std::vector<DeckQueueEntry> entries) {
    entries_ = std::move(entries);
    if (entries_.empty()) {
        // An empty queue forgets the selection, so the next filled one starts at its first entry.
        selectedIndex_ = 0;
        selectedKey_.reset();
        return;
    }
    if (selectedKey_)
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].key() == *selectedKey_) {
                selectedIndex_ = int(i);
                return;
            }
    // Reached on the first fill or when the selected key has vanished. The list is not empty here,
    // which keeps the upper bound of the clamp at 0 or more.
    selectedIndex_ = std::clamp(selectedIndex_, 0, int(entries_.size()) - 1);
    // The key has to follow the index, or the next `sync` would search for the entry that has
    // gone.
    selectedKey_ = entries_[std::size_t(selectedIndex_)].key();
}

// True only when the selection really changed, so a caller can use the result to decide whether to
// notify. An index outside the queue changes nothing.
bool DeckQueue::select(int index) {
    if (index < 0 || index >= int(entries_.size())) return false;
    const std::string key = entries_[std::size_t(index)].key();
    if (index == selectedIndex_ && selectedKey_ == key) return false;
    selectedIndex_ = index;
    selectedKey_ = key;
    return true;
}

// `fraction` matters only for a resume entry: a series at 0.42 reads "RESUME · SERIES · 42%", and
// without a fraction the percentage is left out. The other kinds ignore it.
DeckEntryView deckEntryView(const DeckQueueEntry& entry, std::string_view locale, std::optional<double> fraction) {
    DeckEntryView v;
    switch (entry.kind) {
    case DeckQueueEntry::Kind::media: {
        const MediaItem& item = entry.item;
        const std::string type = stageTypeLabel(item.mediaType);
        const std::string year = yearOf(item);
        v.title = item.title;
        if (entry.isResume)
            v.subtitle = "RESUME · " + type + (fraction ? " · " + std::to_string(stagePercent(*fraction)) + "%" : "");
        else
            v.subtitle = type + (year.empty() ? "" : " · " + year);
        // The trailing slot shows the first that applies: the rating, the resume mark, the type. A
        // rated resume entry therefore shows its rating here and its resume state in the subtitle
        // and left badge.
        if (rated(item)) {
            v.trailing = item.formattedRating();
            v.trailingRole = "rating";
        } else if (entry.isResume) {
            v.trailing = "RESUME";
            v.trailingRole = "accent";
        } else {
            v.trailing = type;
            v.trailingRole = "muted";
        }
        v.synopsis = item.overview.empty() ? homeStageText("noOverview", locale) : item.overview;
        // The score block makes its own choice: the rating, else the year, else the type label, so
        // it is filled for unrated and undated titles too.
        if (rated(item)) {
            v.scoreValue = item.formattedRating();
            v.scoreLabel = "TMDB";
            v.scoreRole = "rating";
        } else {
            v.scoreValue = year.empty() ? type : year;
            v.scoreLabel = "VOD";
            v.scoreRole = "primary";
        }
        v.badgeLeft = entry.isResume ? "RESUME · HD · READY" : "HD · READY";
        v.badgeRight = type + (year.empty() ? "" : " · " + year);
        v.artUrl = stagePreviewArtUrl(item);
        v.fallbackIcon = "film";
        v.fallbackLabel = type;
        v.fallbackTitle = item.title;
        break;
    }
    case DeckQueueEntry::Kind::sports: {
        const SportsEvent& event = entry.event;
        const bool league = nonEmpty(event.league);
        v.title = event.name;
        v.subtitle = "● LIVE SPORTS" + (league ? " · " + stageUpper(*event.league) : std::string());
        v.subtitleAccent = true;
        v.trailing = "LIVE";
        v.trailingRole = "liveTag";
        // The number of sources picks the text: 0 gives "Watch Live", 1 gives "1 stream", 3 gives
        // "3 streams" in English.
        const std::size_t n = event.sources.size();
        const std::string streams =
            n == 0 ? homeStageText("watchLive", locale)
                   : replaced(homeStageText(n == 1 ? "streamOne" : "streamMany", locale), "{n}", std::to_string(n));
        v.synopsis = (league ? *event.league + " · " : std::string()) + event.category + " · " + streams;
        v.scoreValue = "LIVE";
        v.scoreLabel = "SPORTS";
        v.scoreRole = "accent";
        v.badgeLeft = "LIVE SPORTS";
        v.badgeRight = stageUpper(league ? *event.league : event.category);
        // Happens when the event has neither a league nor a category, so the badge is not left
        // blank.
        if (v.badgeRight.empty()) v.badgeRight = "BROADCAST";
        v.badgeDot = true;
        v.artUrl = stageWebImage(event.thumbnailUrl);
        v.fallbackIcon = "sports";
        v.fallbackLabel = stageUpper(event.league ? *event.league : event.category);
        v.fallbackTitle = event.name;
        v.live = true;
        break;
    }
    case DeckQueueEntry::Kind::iptv: {
        const IptvChannel& channel = entry.channel;
        // A channel number replaces the group name in most labels: "7" gives "IPTV · CH 7" as
        // subtitle, while a channel without one shows its group in capitals.
        const bool number = nonEmpty(channel.channelNumber);
        const std::string ch = number ? "CH " + *channel.channelNumber : std::string();
        v.title = channel.name;
        v.subtitle = "IPTV · " + (number ? ch : stageUpper(channel.group));
        v.trailing = number ? ch : "IPTV";
        v.trailingRole = "secondary";
        v.synopsis = (number ? ch + " · " : std::string()) + channel.group;
        v.scoreValue = number ? *channel.channelNumber : "ON AIR";
        v.scoreLabel = "IPTV";
        v.scoreRole = "accent";
        v.badgeLeft = "IPTV CH";
        v.badgeRight = number ? ch : stageUpper(channel.group);
        v.fallbackIcon = "livetv";
        v.fallbackLabel = number ? ch : stageUpper(channel.group);
        v.fallbackTitle = channel.name;
        v.live = true;
        break;
    }
    }
    return v;
}

// ---- Kinetic hub ----

std::optional<MediaItem> resolveTonightPick(const HomeFeedState& feed) {
    if (feed.billboardItem) return feed.billboardItem;
    for (HomeFeedSection section : {HomeFeedSection::trending, HomeFeedSection::popularMovies, HomeFeedSection::popularTv,
                                    HomeFeedSection::anime, HomeFeedSection::asianDrama})
        if (auto first = firstOf(list(feed, section))) return first;
    return std::nullopt;
}

// Up to two further titles beside the pick. The pick is marked as seen first, so it cannot repeat
// next to itself; fewer than two come back when the three sections run short.
std::vector<MediaItem> resolveSpotlightFallbacks(const HomeFeedState& feed, const std::optional<MediaItem>& pick) {
    std::unordered_set<std::string> seen;
    if (pick) seen.insert(homeItemKey(*pick));
    return takeUnseen({&list(feed, HomeFeedSection::topRated), &list(feed, HomeFeedSection::trending),
                       &list(feed, HomeFeedSection::popularMovies)},
                      std::move(seen), 2);
}

std::vector<MediaItem> resolveResumeItems(const HomeStageInputs& inputs, const std::optional<MediaItem>& pick) {
    // Any history at all wins and is not topped up: one history item gives a list of one. It is
    // taken as it is, so it may contain the pick; only the feed substitute below leaves the pick
    // out.
    if (!inputs.history.empty())
        return {inputs.history.begin(), inputs.history.begin() + std::ptrdiff_t(std::min<std::size_t>(3, inputs.history.size()))};
    std::unordered_set<std::string> seen;
    if (pick) seen.insert(homeItemKey(*pick));
    return takeUnseen({&list(inputs.feed, HomeFeedSection::popularTv), &list(inputs.feed, HomeFeedSection::trending)},
                      std::move(seen), 3);
}

// Alternates between the two lists, anime first, and goes on with the longer one when the other
// ends: anime a, b, c and drama x give a, x, b, c.
std::vector<MediaItem> resolveFormatChipItems(const HomeFeedState& feed) {
    const std::vector<MediaItem>& anime = list(feed, HomeFeedSection::anime);
    const std::vector<MediaItem>& drama = list(feed, HomeFeedSection::asianDrama);
    std::vector<MediaItem> out;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < std::max(anime.size(), drama.size()); ++i)
        for (const std::vector<MediaItem>* items : {&anime, &drama})
            if (i < items->size() && seen.insert(homeItemKey((*items)[i])).second) out.push_back((*items)[i]);
    return out;
}

std::string jumpBackInSubtitle(const MediaItem& item, bool isHistory,
                               std::optional<std::pair<std::int64_t, std::int64_t>> seasonEpisode) {
    // Season and episode are shown only for history items of an episodic type. Movies, Asian
    // dramas and feed substitutes get type and year even if a season and episode were passed.
    if (isHistory && item.mediaType != "movie" && item.mediaType != "asian_drama" && seasonEpisode) {
        std::string episode = std::to_string(seasonEpisode->second);
        // Pads the episode to two digits, so season 2, episode 5 reads "S2·E05". The length test
        // also keeps the unsigned subtraction from wrapping for long numbers.
        if (episode.size() < 2) episode.insert(0, 2 - episode.size(), '0');
        return "S" + std::to_string(seasonEpisode->first) + "·E" + episode;
    }
    const std::string year = yearOf(item);
    return stageUpper(item.mediaType) + (year.empty() ? "" : " · " + year);
}

std::string tonightPickMeta(const MediaItem& item) {
    // The first genre leads; an item without genres shows its media type in capitals instead.
    // `joined` drops a missing year or rating.
    return joined({item.genreNames.empty() ? stageUpper(item.mediaType) : item.genreNames.front(), yearOf(item),
                   rated(item) ? "★ " + item.formattedRating() : std::string()},
                  " · ");
}

std::string spotlightMeta(const MediaItem& item) {
    return joined({yearOf(item), rated(item) ? "★ " + item.formattedRating() : std::string()}, " · ");
}

std::string scoreboardLeague(const SportsEvent& event) {
    // A league of only spaces counts as missing, so the category takes its place.
    const std::string league = event.league ? trimmed(*event.league) : std::string();
    return stageUpper(league.empty() ? trimmed(event.category) : league);
}

std::string scoreboardQuality(const SportsEvent& event) {
    // Only the first source decides the label; "HD" is used when there are no sources.
    return event.sources.empty() ? "HD" : stageUpper(event.sources.front().quality);
}

std::pair<std::string, std::string> scoreboardLines(const SportsEvent& event) {
    const std::string a = event.team1Name ? trimmed(*event.team1Name) : std::string();
    const std::string b = event.team2Name ? trimmed(*event.team2Name) : std::string();
    // Both names must hold more than spaces. With only one team known, the event name fills the
    // first line and the second stays empty, so no lone "vs" appears.
    if (!a.empty() && !b.empty()) return {*event.team1Name, "vs " + *event.team2Name};
    return {event.name, {}};
}

std::string formatChipTag(const MediaItem& item) {
    const bool anime = item.mediaType == "anime" || item.mediaType == "anilist";
    const std::string year = yearOf(item);
    // After the kind comes the rating, else the year, else "HD", so the tag has a second part in
    // each case.
    return std::string(anime ? "ANIME" : "DRAMA") + " · " +
           (rated(item) ? "★ " + item.formattedRating() : !year.empty() ? year : "HD");
}

// ---- Ambient ----

namespace {
// The rows must stay in the order of the enum's values, since `ambientCategoryName` uses the value
// as the index. The names are also what `ambientCategoryNamed` accepts, letter case included.
constexpr std::array<std::pair<AmbientCategory, const char*>, 7> kAmbientNames = {{
    {AmbientCategory::spotlight, "spotlight"},
    {AmbientCategory::continueWatching, "continueWatching"},
    {AmbientCategory::movies, "movies"},
    {AmbientCategory::tvShows, "tvShows"},
    {AmbientCategory::anime, "anime"},
    {AmbientCategory::asianDrama, "asianDrama"},
    {AmbientCategory::live, "live"},
}};
}  // namespace

const char* ambientCategoryName(AmbientCategory category) { return kAmbientNames[std::size_t(category)].second; }

std::optional<AmbientCategory> ambientCategoryNamed(std::string_view name) {
    for (const auto& [category, text] : kAmbientNames)
        if (name == text) return category;
    return std::nullopt;
}

// Spotlight and the four feed categories are listed even when their sections are empty; only the
// history and live ones depend on content. A category can therefore be offered and have no items.
std::vector<AmbientCategory> ambientAvailableCategories(const HomeStageInputs& inputs) {
    std::vector<AmbientCategory> out{AmbientCategory::spotlight};
    if (!inputs.history.empty()) out.push_back(AmbientCategory::continueWatching);
    out.insert(out.end(), {AmbientCategory::movies, AmbientCategory::tvShows, AmbientCategory::anime,
                           AmbientCategory::asianDrama});
    if (!inputs.events.empty() || !inputs.channels.empty()) out.push_back(AmbientCategory::live);
    return out;
}

// First section with titles, popular TV being the last resort even if it is empty. The result is a
// reference, not a copy, so the feed must outlive its use.
const std::vector<MediaItem>& ambientSpotlightItems(const HomeFeedState& feed) {
    for (HomeFeedSection section : {HomeFeedSection::trending, HomeFeedSection::popularMovies, HomeFeedSection::topRated})
        if (!list(feed, section).empty()) return list(feed, section);
    return list(feed, HomeFeedSection::popularTv);
}

// Falls back from the billboard to the spotlight list and then to the newest source left, the
// history's first item; empty only when all of these are.
std::optional<MediaItem> ambientInitialSpotlightItem(const HomeStageInputs& inputs) {
    if (inputs.feed.billboardItem) return inputs.feed.billboardItem;
    if (auto first = firstOf(ambientSpotlightItems(inputs.feed))) return first;
    return firstOf(inputs.history);
}

const std::vector<MediaItem>& ambientItemsFor(const HomeStageInputs& inputs, AmbientCategory category) {
    // Static so that a reference to an empty list can be returned. The live category ends here
    // because its entries are events and channels, not media items.
    static const std::vector<MediaItem> none;
    switch (category) {
    case AmbientCategory::spotlight: return ambientSpotlightItems(inputs.feed);
    case AmbientCategory::continueWatching: return inputs.history;
    case AmbientCategory::movies: return list(inputs.feed, HomeFeedSection::popularMovies);
    case AmbientCategory::tvShows: return list(inputs.feed, HomeFeedSection::popularTv);
    case AmbientCategory::anime: return list(inputs.feed, HomeFeedSection::anime);
    case AmbientCategory::asianDrama: return list(inputs.feed, HomeFeedSection::asianDrama);
    case AmbientCategory::live: return none;
    }
    return none;
}

// Continue watching and live have no section, since their content does not come from the feed.
std::optional<HomeFeedSection> ambientSectionFor(AmbientCategory category) {
    switch (category) {
    case AmbientCategory::spotlight: return HomeFeedSection::trending;
    case AmbientCategory::movies: return HomeFeedSection::popularMovies;
    case AmbientCategory::tvShows: return HomeFeedSection::popularTv;
    case AmbientCategory::anime: return HomeFeedSection::anime;
    case AmbientCategory::asianDrama: return HomeFeedSection::asianDrama;
    default: return std::nullopt;
    }
}

std::string ambientMediaEyebrow(const MediaItem& item) {
    return joined({item.mediaType == "tv" ? "Series" : "Film", yearOf(item),
                   rated(item) ? "★ " + item.formattedRating() : std::string()},
                  " · ");
}

// ---- Cinema programme ----

namespace {
// One order for two uses: the priority in `resolveDefaultFeatured` and the lists searched by
// `cinemaListsContain`. A section missing here would make its titles count as gone when the feed
// changes.
constexpr std::array<HomeFeedSection, 6> kCinemaLists = {HomeFeedSection::trending, HomeFeedSection::popularMovies,
                                                         HomeFeedSection::popularTv, HomeFeedSection::asianDrama,
                                                         HomeFeedSection::anime, HomeFeedSection::topRated};
}

std::optional<MediaItem> resolveDefaultFeatured(const HomeStageInputs& inputs) {
    for (HomeFeedSection section : kCinemaLists)
        if (auto first = firstOf(list(inputs.feed, section))) return first;
    return firstOf(inputs.history);
}

bool cinemaListsContain(const HomeStageInputs& inputs, const std::string& key) {
    auto has = [&](const std::vector<MediaItem>& items) {
        return std::any_of(items.begin(), items.end(), [&](const MediaItem& m) { return homeItemKey(m) == key; });
    };
    for (HomeFeedSection section : kCinemaLists)
        if (has(list(inputs.feed, section))) return true;
    return has(inputs.history);
}

// Keeps the featured title steady. It is replaced only when there is none yet, or when a new feed
// arrives and no list, history included, holds it any more. An update without a new feed leaves it
// alone.
std::optional<MediaItem> keepFeaturedValid(const std::optional<MediaItem>& featured, const HomeStageInputs& inputs,
                                           bool feedChanged) {
    if (!featured) return resolveDefaultFeatured(inputs);
    if (feedChanged && !cinemaListsContain(inputs, homeItemKey(*featured))) return resolveDefaultFeatured(inputs);
    return featured;
}

std::pair<int, int> cinemaOnAirCounts(int events, int channels) {
    const int shownEvents = std::min(events, 3);
    // Events come first, up to three, and channels fill up to four places with at most two: 5
    // events and 5 channels give {3, 1}, 1 event and 5 channels give {1, 2}.
    return {shownEvents, std::min(channels, std::clamp(4 - shownEvents, 0, 2))};
}

std::string cinemaKindLabel(const MediaItem& item, std::string_view locale) {
    // Only "tv" is labelled a series; anime and Asian drama get the film label.
    return homeStageText(item.mediaType == "tv" ? "kindSeries" : "kindFilm", locale);
}

// Kind, year and at most two genres, all in capitals: a 2019 series with Drama, Crime and Mystery
// reads "SERIES · 2019 · DRAMA / CRIME" in English. Without genres the last part is dropped by
// `joined`.
std::string cinemaMetaLine(const MediaItem& item, std::string_view locale) {
    std::string genres;
    for (std::size_t i = 0; i < item.genreNames.size() && i < 2; ++i)
        genres += (i ? " / " : "") + item.genreNames[i];
    return stageUpper(joined({cinemaKindLabel(item, locale), yearOf(item), genres}, " · "));
}

}  // namespace zelvik::app
