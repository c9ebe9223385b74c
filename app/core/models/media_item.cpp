/*
 * Reads and writes the general title record and derives its display texts. toMap and fromMap use
 * one set of keys and mirror each other, while fromJson also takes the alternative names of
 * catalogue replies, such as "name" for a series title and "first_air_date" for its date. All
 * reading goes through JsonFields, so null means absent and a wrong type throws. The display
 * methods compute from the fields on each call and store nothing.
 */
#include "core/models/media_item.hpp"

#include <boost/json.hpp>

#include "core/constants/tmdb_config.hpp"
#include "core/models/json_fields.hpp"

#include <cmath>
#include <cstdio>

namespace zelvik::app {
namespace json = boost::json;

namespace {

json::value optText(const std::optional<std::string>& text) {
    return text ? json::value(*text) : json::value(nullptr);
}

// One bad entry refuses the whole list instead of being skipped: a null, a text or a double such
// as 18.0 throws. A missing list gives no ids.
std::vector<std::int64_t> readIds(const JsonFields& fields, const char* key) {
    std::vector<std::int64_t> ids;
    if (const json::array* list = fields.optArray(key)) {
        ids.reserve(list->size());
        for (const auto& e : *list) {
            auto id = JsonFields::asInt(e);
            if (!id) fields.wrongType(key, "a list of integers");
            ids.push_back(*id);
        }
    }
    return ids;
}

double readVote(const JsonFields& fields) { return fields.optNumber("vote_average").value_or(0); }

}  // namespace

// Every key is written, absent values as null, which fromMap reads back as absent. A key added
// here needs its counterpart there, or the value is lost on the way back.
json::object MediaItem::toMap() const {
    json::array ids;
    for (auto id : genreIds) ids.emplace_back(id);
    json::array names;
    for (const auto& name : genreNames) names.emplace_back(name);
    json::object map;
    map["id"] = id;
    map["title"] = title;
    map["overview"] = overview;
    map["poster_path"] = optText(posterPath);
    map["backdrop_path"] = optText(backdropPath);
    map["vote_average"] = voteAverage;
    map["release_date"] = optText(releaseDate);
    map["media_type"] = mediaType;
    map["genre_ids"] = std::move(ids);
    map["genre_names"] = std::move(names);
    // Both branches are made json::value because the conditional needs one common type.
    map["runtime"] = runtime ? json::value(*runtime) : json::value(nullptr);
    map["tagline"] = optText(tagline);
    map["romaji_title"] = optText(romajiTitle);
    map["original_language"] = optText(originalLanguage);
    return map;
}

MediaItem MediaItem::fromMap(const json::object& map) {
    const JsonFields f(map, "MediaItem");
    MediaItem item;
    item.id = f.requiredInt("id");
    auto title = f.optText("title");
    // The title is required here, so its absence throws rather than taking a default as the other
    // texts do; fromJson falls back to "Untitled" instead.
    if (!title) f.wrongType("title", "a string");
    item.title = std::move(*title);
    item.overview = f.text("overview", "");
    item.posterPath = f.optText("poster_path");
    item.backdropPath = f.optText("backdrop_path");
    item.voteAverage = readVote(f);
    item.releaseDate = f.optText("release_date");
    item.mediaType = f.text("media_type", "movie");
    item.genreIds = readIds(f, "genre_ids");
    if (const json::array* names = f.optArray("genre_names")) {
        for (const auto& e : *names) {
            if (!e.is_string()) f.wrongType("genre_names", "a list of strings");
            item.genreNames.emplace_back(e.get_string());
        }
    }
    item.runtime = f.optInt("runtime");
    item.tagline = f.optText("tagline");
    item.romajiTitle = f.optText("romaji_title");
    item.originalLanguage = f.optText("original_language");
    return item;
}

// The caller's defaultType applies only when the record has no media_type of its own.
MediaItem MediaItem::fromJson(const json::object& json, const std::string& defaultType) {
    const JsonFields f(json, "MediaItem");
    MediaItem item;
    item.id = f.requiredInt("id");
    if (auto title = f.optText("title")) item.title = std::move(*title);
    else item.title = f.text("name", "Untitled");
    item.overview = f.text("overview", "");
    item.posterPath = f.optText("poster_path");
    item.backdropPath = f.optText("backdrop_path");
    item.voteAverage = readVote(f);
    item.releaseDate = f.optText("release_date");
    // Only an absent or null release_date gives way to first_air_date; an empty text is kept.
    if (!item.releaseDate) item.releaseDate = f.optText("first_air_date");
    if (auto type = f.optText("media_type")) item.mediaType = std::move(*type);
    else item.mediaType = defaultType;
    item.genreIds = readIds(f, "genre_ids");
    // Names come from the "genres" objects, but any ids in them are not read: genreIds is filled
    // from "genre_ids" alone.
    if (const json::array* genres = f.optArray("genres")) {
        for (const auto& g : *genres) {
            if (!g.is_object()) f.wrongType("genres", "a list of objects");
            // A name of the wrong type throws from this inner reader, under the record name
            // "MediaItem.genres"; a missing one throws on the next line.
            auto name = JsonFields(g.get_object(), "MediaItem.genres").optText("name");
            if (!name) f.wrongType("genres", "a list of named genres");
            item.genreNames.push_back(std::move(*name));
        }
    }
    item.runtime = f.optInt("runtime");
    item.tagline = f.optText("tagline");
    item.romajiTitle = f.optText("romaji_title");
    item.originalLanguage = f.optText("original_language");
    return item;
}

std::string MediaItem::posterUrl() const { return TmdbConfig::posterUrl(posterPath); }

std::string MediaItem::backdropUrl() const { return TmdbConfig::backdropUrl(backdropPath); }

std::string MediaItem::year() const {
    if (!releaseDate) return {};
    // "2016-04-05" gives "2016". Without a hyphen find returns npos, and substr then takes the
    // whole text.
    return releaseDate->substr(0, releaseDate->find('-'));
}

std::string MediaItem::formattedRating() const {
    // Written as a negation so that NaN, which compares false with everything, also gives "N/A"
    // along with 0 and negative votes.
    if (!(voteAverage > 0)) return "N/A";
    // printf rounds an exact tie (7.25) to even; the rating rounds it up, as 7.3.
    double value = voteAverage;
    const double tenths = value * 10;
    // fma rounds once, so it yields the error of the product, and zero means that tenths is exact.
    // For 7.25 tenths is exactly 72.5, a real tie, and value becomes 73 / 10. The double nearest
    // 7.35 lies slightly below it; its product only rounds to 73.5, the error is not zero, and
    // printf correctly gives 7.3.
    if (std::fma(value, 10, -tenths) == 0 && tenths - std::floor(tenths) == 0.5) value = (std::floor(tenths) + 1) / 10;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string MediaItem::formattedDuration() const {
    // A runtime of 0 is treated as unknown, like an absent one. Otherwise 59 gives "59m", 60 gives
    // "1h 0m" and 135 gives "2h 15m".
    if (!runtime || *runtime == 0) return {};
    if (*runtime < 60) return std::to_string(*runtime) + "m";
    return std::to_string(*runtime / 60) + "h " + std::to_string(*runtime % 60) + "m";
}

}  // namespace zelvik::app
