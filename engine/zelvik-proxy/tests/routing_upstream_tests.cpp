// The proxy over HTTP with the fake origin behind it on the test network: routes, answers,
// the warm cache, and the upstream rules (guard, redirects, credentials, cap, per-host limit).
#include <condition_variable>
#include <mutex>
#include <thread>

#include "handlers.hpp"
#include "proxy_test_kit.hpp"
#include "zelvik/support/base64.hpp"

using namespace zelvik::proxy;
using namespace zelvik::proxy::testing;
using namespace std::chrono_literals;
using zelvik::testkit::RecordedRequest;
using zelvik::testkit::Reply;

TEST_F(ProxyTest, RequestShapes) {
  auto s = hls_session();
  const std::string base = "/s/" + s.session_id + "/";
  // An answer to HEAD carries no body, so the text is compared only for POST.
  for (std::string method : {"HEAD", "POST"}) {
    auto a = raw_request(proxy.port(), method, seg(s, "https://origin.test/a.ts"));
    EXPECT_EQ(a.status, 405) << method;
    if (method != "HEAD") { EXPECT_EQ(a.body, "method not allowed"); }
    EXPECT_EQ(a.header("allow"), "<none>");
  }
  // The rows go from paths of the wrong shape, through unknown sessions, to a known session with
  // an unsuitable file or "u". An empty id counts as an unknown session, while an id with no file
  // after it is simply not found. File names are case-sensitive, and stream.mp4 is no route of an
  // HLS session.
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/", 404, "not found"},
      {"/s", 404, "not found"},
      {"/x/" + s.session_id + "/master.m3u8", 404, "not found"},
      {"/s/", 404, "not found"},
      {"/s/" + s.session_id, 404, "not found"},
      {"/s//master.m3u8", 404, "unknown session"},
      {"/s/0000000000000000/master.m3u8", 404, "unknown session"},
      {base + "Master.m3u8", 404, "not found"},
      {base + "stream.mp4", 404, "not found"},
      {base + "a/seg.ts", 404, "not found"},
      {base + "seg.ts", 400, "invalid configuration: missing u"},
      {base + "seg.ts?u=" + "aHR0cHM6Ly9vcmlnaW4udGVzdC8/YS50cw", 400, "invalid configuration: u"},
      {base + "key.bin?u=%68ttps", 400, "invalid configuration: u"},
      {base + "p.m3u8?u=bm90IGEgdXJs", 400, "invalid configuration: u"},
  };
  for (const auto& c : cases) {
    auto a = get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8") << c.target;
    EXPECT_EQ(a.header("cache-control"), "no-store") << c.target;
    EXPECT_EQ(a.header("content-length"), std::to_string(c.body.size())) << c.target;
  }
}

TEST_F(ProxyTest, ForeignHostHeaderIsRefused) {
  auto s = hls_session();
  // With a warm playlist the target can be answered without an origin route, so in this test the
  // Host header alone decides between 403 and 200.
  ASSERT_FALSE(proxy.seed_warm_entry(s.session_id, "https://origin.test/master.m3u8", "#EXTM3U", ""));
  const std::string target = "/s/" + s.session_id + "/master.m3u8";
  // The port is part of the match: the first host has the right port but a foreign name, and the
  // last has the right address but no port.
  for (std::string host : std::vector<std::string>{"evil.example:" + std::to_string(proxy.port()), "localhost", "127.0.0.1"}) {
    auto a = raw_request(proxy.port(), "GET", target, host);
    EXPECT_EQ(a.status, 403) << host;
    EXPECT_EQ(a.body, "forbidden host");
  }
  EXPECT_EQ(get(target).status, 200);
}

TEST_F(ProxyTest, RoutesByKindAndStaticBodiesFirst) {
  auto hls = hls_session();
  auto mp4 = std::get<SessionInfo>(proxy.register_session(SessionConfig(SessionKind::Mp4, "https://origin.test/v.mp4")));
  SessionConfig rc(SessionKind::Rewritten, "http://127.0.0.1/rewritten.m3u8");
  rc.static_body = "#EXTM3U\n#own";
  auto rewritten = std::get<SessionInfo>(proxy.register_session(rc));
  // The upstream text differs from both static bodies, so each answer shows which source it came
  // from.
  origin.route("/master.m3u8", Reply::text("#EXTM3U\n#upstream", 200, "application/x-mpegurl"));

  // With an empty type the proxy supplies the playlist type checked below.
  ASSERT_FALSE(proxy.set_static_body(hls.session_id, "master.m3u8", "#EXTM3U\n#static", ""));
  // An HLS session has no stream.mp4 route of its own, so this answer shows that static bodies are
  // looked up before the session kind is considered.
  ASSERT_FALSE(proxy.set_static_body(hls.session_id, "stream.mp4", "mp4!", "video/mp4"));
  auto a = get("/s/" + hls.session_id + "/master.m3u8");
  EXPECT_EQ(a.body, "#EXTM3U\n#static");
  EXPECT_EQ(a.header("content-type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(get("/s/" + hls.session_id + "/stream.mp4").header("content-type"), "video/mp4");
  // Without its own body, rewritten.m3u8 of an HLS session fetches the upstream playlist.
  EXPECT_EQ(get("/s/" + hls.session_id + "/rewritten.m3u8").body, "#EXTM3U\n#upstream");

  auto own = get("/s/" + rewritten.session_id + "/rewritten.m3u8");
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(own.body, "#EXTM3U\n#own");
  // The "u" built by seg is valid, so "not found" comes from the session kind and not from a bad
  // query.
  for (std::string tail : {"seg.ts", "key.bin"}) {
    EXPECT_EQ(get(seg(rewritten, "https://origin.test/a", tail)).body, "not found") << tail;
  }
  for (std::string tail : {"master.m3u8", "p.m3u8", "seg.ts", "rewritten.m3u8"}) {
    EXPECT_EQ(get(seg(mp4, "https://origin.test/a", tail)).body, "not found") << tail;
  }
}

TEST_F(ProxyTest, SegmentsAndKeys) {
  origin.route("/a.ts", Reply::text(std::string("\x47rest-of-ts", 11), 200, "application/octet-stream"));
  // The length is passed explicitly because the literal starts with NUL bytes, which would
  // otherwise end the string at once. The box type "moof" sits at offsets 4 to 7, after the four
  // size bytes.
  std::string moof = std::string("\0\0\0\x10moof....", 12);
  origin.route("/m4s", Reply::text(moof, 200, "application/octet-stream"));
  origin.route("/caps", Reply::text("xyz", 200, "Video/MP4; codecs=x"));
  // Seven bytes are too few for the eight of a box size and type, and no Content-Type is given, so
  // the answer falls back to video/mp2t.
  origin.route("/short", Reply{200, {}, "1234567"});
  origin.route("/k.bin", Reply::text("0123456789abcdef", 200, "application/octet-stream"));
  // For an error status the upstream type and body are passed on as they are. Of the two extra
  // headers only Retry-After gets through.
  Reply denied = Reply::text("go away", 403, "text/html");
  denied.headers.push_back({"Retry-After", "120"});
  denied.headers.push_back({"X-Secret", "1"});
  origin.route("/denied.ts", denied);
  auto s = hls_session();

  struct Case {
    std::string path;
    int status;
    std::string type;
  } cases[] = {
      {"/a.ts", 200, "video/mp2t"},
      {"/m4s", 200, "video/mp4"},
      {"/caps", 200, "video/mp4"},
      {"/short", 200, "video/mp2t"},
      {"/denied.ts", 403, "text/html"},
  };
  for (const auto& c : cases) {
    auto a = get(seg(s, "https://origin.test" + c.path) + "&seq=7", {"Range: bytes=0-1"});
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(a.header("content-type"), c.type) << c.path;
    EXPECT_EQ(a.header("cache-control"), "no-store") << c.path;
    // Without a segment decoder the player's range goes upstream (byte-range playlists).
    EXPECT_EQ(origin.requests(c.path).back().header("range").value_or("<none>"), "bytes=0-1")
        << c.path;
  }
  auto denied_answer = get(seg(s, "https://origin.test/denied.ts"));
  EXPECT_EQ(denied_answer.body, "go away");
  EXPECT_EQ(denied_answer.header("retry-after"), "120");
  EXPECT_EQ(denied_answer.header("x-secret"), "<none>");

  auto key = get(seg(s, "https://origin.test/k.bin", "key.bin"), {"Range: bytes=0-1"});
  EXPECT_FALSE(origin.requests("/k.bin").back().header("range")) << "keys are fetched whole";
  EXPECT_EQ(key.status, 200);
  EXPECT_EQ(key.body, "0123456789abcdef");
  EXPECT_EQ(key.header("content-type"), "application/octet-stream");

  // "u" with "=" padding is accepted; given twice, the later one counts.
  const std::string padded = zelvik::support::base64_encode("https://origin.test/a.ts",
                                                            zelvik::support::Base64Alphabet::UrlSafe, true);
  ASSERT_NE(padded.back(), 'x');
  EXPECT_EQ(get("/s/" + s.session_id + "/seg.ts?u=" + padded).status, 200);
  EXPECT_EQ(get("/s/" + s.session_id + "/seg.ts?u=bad&u=" + b64u("https://origin.test/m4s"))
                .header("content-type"), "video/mp4");
}

TEST(ProxyQuery, SequenceNumbersAndQueries) {
  // Anything that is not a whole decimal number gives 0: "12a" is not read as 12. One leading plus
  // is accepted, two are not. 18446744073709551615 is the largest 64-bit value, and one more gives
  // 0 instead of wrapping or clamping. Empty or valueless pieces around "seq" do not disturb it.
  struct Case {
    std::string query;
    std::uint64_t seq;
  } cases[] = {
      {"", 0}, {"seq=", 0}, {"seq=-1", 0}, {"seq=12a", 0}, {"seq=+42", 42},
      {"seq=++1", 0}, {"seq=18446744073709551615", 18446744073709551615ull},
      {"seq=18446744073709551616", 0}, {"a&seq=5&&=x", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sequence(parse_query(c.query)), c.seq) << c.query;
  auto q = parse_query(std::string("a=1&b&=e&a=2+%20"));
  // Of the four pieces, "b" has no "=" and is dropped, "=e" is stored under the empty name, and
  // the second "a" replaces the first, which leaves two entries. Plus signs and percent escapes
  // stay undecoded.
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q["a"], "2+%20");
  EXPECT_EQ(q[""], "e");
  EXPECT_TRUE(parse_query(std::nullopt).empty());
  EXPECT_EQ(segment_content_type("", std::string("")), "video/mp2t");
}

TEST_F(ProxyTest, WarmHitsAreServedUnchanged) {
  SessionConfig config(SessionKind::Hls, "https://origin.test/master.m3u8");
  config.decoder_id = "never-loaded";  // would fail if a warm hit were decoded
  auto s = std::get<SessionInfo>(proxy.register_session(config));
  const std::string seg_url = "https://origin.test/seg1.ts";
  ASSERT_FALSE(proxy.seed_warm_entry(s.session_id, seg_url, "warm-ts", ""));
  const std::string key_target = seg(s, "https://origin.test/k", "key.bin");
  // A warm key is stored under the proxy's own request target, unlike segments and playlists,
  // which are stored under their upstream URL. The later request must therefore use the very same
  // target.
  ASSERT_FALSE(proxy.seed_warm_entry(s.session_id, key_target, "warm-key", ""));
  ASSERT_FALSE(proxy.seed_warm_entry(s.session_id, "https://origin.test/master.m3u8", "#EXTM3U warm", ""));

  // The entry was seeded under the URL alone, so the sequence number plays no part in the lookup.
  auto a = get(seg(s, seg_url) + "&seq=3");
  EXPECT_EQ(a.body, "warm-ts");
  EXPECT_EQ(a.header("content-type"), "video/mp2t");
  auto k = get(key_target);
  EXPECT_EQ(k.status, 200);
  EXPECT_EQ(k.body, "warm-key");
  EXPECT_EQ(k.header("content-type"), "application/octet-stream");
  EXPECT_EQ(get("/s/" + s.session_id + "/master.m3u8").body, "#EXTM3U warm");
  EXPECT_TRUE(origin.requests().empty());
  // Not warm, and the decoder cannot run: the guest's failure is the answer.
  origin.route("/cold.ts", Reply::text("ts"));
  EXPECT_EQ(get(seg(s, "https://origin.test/cold.ts")).status, 502);
}

TEST_F(ProxyTest, GuardRefusesNonPublicAndNonHttpsUpstreams) {
  auto s = hls_session();
  // Names and literal addresses are refused alike, and every row gets the same status and text, so
  // the answer does not tell which rule was hit.
  struct Case {
    std::string url;
    std::string body;
  } cases[] = {
      {"http://origin.test/a.ts", "blocked upstream URL"},
      {"https://private.test/a.ts", "blocked upstream URL"},
      {"https://mixed.test/a.ts", "blocked upstream URL"},
      {"https://unknown.test/a.ts", "blocked upstream URL"},
      {"https://10.1.2.3/a.ts", "blocked upstream URL"},
      {"https://[::1]/a.ts", "blocked upstream URL"},
  };
  for (const auto& c : cases) {
    auto a = get(seg(s, c.url));
    EXPECT_EQ(a.status, 403) << c.url;
    EXPECT_EQ(a.body, c.body) << c.url;
  }
  EXPECT_TRUE(origin.requests().empty());
  const auto lookups = net.lookups();
  // Only the http row names origin.test, so a single lookup of it would mean that the name was
  // resolved before the scheme was checked.
  EXPECT_EQ(std::count(lookups.begin(), lookups.end(), "origin.test"), 0)
      << "an http URL is refused before any lookup";
  // A refused request must leave no entry behind in the per-host limiter.
  EXPECT_EQ(client->limiter().active_keys(), 0u);
}

TEST_F(ProxyTest, Redirects) {
  // Five redirects lead from /five/0 to the end of the chain and are all followed; the chain below
  // needs one more, which is refused.
  origin.redirect_chain("/five", 5);
  origin.redirect_chain("/six", 6, 301, true);
  // Resolved against /d/r, this gives /rel/end.
  origin.route("/d/r", Reply::redirect(302, "../rel/end"));
  origin.route("/rel/end", Reply::text("relative ok"));
  origin.route("/noloc", Reply{301, {}, ""});
  // The space in the host makes this Location unparsable.
  origin.route("/badloc", Reply{302, {{"Location", "https://exa mple.test/"}}, ""});
  // A 304 is not treated as a redirect: it needs no Location and is passed on with its empty body,
  // while the 301 without one becomes a 502.
  origin.route("/nm", Reply{304, {}, ""});
  auto s = hls_session();
  struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/five/0", 200, "end of chain"},
      {"/six/0", 502, "too many redirects"},
      {"/d/r", 200, "relative ok"},
      {"/noloc", 502, "upstream request failed: redirect without Location"},
      {"/badloc", 502, "upstream request failed: invalid redirect Location"},
      {"/nm", 304, ""},
  };
  for (const auto& c : cases) {
    auto a = get(seg(s, "https://origin.test" + c.path));
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(a.body, c.body) << c.path;
  }
  // The fifth redirect is still followed to /six/5, whose own redirect is the sixth, so /six/6 is
  // never asked for.
  EXPECT_EQ(origin.requests("/six/5").size(), 1u);
  EXPECT_EQ(origin.requests("/six/6").size(), 0u);
}

TEST_F(ProxyTest, CredentialsStayWithTheSessionOrigin) {
  origin.route("/a.ts", Reply::text("a"));
  origin.route("/hop", Reply::redirect(302, "/a.ts"));
  origin.route("/port-hop", Reply::redirect(302, "https://origin.test:8443/a.ts"));
  // The mixed case shows that credentials are recognised whatever the spelling of the name, and
  // the doubled X-Extra that repeated headers are all sent, in order.
  auto s = hls_session({{"Cookie", "c=1"}, {"AUTHORIZATION", "Bearer t"}, {"Referer", "https://site.test/"},
                        {"X-Extra", "1"}, {"X-Extra", "2"}});
  auto sent = [&](const std::string& url, const std::string& path) {
    // Clearing the log first makes back() the request caused by this fetch. The path is passed
    // separately because after a redirect it differs from that of the URL.
    origin.clear_log();
    EXPECT_EQ(get(seg(s, url)).status, 200) << url;
    return origin.requests(path).back();
  };
  auto same = sent("https://origin.test/a.ts", "/a.ts");
  EXPECT_EQ(same.header("cookie").value_or(""), "c=1");
  EXPECT_EQ(same.header("authorization").value_or(""), "Bearer t");
  EXPECT_EQ(same.header("referer").value_or(""), "https://site.test/");
  EXPECT_EQ(same.header_values("x-extra"), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(same.header("user-agent"));

  // Another host loses the cookie and the authorization but still gets the Referer.
  auto other = sent("https://other.test/a.ts", "/a.ts");
  EXPECT_FALSE(other.header("cookie"));
  EXPECT_FALSE(other.header("authorization"));
  EXPECT_TRUE(other.header("referer"));

  // A redirect within the origin is the reverse case: the cookie stays and the Referer goes.
  auto redirected = sent("https://origin.test/hop", "/a.ts");
  EXPECT_EQ(redirected.header("cookie").value_or(""), "c=1");
  EXPECT_FALSE(redirected.header("referer"));

  // The port is part of the origin, so the same host on 8443 gets no cookie.
  auto other_port = sent("https://origin.test/port-hop", "/a.ts");
  EXPECT_FALSE(other_port.header("cookie"));
}

TEST_F(ProxyTest, BodyCapIsExact) {
  // 16777216 is 16 * 1024 * 1024, the largest body let through; one byte more is refused.
  origin.route("/exact", Reply::sized(16777216));
  Reply over = Reply::sized(16777217);
  origin.route("/over", over);
  // Chunked, the body announces no length, so the cap has to be found by counting. The player gets
  // a clean 502 in both cases, which needs the status to be held back until the body has been
  // checked.
  over.chunked = true;
  origin.route("/over-chunked", over);
  auto s = hls_session();
  auto exact = get(seg(s, "https://origin.test/exact"));
  EXPECT_EQ(exact.status, 200);
  EXPECT_EQ(exact.body.size(), 16777216u);
  for (std::string path : {"/over", "/over-chunked"}) {
    auto a = get(seg(s, "https://origin.test" + path));
    EXPECT_EQ(a.status, 502) << path;
    EXPECT_EQ(a.body, "response body exceeds max_response_bytes=16777216") << path;
  }
}

// A latch that opens once and stays open: handlers that arrive after open() pass straight through.
// The tests share it with the origin's handler through a shared pointer, so it lives as long as
// either needs it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mu_);
    // The predicate covers spurious wake-ups and a gate that was opened before the wait began.
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST_F(ProxyTest, SeventhConcurrentRequestToOneHostIsRefused) {
  auto gate = std::make_shared<Gate>();
  origin.route("/held.ts", [gate](const RecordedRequest&) {
    gate->wait();
    return Reply::text("held");
  });
  origin.route("/free.ts", Reply::text("free"));
  auto s = hls_session();
  std::vector<std::thread> held;
  for (int i = 0; i < 6; ++i) {
    held.emplace_back([&] { EXPECT_EQ(get(seg(s, "https://origin.test/held.ts")).status, 200); });
  }
  // All six must have reached the origin before the next request is made; otherwise that one could
  // take a free slot and one of the six would be refused.
  ASSERT_TRUE(origin.wait_for_requests(6, 30s, "/held.ts"));
  // The upper-case host counts against the same limit, and the message names it in lower case.
  auto refused = get(seg(s, "https://ORIGIN.test/free.ts"));
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body, "upstream request failed: per-host concurrency limit for origin.test");
  // The limit is kept per host name: other.test is served by the same fake origin but has slots of
  // its own.
  EXPECT_EQ(get(seg(s, "https://other.test/free.ts")).status, 200);
  // The gate has to open before the joins, because the players are waiting for answers that the
  // handlers hold back.
  gate->open();
  for (auto& t : held) t.join();
  // Finished requests have given their slots back, so the host that was refused above is served
  // again.
  EXPECT_EQ(get(seg(s, "https://origin.test/free.ts")).status, 200);
}

TEST_F(ProxyTest, ClosingTheSessionCancelsWaitingRequests) {
  auto gate = std::make_shared<Gate>();
  origin.route("/stuck.ts", [gate](const RecordedRequest&) {
    gate->wait();
    return Reply::text("late");
  });
  auto s = hls_session();
  Answer answer;
  std::thread player([&] { answer = get(seg(s, "https://origin.test/stuck.ts")); });
  ASSERT_TRUE(origin.wait_for_requests(1, 30s, "/stuck.ts"));
  EXPECT_EQ(client->limiter().in_flight("origin.test"), 1u);
  // The gate is still shut, so the answer the player gets can only come from the cancellation, not
  // from the origin.
  EXPECT_TRUE(proxy.close_session(s.session_id));
  player.join();
  EXPECT_EQ(answer.status, 499);
  EXPECT_EQ(answer.body, "request cancelled");
  // The slot may be released a little after the player has its answer, so the count is polled for
  // up to about thirty seconds.
  for (int i = 0; i < 3000 && client->limiter().in_flight("origin.test") != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(client->limiter().in_flight("origin.test"), 0u);
  // Opened only after the count reached zero, which shows that the slot did not wait for the
  // origin's reply. The origin's handler is still blocked and needs this to finish.
  gate->open();
}
