/*
 * Maps AniList statuses to their texts and labels, edits and searches the list state, and turns
 * queued scrobbles and the linked user into JSON maps and back. One table holds the words for each
 * status, and the text, label and name lookups read it by enum value. The list state is a plain
 * vector searched by media id, and put() and remove() keep at most one entry per anime when every
 * change goes through them. The fromMap() readers accept what toMap() writes and also tolerate
 * missing keys.
 */
#include "core/anilist/anilist_models.hpp"

#include "core/models/json_text.hpp"
#include "l10n/app_localizations.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <functional>

namespace zelvik::app {
namespace json = boost::json;

namespace {

struct StatusRow {
    AniListListStatus status;
    std::string_view text, name;
    LocalizedText label;
};

// The rows must stand in the enum's order, because row() uses the enum value as the index without
// a check: paused is 3 and reads kStatuses[3]. A new status needs its row at the same position.
constexpr StatusRow kStatuses[] = {
    {AniListListStatus::current, "CURRENT", "current", {"Watching", "Đang xem", "在看"}},
    {AniListListStatus::planning, "PLANNING", "planning", {"Planning", "Kế hoạch", "计划观看"}},
    {AniListListStatus::completed, "COMPLETED", "completed", {"Completed", "Hoàn thành", "已看完"}},
    {AniListListStatus::paused, "PAUSED", "paused", {"Paused", "Tạm dừng", "搁置"}},
    {AniListListStatus::dropped, "DROPPED", "dropped", {"Dropped", "Đã bỏ", "弃番"}},
    {AniListListStatus::repeating, "REPEATING", "repeating", {"Repeating", "Xem lại", "重温"}},
};

const StatusRow& row(AniListListStatus status) { return kStatuses[static_cast<int>(status)]; }

// A value's text form: strings as they are, other scalars as JSON prints them.
std::string textForm(const json::value& v) {
    if (v.is_string()) return std::string(v.get_string());
    return toJsonText(v);
}

// A string counts only when the whole of it is a number: "42" gives 42, while "42a", " 42", an
// empty string or a value too large for 64 bits gives none.
std::optional<std::int64_t> integerOf(const json::value& v) {
    if (auto whole = wholeNumber(v)) return whole;
    if (v.is_string()) {
        const std::string_view s = v.get_string();
        std::int64_t out = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        if (ec == std::errc() && end == s.data() + s.size()) return out;
    }
    return std::nullopt;
}

}  // namespace

std::string_view anilistStatusText(AniListListStatus status) { return row(status).text; }

std::optional<AniListListStatus> anilistStatusFromGraphql(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string upper(*text);
    // Only ASCII letters are raised, so the result doesn't depend on the system locale; "Paused"
    // becomes "PAUSED" and matches.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const StatusRow& r : kStatuses)
        if (r.text == upper) return r.status;
    return std::nullopt;
}

std::string_view anilistStatusLabel(AniListListStatus status, std::string_view locale) {
    return localized(row(status).label, locale);
}

std::string anilistStatusName(AniListListStatus status) {
    return "AniListListStatus." + std::string(row(status).name);
}

// Status and progress are always overwritten, so passing none clears them. The score needs the
// separate flag to tell "leave it" from "clear it": none with setScore true removes the score.
AniListMediaEntry AniListMediaEntry::copyWith(std::optional<AniListListStatus> newStatus,
                                              std::optional<std::int64_t> newProgress, std::int64_t newUpdatedAt,
                                              bool setScore, std::optional<double> newScore) const {
    AniListMediaEntry copy = *this;
    copy.status = newStatus;
    copy.progress = newProgress;
    copy.updatedAt = newUpdatedAt;
    if (setScore) copy.score = newScore;
    return copy;
}

bool AniListMediaEntry::operator==(const AniListMediaEntry& o) const {
    return id == o.id && mediaId == o.mediaId && status == o.status && score == o.score && progress == o.progress &&
           repeat == o.repeat && updatedAt == o.updatedAt;
}

// Mixes the same seven fields that operator== compares, so equal entries hash alike. A field added
// to the equality should be added here too, and one the equality ignores must stay out.
std::size_t AniListMediaEntryHash::operator()(const AniListMediaEntry& e) const {
    std::size_t h = 0;
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<std::int64_t>{}(e.id));
    mix(std::hash<std::int64_t>{}(e.mediaId));
    // The shift by one keeps current, whose value is 0, apart from an entry without a status.
    mix(e.status ? static_cast<std::size_t>(*e.status) + 1 : 0);
    mix(e.score ? std::hash<double>{}(*e.score) : 0x51);
    mix(e.progress ? std::hash<std::int64_t>{}(*e.progress) : 0x52);
    mix(e.repeat ? std::hash<std::int64_t>{}(*e.repeat) : 0x53);
    mix(std::hash<std::int64_t>{}(e.updatedAt));
    return h;
}

// The pointer leads into the vector, so it holds only until the next put() or remove(), which may
// move or overwrite entries.
const AniListMediaEntry* AniListListState::entryFor(std::int64_t mediaId) const {
    auto it = std::find_if(entries.begin(), entries.end(), [mediaId](const auto& e) { return e.mediaId == mediaId; });
    return it == entries.end() ? nullptr : &*it;
}

void AniListListState::put(AniListMediaEntry entry) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&entry](const auto& e) { return e.mediaId == entry.mediaId; });
    // Replacing in place keeps the entry's position, which byStatus() falls back on for equal
    // change times.
    if (it == entries.end()) entries.push_back(std::move(entry));
    else *it = std::move(entry);
}

bool AniListListState::remove(std::int64_t mediaId) {
    return std::erase_if(entries, [mediaId](const auto& e) { return e.mediaId == mediaId; }) > 0;
}

std::vector<AniListMediaEntry> AniListListState::byStatus(AniListListStatus status) const {
    std::vector<AniListMediaEntry> out;
    for (const auto& e : entries)
        if (e.status == status) out.push_back(e);
    // Change times are whole seconds, so ties are likely; the stable sort leaves tied entries in
    // list order. Times 100, 300, 300 come out as the second, the third, then the first.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.updatedAt > b.updatedAt; });
    return out;
}

json::object PendingScrobble::toMap() const {
    json::object map;
    map["mediaId"] = mediaId;
    map["episodeNumber"] = episodeNumber;
    if (totalEpisodes) map["totalEpisodes"] = *totalEpisodes;
    map["queuedAt"] = queuedAt;
    map["attempts"] = attempts;
    return map;
}

std::optional<PendingScrobble> PendingScrobble::fromMap(const json::object& map) {
    auto number = [&map](const char* key) -> std::optional<std::int64_t> {
        auto it = map.find(key);
        return it == map.end() ? std::nullopt : wholeNumber(it->value());
    };
    const auto media = number("mediaId");
    const auto episode = number("episodeNumber");
    // Without an anime or an episode there is nothing to send, so the item is refused instead of
    // being filled with zeros.
    if (!media || !episode) return std::nullopt;
    PendingScrobble item;
    item.mediaId = *media;
    item.episodeNumber = *episode;
    item.totalEpisodes = number("totalEpisodes");
    // The queue time is part of sameItem(), so two items for one episode that both lack it count
    // as the same item.
    item.queuedAt = number("queuedAt").value_or(0);
    item.attempts = number("attempts").value_or(0);
    return item;
}

json::object AniListViewer::toMap() const {
    json::object map;
    map["id"] = id;
    map["name"] = name;
    map["avatarUrl"] = avatarUrl ? json::value(*avatarUrl) : json::value(nullptr);
    if (scoreFormat) map["scoreFormat"] = *scoreFormat;
    return map;
}

AniListViewer AniListViewer::fromMap(const json::object& map) {
    // Treats a null value like a missing key, so the null avatar written by toMap() reads back as
    // none.
    auto present = [&map](const char* key) -> const json::value* {
        auto it = map.find(key);
        return it == map.end() || it->value().is_null() ? nullptr : &it->value();
    };
    AniListViewer viewer;
    // An id stored as the string "17" is read as 17; one that can't be read becomes 0, and the
    // viewer is still returned.
    if (const json::value* id = present("id")) viewer.id = integerOf(*id).value_or(0);
    if (const json::value* name = present("name")) viewer.name = textForm(*name);
    if (const json::value* avatar = present("avatarUrl")) viewer.avatarUrl = textForm(*avatar);
    if (const json::value* format = present("scoreFormat")) viewer.scoreFormat = textForm(*format);
    return viewer;
}

// Viewer, token and expiry are carried over, so isLinked() answers the same while loading or after
// an error.
AniListAuthState AniListAuthState::copyWith(bool loading, std::optional<std::string> newError) const {
    AniListAuthState copy = *this;
    copy.isLoading = loading;
    copy.error = std::move(newError);
    return copy;
}

}  // namespace zelvik::app
