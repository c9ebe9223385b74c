/*
 * Builds a person record from JSON and ranks the titles the person is credited on. Cast and crew
 * entries are gathered into one list of pointers, sorted by popularity, then filtered and parsed
 * into items until the list is full. Parsing comes last, so entries beyond the limit are not
 * converted.
 */
#include "core/models/person_details.hpp"

#include "core/constants/tmdb_config.hpp"
#include "core/models/json_fields.hpp"
#include "core/models/json_text.hpp"

#include <algorithm>
#include <unordered_set>

namespace zelvik::app {

namespace json = boost::json;

namespace {

// Borrows its entry from the JSON given to fromJson, so it must not outlive that object.
struct Credit {
    const json::object* object;
    double popularity;
};

// Appends to `out`, so the order of calls sets the order before sorting. A missing list adds
// nothing, and an entry without a popularity ranks as 0.
void collect(const json::object& credits, const char* key, std::vector<Credit>& out) {
    const JsonFields f(credits, "PersonDetails.combined_credits");
    const json::array* list = f.optArray(key);
    if (!list) return;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        const JsonFields e(entry.get_object(), "PersonDetails.credit");
        out.push_back(Credit{&entry.get_object(), e.optNumber("popularity").value_or(0)});
    }
}

bool hasArtwork(const JsonFields& f) { return f.present("poster_path") || f.present("backdrop_path"); }

}  // namespace

PersonDetails PersonDetails::fromJson(const json::object& object) {
    const JsonFields f(object, "PersonDetails");
    f.requiredInt("id");
    PersonDetails person{f.text("name", "Unknown"),
                         f.text("biography", ""),
                         f.optText("birthday"),
                         f.optText("place_of_birth"),
                         f.optText("known_for_department"),
                         f.optText("profile_path"),
                         {}};
    std::vector<Credit> credits;
    if (const json::object* combined = f.optObject("combined_credits")) {
        collect(*combined, "cast", credits);
        collect(*combined, "crew", credits);
    }
    // The stable sort keeps cast ahead of crew at equal popularity, which decides the entry that
    // stands for a repeated id.
    std::stable_sort(credits.begin(), credits.end(),
                     [](const Credit& a, const Credit& b) { return a.popularity > b.popularity; });
    std::unordered_set<std::string> seen;
    for (const Credit& credit : credits) {
        if (person.credits.size() >= kMaxListEntries) break;  // the most popular ones
        const JsonFields c(*credit.object, "PersonDetails.credit");
        const json::value* id = c.present("id");
        if (!id) continue;
        // An id counts as met at its first entry, even when that entry is then left out.
        if (!seen.insert(json::serialize(*id)).second) continue;
        // If id 7 comes first without artwork and again, less popular, with a poster, neither is
        // listed.
        if (!hasArtwork(c)) continue;
        try {
            // "movie" applies to entries that carry no "media_type".
            person.credits.push_back(MediaItem::fromJson(*credit.object, "movie"));
        } catch (const std::invalid_argument&) {
        }
    }
    return person;
}

std::string PersonDetails::profileUrl() const { return TmdbConfig::profileUrl(profilePath); }

}  // namespace zelvik::app
