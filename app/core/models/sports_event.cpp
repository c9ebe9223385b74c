/*
 * Reads sports events and their streams from JSON, filling defaults for absent fields. The event
 * reader hands each object in "sources" to the stream reader, and isLive later derives its answer
 * from the flags stored there.
 */
#include "core/models/sports_event.hpp"

#include "core/models/json_fields.hpp"

#include <boost/json.hpp>


namespace zelvik::app {
namespace json = boost::json;

namespace {

// Separates an absent flag, which gives none, from one of another type, which is an error.
// get_bool needs a bool, so wrongType must not return here.
std::optional<bool> optBool(const JsonFields& fields, const char* key) {
    const json::value* v = fields.present(key);
    if (!v) return std::nullopt;
    if (!v->is_bool()) fields.wrongType(key, "a bool");
    return v->get_bool();
}

}  // namespace

SportsStreamSource SportsStreamSource::fromJson(const json::object& object) {
    const JsonFields f(object, "SportsStreamSource");
    SportsStreamSource s;
    s.quality = f.text("quality", "HD");
    s.url = f.text("url", "");
    s.live = optBool(f, "live").value_or(false);
    s.providerLabel = f.text("providerLabel", "");
    return s;
}

// Writes the same keys that fromJson reads, so a renamed key must change in both.
json::object SportsStreamSource::toJson() const {
    json::object o;
    o["quality"] = quality;
    o["url"] = url;
    o["live"] = live;
    o["providerLabel"] = providerLabel;
    return o;
}

SportsEvent SportsEvent::fromJson(const json::object& object) {
    const JsonFields f(object, "SportsEvent");
    SportsEvent e;
    e.id = f.text("id", "");
    e.name = f.text("name", "");
    e.category = f.text("category", "");
    e.league = f.optText("league");
    e.matchTimestamp = f.optTruncated("matchTimestamp").value_or(0);
    // Stays unset when absent, so an unknown audience differs from 0 viewers.
    e.viewers = f.optTruncated("viewers");
    // Entries that are not objects are skipped, but a wrongly typed field inside an object fails
    // the whole event.
    if (const json::array* sources = f.optArray("sources"))
        for (const json::value& source : *sources)
            if (source.is_object()) e.sources.push_back(SportsStreamSource::fromJson(source.get_object()));
    e.team1Name = f.optText("team1Name");
    e.team2Name = f.optText("team2Name");
    e.thumbnailUrl = f.optText("thumbnailUrl");
    e.source = f.text("source", "");
    // Read for their types only.
    f.optText("streamKey");
    f.optText("board");
    f.optArray("boards");
    return e;
}

// An event without streams is not live.
bool SportsEvent::isLive() const {
    for (const auto& s : sources)
        if (s.live) return true;
    return false;
}

}  // namespace zelvik::app
