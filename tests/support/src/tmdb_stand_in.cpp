/*
 * Serves a local imitation of the TMDB API and its images from a JSON catalogue. The Impl
 * constructor loads the catalogue, whose tables are only read afterwards; a mutex guards what
 * still changes, namely the fault queues, the outage status and the image cache. The origin's
 * fallback passes requests to Impl::handle. Paths under /3/ go through the outage, fault and token
 * checks and then to api, which picks the builder for the answer; other paths go to image, which
 * draws a PNG and caches it. Tests script failures by API path and read back the recorded
 * requests.
 */
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <boost/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#ifndef ZELVIK_TESTKIT_DATA_DIR
#error "ZELVIK_TESTKIT_DATA_DIR must name tests/support/data"
#endif

namespace zelvik::testkit {

namespace json = boost::json;

namespace {

constexpr int kPageSize = 20;

// --- PNG -----------------------------------------------------------------------------------

void put_u32(std::string& out, std::uint32_t v) {
  // Most significant byte first, as PNG requires: 0x01020304 is written as 01 02 03 04 whatever
  // the byte order of the host.
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// Writes length, type, data and checksum. The length counts the data alone, while the checksum
// covers type and data, so those two are joined before crc32 runs. The type must have at least
// four characters.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// --- requests ------------------------------------------------------------------------------

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // Two hex digits become one byte, so "%41" gives "A", and the index then skips the digits.
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      // A '%' that lacks two hex digits after it also lands here and is kept, so "100%" stays
      // "100%".
      out.push_back(c);
    }
  }
  return out;
}

std::multimap<std::string, std::string> query_of(const std::string& target) {
  std::multimap<std::string, std::string> query;
  auto q = target.find('?');
  if (q == std::string::npos) return query;
  std::string_view rest(target);
  rest.remove_prefix(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    // Decoding happens after the split, so an encoded "%26" or "%3D" stays inside its value.
    // "a&b=1" gives a with an empty value and b with "1".
    query.emplace(percent_decode(pair.substr(0, eq)),
                  eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
    // Without this break npos + 1 would wrap to 0, nothing would be removed, and the last pair
    // would be added again without end.
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return query;
}

std::optional<std::string> param(const std::multimap<std::string, std::string>& q, const std::string& key) {
  auto it = q.find(key);
  // nullopt means the key is absent. A key that is present but empty, as in "year=", gives an
  // empty string and counts as set.
  if (it == q.end()) return std::nullopt;
  return it->second;
}

// Empty parts in the middle are kept, but a trailing separator adds none: "a,,b" gives three
// parts, "a," gives one, and empty text gives no parts.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

// Accepts plain digits only, so a sign, a space or empty text gives nullopt. The limit of 12
// digits keeps stoll well inside 64 bits, so it can't throw for a long number in a request.
std::optional<std::int64_t> to_id(const std::string& text) {
  if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
  return std::stoll(text);
}

std::string lower(std::string text) {
  // tolower needs a value in the unsigned char range, hence the parameter type. Letters are
  // changed byte by byte.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

Reply json_reply(const json::value& body, unsigned status = 200) {
  Reply r = Reply::text(json::serialize(body), status, "application/json;charset=utf-8");
  return r;
}

Reply tmdb_error(unsigned status) {
  // Code 11 serves any status without a branch below, so answers for 500 and 502 share one body
  // and differ only in the HTTP status.
  int code = 11;
  const char* message = "Internal error: Something went wrong, contact TMDb.";
  if (status == 401) {
    code = 7;
    message = "Invalid API key: You must be granted a valid key.";
  } else if (status == 404) {
    code = 34;
    message = "The resource you requested could not be found.";
  } else if (status == 429) {
    code = 25;
    message = "Your request count (#) is over the allowed limit of (40).";
  } else if (status == 503) {
    code = 9;
    message = "Service offline: This service is temporarily offline, try again later.";
  }
  return json_reply(json::object{{"success", false}, {"status_code", code}, {"status_message", message}}, status);
}

double number(const json::object& o, const char* key) {
  auto it = o.find(key);
  // A missing or non-numeric field counts as 0, which lets the sorts and filters below run without
  // checks of their own.
  return it != o.end() && it->value().is_number() ? it->value().to_number<double>() : 0.0;
}

std::string text(const json::object& o, const char* key) {
  auto it = o.find(key);
  // As with number, a missing or wrongly typed field gives a neutral value, here the empty string.
  return it != o.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
}

// Tells whether the array under key holds value as a string. A missing key or a value that is no
// array counts as not holding it.
bool has_list(const json::object& o, const char* key, const std::string& value) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_array()) return false;
  for (const auto& v : it->value().get_array())
    if (v.is_string() && v.get_string() == value) return true;
  return false;
}

std::uint32_t colour_of(const std::string& name, std::uint32_t salt) {
  // This is an FNV-1a hash with the salt mixed into its start value. The same name and salt give
  // the same colour in each run, and image uses two salts to get the two ends of a gradient from
  // one file name.
  std::uint32_t h = 2166136261u ^ salt;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  // Keep colours mid-bright so that artwork accents have something to pick.
  std::uint32_t r = 40 + (h & 0xFF) % 180, g = 40 + ((h >> 8) & 0xFF) % 180, b = 40 + ((h >> 16) & 0xFF) % 180;
  // Each channel lies between 40 and 219 here, so it fits its byte of 0xRRGGBB.
  return (r << 16) | (g << 8) | b;
}

}  // namespace

// Draws a vertical gradient between two 0xRRGGBB colours. The rows are built uncompressed, packed
// by zlib into a single IDAT chunk, and framed by the header and end chunks.
std::string make_png(int width, int height, std::uint32_t top, std::uint32_t bottom) {
  std::string raw;
  // A row takes one filter byte and three bytes per pixel: 500 by 750 needs 750 * 1501 = 1,125,750
  // bytes.
  raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    // t runs from 0 on the first row to 1 on the last, so both colours appear exactly. An image of
    // one row would divide by zero, so it uses the top colour.
    const double t = height > 1 ? static_cast<double>(y) / (height - 1) : 0;
    unsigned char px[3];
    for (int c = 0; c < 3; ++c) {
      // The shifts are 16, 8 and 0, which puts the bytes in the order red, green, blue.
      const int shift = 16 - 8 * c;
      const double a = (top >> shift) & 0xFF, b = (bottom >> shift) & 0xFF;
      px[c] = static_cast<unsigned char>(std::lround(a + (b - a) * t));
    }
    for (int x = 0; x < width; ++x) raw.append(reinterpret_cast<const char*>(px), 3);
  }
  // compressBound gives the largest possible result, so the buffer is big enough. compress2 then
  // stores the real length in size, and the resize below cuts off the rest. Level 1 prefers speed
  // to small output.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 1);
  packed.resize(size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  // The explicit length is needed because of the zero bytes: a plain C string would end after the
  // first two.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no filter, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

// Holds the catalogue, the scripted failures, the image cache and the server. Const members build
// the JSON answers from the tables and need no lock.
struct TmdbStandIn::Impl {
  json::object genres;                       // "movie" and "tv" lists
  std::map<std::int64_t, json::object> movies, shows, people;
  // Ids in catalogue order, kept because the maps iterate by id. This order decides between titles
  // with equal sort values.
  std::vector<std::int64_t> movie_order, show_order;

  // Guards faults, outage and images. The catalogue tables do without it, since nothing writes to
  // them after the constructor.
  mutable std::mutex mu;
  // Keyed by the path without "/3", such as "/movie/popular". Each matching request takes one
  // entry from the front of its queue.
  std::map<std::string, std::deque<Fault>> faults;
  unsigned outage = 0;  // while set, every API request answers this status
  // Finished PNGs by request path. Entries are not removed, so the map grows with each new path
  // that is drawn.
  std::map<std::string, std::string> images;
  // Declared last, so it is destroyed first: its threads stop before the state they serve goes.
  FakeOrigin origin;

  explicit Impl(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("TMDB stand-in: cannot read " + path.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Malformed JSON throws here, and so does a missing "genres", "movies", "tv" or "people"
    // below, so a broken catalogue stops construction. Only "filler_movies" may be left out.
    json::object data = json::parse(buffer.str()).as_object();
    genres = data.at("genres").as_object();
    for (const auto& m : data.at("movies").as_array()) add(movies, movie_order, m.as_object());
    if (auto* f = data.if_contains("filler_movies")) {
      const auto& filler = f->as_object();
      const std::int64_t first = filler.at("first_id").as_int64();
      const std::int64_t count = filler.at("count").as_int64();
      double popularity = number(filler, "first_popularity");
      for (std::int64_t id = first; id < first + count; ++id) {
        // The values follow from the id, so they are the same in each run. Id 1007 gets the date
        // 2015-01-28, since 1007 % 28 is 27, a vote average of 5.7, 157 votes and a runtime of 97.
        // The remainder by 28 keeps the day valid for the month.
        json::object m{{"id", id},
                       {"title", "Filler Film " + std::to_string(id)},
                       {"original_title", "Filler Film " + std::to_string(id)},
                       {"overview", "One of the catalogue's many films."},
                       {"poster_path", "/poster-" + std::to_string(id) + ".png"},
                       {"backdrop_path", "/backdrop-" + std::to_string(id) + ".png"},
                       {"release_date", "2015-01-" + std::string(id % 28 + 1 < 10 ? "0" : "") +
                                            std::to_string(id % 28 + 1)},
                       {"genre_ids", filler.at("genre_ids")},
                       {"original_language", "en"},
                       {"origin_country", json::array{"US"}},
                       {"popularity", popularity},
                       {"vote_average", 5.0 + static_cast<double>(id % 40) / 10},
                       {"vote_count", 150 + id % 50},
                       {"runtime", 90 + id % 40},
                       {"status", "Released"},
                       {"lists", json::array{"popular"}}};
        // Each film is 0.5 less popular than the one before, down to 0.5: a start of 2.0 gives
        // 2.0, 1.5, 1.0, 0.5, 0.5. Sorting the filler by popularity therefore keeps its id order.
        popularity = std::max(0.5, popularity - 0.5);
        add(movies, movie_order, m);
      }
    }
    for (const auto& s : data.at("tv").as_array()) add(shows, show_order, s.as_object());
    // add requires an order list, but search and person lookups use the map of people directly, so
    // this one is dropped.
    std::vector<std::int64_t> unused;
    for (const auto& p : data.at("people").as_array()) add(people, unused, p.as_object());
  }

  // Ids must be unique within a table: a repeated one replaces the entry and puts its id into the
  // order a second time.
  static void add(std::map<std::int64_t, json::object>& into, std::vector<std::int64_t>& order,
                  const json::object& entry) {
    const std::int64_t id = entry.at("id").as_int64();
    into[id] = entry;
    order.push_back(id);
  }

  // --- shapes ---

  static const json::object* translation(const json::object& entry, const std::string& language) {
    // The language must match a key exactly; "de-DE" does not fall back to "de". Without a match
    // the caller keeps the untranslated values.
    auto* t = entry.if_contains("translations");
    if (!t || !t->is_object()) return nullptr;
    auto* l = t->get_object().if_contains(language);
    return l && l->is_object() ? &l->get_object() : nullptr;
  }

  static void localise(json::object& out, const json::object& entry, const std::string& language) {
    // Copies each key of the translation, including keys that out did not have yet, so a
    // translated tagline can turn up in a list summary.
    if (const json::object* t = translation(entry, language))
      for (const auto& [k, v] : *t) out[k] = v;
  }

  // Cuts a catalogue entry down to the fields a list result carries, so helper fields such as
  // "lists" or "cast" stay out. With typed set, the result also says whether it is a film or a
  // show, which mixed lists need.
  json::object summary(const json::object& entry, bool movie, const std::string& language, bool typed) const {
    static const char* movie_keys[] = {"backdrop_path", "genre_ids", "id", "original_language", "original_title",
                                       "overview", "popularity", "poster_path", "release_date", "title",
                                       "vote_average", "vote_count"};
    static const char* tv_keys[] = {"backdrop_path", "first_air_date", "genre_ids", "id", "name", "origin_country",
                                    "original_language", "original_name", "overview", "popularity", "poster_path",
                                    "vote_average", "vote_count"};
    json::object out;
    if (movie) {
      out["adult"] = false;
      // A field the catalogue lacks is sent as null and not left out.
      for (const char* k : movie_keys) out[k] = entry.contains(k) ? entry.at(k) : json::value(nullptr);
      out["video"] = false;
    } else {
      for (const char* k : tv_keys) out[k] = entry.contains(k) ? entry.at(k) : json::value(nullptr);
    }
    if (typed) out["media_type"] = movie ? "movie" : "tv";
    // Comes last so that translated values replace the ones copied above.
    localise(out, entry, language);
    return out;
  }

  json::object summary_of(std::int64_t id, bool movie, const std::string& language, bool typed) const {
    const auto& table = movie ? movies : shows;
    // at throws for an unknown id; related, its caller, looks the id up in the same table first.
    return summary(table.at(id), movie, language, typed);
  }

  // Cuts one page out of the full result and adds the totals. Pages count from 1, and a page past
  // the end has empty results but the same totals.
  static json::object page_of(const json::array& all, int page) {
    json::array results;
    // With 45 results, page 3 starts at index 40 and holds the last five.
    const std::size_t from = static_cast<std::size_t>(std::max(page - 1, 0)) * kPageSize;
    for (std::size_t i = from; i < all.size() && i < from + kPageSize; ++i) results.push_back(all[i]);
    // Rounds up, so 45 results give (45 + 19) / 20 = 3 pages. An empty result still reports one
    // page.
    const std::int64_t pages = std::max<std::int64_t>(1, (static_cast<std::int64_t>(all.size()) + kPageSize - 1) / kPageSize);
    return json::object{{"page", page},
                        {"results", std::move(results)},
                        {"total_pages", pages},
                        {"total_results", static_cast<std::int64_t>(all.size())}};
  }

  json::array related(const json::object& entry, const char* key, bool movie, const std::string& language) const {
    json::array out;
    auto* ids = entry.if_contains(key);
    if (!ids) return out;
    for (const auto& v : ids->as_array()) {
      const std::int64_t id = v.as_int64();
      // The id decides the kind: movies are asked first, then shows, and an id found in neither is
      // skipped. Results carry a media type because a list may mix both.
      if (movies.count(id)) out.push_back(summary_of(id, true, language, true));
      else if (shows.count(id)) out.push_back(summary_of(id, false, language, true));
    }
    (void)movie;
    return out;
  }

  json::array genre_objects(const json::object& entry, bool movie) const {
    json::array out;
    const auto& names = genres.at(movie ? "movie" : "tv").as_array();
    if (auto* ids = entry.if_contains("genre_ids")) {
      for (const auto& id : ids->as_array()) {
        // The outer loop runs over the entry's ids, so genres come out in the entry's own order.
        // An id without a match in the list for this kind is dropped.
        for (const auto& g : names)
          if (g.as_object().at("id") == id) out.push_back(g);
      }
    }
    return out;
  }

  json::object credits_of(const json::object& entry) const {
    json::array cast, crew;
    int order = 0;
    if (auto* list = entry.if_contains("cast")) {
      for (const auto& c : list->as_array()) {
        const auto& credit = c.as_object();
        // at throws when the person is not in the catalogue, so each id under "cast" or "crew"
        // needs an entry under "people". Name and picture come from there, and the role comes from
        // the credit.
        const json::object& person = people.at(credit.at("id").as_int64());
        cast.push_back(json::object{{"id", person.at("id")},
                                    {"name", person.at("name")},
                                    {"character", credit.at("character")},
                                    {"profile_path", person.at("profile_path")},
                                    {"known_for_department", person.at("known_for_department")},
                                    {"order", order++}});
      }
    }
    if (auto* list = entry.if_contains("crew")) {
      for (const auto& c : list->as_array()) {
        const auto& credit = c.as_object();
        const json::object& person = people.at(credit.at("id").as_int64());
        crew.push_back(json::object{{"id", person.at("id")},
                                    {"name", person.at("name")},
                                    {"job", credit.at("job")},
                                    {"department", credit.at("department")},
                                    {"profile_path", person.at("profile_path")}});
      }
    }
    return json::object{{"cast", std::move(cast)}, {"crew", std::move(crew)}};
  }

  json::object videos_of(const json::object& entry) const {
    json::array results;
    if (auto* list = entry.if_contains("videos")) {
      for (const auto& v : list->as_array()) {
        // Works on a copy, since the catalogue must not change. The fields set below replace
        // whatever the entry held under those names.
        json::object video = v.as_object();
        video["iso_639_1"] = "en";
        video["official"] = true;
        // Built from the video's key, so the key "abc" gives the id "video-abc".
        video["id"] = "video-" + text(video, "key");
        results.push_back(std::move(video));
      }
    }
    return json::object{{"results", std::move(results)}};
  }

  // Short form of a season, used in a show's details and as the base of the full season answer. A
  // season without "episodes", "season_number" or "name" makes at throw.
  json::object season_summary(const json::object& season) const {
    const auto& episodes = season.at("episodes").as_array();
    const std::int64_t number = season.at("season_number").as_int64();
    return json::object{{"season_number", number},
                        {"name", season.at("name")},
                        {"episode_count", static_cast<std::int64_t>(episodes.size())},
                        {"air_date", season.contains("air_date") ? season.at("air_date") : json::value(nullptr)},
                        {"poster_path", nullptr},
                        {"id", 90000 + number}};
  }

  Reply details(const json::object& entry, bool movie, const std::multimap<std::string, std::string>& q,
                const std::string& language) const {
    json::object out = summary(entry, movie, language, false);
    out["genres"] = genre_objects(entry, movie);
    // Unlike the summary fields, these are left out and not sent as null when the catalogue lacks
    // them.
    for (const char* k : {"status", "tagline", "runtime"})
      if (entry.contains(k)) out[k] = entry.at(k);
    if (movie) {
      out["imdb_id"] = entry.contains("imdb_id") ? entry.at("imdb_id") : json::value(nullptr);
    } else {
      json::array seasons;
      if (auto* list = entry.if_contains("seasons"))
        for (const auto& s : list->as_array()) seasons.push_back(season_summary(s.as_object()));
      // Season 0 is listed but not counted, so seasons 0, 1 and 2 give number_of_seasons 2.
      std::int64_t regular = 0;
      for (const auto& s : seasons)
        if (s.as_object().at("season_number").as_int64() > 0) ++regular;
      out["number_of_seasons"] = regular;
      out["seasons"] = std::move(seasons);
    }
    // Needed a second time: status, tagline and runtime were just copied untranslated over
    // anything the first pass in summary had put there.
    localise(out, entry, language);
    // Each comma-separated part adds a block to the same answer, and unknown parts are ignored.
    // Related titles appended this way come from page 1, whatever page the request names.
    for (const std::string& part : split(param(q, "append_to_response").value_or(""), ',')) {
      if (part == "videos") out["videos"] = videos_of(entry);
      else if (part == "credits") out["credits"] = credits_of(entry);
      else if (part == "recommendations") out["recommendations"] = page_of(related(entry, "recommendations", movie, language), 1);
      else if (part == "similar") out["similar"] = page_of(related(entry, "similar", movie, language), 1);
      else if (part == "external_ids")
        out["external_ids"] = json::object{{"imdb_id", entry.contains("imdb_id") ? entry.at("imdb_id") : json::value(nullptr)}};
    }
    return json_reply(out);
  }

  Reply person(const json::object& entry, const std::multimap<std::string, std::string>& q,
               const std::string& language) const {
    // The catalogue entry is sent whole, not cut down as titles are in summary.
    json::object out = entry;
    out["also_known_as"] = json::array{};
    if (param(q, "append_to_response").value_or("").find("combined_credits") != std::string::npos) {
      json::array cast, crew;
      const std::int64_t id = entry.at("id").as_int64();
      // Credits are stored with the titles, so a person's list is found by walking through each
      // title. Someone with two crew jobs on one title gets two entries, one for each job.
      auto scan = [&](const std::map<std::int64_t, json::object>& table, bool movie) {
        for (const auto& [title_id, title] : table) {
          for (const char* list_key : {"cast", "crew"}) {
            auto* list = title.if_contains(list_key);
            if (!list) continue;
            for (const auto& c : list->as_array()) {
              const auto& credit = c.as_object();
              if (credit.at("id").as_int64() != id) continue;
              json::object s = summary(title, movie, language, true);
              if (std::string(list_key) == "cast") {
                s["character"] = credit.at("character");
                cast.push_back(std::move(s));
              } else {
                s["job"] = credit.at("job");
                s["department"] = credit.at("department");
                crew.push_back(std::move(s));
              }
            }
          }
        }
      };
      scan(movies, true);
      scan(shows, false);
      out["combined_credits"] = json::object{{"cast", std::move(cast)}, {"crew", std::move(crew)}};
    }
    return json_reply(out);
  }

  Reply list(const std::string& name, bool movie, int page, const std::string& language, bool typed) const {
    // The pointers lead into map nodes, which stay put because the tables don't change after
    // loading. The flag remembers the table, since summary needs to know the kind.
    std::vector<std::pair<const json::object*, bool>> picked;
    auto take = [&](const std::map<std::int64_t, json::object>& table, const std::vector<std::int64_t>& order,
                    bool is_movie) {
      for (std::int64_t id : order)
        if (has_list(table.at(id), "lists", name)) picked.emplace_back(&table.at(id), is_movie);
    };
    // Trending takes films and shows together and pays no attention to the movie argument.
    if (name == "trending") {
      take(movies, movie_order, true);
      take(shows, show_order, false);
    } else if (movie) {
      take(movies, movie_order, true);
    } else {
      take(shows, show_order, false);
    }
    const char* key = name == "top_rated" ? "vote_average" : "popularity";
    // Highest value first. The stable sort leaves equal titles in catalogue order, with films
    // before shows in trending, so pages come out the same each time.
    std::stable_sort(picked.begin(), picked.end(),
                     [key](const auto& a, const auto& b) { return number(*a.first, key) > number(*b.first, key); });
    json::array all;
    for (const auto& [entry, is_movie] : picked) all.push_back(summary(*entry, is_movie, language, typed));
    return json_reply(page_of(all, page));
  }

  // Applies each filter present in the query, and a title must pass them all. Then it sorts,
  // summarises and cuts out the page.
  Reply discover(bool movie, const std::multimap<std::string, std::string>& q, int page,
                 const std::string& language) const {
    const auto& table = movie ? movies : shows;
    const auto& order = movie ? movie_order : show_order;
    std::vector<const json::object*> picked;
    const auto genres_param = param(q, "with_genres");
    const auto year = param(q, movie ? "primary_release_year" : "first_air_date_year");
    const auto country = param(q, "with_origin_country");
    const auto language_filter = param(q, "with_original_language");
    const auto min_votes = param(q, "vote_count.gte");
    for (std::int64_t id : order) {
      const json::object& e = table.at(id);
      if (genres_param) {
        // A '|' asks for any of the genres and a ',' for all of them: "18|35" accepts a title with
        // either, "18,35" needs both. Ids are compared as text, so "018" does not match 18.
        const bool any = genres_param->find('|') != std::string::npos;
        const auto wanted = split(*genres_param, any ? '|' : ',');
        auto has = [&](const std::string& g) {
          for (const auto& v : e.at("genre_ids").as_array())
            if (std::to_string(v.as_int64()) == g) return true;
          return false;
        };
        const bool ok = any ? std::any_of(wanted.begin(), wanted.end(), has) : std::all_of(wanted.begin(), wanted.end(), has);
        if (!ok) continue;
      }
      // Compares the first four characters of the date. A title without a date gives an empty
      // string and fails for a year such as "2015".
      if (year && text(e, movie ? "release_date" : "first_air_date").substr(0, 4) != *year) continue;
      if (country && !has_list(e, "origin_country", *country)) continue;
      if (language_filter && text(e, "original_language") != *language_filter) continue;
      // The limit itself passes: 150 votes satisfy vote_count.gte=150. A title without a count is
      // treated as having 0.
      if (min_votes && number(e, "vote_count") < std::stod(*min_votes)) continue;
      picked.push_back(&e);
    }
    const std::string sort = param(q, "sort_by").value_or("popularity.desc");
    const auto dot = sort.rfind('.');
    std::string field = sort.substr(0, dot);
    // "vote_average.asc" sorts upwards. Without a dot the whole text is the field name and the
    // order is descending, as it is for any ending other than "asc".
    const bool descending = dot == std::string::npos || sort.substr(dot + 1) != "asc";
    if (field == "primary_release_date") field = "release_date";
    // Films keep their name under "title" and shows under "name", so either word works for both
    // kinds. "original_title" is sorted by the same field.
    if (field == "title" || field == "name" || field == "original_title") field = movie ? "title" : "name";
    auto before = [&](const json::object* a, const json::object* b) {
      const json::value* va = a->if_contains(field);
      const json::value* vb = b->if_contains(field);
      // Two strings, such as dates or titles, are compared as text. Anything else is compared as
      // numbers, where a missing field counts as 0.
      if (va && vb && va->is_string() && vb->is_string()) return va->get_string() < vb->get_string();
      return number(*a, field.c_str()) < number(*b, field.c_str());
    };
    std::stable_sort(picked.begin(), picked.end(), [&](const json::object* a, const json::object* b) {
      // Descending order swaps the arguments and does not negate the result. With a negation two
      // equal titles would each come before the other, which stable_sort forbids; with the swap
      // they stay in catalogue order.
      return descending ? before(b, a) : before(a, b);
    });
    json::array all;
    for (const json::object* e : picked) all.push_back(summary(*e, movie, language, false));
    return json_reply(page_of(all, page));
  }

  // Looks for the query, ignoring case, inside titles and names from the three tables and mixes
  // the hits by popularity. Matching uses the catalogue's own titles, while the results are shown
  // in the requested language.
  Reply search(const std::multimap<std::string, std::string>& q, int page, const std::string& language) const {
    const std::string needle = lower(param(q, "query").value_or(""));
    std::vector<std::pair<double, json::object>> found;
    auto matches = [&](const json::object& e, std::initializer_list<const char*> keys) {
      // An empty query matches nothing, although find would report an empty needle in any text.
      // The answer is then one page with no results.
      for (const char* k : keys)
        if (!needle.empty() && lower(text(e, k)).find(needle) != std::string::npos) return true;
      return false;
    };
    for (std::int64_t id : movie_order)
      if (matches(movies.at(id), {"title", "original_title"}))
        found.emplace_back(number(movies.at(id), "popularity"), summary(movies.at(id), true, language, true));
    for (std::int64_t id : show_order)
      if (matches(shows.at(id), {"name", "original_name"}))
        found.emplace_back(number(shows.at(id), "popularity"), summary(shows.at(id), false, language, true));
    for (const auto& [id, p] : people) {
      if (!matches(p, {"name"})) continue;
      found.emplace_back(number(p, "popularity"),
                         json::object{{"id", id}, {"name", p.at("name")}, {"media_type", "person"},
                                      {"profile_path", p.at("profile_path")},
                                      {"known_for_department", p.at("known_for_department")},
                                      {"popularity", p.at("popularity")}});
    }
    // Puts the three kinds into one order. At equal popularity films come before shows and shows
    // before people, as they were collected.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    json::array all;
    for (auto& [popularity, item] : found) all.push_back(std::move(item));
    return json_reply(page_of(all, page));
  }

  // Routes one API request (the path without "/3").
  Reply api(const std::string& path, const RecordedRequest& request) const {
    if (request.method != "GET") return tmdb_error(404);
    const auto q = query_of(request.target);
    const std::string language = param(q, "language").value_or("en-US");
    int page = 1;
    if (auto p = param(q, "page")) {
      auto n = to_id(*p);
      // Pages 1 to 500 are accepted. "0", "501" and "abc" all get a 404, before the path is looked
      // at.
      if (!n || *n < 1 || *n > 500) return tmdb_error(404);
      page = static_cast<int>(*n);
    }
    // handle passes a path that begins with a slash. Dropping it gives "movie" and "12" for
    // "/movie/12", with no empty part in front.
    const auto parts = split(path.substr(1), '/');
    auto id_at = [&](std::size_t i) { return i < parts.size() ? to_id(parts[i]) : std::nullopt; };

    // The fixed paths are compared before the ones with an id. "/movie/popular" would otherwise be
    // read as a film whose id is not a number and get a 404.
    if (path == "/trending/all/day" || path == "/trending/all/week") return list("trending", true, page, language, true);
    if (path == "/movie/popular") return list("popular", true, page, language, false);
    if (path == "/movie/top_rated") return list("top_rated", true, page, language, false);
    if (path == "/movie/now_playing") return list("now_playing", true, page, language, false);
    if (path == "/tv/popular") return list("popular", false, page, language, false);
    if (path == "/discover/movie") return discover(true, q, page, language);
    if (path == "/discover/tv") return discover(false, q, page, language);
    if (path == "/search/multi") return search(q, page, language);
    if (path == "/genre/movie/list") return json_reply(json::object{{"genres", genres.at("movie")}});
    if (path == "/genre/tv/list") return json_reply(json::object{{"genres", genres.at("tv")}});

    if (parts.size() >= 2 && (parts[0] == "movie" || parts[0] == "tv")) {
      const bool movie = parts[0] == "movie";
      const auto id = id_at(1);
      const auto& table = movie ? movies : shows;
      if (!id || !table.count(*id)) return tmdb_error(404);
      const json::object& entry = table.at(*id);
      if (parts.size() == 2) return details(entry, movie, q, language);
      if (parts.size() == 3 && (parts[2] == "recommendations" || parts[2] == "similar"))
        return json_reply(page_of(related(entry, parts[2].c_str(), movie, language), page));
      if (!movie && parts.size() == 4 && parts[2] == "season") {
        const auto number = id_at(3);
        if (auto* seasons = entry.if_contains("seasons")) {
          for (const auto& s : seasons->as_array()) {
            const auto& season = s.as_object();
            // A season part that is not a number matches nothing, so the loop runs out and the
            // request ends in the 404 below.
            if (!number || season.at("season_number").as_int64() != *number) continue;
            json::object out = season_summary(season);
            // The full answer carries the episodes themselves, so the count from the short form is
            // removed.
            out.erase("episode_count");
            out["_id"] = "season-" + std::to_string(*id) + "-" + std::to_string(*number);
            out["overview"] = "";
            json::array episodes;
            for (const auto& ep : season.at("episodes").as_array()) {
              // Copied so that the fields added here don't reach the catalogue. Overview and vote
              // average are filled in only where missing, but the air date is taken from the
              // season even if the episode has its own.
              json::object e = ep.as_object();
              e["season_number"] = *number;
              e["show_id"] = *id;
              if (!e.contains("overview")) e["overview"] = "";
              if (!e.contains("vote_average")) e["vote_average"] = 0;
              e["still_path"] = "/still-" + std::to_string(e.at("id").as_int64()) + ".png";
              e["air_date"] = season.contains("air_date") ? season.at("air_date") : json::value(nullptr);
              episodes.push_back(std::move(e));
            }
            out["episodes"] = std::move(episodes);
            return json_reply(out);
          }
        }
      }
      // Reached by a known title with an unknown sub-path, and by a season the show does not have.
      return tmdb_error(404);
    }
    if (parts.size() == 2 && parts[0] == "person") {
      const auto id = id_at(1);
      if (!id || !people.count(*id)) return tmdb_error(404);
      return person(people.at(*id), q, language);
    }
    return tmdb_error(404);
  }

  Reply image(const std::string& path) {
    {
      // Held for the lookup only. Drawing happens without the lock, so a large image does not hold
      // up other requests.
      std::lock_guard lock(mu);
      auto it = images.find(path);
      if (it != images.end()) return Reply::text(it->second, 200, "image/png");
    }
    std::string png;
    const auto parts = split(path.substr(1), '/');
    if (parts.size() == 4 && parts[0] == "t" && parts[1] == "p") {
      const std::string& size = parts[2];
      const std::string& file = parts[3];
      // rfind at position 0 tests for a prefix, so "backdrop-7.png" is wide and "poster-7.png" is
      // not.
      const bool wide = file.rfind("backdrop", 0) == 0 || file.rfind("still", 0) == 0;
      int width = wide ? 1280 : 500;
      if (size != "original") {
        // Sizes are "original" or a 'w' with a width from 16 to 2000. The limits bound the memory
        // one request can take, and "w" alone is refused.
        auto w = size.size() > 1 && size[0] == 'w' ? to_id(size.substr(1)) : std::nullopt;
        if (!w || *w < 16 || *w > 2000) return Reply::text("not found", 404);
        width = static_cast<int>(*w);
      }
      // Wide pictures are 16:9 and the others 2:3, so w1280 gives 1280 by 720 and w500 gives 500
      // by 750.
      const int height = wide ? width * 9 / 16 : width * 3 / 2;
      png = make_png(width, height, colour_of(file, 1), colour_of(file, 2));
    } else if (parts.size() == 4 && parts[0] == "placeholder") {
      // Expects a path such as "/placeholder/300x200/336699/name". The last part must be there but
      // does not affect the picture.
      const auto x = parts[1].find('x');
      const auto w = to_id(parts[1].substr(0, x));
      // Without an 'x' there is no height, and the check below answers 400.
      const auto h = x == std::string::npos ? std::nullopt : to_id(parts[1].substr(x + 1));
      if (!w || !h || *w < 1 || *h < 1 || *w > 2000 || *h > 2000 || parts[2].size() != 6) return Reply::text("bad size", 400);
      // Six hex digits fill exactly the 24 bits of a colour. Passing it as both top and bottom
      // gives a flat picture.
      const auto bg = static_cast<std::uint32_t>(std::stoul(parts[2], nullptr, 16));
      png = make_png(static_cast<int>(*w), static_cast<int>(*h), bg, bg);
    } else {
      return Reply::text("not found", 404);
    }
    std::lock_guard lock(mu);
    // Two requests may have drawn the same path meanwhile. emplace keeps the first, and both are
    // equal because the picture depends only on the path. The copy for the cache must be made
    // before png is moved into the reply.
    images.emplace(path, png);
    return Reply::text(std::move(png), 200, "image/png");
  }

  Reply handle(const RecordedRequest& request) {
    // Paths outside /3/ need no token and are not affected by outages or scripted faults.
    if (request.path.rfind("/3/", 0) != 0) return image(request.path);
    // Drops "/3" but keeps the slash: "/3/movie/popular" becomes "/movie/popular", the form used
    // by the fault queues and by api.
    const std::string path = request.path.substr(2);
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mu);
      // An outage answers before the token check and before the queue is touched, so scripted
      // faults wait until it is over.
      if (outage != 0) return tmdb_error(outage);
      auto it = faults.find(path);
      if (it != faults.end() && !it->second.empty()) {
        // Taken out under the lock, so two requests at once can't use the same fault. A used-up
        // queue stays in the map, which is why the test above also asks whether it is empty.
        fault = it->second.front();
        it->second.pop_front();
      }
    }
    auto auth = request.header("Authorization");
    // The token comes first: a request with a wrong one gets 401 even if a fault was waiting, and
    // that fault is used up. A fault with status 0 falls through to the normal answer.
    Reply reply = !auth || *auth != std::string("Bearer ") + kReadToken ? tmdb_error(401)
                  : fault && fault->status                            ? tmdb_error(fault->status)
                                                                      : api(path, request);
    // Applied to whichever reply was chosen, so a fault with status 0 makes a normal answer slow.
    if (fault) reply.head_delay = fault->delay;
    return reply;
  }
};

std::filesystem::path TmdbStandIn::default_catalogue() {
  return std::filesystem::path(ZELVIK_TESTKIT_DATA_DIR) / "tmdb" / "catalogue.json";
}

TmdbStandIn::TmdbStandIn(const std::filesystem::path& catalogue) : impl_(std::make_unique<Impl>(catalogue)) {
  // The handler keeps a plain pointer, which stays valid because Impl lives on the heap and owns
  // the origin. It is installed after Impl is complete, so it works on a fully loaded catalogue.
  Impl* impl = impl_.get();
  impl_->origin.fallback([impl](const RecordedRequest& request) { return impl->handle(request); });
}

TmdbStandIn::~TmdbStandIn() = default;

std::string TmdbStandIn::api_url() const { return image_base_url() + "/3"; }

std::string TmdbStandIn::image_base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->origin.port());
}

std::string TmdbStandIn::placeholder_url() const { return image_base_url() + "/placeholder"; }

FakeOrigin& TmdbStandIn::origin() { return impl_->origin; }

// Takes the path without "/3". New faults are added behind those still waiting and are used in
// that order, one for each request.
void TmdbStandIn::script(const std::string& api_path, std::vector<Fault> faults) {
  std::lock_guard lock(impl_->mu);
  auto& queue = impl_->faults[api_path];
  queue.insert(queue.end(), faults.begin(), faults.end());
}

void TmdbStandIn::fail(const std::string& api_path, unsigned status, int times) {
  // times must not be negative, since the cast would turn -1 into a huge count. Zero adds nothing.
  script(api_path, std::vector<Fault>(static_cast<std::size_t>(times), Fault{status, {}}));
}

// Stays in force until it is set again, unlike scripted faults, which are used up. A status of 0
// ends it.
void TmdbStandIn::set_outage(unsigned status) {
  std::lock_guard lock(impl_->mu);
  impl_->outage = status;
}

// Returns the API requests recorded for one path, given without "/3", or for any API path if
// api_path is empty. Image requests are left out in both cases.
std::vector<RecordedRequest> TmdbStandIn::requests(const std::string& api_path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : impl_->origin.requests()) {
    if (r.path.rfind("/3/", 0) != 0) continue;
    if (api_path.empty() || r.path.substr(2) == api_path) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zelvik::testkit
