/*
 * Keeps the home screen's fixed texts in one table and answers a row's questions from it and from
 * the feed's state: its title, whether a failure takes its place, and what its retry calls. Titles
 * are found by matching the section's name against the table's keys, so the two must stay in step.
 */
#include "features/home/shared/home_feedback.hpp"

#include <array>
#include <stdexcept>

namespace zelvik::app {

namespace {

// The row count is part of the type: an extra row does not compile without raising it, while a
// removed one leaves an empty entry at the end.
constexpr std::array<KeyedText, 24> kTexts = {{
    {"trending", {"Trending Now", "Đang thịnh hành", "当前热门"}},
    {"popularMovies", {"Popular Movies", "Phim phổ biến", "热门电影"}},
    {"topRated", {"Top Rated", "Được đánh giá cao", "高分榜单"}},
    {"popularTv", {"Popular TV Shows", "Chương trình TV phổ biến", "热门剧集"}},
    {"actionMovies", {"Action & Adventure", "Hành động & Phiêu lưu", "动作与冒险"}},
    {"sciFiMovies", {"Sci-Fi & Cyberpunk", "Khoa học viễn tưởng & Cyberpunk", "科幻与赛博朋克"}},
    {"comedyMovies", {"Laugh-Out-Loud Comedies", "Phim hài vui nhộn", "爆笑喜剧"}},
    {"anime", {"Top Anime Series", "Loạt anime hàng đầu", "热门动漫剧集"}},
    {"asianDrama", {"Asian Drama", "Phim châu Á", "亚洲剧"}},
    {"rowFailure", {"Failed to load titles", "Không thể tải các tựa phim", "加载标题失败"}},
    {"retry", {"Retry", "Thử lại", "重试"}},
    {"continueWatching", {"Continue Watching", "Tiếp tục xem", "继续观看"}},
    {"series", {"SERIES", "PHIM BỘ", "剧集"}},
    {"film", {"FILM", "PHIM LẺ", "电影"}},
    {"ratingLabel", {"Rating: {r} out of 10", "Được đánh giá {r} trên 10", "评分 {r}，满分 10 分"}},
    {"play", {"Play", "Phát", "播放"}},
    {"myList", {"My List", "Danh sách của tôi", "加入收藏"}},
    {"inMyList", {"In My List", "Đã có trong danh sách", "已在收藏"}},
    {"moreInfo", {"More Info", "Thông tin chi tiết", "详情"}},
    {"tagline", {"Cinematic Streaming", "Trải nghiệm phát trực tuyến điện ảnh", "影院级流媒体体验"}},
    {"anilistWatching", {"AniList · Watching", "AniList · Đang xem", "AniList · 在看"}},
    {"top10Today", {"Top 10 Today", "Top 10 hôm nay", "今日十大热门"}},
    {"noStreams", {"No streams available", "Không có luồng phát khả dụng", "暂无可播源"}},
    {"ageBadge", {"16+", "16+", "16+"}},
}};

}  // namespace

std::span<const KeyedText> homeTexts() { return kTexts; }

std::string homeSectionTitle(HomeFeedSection section, std::string_view locale) {
    if (section == HomeFeedSection::nowPlaying) throw std::invalid_argument("nowPlaying has no home row title");
    const std::string_view name = homeFeedSectionName(section);
    for (const KeyedText& row : kTexts)
        if (name == row.key) return std::string(localized(row.text, locale));
    // Reached when a section's name has no row in the table, for instance after a key was renamed
    // on one side only.
    throw std::logic_error("home section without a title");
}

std::optional<std::string> sectionFeedError(const HomeSectionErrors& sectionErrors, HomeFeedSection section,
                                            const std::vector<MediaItem>& items, const std::string& message) {
    // Items win over a failure: a section that failed but still holds 12 titles keeps showing
    // them. The recorded failure text is not used; the caller's message is returned instead.
    if (!items.empty()) return std::nullopt;
    for (const auto& [failed, text] : sectionErrors)
        if (failed == section) return message;
    return std::nullopt;
}

std::function<void()> homeSectionRetry(std::function<void(HomeFeedSection)> retry, HomeFeedSection section) {
    // The callback owns its copy of `retry`, so it can outlive the caller. An empty `retry` throws
    // only when the callback runs.
    return [retry = std::move(retry), section] { retry(section); };
}

}  // namespace zelvik::app
