#include "core/models/media_item.hpp"

#include <boost/json.hpp>

#include <stdexcept>

namespace zelvik::app {
namespace json = boost::json;

namespace {

json::value optText(const std::optional<std::string>& text) {
    return text ? json::value(*text) : json::value(nullptr);
}

[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw std::invalid_argument(std::string("MediaItem.") + key + " must be " + expected);
}

const json::value* present(const json::object& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->value().is_null()) return nullptr;
    return &it->value();
}

std::optional<std::string> readOptText(const json::object& map, const char* key) {
    const json::value* v = present(map, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) wrongType(key, "a string");
    return std::string(v->get_string());
}

std::optional<std::int64_t> readOptInt(const json::object& map, const char* key) {
    const json::value* v = present(map, key);
    if (!v) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v->get_uint64());
    wrongType(key, "an integer");
}

}  // namespace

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
    map["runtime"] = runtime ? json::value(*runtime) : json::value(nullptr);
    map["tagline"] = optText(tagline);
    map["romaji_title"] = optText(romajiTitle);
    map["original_language"] = optText(originalLanguage);
    return map;
}

MediaItem MediaItem::fromMap(const json::object& map) {
    MediaItem item;
    auto id = readOptInt(map, "id");
    if (!id) wrongType("id", "an integer");
    item.id = *id;
    auto title = readOptText(map, "title");
    if (!title) wrongType("title", "a string");
    item.title = std::move(*title);
    item.overview = readOptText(map, "overview").value_or("");
    item.posterPath = readOptText(map, "poster_path");
    item.backdropPath = readOptText(map, "backdrop_path");
    if (const json::value* v = present(map, "vote_average")) {
        if (!v->is_number()) wrongType("vote_average", "a number");
        item.voteAverage = v->to_number<double>();
    }
    item.releaseDate = readOptText(map, "release_date");
    item.mediaType = readOptText(map, "media_type").value_or("movie");
    if (const json::value* v = present(map, "genre_ids")) {
        if (!v->is_array()) wrongType("genre_ids", "a list of integers");
        for (const auto& e : v->get_array()) {
            if (e.is_int64()) item.genreIds.push_back(e.get_int64());
            else if (e.is_uint64() && e.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
                item.genreIds.push_back(static_cast<std::int64_t>(e.get_uint64()));
            else wrongType("genre_ids", "a list of integers");
        }
    }
    if (const json::value* v = present(map, "genre_names")) {
        if (!v->is_array()) wrongType("genre_names", "a list of strings");
        for (const auto& e : v->get_array()) {
            if (!e.is_string()) wrongType("genre_names", "a list of strings");
            item.genreNames.emplace_back(e.get_string());
        }
    }
    item.runtime = readOptInt(map, "runtime");
    item.tagline = readOptText(map, "tagline");
    item.romajiTitle = readOptText(map, "romaji_title");
    item.originalLanguage = readOptText(map, "original_language");
    return item;
}

}  // namespace zelvik::app
