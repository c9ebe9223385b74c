/*
 * Answers AniList's GraphQL requests from data held in memory. Each request to /graphql reaches
 * Impl::handle, which names the operation from the query text and logs it, waits if a hold
 * matches, then gives a matching scripted reply or else builds one from the stored media, airing
 * rows and user lists. The public methods fill that state and read the log while the origin is
 * serving, so one mutex guards it all; a held request gives the mutex up while it waits. The
 * destructor has to wake held requests before the origin goes.
 */
#include "zelvik/testkit/anilist_stand_in.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace zelvik::testkit {
namespace json = boost::json;

namespace {

Reply json_reply(unsigned status, const json::value& body) {
  return Reply::text(json::serialize(body), status, "application/json");
}

// Puts the status both on the HTTP reply and inside the error object, with data set to null beside
// the errors.
Reply graphql_error(unsigned status, const std::string& message, int error_status) {
  json::object error{{"message", message}, {"status", error_status}};
  return json_reply(status, json::object{{"errors", json::array{error}}, {"data", nullptr}});
}

// Treats a key holding JSON null like a missing key, so callers need one null check for both. The
// pointer goes into `o` and is good only while `o` lives unchanged.
const json::value* get(const json::object& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() || it->value().is_null() ? nullptr : &it->value();
}

// Doubles are cut toward zero, so 7.9 gives 7. Strings give nullopt even when they hold digits:
// "12" is no integer here.
std::optional<std::int64_t> integer(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  if (v->is_double()) return static_cast<std::int64_t>(v->get_double());
  return std::nullopt;
}

std::string text(const json::value* v) { return v && v->is_string() ? std::string(v->get_string()) : std::string(); }

// The lambda takes unsigned char because tolower is undefined for negative values, which the bytes
// of UTF-8 titles would be where char is signed.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The root field of the document's operation: the first name inside its outermost braces.
std::string root_field(const std::string& query) {
  auto brace = query.find('{');
  if (brace == std::string::npos) return {};
  auto start = query.find_first_not_of(" \t\r\n", brace + 1);
  if (start == std::string::npos) return {};
  auto end = start;
  while (end < query.size() && (std::isalnum(static_cast<unsigned char>(query[end])) || query[end] == '_')) ++end;
  return query.substr(start, end - start);
}

// Names the operation that the log, the holds and the scripted replies are matched by. Queries
// sharing a root field are told apart by their text or variables, and an unknown root gives an
// empty name.
std::string operation_of(const std::string& query, const json::object& variables) {
  const std::string root = root_field(query);
  if (root == "Page") {
    if (query.find("airingSchedules") != std::string::npos) return "airing";
    // This is an exact text match: the same argument written without the space would count as
    // "browse".
    if (query.find("search: $search") != std::string::npos) return "search";
    return "browse";
  }
  // The mere presence of the variable decides, even when its value is null; such an "ids" request
  // then finds nothing, since matches() refuses an empty search.
  if (root == "Media") return variables.contains("search") ? "ids" : "details";
  if (root == "MediaListCollection") return "collection";
  if (root == "SaveMediaListEntry") return "save";
  if (root == "DeleteMediaListEntry") return "delete";
  return {};
}

// A score sent in the user's format, on AniList's 0 to 10 scale.
double decimal_score(double sent, const std::string& format) {
  if (format == "POINT_100") return sent / 10;
  if (format == "POINT_5") return sent * 2;
  if (format == "POINT_3") return std::round(sent * 100 / 3) / 10;
  return sent;
}

// The order here is the order of the groups in a "collection" reply.
const char* kStatuses[] = {"CURRENT", "PLANNING", "COMPLETED", "PAUSED", "DROPPED", "REPEATING"};

}  // namespace

struct AniListStandIn::Impl {
  mutable std::mutex lock;
  std::condition_variable released;
  bool stopping = false;
  std::map<std::int64_t, json::object> media;  // by id, in id order
  std::vector<json::object> airing;
  struct User {
    std::int64_t id;
    std::string score_format;
  };
  std::map<std::string, User> users;                                     // by token
  std::map<std::int64_t, std::map<std::int64_t, json::object>> lists;    // user -> media id -> entry
  std::int64_t next_entry_id = 9000;
  // Operation and reply, oldest first. An empty operation fits whatever request comes next;
  // `holds` follows the same rule.
  std::deque<std::pair<std::string, Reply>> scripted;
  std::deque<std::pair<std::string, int>> holds;  // waiting for their request
  // held_now has the holds whose request is waiting at this moment. released_holds keeps its
  // numbers, so a hold released before its request arrives lets that request pass without a wait.
  std::set<int> held_now, released_holds;
  int next_hold = 1;
  std::vector<Request> log;
  // Last: stopped first, while the state above still exists.
  FakeOrigin origin;

  static std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // An entry may name a media id that was never added; it then gets an object with that id and
  // null titles, so the reply keeps its shape.
  json::value media_of(std::int64_t id) const {
    auto it = media.find(id);
    if (it != media.end()) return it->second;
    return json::object{{"id", id}, {"title", json::object{{"romaji", nullptr}, {"english", nullptr}, {"native", nullptr}}}};
  }

  // Works on a copy, so the stored entry, and with it what entry() returns, stays without the
  // media object.
  json::object entry_reply(const json::object& stored) const {
    json::object out = stored;
    out["media"] = media_of(integer(get(stored, "mediaId")).value_or(0));
    return out;
  }

  // Parsing needs no shared state and is done before the lock. From the log entry on, the lock is
  // held to the end, apart from the wait in a hold, so each reply is built from one consistent
  // state.
  Reply handle(const RecordedRequest& r) {
    json::object body;
    {
      boost::system::error_code ec;
      json::value v = json::parse(r.body, ec);
      // Answered before the log is written, so a body that is not a JSON object does not show up
      // in requests().
      if (ec || !v.is_object()) return graphql_error(400, "Invalid JSON body", 400);
      body = v.get_object();
    }
    const std::string query = text(get(body, "query"));
    json::object variables;
    if (const json::value* v = get(body, "variables"); v && v->is_object()) variables = v->get_object();
    const std::string op = operation_of(query, variables);

    std::unique_lock guard(lock);
    // Logged before the method check and the holds, so a test can see a request that is still
    // being held.
    log.push_back(Request{op, query, json::serialize(variables), r.header("Authorization")});
    if (r.method != "POST") return graphql_error(405, "Method not allowed", 405);
    // Takes the oldest hold that fits and uses it up, so one hold stops one request. The number is
    // copied out before the erase because the element is gone afterwards.
    for (auto it = holds.begin(); it != holds.end(); ++it) {
      if (!it->first.empty() && it->first != op) continue;
      const int hold = it->second;
      holds.erase(it);
      held_now.insert(hold);
      // The wait unlocks the mutex, so other requests and the test's own calls go on meanwhile.
      // The predicate covers early wakeups and releases meant for another hold. No iterator into
      // `holds` is used afterwards, as the deque may have changed.
      released.wait(guard, [&] { return stopping || released_holds.count(hold) != 0; });
      held_now.erase(hold);
      if (stopping) return graphql_error(503, "Stand-in stopping", 503);
      break;
    }
    // Comes after the hold, so a reply scripted while the request was waiting still applies to it.
    // Scripted replies also come before the operation and token checks and replace them.
    for (auto it = scripted.begin(); it != scripted.end(); ++it) {
      if (!it->first.empty() && it->first != op) continue;
      Reply reply = std::move(it->second);
      scripted.erase(it);
      return reply;
    }
    // An unknown operation gets this far so that holds and scripted replies with an empty name can
    // still catch it.
    if (op.empty()) return graphql_error(400, "Unknown operation", 400);
    if (op == "browse" || op == "search") return page(op, variables);
    if (op == "airing") return airing_page(variables);
    if (op == "details" || op == "ids") {
      const json::value* id = get(variables, "id");
      const std::string search = lower(text(get(variables, "search")));
      // The map runs in id order, so a search that fits several titles gives the one with the
      // lowest id. A missing id is nullopt, which equals no key, and ends in the 404 below.
      for (const auto& [key, m] : media) {
        if (op == "details" ? integer(id) == key : matches(m, search)) {
          json::object found = m;
          // An "ids" reply has just the two ids, with idMal as null when the media has none.
          if (op == "ids") found = json::object{{"id", m.at("id")}, {"idMal", get(m, "idMal") ? m.at("idMal") : json::value(nullptr)}};
          return json_reply(200, json::object{{"data", json::object{{"Media", found}}}});
        }
      }
      // Built by hand because data here holds a null Media, where graphql_error would send data
      // itself as null.
      return json_reply(404, json::object{{"errors", json::array{json::object{{"message", "Not Found."}, {"status", 404}}}},
                                          {"data", json::object{{"Media", nullptr}}}});
    }
    // User operations.
    const std::optional<std::string> header = r.header("Authorization");
    // From here on a token is needed; the lookups above answer without one. A missing header or
    // another scheme gives 401, an unknown token 400. The 7 below is the length of "Bearer ".
    if (!header || header->rfind("Bearer ", 0) != 0) return graphql_error(401, "Unauthorized.", 401);
    auto user = users.find(header->substr(7));
    if (user == users.end()) return graphql_error(400, "Invalid token", 400);
    // Creates an empty list on a user's first request. Lists belong to the user id, so two tokens
    // for one id share a list.
    auto& list = lists[user->second.id];
    if (op == "collection") {
      // A token can read only its own user's collection; a missing userId is nullopt and fails
      // here as well.
      if (integer(get(variables, "userId")) != user->second.id) return graphql_error(404, "User not found", 404);
      json::array groups;
      // Statuses without entries are left out of the reply instead of being sent as empty groups.
      for (const char* status : kStatuses) {
        json::array entries;
        for (const auto& [media_id, e] : list)
          if (text(get(e, "status")) == status) entries.push_back(entry_reply(e));
        if (!entries.empty()) groups.push_back(json::object{{"status", status}, {"entries", std::move(entries)}});
      }
      // Entries a test stored with another status text come last, in a list of their own.
      json::array others;
      for (const auto& [media_id, e] : list)
        if (std::none_of(std::begin(kStatuses), std::end(kStatuses),
                         [&](const char* s) { return text(get(e, "status")) == s; }))
          others.push_back(entry_reply(e));
      if (!others.empty()) groups.push_back(json::object{{"status", nullptr}, {"entries", std::move(others)}});
      json::object collection{
          {"user", json::object{{"mediaListOptions", json::object{{"scoreFormat", user->second.score_format}}}}},
          {"lists", std::move(groups)}};
      return json_reply(200, json::object{{"data", json::object{{"MediaListCollection", std::move(collection)}}}});
    }
    if (op == "save") {
      const auto media_id = integer(get(variables, "mediaId"));
      if (!media_id) return graphql_error(400, "mediaId is required", 400);
      json::object& e = list[*media_id];
      // The lookup above creates an empty object for a new media id, so a missing id marks a new
      // entry. It starts as PLANNING, and the first id given out is 9001.
      if (!get(e, "id")) e = json::object{{"id", ++next_entry_id}, {"mediaId", *media_id}, {"status", "PLANNING"},
                                          {"score", 0.0}, {"progress", 0}, {"repeat", 0}};
      // Variables that are missing or null leave the stored value alone, so a save can change one
      // field at a time.
      if (const json::value* s = get(variables, "status")) e["status"] = *s;
      if (const json::value* p = get(variables, "progress")) e["progress"] = *p;
      if (const json::value* s = get(variables, "score"); s && s->is_number())
        e["score"] = decimal_score(s->to_number<double>(), user->second.score_format);
      e["updatedAt"] = now_seconds();
      return json_reply(200, json::object{{"data", json::object{{"SaveMediaListEntry", entry_reply(e)}}}});
    }
    if (op == "delete") {
      // The id is the entry's own, not the media id the list is keyed by, hence the scan.
      const auto id = integer(get(variables, "id"));
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (integer(get(it->second, "id")) == id) {
          list.erase(it);
          return json_reply(200, json::object{{"data", json::object{{"DeleteMediaListEntry", json::object{{"deleted", true}}}}}});
        }
      }
      return graphql_error(404, "Not Found.", 404);
    }
    return graphql_error(400, "Unknown operation", 400);
  }

  // `search` must already be lowered, as only the titles are lowered here. An empty search matches
  // nothing, though it is found in every string.
  static bool matches(const json::object& m, const std::string& search) {
    const json::value* title = get(m, "title");
    if (!title || !title->is_object() || search.empty()) return false;
    for (const char* key : {"romaji", "english", "native"})
      if (lower(text(get(title->get_object(), key))).find(search) != std::string::npos) return true;
    return false;
  }

  // handle() calls this with the lock held. "search" filters by title alone, with a fixed page
  // size; "browse" applies the other filters and leaves out media marked as adult.
  Reply page(const std::string& op, const json::object& variables) const {
    const std::int64_t page_no = std::max<std::int64_t>(integer(get(variables, "page")).value_or(1), 1);
    const std::int64_t per_page = op == "search" ? 24 : std::max<std::int64_t>(integer(get(variables, "perPage")).value_or(24), 1);
    const std::string search = lower(text(get(variables, "search")));
    std::vector<json::object> found;
    for (const auto& [id, m] : media) {
      if (op == "search" && !matches(m, search)) continue;
      if (op == "browse") {
        if (const json::value* genre = get(variables, "genre")) {
          const json::value* genres = get(m, "genres");
          bool has = false;
          if (genres && genres->is_array())
            for (const auto& g : genres->get_array()) has = has || (g.is_string() && g == *genre);
          if (!has) continue;
        }
        // Media without a seasonYear gives nullopt, which differs from the number asked for, so it
        // drops out once a year is given.
        if (const json::value* year = get(variables, "seasonYear"); year && integer(get(m, "seasonYear")) != integer(year))
          continue;
        if (const json::value* season = get(variables, "season"); season && text(get(m, "season")) != text(season)) continue;
        if (const json::value* format = get(variables, "format"); format && text(get(m, "format")) != text(format)) continue;
        const json::value* adult = get(m, "isAdult");
        if (adult && adult->is_bool() && adult->get_bool()) continue;
      }
      found.push_back(m);
    }
    json::array out;
    // With 50 found and 24 a page, page 2 starts at 24 and has a next page, since 48 < 50. Page 3
    // starts at 48 and holds the last 2. A page past the end comes back empty.
    const std::size_t first = static_cast<std::size_t>((page_no - 1) * per_page);
    for (std::size_t i = first; i < found.size() && i < first + static_cast<std::size_t>(per_page); ++i)
      out.push_back(found[i]);
    json::object page_info{{"hasNextPage", first + static_cast<std::size_t>(per_page) < found.size()},
                           {"currentPage", page_no}, {"total", found.size()}};
    return json_reply(200, json::object{{"data", json::object{{"Page", json::object{{"pageInfo", page_info}, {"media", out}}}}}});
  }

  // Both bounds are exclusive: 100 to 200 gives rows at 101 to 199. A missing end counts as 0. The
  // rows come in the order they were added, all on one page.
  Reply airing_page(const json::object& variables) const {
    const std::int64_t start = integer(get(variables, "start")).value_or(0);
    const std::int64_t end = integer(get(variables, "end")).value_or(0);
    json::array rows;
    for (const auto& row : airing) {
      const std::int64_t at = integer(get(row, "airingAt")).value_or(0);
      if (at > start && at < end) rows.push_back(row);
    }
    return json_reply(200, json::object{{"data", json::object{{"Page", json::object{
        {"pageInfo", json::object{{"hasNextPage", false}}}, {"airingSchedules", rows}}}}}});
  }
};

AniListStandIn::AniListStandIn() : impl_(std::make_unique<Impl>()) {
  impl_->origin.route("/graphql", [this](const RecordedRequest& r) { return impl_->handle(r); });
}

// Held requests are woken first, or they would still be waiting inside handle() when the origin is
// destroyed. The flag is set under the lock so that a request about to wait cannot miss it.
AniListStandIn::~AniListStandIn() {
  {
    std::lock_guard guard(impl_->lock);
    impl_->stopping = true;
  }
  impl_->released.notify_all();
  impl_.reset();
}

std::string AniListStandIn::endpoint() const {
  return "http://127.0.0.1:" + std::to_string(impl_->origin.port()) + "/graphql";
}
FakeOrigin& AniListStandIn::origin() { return impl_->origin; }

// Malformed JSON, or JSON that is no object, throws before anything is stored. An id already
// present is replaced.
void AniListStandIn::add_media(const std::string& media_json) {
  json::object m = json::parse(media_json).as_object();
  std::lock_guard guard(impl_->lock);
  impl_->media[integer(get(m, "id")).value_or(0)] = std::move(m);
}

void AniListStandIn::add_airing(const std::string& row_json) {
  json::object row = json::parse(row_json).as_object();
  std::lock_guard guard(impl_->lock);
  impl_->airing.push_back(std::move(row));
}

void AniListStandIn::add_user(const std::string& token, std::int64_t user_id, std::string score_format) {
  std::lock_guard guard(impl_->lock);
  impl_->users[token] = Impl::User{user_id, std::move(score_format)};
}

// Stores the entry as given: unlike a save, it does not convert the score from the user's format,
// and the user need not have been added. An entry for the same media is replaced.
void AniListStandIn::set_entry(std::int64_t user_id, const std::string& entry_json) {
  json::object e = json::parse(entry_json).as_object();
  std::lock_guard guard(impl_->lock);
  if (!get(e, "id")) e["id"] = ++impl_->next_entry_id;
  for (const char* key : {"score", "progress", "repeat", "updatedAt"})
    if (!e.contains(key)) e[key] = 0;
  // std::move is only a cast here; mediaId is read for the key before the assignment empties `e`.
  impl_->lists[user_id][integer(get(e, "mediaId")).value_or(0)] = std::move(e);
}

std::optional<std::string> AniListStandIn::entry(std::int64_t user_id, std::int64_t media_id) const {
  std::lock_guard guard(impl_->lock);
  auto list = impl_->lists.find(user_id);
  if (list == impl_->lists.end()) return std::nullopt;
  auto it = list->second.find(media_id);
  if (it == list->second.end()) return std::nullopt;
  return json::serialize(it->second);
}

std::size_t AniListStandIn::entry_count(std::int64_t user_id) const {
  std::lock_guard guard(impl_->lock);
  auto list = impl_->lists.find(user_id);
  return list == impl_->lists.end() ? 0 : list->second.size();
}

// The reply serves one request and is then dropped; several for one operation are used in the
// order they were scripted.
void AniListStandIn::script_next(const std::string& operation, Reply reply) {
  std::lock_guard guard(impl_->lock);
  impl_->scripted.emplace_back(operation, std::move(reply));
}

// Only builds the reply; it takes effect once passed to script_next. Without seconds there is no
// Retry-After header.
Reply AniListStandIn::rate_limited(std::optional<int> retry_after_seconds) {
  Reply r = Reply::text(R"({"errors":[{"message":"Too Many Requests.","status":429}],"data":null})", 429,
                        "application/json");
  if (retry_after_seconds) r.headers.emplace_back("Retry-After", std::to_string(*retry_after_seconds));
  return r;
}

// Returns the number that release() takes. The hold counts in held() only once a matching request
// has arrived.
int AniListStandIn::hold_next(const std::string& operation) {
  std::lock_guard guard(impl_->lock);
  const int hold = impl_->next_hold++;
  impl_->holds.emplace_back(operation, hold);
  return hold;
}

std::size_t AniListStandIn::held() const {
  std::lock_guard guard(impl_->lock);
  return impl_->held_now.size();
}

void AniListStandIn::release(int hold) {
  {
    std::lock_guard guard(impl_->lock);
    impl_->released_holds.insert(hold);
  }
  impl_->released.notify_all();
}

// Returns a copy, so the caller can go through it while new requests are being logged.
std::vector<AniListStandIn::Request> AniListStandIn::requests() const {
  std::lock_guard guard(impl_->lock);
  return impl_->log;
}

std::vector<AniListStandIn::Request> AniListStandIn::requests(const std::string& operation) const {
  std::lock_guard guard(impl_->lock);
  std::vector<Request> out;
  for (const auto& r : impl_->log)
    if (r.operation == operation) out.push_back(r);
  return out;
}

// Holds and scripted replies not yet used stay in place.
void AniListStandIn::clear_log() {
  std::lock_guard guard(impl_->lock);
  impl_->log.clear();
}

}  // namespace zelvik::testkit
