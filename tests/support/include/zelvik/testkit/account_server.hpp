// A stand-in of the product's account server over plain HTTP on loopback: e-mail sign-in,
// sessions, the device-code flow, sign-out, the AniList link it brokers, and synchronisation push
// and pull that keep every pushed row with the server time it changed at. Failures can be
// scripted per path (a status with a body, or a dropped connection) ahead of the normal answers.
#pragma once

#include "zelvik/testkit/fake_origin.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::testkit {

struct AccountUser {
  std::string id;
  std::string name;
  std::string email;
  std::optional<std::string> image;
};

class AccountServer {
 public:
  static constexpr const char* kClientId = "nwvuemacmvop-nr";

  AccountServer();
  ~AccountServer();

  // "http://127.0.0.1:<port>", no trailing slash.
  std::string base_url() const;
  FakeOrigin& origin();

  // An account that signs in with `password`; returns its session token for get-session.
  std::string add_account(AccountUser user, std::string password);
  // A further valid session token of the account (as a sign-in link would carry).
  std::string issue_token(const std::string& email);
  void revoke_token(const std::string& token);
  bool token_valid(const std::string& token) const;

  // Device-code flow: the code the next /device/code request answers, its interval (absent when
  // nullopt), and approval by the user on another device.
  void set_device_interval(std::optional<int> seconds);
  void set_device_complete_uri(bool present);
  void approve_device(const std::string& user_code, const std::string& email);
  // The "expires_in" of the next codes (absent when nullopt; 1800 unless set), a code the server
  // has given up on (its polls answer "expired_token"), and a wait before every poll's answer.
  void set_device_expires_in(std::optional<int> seconds);
  void expire_device(const std::string& user_code);
  void set_device_token_delay(std::chrono::milliseconds delay);

  // AniList link brokering. Device start answers a new device code (interval and complete URI
  // as set above); its polls answer 400 "authorization_pending" until the code is linked (200
  // with the link object {"accessToken", "expiresAt"?, "viewer"}) or expired (410).
  void link_anilist_device(const std::string& device_code, const std::string& link_json);
  void expire_anilist_device(const std::string& device_code);
  // A one-use ticket that /api/anilist/auth/exchange trades for the link object.
  std::string issue_anilist_ticket(const std::string& link_json);
  // The link pushed to /api/anilist/link by the account behind `token` (none after DELETE).
  std::optional<std::string> anilist_link(const std::string& token) const;

  // Scripted answers, used in order before the normal handling of `path` (exact path, query
  // ignored). `drop` closes the connection before the body.
  void fail_next(const std::string& path, unsigned status, std::string body = {});
  void drop_next(const std::string& path);

  // The server clock (epoch ms); a fixed value when set, else the system clock.
  void set_now(std::optional<std::int64_t> ms);
  std::int64_t now() const;

  // Pushed state of the account behind `token`, as the server keeps it: each row is the pushed
  // JSON object plus "serverTime". For a test that seeds what another device pushed, `rows`
  // take the same form as a push body.
  void seed_push(const std::string& token, const std::string& push_body_json);
  // The whole stored state of the account as one JSON object (lists "favorites", "history",
  // "playback", "series"; "settings", "historyClearedBefore", "anilistLink").
  std::string stored_state(const std::string& token) const;
  // The raw body of the last push to /api/sync/push.
  std::optional<std::string> last_push_body() const;

  std::vector<RecordedRequest> requests(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvik::testkit
