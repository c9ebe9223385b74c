// A stand-in of AniList's GraphQL API over plain HTTP on loopback. It takes POST {"query",
// "variables"} at /graphql and tells the app's eight operations by their root field: browse,
// search and the airing schedule (Page), anime details and ids by title (Media), the list
// collection, saving and deleting a list entry. Each user's anime list is kept by the stand-in;
// the user operations check the bearer token (none: 401; an unknown one: 400 with an "Invalid
// token" error entry, as AniList answers). Replies can be scripted ahead of the normal answers
// and held until a test releases them.
#pragma once

#include "zelvik/testkit/fake_origin.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::testkit {

class AniListStandIn {
 public:
  // Operation names: "browse", "search", "airing", "details", "ids", "collection", "save",
  // "delete"; "" for a request that is none of them.
  struct Request {
    std::string operation;
    std::string query;
    std::string variables;  // the JSON text as sent
    std::optional<std::string> authorization;
  };

  AniListStandIn();
  // Releases held replies before the origin stops.
  ~AniListStandIn();

  std::string endpoint() const;  // "http://127.0.0.1:<port>/graphql"
  FakeOrigin& origin();

  // A Media object as AniList gives it (the stand-in serves it as stored); its "id" keys it.
  void add_media(const std::string& media_json);
  // Airing rows {"episode", "airingAt", "media"} served by the schedule between its bounds.
  void add_airing(const std::string& row_json);
  // A user whose lists `token` reads and writes.
  void add_user(const std::string& token, std::int64_t user_id, std::string score_format = "POINT_10_DECIMAL");
  // A list entry of the user: {"mediaId", "status", "progress", "score", "repeat", "updatedAt"}
  // (the stand-in gives it an id unless it has one).
  void set_entry(std::int64_t user_id, const std::string& entry_json);
  // The user's entry of the anime as stored ("score" on AniList's 0 to 10 scale), or none.
  std::optional<std::string> entry(std::int64_t user_id, std::int64_t media_id) const;
  std::size_t entry_count(std::int64_t user_id) const;

  // The next request of `operation` ("" any) gets `reply` instead of its answer.
  void script_next(const std::string& operation, Reply reply);
  // A 429 with "Retry-After: <seconds>" (no header when none).
  static Reply rate_limited(std::optional<int> retry_after_seconds);
  // The next request of `operation` waits, unanswered, until release(); answers then as usual.
  int hold_next(const std::string& operation);
  // Requests that arrived and wait on their hold.
  std::size_t held() const;
  void release(int hold);

  std::vector<Request> requests() const;
  std::vector<Request> requests(const std::string& operation) const;
  void clear_log();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvik::testkit
