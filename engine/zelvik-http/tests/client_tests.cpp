// ZelvikHttpClient against the fake origin, over TLS with the test CA, through the test network:
// test names resolve to public-looking addresses that the guard checks as in production and are
// dialled to the origin's loopback port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <thread>

#include "zelvik/http/client.hpp"
#include "zelvik/support/text.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"

using namespace zelvik::http;
using namespace zelvik::testkit;
using namespace std::chrono_literals;

namespace {

// GoogleTest builds a new fixture for each test, so routes, the request log and the lists of
// lookups and dials start empty every time and nothing carries over between tests.
class ClientTest : public ::testing::Test {
 protected:
  // Declaration order matters here: the origin and the network both take the CA, and the network
  // also needs the port the origin listens on. Members are destroyed in reverse, so the CA
  // outlives both.
  TestCa ca;
  FakeOrigin origin{ca, {"origin.test", "other.test", "v6.test", "mixed.test", "11.1.1.1"}};
  TestNetwork net{ca, origin.port()};

  // Every call builds a new client, so whatever a client keeps between requests is not shared.
  // Tests that depend on shared state hold on to one client instead.
  ZelvikHttpClient client(HttpClientOptions options = {}) { return ZelvikHttpClient(options, net.policy()); }

  // ADD_FAILURE is used because the ASSERT macros need a function returning void. It does not stop
  // the test: the caller carries on with a default response and its own checks then run against
  // that.
  HttpResponse ok(const HttpRequest& req, HttpClientOptions options = {}) {
    auto r = client(options).execute(req);
    if (auto* e = std::get_if<HttpError>(&r)) {
      ADD_FAILURE() << "request failed: " << e->message();
      return {};
    }
    return std::get<HttpResponse>(std::move(r));
  }

  // Counterpart of ok(): returns the error text so callers can compare exact wording. An
  // unexpected success gives an empty string, which matches neither a full message nor a prefix
  // check, so the caller's expectation fails as well.
  std::string fail(const HttpRequest& req, HttpClientOptions options = {}) {
    auto r = client(options).execute(req);
    if (auto* e = std::get_if<HttpError>(&r)) return e->message();
    ADD_FAILURE() << "request succeeded with status " << std::get<HttpResponse>(r).status;
    return {};
  }
};

// The proxy variables belong to the process and are not unset here, so tests that run later in the
// same process see them too.
TEST_F(ClientTest, FetchesOverPinnedTlsWithDefaultUserAgent) {
  // A proxy from the environment would connect somewhere that was never validated.
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  Reply reply = Reply::text("hello");
  reply.headers.emplace_back("X-Mixed-Case", "v");
  // The lone byte E9 is Latin-1 and not valid UTF-8. The response keeps the header readable by
  // name but gives an empty value for it, as checked below.
  reply.headers.emplace_back("X-Latin1", "caf\xE9");
  reply.headers.emplace_back("X-Multi", "a");
  reply.headers.emplace_back("X-Multi", "b");
  origin.route("/hello", reply);

  // Blanks around the URL are trimmed. The fragment stays in final_url but is not sent, so the
  // origin logs only /hello?q=1 and still matches the route /hello.
  HttpResponse res = ok(HttpRequest::get("  https://origin.test/hello?q=1#frag "));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "hello");
  EXPECT_EQ(res.final_url, "https://origin.test/hello?q=1#frag");
  EXPECT_EQ(res.header("x-mixed-case"), "v");
  EXPECT_EQ(res.header("X-LATIN1"), "");
  int multi = 0;
  for (const auto& [n, v] : res.headers) {
    EXPECT_EQ(n, zelvik::support::ascii_lower(n));
    // Adds 1 for each matching name, since a bool converts to 0 or 1. A total of 2 shows that
    // repeated headers stay separate entries and are not joined into one.
    multi += n == "x-multi";
  }
  EXPECT_EQ(multi, 2);
  EXPECT_FALSE(res.cloud_blocked);

  auto log = origin.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/hello?q=1");
  // Comparing the whole list of values also catches a second User-Agent header, which looking up a
  // single value could miss.
  EXPECT_EQ(log[0].header_values("user-agent"), std::vector<std::string>{"zelvik-engine/0.1"});
  EXPECT_FALSE(log[0].header("referer"));
  EXPECT_EQ(net.lookups(), std::vector<std::string>{"origin.test"});
  // The log holds the validated address with the https default port 443, not the loopback port
  // that the connection really goes to.
  EXPECT_EQ(net.dials(), std::vector<std::string>{"11.1.1.1:443"});

  // IPv6 answers and IP literals are pinned the same way; a 404 is still a response.
  EXPECT_EQ(ok(HttpRequest::get("https://v6.test/hello")).body, "hello");
  EXPECT_EQ(ok(HttpRequest::get("https://11.1.1.1/nothing-here")).status, 404);
  // Index 1 is the second request, because every ok() call uses its own client and so dials
  // afresh. The address lies just outside 2001:db8::/32, the documentation range, and IPv6 is
  // written in brackets to set it apart from the port.
  EXPECT_EQ(net.dials().at(1), "[2001:db9::1]:443");
  EXPECT_EQ(net.lookups().size(), 2u);  // the literal needs no lookup
  EXPECT_EQ(ok(HttpRequest::get("https://Origin.TEST./hello")).body, "hello");

  // Bodies come back as sent: nothing is decompressed, even when the caller asked for gzip.
  Reply gz = Reply::text("\x1f\x8b not really gzip");
  // The body begins with the gzip magic bytes 1f 8b but is no valid stream, so a client that tried
  // to decode it could not return these bytes unchanged.
  gz.headers.emplace_back("Content-Encoding", "gzip");
  origin.route("/gz", gz);
  EXPECT_EQ(ok(HttpRequest::get("https://origin.test/gz").header("Accept-Encoding", "gzip")).body,
            "\x1f\x8b not really gzip");
}

// Caller headers replace the default User-Agent whatever their letter case, and a referer is sent
// only when both the value and the forward flag are set.
TEST_F(ClientTest, UserAgentOverrideRefererAndMethodNormalisation) {
  origin.route("/echo", Reply::text("ok"));
  struct Case {
    HttpRequest req;
    std::vector<std::string> user_agents;
    // An empty optional means the header must be absent altogether, which differs from being
    // present with an empty value.
    std::optional<std::string> referer;
  };
  // This request has a referer but no flag, and the next has the flag but no referer. Neither may
  // send the header; only the case built through with_referer does.
  HttpRequest with_flag_off = HttpRequest::get("https://origin.test/echo");
  with_flag_off.referer = "https://ref.example/";
  HttpRequest flag_without_value = HttpRequest::get("https://origin.test/echo");
  flag_without_value.forward_referer = true;
  std::vector<Case> cases = {
      {HttpRequest::get("https://origin.test/echo").header("USER-agent", "mine/2"), {"mine/2"}, {}},
      {with_flag_off, {"zelvik-engine/0.1"}, {}},
      {flag_without_value, {"zelvik-engine/0.1"}, {}},
      {HttpRequest::get("https://origin.test/echo").with_referer("https://ref.example/"),
       {"zelvik-engine/0.1"},
       "https://ref.example/"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Clearing the log for each case lets the size check below count just this case's request.
    origin.clear_log();
    ok(cases[i].req);
    auto log = origin.requests();
    ASSERT_EQ(log.size(), 1u) << i;
    EXPECT_EQ(log[0].header_values("user-agent"), cases[i].user_agents) << i;
    EXPECT_EQ(log[0].header("referer"), cases[i].referer) << i;
  }

  origin.clear_log();
  HttpRequest post = HttpRequest::get("https://origin.test/echo");
  // The method is trimmed and upper-cased before it is sent, so " post\t" arrives as POST. The
  // body goes out without an added Content-Type or Expect header.
  post.method = " post\t";
  post.body = "a=1";
  ok(post);
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(origin.requests()[0].method, "POST");
  EXPECT_EQ(origin.requests()[0].body, "a=1");
  EXPECT_FALSE(origin.requests()[0].header("content-type"));
  EXPECT_FALSE(origin.requests()[0].header("expect"));
}

// Each refusal has its own message, and the prefix tells the kind: a malformed request, a security
// rejection or a network error. Several cases do reach name lookup, so the test checks dials and
// connections, not lookups.
TEST_F(ClientTest, RefusalsBeforeAnythingIsSent) {
  struct Case {
    std::string url;
    std::string method;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"   ", "GET", "invalid request: empty URL"},
      {"https://origin.test/", "", "invalid request: invalid HTTP method"},
      {"https://origin.test/", "GE T", "invalid request: invalid HTTP method"},
      {"not a url", "GET", "SSRF/security rejection: invalid URL: relative URL without a base"},
      {"http://origin.test/", "GET",
       "SSRF/security rejection: insecure URL scheme: scheme \"http\" in \"http://origin.test/\"; "
       "only https is allowed"},
      {"https://127.0.0.1/", "GET", "SSRF/security rejection: non-public IP address: 127.0.0.1"},
      {"https://private.test/", "GET", "SSRF/security rejection: non-public IP address: 10.0.0.7"},
      {"https://loopback.test/", "GET", "SSRF/security rejection: non-public IP address: 127.0.0.1"},
      // One private address among public ones refuses the whole answer.
      {"https://mixed.test/", "GET",
       "SSRF/security rejection: non-public IP address: 192.168.1.20"},
      {"https://nowhere.test/", "GET",
       "network error: DNS lookup failed for nowhere.test: Name or service not known"},
  };
  for (const auto& c : cases) {
    HttpRequest req = HttpRequest::get(c.url);
    // Set after get() so that the table can supply empty and malformed methods.
    req.method = c.method;
    EXPECT_EQ(fail(req), c.error) << c.url;
  }
  EXPECT_TRUE(net.dials().empty());
  EXPECT_EQ(origin.connections(), 0u);
}

TEST_F(ClientTest, HeaderInjectionIsRefusedBeforeSending) {
  origin.route("/h", Reply::text("ok"));
  // A line break in a value could start a further header line on the wire. The NUL case passes its
  // length of 3 because the constructor without a length would stop at the NUL and leave just "a".
  // The last three entries are bad names: a space, a colon and nothing at all.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"X-Test", "a\r\nX-Injected: 1"},
      {"X-Test", "a\nb"},
      {"X-Test", std::string("a\0b", 3)},
      {"X Test", "a"},
      {"X-Test:", "a"},
      {"", "a"},
  };
  for (const auto& [name, value] : bad) {
    std::string err = fail(HttpRequest::get("https://origin.test/h").header(name, value));
    // With a start position of 0, rfind can match only at the very beginning, so 0 means "starts
    // with this prefix" and anything else gives npos.
    EXPECT_EQ(err.rfind("network error: invalid HTTP header", 0), 0u) << err;
  }
  EXPECT_EQ(origin.connections(), 0u);

  // Empty values and tabs are fine.
  ok(HttpRequest::get("https://origin.test/h").header("X-Empty", "").header("X-Tab", "a\tb"));
  ASSERT_EQ(origin.requests().size(), 1u);
  // header() returns an optional on recorded requests, so equality with "" proves the header
  // arrived with an empty value; a missing header would not compare equal.
  EXPECT_EQ(origin.requests()[0].header("x-empty"), "");
  EXPECT_EQ(origin.requests()[0].header("x-tab"), "a\tb");
}

TEST_F(ClientTest, RedirectLimitAndLocationForms) {
  // Five redirects lead from /five/0 to /five/5, which makes six requests and just fits the
  // default limit. The chain below has one redirect more: /six/0 to /six/5 are requested, and the
  // redirect to /six/6 fails the call.
  origin.redirect_chain("/five", 5);
  origin.redirect_chain("/six", 6, 301, /*absolute=*/true);
  HttpResponse five = ok(HttpRequest::get("https://origin.test/five/0"));
  EXPECT_EQ(five.body, "end of chain");
  EXPECT_EQ(five.final_url, "https://origin.test/five/5");
  EXPECT_EQ(origin.requests().size(), 6u);

  origin.clear_log();
  EXPECT_EQ(fail(HttpRequest::get("https://origin.test/six/0")), "too many redirects (max 5)");
  EXPECT_EQ(origin.requests().size(), 6u);  // the sixth redirect is refused, not followed

  HttpClientOptions none;
  // A limit of 0 makes the first redirect an error; the redirect response is not handed back to
  // the caller.
  none.max_redirects = 0;
  EXPECT_EQ(fail(HttpRequest::get("https://origin.test/five/0"), none), "too many redirects (max 0)");

  // Absolute, scheme-relative and path-absolute Locations.
  origin.route("/abs", Reply::redirect(302, "https://other.test/five/5"));
  // Takes https from the URL that redirected, while the route below keeps both scheme and host and
  // brings its own query.
  origin.route("/proto", Reply::redirect(302, "//other.test/five/5"));
  origin.route("/path", Reply::redirect(302, "/five/5?x"));
  EXPECT_EQ(ok(HttpRequest::get("https://origin.test/abs")).final_url, "https://other.test/five/5");
  EXPECT_EQ(ok(HttpRequest::get("https://origin.test/proto")).final_url, "https://other.test/five/5");
  EXPECT_EQ(ok(HttpRequest::get("https://origin.test/path")).final_url, "https://origin.test/five/5?x");

  // A redirect status without a Location is the final response, body included.
  origin.route("/noloc", Reply::text("stay", 302));
  HttpResponse stay = ok(HttpRequest::get("https://origin.test/noloc"));
  EXPECT_EQ(stay.status, 302);
  EXPECT_EQ(stay.body, "stay");

  // Redirects out of https, to a private host or to an unparsable Location stop the call.
  origin.route("/to-http", Reply::redirect(302, "http://origin.test/five/5"));
  origin.route("/to-private", Reply::redirect(302, "https://private.test/x"));
  origin.route("/to-bad", Reply::redirect(302, "https://exa mple.test/"));
  origin.clear_log();
  // Only the prefix is compared, since the full message goes on to name the scheme and the URL.
  EXPECT_EQ(fail(HttpRequest::get("https://origin.test/to-http")).rfind(
                "SSRF/security rejection: insecure URL scheme", 0),
            0u);
  EXPECT_EQ(fail(HttpRequest::get("https://origin.test/to-private")),
            "SSRF/security rejection: non-public IP address: 10.0.0.7");
  EXPECT_EQ(fail(HttpRequest::get("https://origin.test/to-bad")),
            "SSRF/security rejection: invalid URL: invalid domain character");
  // One request for each of the three calls: the first hop reached the origin, and the redirect
  // target did not.
  EXPECT_EQ(origin.requests().size(), 3u);
  for (const auto& d : net.dials()) EXPECT_NE(d, "10.0.0.7:443");
}

TEST_F(ClientTest, RedirectMethodRules) {
  origin.route("/target", Reply::text("landed"));
  struct Case {
    unsigned status;
    std::string method;
    std::string sent_method;
    // False means the target must receive an empty body.
    bool body_kept;
  };
  // 301 and 302 turn POST into GET but leave other methods alone; 303 turns both listed methods
  // into GET; 307 and 308 keep method and body. DELETE is marked false only because it is sent
  // without a body to begin with.
  const std::vector<Case> cases = {
      {301, "POST", "GET", false},  {302, "POST", "GET", false},  {302, "PUT", "PUT", true},
      {301, "DELETE", "DELETE", false}, {303, "PUT", "GET", false}, {303, "POST", "GET", false},
      {307, "POST", "POST", true},  {308, "POST", "POST", true},  {308, "PATCH", "PATCH", true},
  };
  for (const auto& c : cases) {
    // Routing the same path again has to replace the previous case's reply, as each case needs its
    // own status.
    origin.route("/from", Reply::redirect(c.status, "/target"));
    origin.clear_log();
    HttpRequest req = HttpRequest::get("https://origin.test/from");
    req.method = c.method;
    if (c.method != "DELETE") req.body = "payload";
    ok(req);
    // Filtering by path leaves out the first hop to /from, so exactly one entry is expected.
    auto log = origin.requests("/target");
    ASSERT_EQ(log.size(), 1u) << c.status << " " << c.method;
    EXPECT_EQ(log[0].method, c.sent_method) << c.status << " " << c.method;
    EXPECT_EQ(log[0].body, c.body_kept ? "payload" : "") << c.status << " " << c.method;
  }
}

TEST_F(ClientTest, SensitiveHeadersDroppedWhenLeavingTheOrigin) {
  origin.route("/land", Reply::text("ok"));
  origin.route("/same", Reply::redirect(302, "/land"));
  // This path takes two hops, origin.test to other.test and back to origin.test. One fake origin
  // serves both names, so the final request is found in the same log.
  origin.route("/cross", Reply::redirect(302, "https://other.test/back"));
  origin.route("/back", Reply::redirect(302, "https://origin.test/land"));
  // Same host but another port, which counts as a different origin and drops the headers as well.
  origin.route("/port", Reply::redirect(302, "https://origin.test:8443/land"));
  // Mixed letter case checks that names are matched without regard to case, and X-Api-Keys checks
  // that a name merely starting with a sensitive one is left alone.
  auto request = [](const std::string& path) {
    return HttpRequest::get("https://origin.test" + path)
        .header("authorization", "Bearer t")
        .header("COOKIE", "c=1")
        .header("X-Api-Key", "k")
        .header("X-Api-Keys", "not sensitive")
        .header("Accept", "text/plain");
  };
  struct Case {
    std::string path;
    bool kept;
  };
  for (const Case& c : std::vector<Case>{{"/same", true}, {"/cross", false}, {"/port", false}}) {
    origin.clear_log();
    ok(request(c.path));
    auto landed = origin.requests("/land");
    ASSERT_EQ(landed.size(), 1u) << c.path;
    // Once dropped, they stay dropped, even back on the first origin.
    for (const char* h : {"authorization", "cookie", "x-api-key"})
      EXPECT_EQ(landed[0].header(h).has_value(), c.kept) << c.path << " " << h;
    EXPECT_EQ(landed[0].header("accept"), "text/plain") << c.path;
    EXPECT_EQ(landed[0].header("x-api-keys"), "not sensitive") << c.path;
    EXPECT_EQ(landed[0].header("user-agent"), "zelvik-engine/0.1") << c.path;
  }
  EXPECT_TRUE(is_sensitive_header("Proxy-Authorization"));
  // A sensitive name at the end of a longer one does not count either: the whole name has to
  // match.
  EXPECT_FALSE(is_sensitive_header("x-cookie"));
}

// The cap is inclusive: 1000 bytes pass and 1001 fail.
TEST_F(ClientTest, BodyCapBoundary) {
  HttpClientOptions small;
  small.max_response_bytes = 1000;
  origin.route("/exact", Reply::sized(1000));
  origin.route("/over", Reply::sized(1001));
  Reply chunked = Reply::sized(1001);
  // A chunked reply does not announce its total length, so the excess shows only while reading:
  // ten chunks of 100 fill the cap and the eleventh, of one byte, breaks it.
  chunked.chunked = true;
  chunked.chunk_size = 100;
  origin.route("/over-chunked", chunked);
  EXPECT_EQ(ok(HttpRequest::get("https://origin.test/exact"), small).body.size(), 1000u);
  EXPECT_EQ(fail(HttpRequest::get("https://origin.test/over"), small),
            "response body exceeds max_response_bytes=1000");
  EXPECT_EQ(fail(HttpRequest::get("https://origin.test/over-chunked"), small),
            "response body exceeds max_response_bytes=1000");

  // A redirect's body is not read, so it does not count against the cap.
  Reply big_redirect = Reply::redirect(302, "/exact");
  // Five times the cap, so the call would fail if these bytes were counted.
  big_redirect.body = std::string(5000, 'r');
  origin.route("/big-redirect", big_redirect);
  EXPECT_EQ(ok(HttpRequest::get("https://origin.test/big-redirect"), small).body.size(), 1000u);
}

TEST_F(ClientTest, ChallengeSignals) {
  Reply marker_in_header = Reply::text("plain page");
  // The same phrase counts as a marker only in a body, so this reply must give no signal.
  marker_in_header.headers.emplace_back("X-Note", "just a moment");
  origin.route("/mitigated", Reply::cf_mitigated());
  origin.route("/challenge", Reply::challenge_page());
  origin.route("/turnstile", Reply::text("<div class=\"CF-Turnstile\"></div>"));
  origin.route("/header-only", marker_in_header);
  struct Case {
    std::string path;
    CloudSignal signal;
    // The turnstile page expects a signal with status 200, so detection does not depend on an
    // error status.
    std::uint16_t status;
  };
  for (const Case& c : std::vector<Case>{{"/mitigated", CloudSignal::CfMitigated, 403},
                                         {"/challenge", CloudSignal::Challenge, 403},
                                         {"/turnstile", CloudSignal::Challenge, 200},
                                         {"/header-only", CloudSignal::None, 200}}) {
    HttpResponse res = ok(HttpRequest::get("https://origin.test" + c.path));
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.cloud_signal, c.signal) << c.path;
    EXPECT_EQ(res.cloud_blocked, c.signal != CloudSignal::None) << c.path;
  }
  // The header's presence is enough, even with an empty value.
  EXPECT_EQ(detect_cloudflare({{"CF-Mitigated", ""}}, ""), CloudSignal::CfMitigated);
  EXPECT_EQ(detect_cloudflare({}, "x /CDN-CGI/Challenge y"), CloudSignal::Challenge);
  // C2 A0 is a non-breaking space in UTF-8, which must not be taken for the plain space in the
  // phrase.
  EXPECT_EQ(detect_cloudflare({}, "just a\xC2\xA0moment"), CloudSignal::None);
  // Markers anywhere in a large body, across any internal block boundary.
  for (std::size_t at : {std::size_t{0}, std::size_t{65536 - 17}, std::size_t{65536 - 1},
                         std::size_t{65536}, std::size_t{3 * 65536 - 9}}) {
    // The marker is 18 bytes long. At 65536 - 17 only its last byte lies past the 64 KiB boundary,
    // at 65536 - 1 only its first byte lies before it, and at 3 * 65536 - 9 it is split in half.
    std::string body(4 * 65536, 'x');
    body.replace(at, 18, "/CDN-cgi/Challenge");
    EXPECT_EQ(detect_cloudflare({}, body), CloudSignal::Challenge) << at;
    // Same length and place with only the last letter changed, so a search that accepts a partial
    // match at a boundary would fail here.
    body.replace(at, 18, "/cdn-cgi/challeng_");
    EXPECT_EQ(detect_cloudflare({}, body), CloudSignal::None) << at;
  }
}

TEST_F(ClientTest, SeventhConcurrentRequestToOneHostIsRefused) {
  // Holds every /hold handler until the count drops to zero. It then stays open, so the request at
  // the end of the test passes straight through.
  std::latch release(1);
  origin.route("/hold", [&](const RecordedRequest&) {
    release.wait();
    return Reply::text("held");
  });
  // All calls must go through this one client; the ok() and fail() helpers would build a new one
  // each time.
  ZelvikHttpClient shared = client();
  std::vector<std::thread> threads;
  // Sized up front so that each thread writes only its own element, which needs no lock and cannot
  // trigger a reallocation.
  std::vector<std::string> results(6);
  for (int i = 0; i < 6; ++i) {
    // The index is captured by value, because the loop changes i while the threads are running.
    threads.emplace_back([&, i] {
      auto r = shared.execute(HttpRequest::get("https://origin.test/hold"));
      results[i] = std::holds_alternative<HttpResponse>(r) ? std::get<HttpResponse>(r).body
                                                            : std::get<HttpError>(r).message();
    });
  }
  // Waits until the origin has seen all six requests, so every slot is taken before the seventh is
  // tried. Without this the seventh could slip in ahead of a slower thread.
  ASSERT_TRUE(origin.wait_for_requests(6, 30s, "/hold"));
  // Same key whatever the letter case or trailing dot; another host is not affected.
  auto seventh = shared.execute(HttpRequest::get("https://ORIGIN.test./hold"));
  ASSERT_TRUE(std::holds_alternative<HttpError>(seventh));
  EXPECT_EQ(std::get<HttpError>(seventh).message(), "per-host concurrency limit for origin.test");
  origin.route("/free", Reply::text("free"));
  auto other = shared.execute(HttpRequest::get("https://other.test/free"));
  EXPECT_TRUE(std::holds_alternative<HttpResponse>(other));
  // Must come before the joins: the six threads are waiting for replies that the handlers hold
  // back until now.
  release.count_down();
  for (auto& t : threads) t.join();
  EXPECT_EQ(results, std::vector<std::string>(6, "held"));
  // Still six, so the refused call never reached the origin. The request that follows shows that
  // finished calls give their slots back.
  EXPECT_EQ(origin.requests("/hold").size(), 6u);
  EXPECT_TRUE(std::holds_alternative<HttpResponse>(
      shared.execute(HttpRequest::get("https://origin.test/hold"))));
}

TEST_F(ClientTest, BudgetIsChargedFirst) {
  origin.route("/b", Reply::text("ok"));
  // Two units cover the three calls: the empty URL uses one although it fails, and the good
  // request uses the other.
  RequestBudget budget(2);
  HttpClientOptions defaults;
  ZelvikHttpClient c = client(defaults);
  auto first = c.execute(HttpRequest::get(""), budget);
  EXPECT_EQ(std::get<HttpError>(first).message(), "invalid request: empty URL");
  EXPECT_TRUE(std::holds_alternative<HttpResponse>(c.execute(HttpRequest::get("https://origin.test/b"), budget)));
  // This URL would be refused for its scheme, so getting the budget message instead shows that the
  // budget is checked before the URL. The remaining count stays at 0 and does not wrap.
  auto third = c.execute(HttpRequest::get("http://bad"), budget);
  EXPECT_EQ(std::get<HttpError>(third).message(), "request budget exhausted");
  EXPECT_EQ(budget.remaining(), 0u);
}

TEST_F(ClientTest, TransportFailuresAreNetworkErrors) {
  HttpClientOptions quick;
  quick.timeout = 200ms;
  Reply slow = Reply::text("late");
  // Five times the client's timeout, so the call gives up before the response head arrives.
  slow.head_delay = 1s;
  origin.route("/slow", slow);
  Reply cut = Reply::sized(5000);
  // The connection closes long before the 5000-byte body is complete; a truncated body must be an
  // error, not a short success.
  cut.close_after = 100;
  origin.route("/cut", cut);
  EXPECT_EQ(fail(HttpRequest::get("https://origin.test/slow"), quick).rfind("network error: ", 0), 0u);
  EXPECT_EQ(fail(HttpRequest::get("https://origin.test/cut")).rfind("network error: ", 0), 0u);

  // A certificate from another CA is refused.
  TestCa stranger;
  FakeOrigin impostor(stranger, {"origin.test"});
  // The network is given the fixture's CA but the impostor's port, so the client reaches a server
  // whose certificate was issued by a CA it does not trust.
  TestNetwork other_net(ca, impostor.port());
  ZelvikHttpClient c(HttpClientOptions{}, other_net.policy());
  auto r = c.execute(HttpRequest::get("https://origin.test/"));
  ASSERT_TRUE(std::holds_alternative<HttpError>(r));
  EXPECT_EQ(std::get<HttpError>(r).kind(), HttpError::Kind::Network);
  // The handshake fails before any HTTP is sent, so the impostor records no request.
  EXPECT_TRUE(impostor.requests().empty());
}

// Runs without the fixture because it looks at the real policy and opens no connection.
TEST(SystemNetworkPolicy, ResolvesWithTheSystemAndDialsWhatWasValidated) {
  auto policy = system_network_policy();
  auto answer = policy->resolve("localhost", 8443);
  ASSERT_TRUE(std::holds_alternative<std::vector<SocketAddress>>(answer));
  std::vector<std::string> seen;
  for (const auto& a : std::get<std::vector<SocketAddress>>(answer)) {
    seen.push_back(to_string(a));
    // The system policy dials the address unchanged, unlike the test network, which redirects it
    // to the origin's port.
    EXPECT_EQ(policy->dial_target(a), a);
    // validate() returns something that tests true when it refuses an address. resolve() hands
    // back loopback unfiltered, so a caller has to validate each answer before dialling.
    EXPECT_TRUE(policy->validate(a.ip));  // loopback: refused
  }
  // Other answers such as ::1 may be present, and their order is not fixed, so the test only looks
  // for the IPv4 one with the requested port.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "127.0.0.1:8443"), seen.end());
  EXPECT_FALSE(policy->trusted_roots_pem());
}

}  // namespace
