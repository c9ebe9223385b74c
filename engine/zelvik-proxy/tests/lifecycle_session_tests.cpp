// Lifecycle, statistics, sessions (registration, the cap and its eviction order) and the
// capped body stores.
#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include "inner.hpp"
#include "proxy_test_kit.hpp"
#include "responses.hpp"

using namespace zelvik::proxy;
using namespace zelvik::proxy::testing;
using namespace std::chrono_literals;
using zelvik::testkit::Reply;

namespace {

// Copies the shared pointer out under sessions_mu, so a caller can still look at a session after
// the proxy has dropped it. An unknown id gives null. The plain find on the map leaves the
// eviction order alone, unlike a request to the proxy.
std::shared_ptr<Session> session_of(const LocalMediaProxy& proxy, const std::string& id) {
  std::lock_guard lock(proxy.inner()->sessions_mu);
  auto it = proxy.inner()->sessions.map.find(id);
  return it == proxy.inner()->sessions.map.end() ? nullptr : it->second;
}

// Success becomes "ok", so a table can hold successes and failures as one kind of string.
std::string error_of(const std::variant<SessionInfo, ProxyError>& r) {
  if (auto* e = std::get_if<ProxyError>(&r)) return e->message();
  return "ok";
}

std::string error_of(const std::optional<ProxyError>& e) { return e ? e->message() : "ok"; }

// A death-test child's: the flag of the proxy thread it started, read by its last exit handler.
std::shared_ptr<std::atomic<bool>> thread_ended_at_exit;

// Replaces the child's exit status with its verdict: 0 if the flag is set, 3 if the thread still
// runs. _Exit runs no further handlers. The global pointer is still alive here, since its
// destructor was registered before main and so would run later.
void exit_telling_whether_the_thread_ended() { std::_Exit(*thread_ended_at_exit ? 0 : 3); }

}  // namespace

// Exit tears OpenSSL down; a proxy thread still freeing its TLS context then crashed the process.
// The child's own exit handler goes in first, so it runs after everything the library added.
TEST(ProxyExit, ExitWaitsForEveryProxyThread) {
  // The threadsafe style starts the test binary afresh for the child instead of only forking, so
  // no threads or exit handlers of earlier tests are mixed into it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool shut_down : {true, false}) {
    EXPECT_EXIT(
        {
          std::atexit(exit_telling_whether_the_thread_ended);
          auto started = LocalMediaProxy::start(std::make_shared<zelvik::http::ZelvikHttpClient>(), nullptr);
          // Never freed: when not shut down, a handle still held at exit.
          auto* proxy = new LocalMediaProxy(std::get<LocalMediaProxy>(std::move(started)));
          thread_ended_at_exit = proxy->inner()->thread_ended;
          if (shut_down) proxy->shutdown();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << (shut_down ? "shut down" : "still running");
  }
}

TEST_F(ProxyTest, LifecycleStatsAndShutdown) {
  const auto port = proxy.port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(proxy.base_url(), "http://127.0.0.1:" + std::to_string(port));
  // Compared as text, so the order of the keys and the lack of spaces are part of what is checked.
  EXPECT_EQ(proxy.stats_json(), "{\"activeSessions\":0,\"decodeErrors\":0,\"port\":" +
                                    std::to_string(port) + ",\"segmentsDecoded\":0,\"warmEntries\":0}");
  auto s = hls_session();
  ASSERT_FALSE(proxy.seed_warm_entry(s.session_id, "k", "v", ""));
  // Set by hand, as no decoder runs in this test; the 3 must come back from stats() before and
  // after shutdown.
  proxy.inner()->segments_decoded = 3;
  EXPECT_EQ(proxy.stats(), (ProxyStats{1, 1, 3, 0, port}));

  // Taken before shutdown, which empties the session table: a lookup afterwards would give null.
  auto token = session_of(proxy, s.session_id)->token;
  proxy.shutdown();
  EXPECT_TRUE(token->cancelled());
  EXPECT_EQ(proxy.base_url(), "http://127.0.0.1:0");
  // Sessions, warm entries and the port go back to zero, while the count of decoded segments is
  // kept.
  EXPECT_EQ(proxy.stats(), (ProxyStats{0, 0, 3, 0, 0}));
  proxy.shutdown();  // harmless
  EXPECT_EQ(error_of(proxy.register_session(SessionConfig(SessionKind::Hls, "https://a.test/"))),
            "proxy is not started");
  // The accept loop stops: the old port stops answering.
  Answer a;
  // The port may answer a little longer after shutdown returns, so up to 100 tries are made 20 ms
  // apart. Status 0 stands for no answer.
  for (int i = 0; i < 100; ++i) {
    a = raw_request(port, "GET", "/s/x/master.m3u8");
    if (a.status == 0) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(a.status, 0);
}

// Two proxies in one process share the HTTP client but neither port nor sessions. Both ways for a
// proxy to end are tried: its last handle being dropped, and shutdown().
TEST_F(ProxyTest, SecondProxyIsIndependentAndDroppedHandleStopsServing) {
  auto started = LocalMediaProxy::start(client, nullptr);
  ASSERT_TRUE(std::holds_alternative<LocalMediaProxy>(started));
  auto newer = std::get<LocalMediaProxy>(std::move(started));
  EXPECT_NE(newer.port(), proxy.port());
  auto info = std::get<SessionInfo>(newer.register_session(SessionConfig(SessionKind::Hls, "https://origin.test/a")));
  proxy.shutdown();
  EXPECT_EQ(newer.stats().active_sessions, 1u);
  // A 404 is enough here: it is an answer, so the second proxy still serves after the first was
  // shut down.
  EXPECT_EQ(raw_request(newer.port(), "GET", "/s/" + info.session_id + "/nope").status, 404);

  const auto port = newer.port();
  // Held apart from the handle, because after the assignment below newer.inner() belongs to
  // another proxy.
  auto ended = newer.inner()->thread_ended;
  newer = std::get<LocalMediaProxy>(LocalMediaProxy::start(client, nullptr));  // drops the last handle
  Answer a;
  for (int i = 0; i < 100; ++i) {
    a = raw_request(port, "GET", "/s/x/master.m3u8");
    if (a.status == 0) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(a.status, 0);
  wait_for_thread_end(ended);
  // Now the flag of the replacement proxy, which ends by shutdown() instead of by a dropped
  // handle.
  ended = newer.inner()->thread_ended;
  newer.shutdown();
  wait_for_thread_end(ended);
}

// A refusal names the configuration field at fault. An upstream URL needs a scheme and host and
// may carry neither user nor password; a loopback address is accepted at this stage.
TEST_F(ProxyTest, RegistrationChecks) {
  struct Case {
    std::string url;
    std::string expect;
  } cases[] = {
      {"ftp://origin.test/x", "invalid configuration: upstreamUrl"},
      {"https://user@origin.test/x", "invalid configuration: upstreamUrl"},
      {"https://:pw@origin.test/x", "invalid configuration: upstreamUrl"},
      {"/relative/x.m3u8", "invalid configuration: upstreamUrl"},
      {"http://127.0.0.1/rewritten.m3u8", "ok"},
      {"https://origin.test/x", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(proxy.register_session(SessionConfig(SessionKind::Hls, c.url))), c.expect) << c.url;
  }
  {
    // Entered straight into the table under its lock, so no real module is needed. For an HLS
    // session the id entered with 8 is refused and the one with 4 accepted.
    std::lock_guard lock(proxy.inner()->decoders_mu);
    proxy.inner()->decoders["only8"] = 8;
    proxy.inner()->decoders["seg"] = 4;
  }
  SessionConfig refused(SessionKind::Hls, "https://origin.test/x");
  refused.decoder_id = "only8";
  EXPECT_EQ(error_of(proxy.register_session(refused)), "invalid configuration: decoderId");
  // An id that was never loaded is accepted too, so a decoder need not be loaded before the
  // session is registered. Empty parameters are stored as an empty JSON object.
  for (std::string id : {"seg", "never-loaded"}) {
    SessionConfig ok(SessionKind::Hls, "https://origin.test/x");
    ok.decoder_id = id;
    ok.decoder_params = "";
    auto info = std::get<SessionInfo>(proxy.register_session(ok));
    EXPECT_EQ(session_of(proxy, info.session_id)->decoder_params, "{}");
  }
  SessionConfig big(SessionKind::Rewritten, "http://127.0.0.1/rewritten.m3u8");
  // 16 MiB exactly, which the cap still admits; one byte more is refused.
  big.static_body = std::string(16777216, 'x');
  EXPECT_EQ(error_of(proxy.register_session(big)), "ok");
  big.static_body = std::string(16777217, 'x');
  EXPECT_EQ(error_of(proxy.register_session(big)),
            "invalid configuration: staticBody exceeds 16777216 byte cap");
  // The id forms one path segment of the local URL, so it can be neither empty nor contain a
  // slash.
  for (std::string id : {"", "a/b"}) {
    EXPECT_EQ(error_of(proxy.register_session_with_id(id, SessionConfig(SessionKind::Hls, "https://origin.test/"))),
              "invalid configuration: sessionId");
  }
}

TEST_F(ProxyTest, SessionIdsAndLocalUrls) {
  std::set<std::string> ids;
  const std::regex form("[0-9a-f]{16}");
  for (auto kind : {SessionKind::Hls, SessionKind::Mp4, SessionKind::Rewritten}) {
    auto info = std::get<SessionInfo>(proxy.register_session(SessionConfig(kind, "https://origin.test/x")));
    EXPECT_TRUE(std::regex_match(info.session_id, form)) << info.session_id;
    EXPECT_EQ(info.local_url, proxy.base_url() + "/s/" + info.session_id + "/" +
                                  std::string(entry_file(kind)));
    ids.insert(info.session_id);
  }
  EXPECT_EQ(ids.size(), 3u);
  // The set is sorted, so this is the smallest id and may belong to any of the three kinds. That
  // does not matter below: a closed session is reported as unknown whichever file is asked for.
  const auto id = *ids.begin();
  EXPECT_TRUE(proxy.close_session(id));
  // Closing reports whether there was a session to close, so a second call gives false and does no
  // harm.
  EXPECT_FALSE(proxy.close_session(id));
  EXPECT_EQ(get("/s/" + id + "/master.m3u8").body, "unknown session");
}

TEST_F(ProxyTest, CapOfThirtyTwoEvictsLeastRecentlyUsed) {
  std::vector<std::string> ids;
  for (int i = 0; i < 32; ++i) ids.push_back(hls_session().session_id);
  auto first = session_of(proxy, ids[0]);
  // A lookup refreshes: the oldest moves to the back, and the second oldest goes next.
  EXPECT_EQ(get("/s/" + ids[0] + "/unknown-tail").status, 404);
  // Let the served session's grace pass for the check below by marking it long idle.
  first->last_served_ns = 1;
  // Fetched before the registration that evicts it; the pointer keeps its token readable
  // afterwards.
  auto second = session_of(proxy, ids[1]);
  hls_session();
  EXPECT_TRUE(second->token->cancelled());
  EXPECT_FALSE(first->token->cancelled());
  EXPECT_EQ(proxy.stats().active_sessions, 32u);

  // Replacing an id cancels the old session and evicts nobody else.
  auto replaced = std::get<SessionInfo>(proxy.register_session_with_id(ids[5], SessionConfig(SessionKind::Mp4, "https://origin.test/v.mp4")));
  EXPECT_EQ(replaced.session_id, ids[5]);
  EXPECT_EQ(proxy.stats().active_sessions, 32u);
  // With ids[1] gone and ids[0] moved back, ids[2] is first in line, so a wrong eviction would
  // have hit it.
  EXPECT_EQ(session_of(proxy, ids[2])->token->cancelled(), false);

  // Without lookups, the 33rd registration closes the oldest.
  auto third = session_of(proxy, ids[2]);
  // Taking the pointer just above was no lookup in the proxy's sense, so ids[2] is still the
  // oldest.
  hls_session();
  EXPECT_TRUE(third->token->cancelled());
  EXPECT_EQ(get("/s/" + ids[2] + "/master.m3u8").body, "unknown session");
}

TEST_F(ProxyTest, EvictionSparesSessionsBeingPlayed) {
  // A: a request in flight (slow upstream head). B: served a moment ago. Both at the front.
  origin.route("/slow.ts", [](const zelvik::testkit::RecordedRequest&) {
    Reply r = Reply::text("ts");
    // Holds back the head of the reply for 1.5 seconds, so that A's request is still open while
    // the other sessions are registered.
    r.head_delay = 1500ms;
    return r;
  });
  origin.route("/fast.ts", Reply::text("ts"));
  auto a = hls_session();
  auto b = hls_session();
  std::thread player([&] { EXPECT_EQ(get(seg(a, "https://origin.test/slow.ts")).status, 200); });
  // Without this wait the request might not have reached the proxy yet, and A would look idle.
  ASSERT_TRUE(origin.wait_for_requests(1, 30s, "/slow.ts"));
  EXPECT_EQ(get(seg(b, "https://origin.test/fast.ts")).status, 200);
  // Push A and B to the front: 30 newer sessions.
  std::vector<std::string> others;
  // Together with A and B these make 32, the cap, so the next registration has to evict one.
  for (int i = 0; i < 30; ++i) others.push_back(hls_session().session_id);
  {
    // A's request is still running on the proxy's side, hence the lock. Both ids are taken out and
    // put back in front, B first and then A, which gives the order A, B, others[0], others[1] and
    // so on.
    std::lock_guard lock(proxy.inner()->sessions_mu);
    auto& order = proxy.inner()->sessions.order;
    order.erase(std::remove(order.begin(), order.end(), a.session_id), order.end());
    order.erase(std::remove(order.begin(), order.end(), b.session_id), order.end());
    order.push_front(b.session_id);
    order.push_front(a.session_id);
  }
  // Goes past A and B, though they are first in line, and closes others[0].
  hls_session();
  EXPECT_TRUE(session_of(proxy, a.session_id));
  EXPECT_TRUE(session_of(proxy, b.session_id));
  EXPECT_FALSE(session_of(proxy, others[0]));  // the least recently used idle session
  // Needed before the test returns: destroying a joinable std::thread terminates the process, and
  // the lambda refers to locals of this function.
  player.join();
}

TEST_F(ProxyTest, StoreCaps) {
  auto id = hls_session().session_id;
  // Exactly the cap of one entry; two of them fill the 33554432 bytes a session may hold.
  const std::string mib16(16777216, 'a');
  EXPECT_EQ(error_of(proxy.seed_warm_entry(id, "a", mib16, "")), "ok");
  EXPECT_EQ(error_of(proxy.seed_warm_entry(id, "x", mib16 + "b", "")),
            "invalid configuration: warm entry exceeds 16777216 byte cap");
  // Slashes are fine in a warm key, whereas a static body's path key may not contain one.
  EXPECT_EQ(error_of(proxy.seed_warm_entry(id, "b/with/slash", mib16, "")), "ok");
  // The session now holds 32 MiB, so even a single byte is too much.
  EXPECT_EQ(error_of(proxy.seed_warm_entry(id, "c", "1", "")),
            "invalid configuration: warm entry exceeds 33554432 byte per-session cap");
  // The old entry's size is given back before the new one is counted: 32 - 16 + 16 MiB still fits.
  EXPECT_EQ(error_of(proxy.seed_warm_entry(id, "a", mib16, "t")), "ok");  // same size replaces
  EXPECT_EQ(error_of(proxy.seed_warm_entry(id, "", "1", "")), "invalid configuration: key");
  // The static-body store has its own 32 MiB.
  EXPECT_EQ(error_of(proxy.set_static_body(id, "one", mib16, "")), "ok");
  EXPECT_EQ(error_of(proxy.set_static_body(id, "two", mib16, "")), "ok");
  EXPECT_EQ(error_of(proxy.set_static_body(id, "three", "1", "")),
            "invalid configuration: static body exceeds 33554432 byte per-session cap");
  // The session is unknown as well, yet the error is about the key: keys are checked before the
  // session is looked up.
  EXPECT_EQ(error_of(proxy.set_static_body("unknown", "a/b", "1", "")), "invalid configuration: pathKey");
  EXPECT_EQ(error_of(proxy.set_static_body("unknown", "", "1", "")), "invalid configuration: pathKey");
  EXPECT_EQ(error_of(proxy.set_static_body("unknown", "f", "1", "")), "unknown session");
  EXPECT_EQ(error_of(proxy.seed_warm_entry("unknown", "k", "1", "")), "unknown session");
  // The two are "a" and "b/with/slash"; refused entries and static bodies do not count.
  EXPECT_EQ(proxy.stats().warm_entries, 2u);
  // Warm lookup tries its keys in order.

  id = hls_session().session_id;
  auto session = session_of(proxy, id);
  ASSERT_FALSE(proxy.seed_warm_entry(id, "B", "b", "tb"));
  // The first key misses, so the second one answers.
  EXPECT_EQ(warm_lookup(*session, {"A?", "B"})->content_type, "tb");
  ASSERT_FALSE(proxy.seed_warm_entry(id, "A?", "a", "ta"));
  // Position in the key list decides, not age: "A?" wins although it was stored after "B".
  EXPECT_EQ(warm_lookup(*session, {"A?", "B"})->content_type, "ta");
  EXPECT_FALSE(warm_lookup(*session, {}));
}

TEST(ProxyResponses, ErrorsAreRedactedAndMapped) {
  // The message quotes a URL with a token in its query, and the whole URL must be masked before
  // the text reaches the client.
  auto r = error_response(ProxyError::upstream_failed("tls to https://cdn.example/x?token=s3cret"));
  EXPECT_EQ(r.status, 502u);
  EXPECT_EQ(*r.body, "upstream request failed: tls to <url>");
  EXPECT_EQ(*r.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(*r.cache_control, "no-store");
  // Pins the status and exact wording of each error; an argument, where there is one, ends the
  // message unchanged.
  struct Case {
    ProxyError e;
    unsigned status;
    std::string text;
  } cases[] = {
      {ProxyError::not_started(), 503, "proxy is not started"},
      {ProxyError::unknown_session(), 404, "unknown session"},
      {ProxyError::unknown_decoder(), 502, "unknown decoder"},
      {ProxyError::blocked_upstream(), 403, "blocked upstream URL"},
      {ProxyError::too_many_redirects(), 502, "too many redirects"},
      {ProxyError::cancelled(), 499, "request cancelled"},
      {ProxyError::bind_failed("x"), 503, "bind failed: x"},
      {ProxyError::spawn_failed("y"), 503, "failed to spawn proxy runtime: y"},
      {ProxyError::body_too_large(16777216), 502, "response body exceeds max_response_bytes=16777216"},
      {ProxyError::decoder_failed("trap"), 502, "decoder failed: trap"},
      {ProxyError::invalid_config("u"), 400, "invalid configuration: u"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.http_status(), c.status) << c.text;
    EXPECT_EQ(c.e.message(), c.text);
  }
}
