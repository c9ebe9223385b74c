/*
 * Plays an account service over HTTP for tests: e-mail and device-code sign-in, AniList linking,
 * and push/pull synchronisation, with its state held in memory. Requests to the registered paths
 * reach Impl::handle, which takes one lock, serves a scripted reply if one is queued, and
 * otherwise parses the JSON body and dispatches on the path. Bearer tokens map to e-mails, and
 * e-mails map to accounts and synchronised rows, so requests and test-side calls meet in the same
 * maps. Tests steer the outcome from their own thread by adding accounts, approving or expiring
 * codes, freezing the clock or queueing failures, under that same lock.
 */
#include "zelvik/testkit/account_server.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <set>

namespace zelvik::testkit {
namespace json = boost::json;

namespace {

// Reads an integer leniently. Boost.JSON parses whole numbers as int64 and falls back to uint64 or
// double for other values, so all three are accepted; a double is truncated, 1.9 giving 1. A
// missing key, null or string gives 0, which lets an absent timestamp lose against a real one.
std::int64_t number(const json::object& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return 0;
  if (it->value().is_int64()) return it->value().get_int64();
  if (it->value().is_uint64()) return static_cast<std::int64_t>(it->value().get_uint64());
  if (it->value().is_double()) return static_cast<std::int64_t>(it->value().get_double());
  return 0;
}

Reply json_reply(unsigned status, const json::value& body) {
  return Reply::text(json::serialize(body), status, "application/json");
}

Reply message(unsigned status, const char* text) { return json_reply(status, json::object{{"message", text}}); }

// Returns the raw value of the first matching parameter, without percent-decoding, and an empty
// string when it is absent. For "/p?a=1&since=5" the pairs are "a=1" and then "since=5", giving
// "5". Matching the name together with "=" at the start of a pair keeps "xsince=5" from matching
// "since".
std::string query_value(const std::string& target, const std::string& name) {
  auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::string rest = target.substr(q + 1);
  // After the last pair `end` is rest.size(), so `start` becomes size + 1 and the loop ends.
  for (std::size_t start = 0; start <= rest.size();) {
    auto end = rest.find('&', start);
    if (end == std::string::npos) end = rest.size();
    std::string pair = rest.substr(start, end - start);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    start = end + 1;
  }
  return {};
}

// One account's synchronised state: rows by key, each with the server time it last changed.
struct SyncState {
  std::map<std::string, json::object> favorites, history, playback, series;
  // Empty until the first push or link; once set, each also carries its own "serverTime", as the
  // rows do.
  std::optional<json::object> settings, anilist_link;
  // A cutoff that only moves forward; the history rows themselves stay stored.
  std::int64_t history_cleared_before = 0;
};

}  // namespace

// The whole server state behind one lock. The methods here don't lock, apart from handle, which
// holds the mutex for the whole request; other callers must already hold it. The mutex isn't
// recursive, so code running inside handle must use this now() and not AccountServer::now(), which
// would lock again.
struct AccountServer::Impl {
  mutable std::mutex lock;
  std::optional<std::int64_t> fixed_now;
  struct Account {
    AccountUser user;
    std::string password;
  };
  std::map<std::string, Account> accounts;           // by e-mail
  std::map<std::string, std::string> tokens;         // token -> e-mail
  std::map<std::string, SyncState> sync;             // e-mail -> state
  std::map<std::string, std::string> device_codes;   // device code -> user code
  std::map<std::string, std::string> approved;       // user code -> e-mail
  // Without a value the "interval" field is left out of the reply; both the account and the
  // AniList device flow read it.
  std::optional<int> device_interval = 5;
  std::optional<int> device_expires_in = 1800;
  std::set<std::string> expired;                     // user codes given up on
  std::chrono::milliseconds token_delay{0};
  bool device_complete_uri = true;
  // Replies queued per path, used up from the front before normal handling resumes.
  std::map<std::string, std::deque<Reply>> scripted;
  std::optional<std::string> last_push;
  std::map<std::string, std::optional<json::object>> anilist_devices;  // device code -> link once linked
  std::set<std::string> expired_anilist_devices;
  std::map<std::string, json::object> anilist_tickets;
  // Holds the body exactly as posted to /api/anilist/link. A link arriving through a sync push
  // goes to SyncState::anilist_link and doesn't appear here.
  std::map<std::string, json::object> anilist_links;  // e-mail -> pushed link
  // Shared by tokens, AniList device codes and tickets, so their numbers interleave: after one
  // account is added (tok-1-...), the first AniList code is "ANI-2".
  int counter = 0;
  int device_counter = 0;  // the TV device codes: dev-1 and "ZLVK-0001" first
  // Declared last, so it is destroyed first: its threads stop before the state they serve goes.
  FakeOrigin origin;

  // Unix time in milliseconds, or the frozen value when a test has set one.
  std::int64_t now() const {
    if (fixed_now) return *fixed_now;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // The counter keeps tokens distinct even while the clock is frozen. Earlier tokens of the same
  // e-mail stay valid, so one account can be signed in on several devices.
  std::string new_token(const std::string& email) {
    std::string token = "tok-" + std::to_string(++counter) + "-" + std::to_string(now());
    tokens[token] = email;
    return token;
  }

  // A user without an image gets an explicit null, so the "image" member is present either way.
  json::object user_json(const AccountUser& u) const {
    json::object o{{"id", u.id}, {"name", u.name}, {"email", u.email}};
    o["image"] = u.image ? json::value(*u.image) : json::value(nullptr);
    return o;
  }

  // The e-mail behind the request's bearer token.
  std::optional<std::string> bearer(const RecordedRequest& r) const {
    // The scheme must be spelled "Bearer " exactly; the token starts after those 7 characters.
    auto header = r.header("Authorization");
    if (!header || header->rfind("Bearer ", 0) != 0) return std::nullopt;
    auto it = tokens.find(header->substr(7));
    if (it == tokens.end()) return std::nullopt;
    return it->second;
  }

  // Takes the reply off the queue, so each one is served once. An emptied queue stays in the map
  // and counts as none.
  std::optional<Reply> next_scripted(const std::string& path) {
    auto it = scripted.find(path);
    if (it == scripted.end() || it->second.empty()) return std::nullopt;
    Reply r = std::move(it->second.front());
    it->second.pop_front();
    return r;
  }

  // Keeps `row` under `key` unless the stored row is newer; the server time moves only on change.
  void keep(std::map<std::string, json::object>& rows, const std::string& key, json::object row,
            std::int64_t row_time, std::int64_t (*time_of)(const json::object&), std::int64_t at) {
    // With a stored time of 200, a row of time 150 is dropped, while a different row of time 200
    // replaces it, as ties go to the newcomer. An identical row returns early and keeps its old
    // serverTime, so clients that already have it aren't sent it again.
    auto it = rows.find(key);
    if (it != rows.end()) {
      if (time_of(it->second) > row_time) return;
      json::object old = it->second;
      // The stored copy carries a stamp that the pushed row lacks, so it has to come off before
      // the comparison. The comparison is on serialised text, so the same members in another order
      // count as a change.
      old.erase("serverTime");
      if (json::serialize(old) == json::serialize(row)) return;
    }
    row["serverTime"] = at;
    rows[key] = std::move(row);
  }

  // Merges a pushed body into the state row by row, with `at` as the server time for whatever
  // changes. A missing or non-array list is skipped, as are elements that aren't objects, so a
  // partial push leaves the rest untouched.
  void apply_push(SyncState& s, const json::object& body, std::int64_t at) {
    auto list = [&body](const char* key) -> const json::array* {
      auto it = body.find(key);
      return it != body.end() && it->value().is_array() ? &it->value().get_array() : nullptr;
    };
    auto text = [](const json::object& o, const char* key) {
      auto it = o.find(key);
      return it != o.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
    };
    // Media type "movie" with id 603 gives "movie_603". The id passes through number(), so a row
    // lacking both members lands under "_0".
    auto row_key = [&text](const json::object& o) { return text(o, "mediaType") + "_" + std::to_string(number(o, "mediaId")); };
    // A deletion counts as a change at its own time: updatedAt 100 with deletedAt 300 ranks as 300
    // and beats a stored row of 200. The deleted row stays as a marker, so later pulls can pass
    // the deletion on.
    auto fav_time = [](const json::object& o) { return std::max(number(o, "updatedAt"), number(o, "deletedAt")); };
    auto hist_time = [](const json::object& o) { return std::max(number(o, "watchedAt"), number(o, "deletedAt")); };
    auto updated = [](const json::object& o) { return number(o, "updatedAt"); };
    // The unary plus turns a lambda into the plain function pointer that keep takes, so the time
    // lambdas have to stay free of captures.
    if (auto* rows = list("favorites"))
      for (const auto& v : *rows)
        if (v.is_object()) keep(s.favorites, row_key(v.get_object()), v.get_object(), fav_time(v.get_object()), +fav_time, at);
    if (auto* rows = list("history"))
      for (const auto& v : *rows)
        if (v.is_object()) keep(s.history, row_key(v.get_object()), v.get_object(), hist_time(v.get_object()), +hist_time, at);
    if (auto* rows = list("playback"))
      for (const auto& v : *rows)
        if (v.is_object()) keep(s.playback, text(v.get_object(), "playbackKey"), v.get_object(), updated(v.get_object()), +updated, at);
    if (auto* rows = list("series"))
      for (const auto& v : *rows)
        if (v.is_object()) keep(s.series, text(v.get_object(), "seriesKey"), v.get_object(), updated(v.get_object()), +updated, at);
    // Puts a single object through the same rules as the lists by way of a one-entry map. If the
    // stored object is newer, keep leaves it alone and the slot gets back what it had; a missing
    // or null member doesn't clear the slot.
    auto single = [&](const char* key, std::optional<json::object>& slot) {
      auto it = body.find(key);
      if (it == body.end() || !it->value().is_object()) return;
      std::map<std::string, json::object> rows;
      if (slot) rows[""] = *slot;
      keep(rows, "", it->value().get_object(), updated(it->value().get_object()), +updated, at);
      slot = rows[""];
    };
    single("settings", s.settings);
    single("anilistLink", s.anilist_link);
    const std::int64_t cleared = number(body, "historyClearedBefore");
    // An older or repeated cutoff is ignored, so a device that lags behind can't move it back.
    if (cleared > s.history_cleared_before) {
      s.history_cleared_before = cleared;
    }
  }

  // Answers what changed after `since`, with `at` as the server time a client can send as its next
  // `since`. The test is strict: a row stamped 1000 is sent for since 999 but not for since 1000.
  // Settings and the AniList link are left out when unchanged, whereas historyClearedBefore is
  // sent with every pull.
  json::object pull(const SyncState& s, std::int64_t since, std::int64_t at) const {
    json::object out;
    out["serverTime"] = at;
    // Copies just the listed members, which keeps the internal serverTime out of the reply, and
    // fills absent ones with null so that rows have a fixed shape.
    auto pick = [](const json::object& row, std::initializer_list<const char*> keys) {
      json::object o;
      for (const char* k : keys) {
        auto it = row.find(k);
        o[k] = it == row.end() ? json::value(nullptr) : it->value();
      }
      return o;
    };
    auto rows = [&](const std::map<std::string, json::object>& from, std::initializer_list<const char*> keys) {
      json::array list;
      for (const auto& [key, row] : from)
        if (number(row, "serverTime") > since) list.push_back(pick(row, keys));
      return list;
    };
    out["favorites"] = rows(s.favorites, {"mediaType", "mediaId", "itemJson", "deletedAt"});
    out["historyClearedBefore"] = s.history_cleared_before;
    out["history"] = rows(s.history, {"mediaType", "mediaId", "itemJson", "watchedAt", "deletedAt"});
    out["playback"] = rows(s.playback, {"playbackKey", "positionMs", "durationMs", "updatedAt"});
    out["series"] = rows(s.series, {"seriesKey", "seasonNumber", "episodeNumber", "episodeIndex", "positionMs",
                                    "durationMs", "updatedAt"});
    if (s.settings && number(*s.settings, "serverTime") > since)
      out["settings"] = pick(*s.settings, {"settingsJson"});
    if (s.anilist_link && number(*s.anilist_link, "serverTime") > since)
      out["anilistLink"] = pick(*s.anilist_link, {"accessToken", "viewer", "updatedAt", "unlinkedAt"});
    return out;
  }

  // `path` is the registered route, so a query string in the request target doesn't disturb the
  // comparisons below.
  Reply handle(const std::string& path, const RecordedRequest& r) {
    std::lock_guard guard(lock);
    // Comes before body parsing, authorisation and any state change, so a scripted answer to a
    // push stores nothing and one to a sign-in creates no token.
    if (auto scripted_reply = next_scripted(path)) return *scripted_reply;
    json::object body;
    // An empty body counts as an empty object, so absent fields read as "" further down. Malformed
    // JSON, or valid JSON such as "[1]", is refused with 400 whatever the path.
    if (!r.body.empty()) {
      boost::system::error_code ec;
      json::value v = json::parse(r.body, ec);
      if (ec || !v.is_object()) return message(400, "Invalid JSON body");
      body = v.get_object();
    }
    auto text = [&body](const char* key) {
      auto it = body.find(key);
      return it != body.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
    };
    if (path == "/api/auth/sign-in/email") {
      if (r.method != "POST") return message(405, "Method not allowed");
      // An unknown e-mail and a wrong password get the same answer.
      auto it = accounts.find(text("email"));
      if (it == accounts.end() || it->second.password != text("password"))
        return message(401, "Invalid email or password");
      const std::string token = new_token(it->first);
      return json_reply(200, json::object{{"redirect", false}, {"token", token}, {"user", user_json(it->second.user)}});
    }
    if (path == "/api/auth/get-session") {
      auto email = bearer(r);
      if (!email) return message(401, "Unauthorized");
      // The expiry is always 24 hours (86,400,000 ms) ahead of now and isn't enforced; a token
      // works until it is erased. The lookup with at() needs an account to exist for the token's
      // e-mail.
      return json_reply(200, json::object{{"session", json::object{{"expiresAt", now() + 86'400'000}}},
                                          {"user", user_json(accounts.at(*email).user)}});
    }
    // Succeeds even without a token or with an unknown one, so signing out can be repeated.
    if (path == "/api/auth/sign-out") {
      if (auto header = r.header("Authorization"); header && header->rfind("Bearer ", 0) == 0)
        tokens.erase(header->substr(7));
      return json_reply(200, json::object{{"success", true}});
    }
    if (path == "/api/auth/device/code") {
      if (text("client_id") != kClientId) return json_reply(400, json::object{{"error", "invalid_client"}});
      // Counted apart from `counter`, so tokens issued earlier don't shift the codes a test
      // expects.
      const std::string n = std::to_string(++device_counter);
      // Eight characters in two groups, as RFC 8628 suggests.
      const std::string device = "dev-" + n, user_code = "ZLVK-" + std::string(n.size() < 4 ? 4 - n.size() : 0, '0') + n;
      device_codes[device] = user_code;
      const std::string verify = "http://127.0.0.1:" + std::to_string(origin.port()) + "/device";
      json::object o{{"device_code", device}, {"user_code", user_code}, {"verification_uri", verify}};
      if (device_expires_in) o["expires_in"] = *device_expires_in;
      if (device_complete_uri) o["verification_uri_complete"] = verify + "?user_code=" + user_code;
      if (device_interval) o["interval"] = *device_interval;
      return json_reply(200, o);
    }
    if (path == "/api/auth/device/token") {
      if (text("client_id") != kClientId) return json_reply(400, json::object{{"error", "invalid_client"}});
      if (text("grant_type") != "urn:ietf:params:oauth:grant-type:device_code")
        return json_reply(400, json::object{{"error", "unsupported_grant_type"}});
      auto code = device_codes.find(text("device_code"));
      // The delay is attached to the reply instead of being slept here, so the lock is released as
      // soon as the handler returns. Refusals for a wrong client or grant type above don't carry
      // it.
      const auto delayed = [this](Reply reply) {
        reply.head_delay = token_delay;
        return reply;
      };
      if (code == device_codes.end()) return delayed(json_reply(400, json::object{{"error", "invalid_grant"}}));
      // Checked before approval, so a user code that is both expired and approved still answers
      // expired_token.
      if (expired.count(code->second)) return delayed(json_reply(400, json::object{{"error", "expired_token"}}));
      auto ok = approved.find(code->second);
      if (ok == approved.end()) return delayed(json_reply(400, json::object{{"error", "authorization_pending"}}));
      const std::string token = new_token(ok->second);
      // A device code yields one token; polling again with it answers invalid_grant.
      device_codes.erase(code);
      return delayed(
          json_reply(200, json::object{{"access_token", token}, {"token_type", "Bearer"}, {"expires_in", 604800}}));
    }
    if (path == "/api/anilist/device/start") {
      if (r.method != "POST") return message(405, "Method not allowed");
      const std::string n = std::to_string(++counter);
      const std::string device = "anilist-dev-" + n, user_code = "ANI-" + n;
      // Present but without a link, which is what tells a pending code from an unknown one when
      // polled.
      anilist_devices[device] = std::nullopt;
      const std::string verify = "http://127.0.0.1:" + std::to_string(origin.port()) + "/anilist/device";
      json::object o{{"deviceCode", device}, {"userCode", user_code}, {"verificationUri", verify}, {"expiresIn", 900}};
      if (device_complete_uri) o["verificationUriComplete"] = verify + "?code=" + user_code;
      if (device_interval) o["interval"] = *device_interval;
      return json_reply(200, o);
    }
    if (path == "/api/anilist/device/poll") {
      const std::string device = text("deviceCode");
      // Tested before the lookup, so an expired code answers 410 even after it was linked.
      if (expired_anilist_devices.count(device)) return json_reply(410, json::object{{"error", "expired_token"}});
      auto it = anilist_devices.find(device);
      if (it == anilist_devices.end()) return json_reply(400, json::object{{"error", "invalid_device_code"}});
      if (!it->second) return json_reply(400, json::object{{"error", "authorization_pending"}});
      // The entry stays in place, so further polls return the same link, unlike the account flow's
      // single-use code.
      return json_reply(200, *it->second);
    }
    if (path == "/api/anilist/auth/exchange") {
      auto it = anilist_tickets.find(text("ticket"));
      if (it == anilist_tickets.end()) return json_reply(400, json::object{{"error", "invalid_ticket"}});
      json::object link = it->second;
      // A ticket is good for one exchange; a second attempt finds nothing and gets 400.
      anilist_tickets.erase(it);
      return json_reply(200, link);
    }
    // Changes the account's link directly, stamped with server time and without the age check that
    // pushed links go through. The link is kept both as posted, for the test's accessor, and as a
    // sync row, so the account's other devices learn of it by pulling.
    if (path == "/api/anilist/link") {
      auto email = bearer(r);
      if (!email) return message(401, "Unauthorized");
      const std::int64_t at = now();
      json::object row;
      if (r.method == "POST") {
        anilist_links[*email] = body;
        row = json::object{{"accessToken", body.contains("accessToken") ? body.at("accessToken") : json::value(nullptr)},
                           {"viewer", body.contains("viewer") ? body.at("viewer") : json::value(nullptr)},
                           {"updatedAt", at}, {"unlinkedAt", nullptr}};
      } else if (r.method == "DELETE") {
        anilist_links.erase(*email);
        // Unlinking leaves a row with null fields and unlinkedAt set in place of removing it; with
        // no row, a pull would have nothing to report.
        row = json::object{{"accessToken", nullptr}, {"viewer", nullptr}, {"updatedAt", at}, {"unlinkedAt", at}};
      } else {
        return message(405, "Method not allowed");
      }
      row["serverTime"] = at;
      sync[*email].anilist_link = std::move(row);
      return json_reply(200, json::object{{"success", true}});
    }
    if (path == "/api/sync/push" || path == "/api/sync/pull") {
      auto email = bearer(r);
      if (!email) return message(401, "Unauthorized");
      // Read once, so the rows a push changes and the serverTime in its answer carry the same
      // value.
      const std::int64_t at = now();
      if (path == "/api/sync/push") {
        if (r.method != "POST") return message(405, "Method not allowed");
        // Recorded for pushes that reach this point: authorised, sent by POST, well formed and not
        // answered by a script.
        last_push = r.body;
        apply_push(sync[*email], body, at);
        return json_reply(200, json::object{{"success", true}, {"serverTime", at}});
      }
      const std::string since_text = query_value(r.target, "since");
      std::int64_t since = 0;
      try {
        std::size_t used = 0;
        // std::stoll throws on an empty or out-of-range value but accepts trailing text: "12x"
        // parses as 12 with used = 2, so the length comparison is needed to refuse it. A missing
        // parameter therefore gives 400, not a full pull.
        since = std::stoll(since_text, &used);
        if (used != since_text.size()) throw std::invalid_argument("since");
      } catch (const std::exception&) {
        return message(400, "Invalid since");
      }
      // Indexing creates an empty state on a first pull, after which stored_state returns empty
      // lists and not "{}".
      return json_reply(200, pull(sync[*email], since, at));
    }
    return message(404, "Not found");
  }
};

// Registers a handler for each path that Impl::handle knows; a new endpoint needs both a branch
// there and an entry here. The handlers hold `this`, so the object must stay where it was built
// while the origin serves.
AccountServer::AccountServer() : impl_(std::make_unique<Impl>()) {
  for (const char* path : {"/api/auth/sign-in/email", "/api/auth/get-session", "/api/auth/sign-out",
                           "/api/auth/device/code", "/api/auth/device/token", "/api/sync/push", "/api/sync/pull",
                           "/api/anilist/device/start", "/api/anilist/device/poll", "/api/anilist/auth/exchange",
                           "/api/anilist/link"}) {
    std::string p = path;
    impl_->origin.route(p, [this, p](const RecordedRequest& r) { return impl_->handle(p, r); });
  }
}

// Defined here because destroying impl_ needs the complete Impl type.
AccountServer::~AccountServer() = default;

std::string AccountServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->origin.port()); }
FakeOrigin& AccountServer::origin() { return impl_->origin; }

// Returns a token straight away, so a test can start signed in without a request. Adding the same
// e-mail again replaces the user and password but keeps its tokens and synchronised state.
std::string AccountServer::add_account(AccountUser user, std::string password) {
  std::lock_guard guard(impl_->lock);
  // Copied first, because `user` is moved from on the next line.
  const std::string email = user.email;
  impl_->accounts[email] = {std::move(user), std::move(password)};
  return impl_->new_token(email);
}

// Doesn't check that the e-mail has an account; sync works without one, but get-session needs it.
std::string AccountServer::issue_token(const std::string& email) {
  std::lock_guard guard(impl_->lock);
  return impl_->new_token(email);
}

void AccountServer::revoke_token(const std::string& token) {
  std::lock_guard guard(impl_->lock);
  impl_->tokens.erase(token);
}

bool AccountServer::token_valid(const std::string& token) const {
  std::lock_guard guard(impl_->lock);
  return impl_->tokens.count(token) != 0;
}

// Affects replies built from now on; nullopt leaves the field out, so a client has to fall back on
// its own default.
void AccountServer::set_device_interval(std::optional<int> seconds) {
  std::lock_guard guard(impl_->lock);
  impl_->device_interval = seconds;
}

void AccountServer::set_device_complete_uri(bool present) {
  std::lock_guard guard(impl_->lock);
  impl_->device_complete_uri = present;
}

void AccountServer::set_device_expires_in(std::optional<int> seconds) {
  std::lock_guard guard(impl_->lock);
  impl_->device_expires_in = seconds;
}

// Takes the user code, whereas expire_anilist_device takes the device code.
void AccountServer::expire_device(const std::string& user_code) {
  std::lock_guard guard(impl_->lock);
  impl_->expired.insert(user_code);
}

void AccountServer::set_device_token_delay(std::chrono::milliseconds delay) {
  std::lock_guard guard(impl_->lock);
  impl_->token_delay = delay;
}

// The code needn't have been issued yet: approving "ZLVK-0001" on a fresh server lets the first
// device code succeed at its first poll.
void AccountServer::approve_device(const std::string& user_code, const std::string& email) {
  std::lock_guard guard(impl_->lock);
  impl_->approved[user_code] = email;
}

// Completes a pending device, so its next poll returns this object. The text must be a JSON
// object, since malformed text makes parse throw.
void AccountServer::link_anilist_device(const std::string& device_code, const std::string& link_json) {
  std::lock_guard guard(impl_->lock);
  impl_->anilist_devices[device_code] = json::parse(link_json).as_object();
}

void AccountServer::expire_anilist_device(const std::string& device_code) {
  std::lock_guard guard(impl_->lock);
  impl_->expired_anilist_devices.insert(device_code);
}

std::string AccountServer::issue_anilist_ticket(const std::string& link_json) {
  std::lock_guard guard(impl_->lock);
  const std::string ticket = "ticket-" + std::to_string(++impl_->counter);
  impl_->anilist_tickets[ticket] = json::parse(link_json).as_object();
  return ticket;
}

// Gives the link last posted to /api/anilist/link, or nullopt for an unknown token, no link or one
// since deleted.
std::optional<std::string> AccountServer::anilist_link(const std::string& token) const {
  std::lock_guard guard(impl_->lock);
  auto email = impl_->tokens.find(token);
  if (email == impl_->tokens.end()) return std::nullopt;
  auto it = impl_->anilist_links.find(email->second);
  if (it == impl_->anilist_links.end()) return std::nullopt;
  return json::serialize(it->second);
}

// Appends to the path's queue, so several calls fail that many requests in order. Calls to
// drop_next for the same path share the queue.
void AccountServer::fail_next(const std::string& path, unsigned status, std::string body) {
  std::lock_guard guard(impl_->lock);
  impl_->scripted[path].push_back(Reply::text(std::move(body), status, "application/json"));
}

void AccountServer::drop_next(const std::string& path) {
  std::lock_guard guard(impl_->lock);
  Reply r = Reply::text("{\"dropped\":true}", 200, "application/json");
  // Limits the reply to zero bytes before closing, so the client sees the connection end and not
  // the JSON above.
  r.close_after = 0;
  impl_->scripted[path].push_back(std::move(r));
}

// Freezes the clock at a Unix time in milliseconds, which makes row stamps and `since` values
// predictable; nullopt returns to the system clock.
void AccountServer::set_now(std::optional<std::int64_t> ms) {
  std::lock_guard guard(impl_->lock);
  impl_->fixed_now = ms;
}

std::int64_t AccountServer::now() const {
  std::lock_guard guard(impl_->lock);
  return impl_->now();
}

// Applies the same merge rules as a real push but leaves last_push_body unchanged, so a test can
// still tell what the app itself sent. An unknown token throws.
void AccountServer::seed_push(const std::string& token, const std::string& push_body_json) {
  std::lock_guard guard(impl_->lock);
  auto email = impl_->tokens.at(token);
  impl_->apply_push(impl_->sync[email], json::parse(push_body_json).as_object(), impl_->now());
}

// Shows everything stored, deletion markers and serverTime stamps included, with rows in key order
// so that output is stable. An unknown token, or an account that never synchronised, gives "{}".
std::string AccountServer::stored_state(const std::string& token) const {
  std::lock_guard guard(impl_->lock);
  auto it = impl_->tokens.find(token);
  if (it == impl_->tokens.end()) return "{}";
  auto state = impl_->sync.find(it->second);
  if (state == impl_->sync.end()) return "{}";
  const SyncState& s = state->second;
  auto list = [](const std::map<std::string, json::object>& rows) {
    json::array a;
    for (const auto& [key, row] : rows) a.push_back(row);
    return a;
  };
  json::object o{{"favorites", list(s.favorites)}, {"history", list(s.history)}, {"playback", list(s.playback)},
                 {"series", list(s.series)}, {"historyClearedBefore", s.history_cleared_before}};
  o["settings"] = s.settings ? json::value(*s.settings) : json::value(nullptr);
  o["anilistLink"] = s.anilist_link ? json::value(*s.anilist_link) : json::value(nullptr);
  return json::serialize(o);
}

std::optional<std::string> AccountServer::last_push_body() const {
  std::lock_guard guard(impl_->lock);
  return impl_->last_push;
}

// Reads the origin's own request log, so it doesn't take the state lock.
std::vector<RecordedRequest> AccountServer::requests(std::string_view path) const {
  return impl_->origin.requests(path);
}

}  // namespace zelvik::testkit
