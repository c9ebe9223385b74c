// The upstream hop layer on its own, against the fake origin over TLS through the test network:
// the callers' rules as options, the redirect outcomes, the per-host permit, the body cap, the
// time-out and giving up.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "zelvik/http/upstream.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/run_awaitable.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"

namespace zelvik::http {
namespace {

using namespace std::chrono_literals;
using testkit::Reply;
using Kind = UpstreamError::Kind;

// Members are built top to bottom because each needs the ones above it: the origin takes the CA,
// and the network takes the origin's port. Every test gets a fresh set, so routes and logs don't
// carry over between tests.
class UpstreamLayerTest : public ::testing::Test {
 protected:
  testkit::TestCa ca;
  testkit::FakeOrigin origin{ca, {"origin.test", "other.test"}};
  testkit::TestNetwork net{ca, origin.port()};
  asio::io_context io;
  asio::thread_pool blocking{1};  // joined before `io` goes

  // Each call makes a new client, so permit counts start at zero and are not shared between two
  // env() calls. A test that inspects the limiter must keep the returned value. The last field is
  // the connection pool; null means no idle connection is reused.
  UpstreamEnv env(HttpClientOptions options = {}) {
    return {std::make_shared<ZelvikHttpClient>(options, net.policy()),
            make_upstream_tls(net.policy().get()), blocking.get_executor(), nullptr};
  }

  // A URL that does not parse makes std::get throw, which fails the test at once.
  static UpstreamRequest get(const std::string& url) {
    UpstreamRequest request;
    request.url = std::get<support::Url>(support::Url::parse(url));
    request.origin = request.url;
    return request;
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return zelvik::testkit::run_awaitable(io, std::move(work));
  }

  std::variant<UpstreamResponse, UpstreamError> open(UpstreamEnv e, UpstreamRequest request,
                                                     UpstreamCancel cancel = {}) {
    return run(open_upstream(std::move(e), std::move(request), std::move(cancel)));
  }
};

// Folds both outcomes into one string, so a failed comparison prints the error's kind and detail.
// An empty detail still leaves the space after the number, as in "error 3 ".
std::string describe(const std::variant<UpstreamResponse, UpstreamError>& opened) {
  if (const auto* error = std::get_if<UpstreamError>(&opened)) {
    return "error " + std::to_string(static_cast<int>(error->kind)) + " " + error->detail;
  }
  return "status " + std::to_string(std::get<UpstreamResponse>(opened).status);
}

TEST_F(UpstreamLayerTest, HeaderRulesOnEachHop) {
  origin.route("/away", Reply::redirect(302, "https://other.test/end?x=1"));
  origin.route("/end", Reply::text("end"));
  struct Case {
    const char* name;
    HeaderPairs headers;
    bool keep_referer;
    std::optional<std::string> user_agent;
    // Per hop: User-Agent and Referer as the origin saw them.
    std::optional<std::string> ua1, ua2, referer2;
  };
  // Rows two and three differ on the agent: "probe/1" is a default for the first hop and is gone
  // after the redirect, while an agent among the caller's headers replaces it and goes on both
  // hops. The Referer reaches the second hop when it was given and the flag is set; row one lacks
  // the flag, row three the header.
  const Case cases[] = {
      {"proxy rules", {{"Referer", "https://site/"}, {"Cookie", "a=1"}}, false, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      {"probe rules", {{"Referer", "https://site/"}, {"Cookie", "a=1"}}, true, "probe/1", "probe/1",
       std::nullopt, "https://site/"},
      {"caller's own agent", {{"user-agent", "mine"}}, true, "probe/1", "mine", "mine",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The origin outlives the cases; without this the second case would find four logged requests
    // instead of two.
    origin.clear_log();
    auto request = get("https://origin.test/away");
    request.headers = c.headers;
    request.keep_referer_on_redirect = c.keep_referer;
    request.first_hop_user_agent = c.user_agent;
    request.range = "bytes=0-1";
    auto opened = open(env(), std::move(request));
    ASSERT_EQ(describe(opened), "status 200");
    EXPECT_EQ(std::get<UpstreamResponse>(opened).final_url, "https://other.test/end?x=1");
    const auto hops = origin.requests();
    // Must stop the test on failure, since hops[1] is indexed below.
    ASSERT_EQ(hops.size(), 2u);
    EXPECT_EQ(hops[0].header("user-agent"), c.ua1);
    EXPECT_EQ(hops[1].header("user-agent"), c.ua2);
    // The first hop carries what the caller gave; credentials stay with their origin, the
    // range goes on every hop.
    for (const auto& [name, value] : c.headers) EXPECT_EQ(hops[0].header(name), value);
    EXPECT_EQ(hops[1].header("referer"), c.referer2);
    EXPECT_FALSE(hops[1].header("cookie"));
    EXPECT_EQ(hops[0].header("range"), "bytes=0-1");
    EXPECT_EQ(hops[1].header("range"), "bytes=0-1");
  }
}

TEST_F(UpstreamLayerTest, RedirectOutcomes) {
  Reply no_location;
  no_location.status = 302;
  origin.route("/bare", no_location);
  // The space inside the host makes the target unparsable, which is reported apart from a missing
  // Location.
  origin.route("/bad", Reply::redirect(302, "https://exa mple/"));
  origin.redirect_chain("/chain", 3);
  HttpClientOptions two_redirects;
  two_redirects.max_redirects = 2;

  auto bare = get("https://origin.test/bare");
  EXPECT_EQ(describe(open(env(), bare)), "error " + std::to_string(int(Kind::NoLocation)) + " ");
  // The same 302 now comes back as a response for the caller to deal with. `bare` is copied into
  // each call, so it can be sent again.
  bare.hand_back_unusable_redirect = true;
  EXPECT_EQ(describe(open(env(), bare)), "status 302");
  EXPECT_EQ(std::get<UpstreamError>(open(env(), get("https://origin.test/bad"))).kind,
            Kind::BadLocation);
  // From /chain/0 the end is three redirects away, one over the limit of 2, and the error's detail
  // carries that limit. From /chain/1 it is two away, so a count equal to the limit still passes.
  EXPECT_EQ(describe(open(env(two_redirects), get("https://origin.test/chain/0"))),
            "error " + std::to_string(int(Kind::TooManyRedirects)) + " 2");
  EXPECT_EQ(describe(open(env(two_redirects), get("https://origin.test/chain/1"))), "status 200");
  // A redirect to an address the guard refuses is not followed.
  origin.route("/inside", Reply::redirect(302, "https://10.0.0.7/"));
  EXPECT_EQ(std::get<UpstreamError>(open(env(), get("https://origin.test/inside"))).kind,
            Kind::Blocked);
}

TEST_F(UpstreamLayerTest, PermitGoesWithTheHeadUnlessHeld) {
  origin.route("/a", Reply::sized(1000));
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold);
    // Kept in a variable because the limiter read below belongs to this client.
    auto e = env();
    auto request = get("https://origin.test/a");
    request.hold_permit = hold;
    auto opened = open(e, request);
    ASSERT_EQ(describe(opened), "status 200");
    EXPECT_EQ(e.client->limiter().in_flight("origin.test"), hold ? 1u : 0u);
    // Assigning an error destroys the response held in the variant, and a held permit goes with
    // it. With hold false the count was already 0 and stays there.
    opened = UpstreamError{};
    EXPECT_EQ(e.client->limiter().in_flight("origin.test"), 0u);
  }
}

TEST_F(UpstreamLayerTest, BodyCapAndEndings) {
  Reply chunked = Reply::sized(3000);
  chunked.chunked = true;
  origin.route("/fixed", Reply::sized(3000));
  origin.route("/chunked", chunked);
  for (const char* path : {"/fixed", "/chunked"}) {
    SCOPED_TRACE(path);
    // The cap is inclusive: a body of 3000 bytes passes at 3000 and fails at 2999, with the cap as
    // the error's detail. A chunked body announces no total length, so there the excess shows only
    // as the bytes arrive.
    for (const std::size_t cap : {3000u, 2999u}) {
      auto opened = open(env(), get(std::string("https://origin.test") + path));
      ASSERT_EQ(describe(opened), "status 200");
      // The ten z characters handed in must neither show up in the result nor count towards the
      // cap; otherwise the exact fit at 3000 would fail.
      auto body = run(read_body_capped(std::get<UpstreamResponse>(opened), cap,
                                       std::string(10, 'z')));
      if (cap == 3000) {
        ASSERT_TRUE(std::holds_alternative<std::string>(body));
        EXPECT_EQ(std::get<std::string>(body), Reply::sized(3000).body);
      } else {
        ASSERT_TRUE(std::holds_alternative<UpstreamError>(body));
        EXPECT_EQ(std::get<UpstreamError>(body).kind, Kind::TooLarge);
        EXPECT_EQ(std::get<UpstreamError>(body).detail, "2999");
      }
    }
  }
}

TEST_F(UpstreamLayerTest, TimeOutAndGivingUp) {
  Reply slow_head = Reply::text("late");
  slow_head.head_delay = 1s;
  origin.route("/slow-head", slow_head);
  // 64 chunks sent 50 ms apart take about three seconds, so the stop at 150 ms lands well inside
  // the body.
  Reply trickle = Reply::sized(64 * 1024);
  trickle.chunk_size = 1024;
  trickle.chunk_delay = 50ms;
  origin.route("/trickle", trickle);

  HttpClientOptions short_hops;
  // Far below the one second the head is held back, so the wait for the head is what runs out.
  short_hops.timeout = 200ms;
  EXPECT_EQ(std::get<UpstreamError>(open(env(short_hops), get("https://origin.test/slow-head"))).kind,
            Kind::TimedOut);

  // Giving up while the body trickles in ends the read with Cancelled.
  bool given_up = false;
  std::function<void()> stop;
  UpstreamCancel cancel;
  cancel.given_up = [&] { return given_up; };
  // Keeps the stop function for the timer to call. The null handle means nothing here undoes the
  // registration. The lambdas capture locals by reference, so those must outlive every use of
  // `cancel`.
  cancel.on_give_up = [&](std::function<void()> s) -> std::shared_ptr<void> {
    stop = std::move(s);
    return nullptr;
  };
  auto opened = open(env(), get("https://origin.test/trickle"), cancel);
  ASSERT_EQ(describe(opened), "status 200");
  asio::steady_timer later(io, 150ms);
  later.async_wait([&](auto) {
    // Set before stop() so that whatever stop() wakes already finds the caller gone.
    given_up = true;
    if (stop) stop();
  });
  auto body = run(read_body_capped(std::get<UpstreamResponse>(opened), 1 << 20, {}, &cancel));
  ASSERT_TRUE(std::holds_alternative<UpstreamError>(body));
  EXPECT_EQ(std::get<UpstreamError>(body).kind, Kind::Cancelled);
  // Shows that the timer fired, and that the read did not end for some other reason.
  EXPECT_TRUE(given_up);

  // A caller that gave up before the send opens nothing.
  const auto connections = origin.connections();
  // `given_up` is still true from the timer, so this request is cancelled from its start. The
  // unchanged connection count shows that the origin was never reached.
  EXPECT_EQ(std::get<UpstreamError>(open(env(), get("https://origin.test/trickle"), cancel)).kind,
            Kind::Cancelled);
  EXPECT_EQ(origin.connections(), connections);
}

}  // namespace
}  // namespace zelvik::http
