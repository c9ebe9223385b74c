// Idle upstream connections kept for the next request: reused only for the same checked address
// and host, never in place of the address check, and dropped when the server has ended them.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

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

class ConnectionPoolTest : public ::testing::Test {
 public:  // the cases' steps reach the fixture
  testkit::TestCa ca;
  testkit::FakeOrigin origin{ca, {"origin.test", "other.test"}};
  testkit::TestNetwork net{ca, origin.port()};
  asio::io_context io;
  asio::thread_pool blocking{1};  // joined before `io` goes
  std::shared_ptr<ZelvikHttpClient> client = std::make_shared<ZelvikHttpClient>(
      HttpClientOptions{}, net.policy());
  std::shared_ptr<UpstreamTls> tls = make_upstream_tls(net.policy().get());
  std::shared_ptr<UpstreamPool> pool = make_upstream_pool();  // closed before `io` goes

  UpstreamEnv env() { return {client, tls, blocking.get_executor(), pool}; }

  static UpstreamRequest get(const std::string& url, std::optional<std::string> range = {}) {
    UpstreamRequest request;
    request.url = std::get<support::Url>(support::Url::parse(url));
    request.origin = request.url;
    request.range = std::move(range);
    return request;
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return testkit::run_awaitable(io, std::move(work));
  }

  // The response opened, its body read whole, and the response dropped: "<status> <body>",
  // or "error <kind> <detail>".
  std::string fetch(UpstreamEnv e, UpstreamRequest request, UpstreamCancel cancel = {}) {
    auto opened = run(open_upstream(std::move(e), std::move(request), std::move(cancel)));
    if (auto* error = std::get_if<UpstreamError>(&opened)) {
      return "error " + std::to_string(static_cast<int>(error->kind)) + " " + error->detail;
    }
    auto& response = std::get<UpstreamResponse>(opened);
    auto body = run(read_body_capped(response, 1 << 20));
    if (auto* error = std::get_if<UpstreamError>(&body)) {
      return "error " + std::to_string(static_cast<int>(error->kind)) + " " + error->detail;
    }
    return std::to_string(response.status) + " " + std::get<std::string>(body);
  }
  std::string fetch(const std::string& url) { return fetch(env(), get(url)); }
};

std::string error_text(Kind kind) { return "error " + std::to_string(static_cast<int>(kind)); }

TEST_F(ConnectionPoolTest, OneConnectionCarriesRequestsToTheSameHost) {
  Reply chunked = Reply::text("chunked body");
  chunked.chunked = true;
  origin.route("/fixed", Reply::text("fixed body"));
  origin.route("/chunked", chunked);
  origin.route("/empty", Reply::text(""));
  Reply ranged = Reply::text("0123456789");
  ranged.ranges = true;
  origin.route("/file", ranged);
  origin.route("/missing", Reply::text("gone", 404));
  // Many TLS records, read ahead of the caller's reads.
  constexpr std::size_t kLarge = 768 * 1024;
  origin.route("/large", Reply::sized(kLarge));
  for (int round = 0; round < 2; ++round) {
    const std::string large = fetch("https://origin.test/large");
    EXPECT_EQ(large.substr(0, 4), "200 ");
    EXPECT_EQ(large.size(), 4 + kLarge);
    EXPECT_EQ(fetch("https://origin.test/fixed"), "200 fixed body");
    EXPECT_EQ(fetch("https://origin.test/chunked"), "200 chunked body");
    EXPECT_EQ(fetch("https://origin.test/empty"), "200 ");
    EXPECT_EQ(fetch("https://origin.test/missing"), "404 gone");
    // Each request's range is its own, whatever the connection carried before.
    EXPECT_EQ(fetch(env(), get("https://origin.test/file", "bytes=3-8")), "206 345678");
    EXPECT_EQ(fetch(env(), get("https://origin.test/file", "bytes=0-1")), "206 01");
  }
  EXPECT_EQ(origin.connections(), 1u);
  // The hop's address is still looked up and checked for every request.
  EXPECT_EQ(net.lookups().size(), 14u);
}

TEST_F(ConnectionPoolTest, NeverReusedPastTheChecks) {
  origin.route("/a", Reply::text("a"));
  Reply closing = Reply::text("last");
  closing.headers.emplace_back("Connection", "close");
  origin.route("/closing", closing);
  Reply big = Reply::sized(256 * 1024);
  big.chunk_size = 64 * 1024;
  big.chunk_delay = 20ms;  // the head arrives alone
  origin.route("/big", big);
  struct Case {
    const char* name;
    // Runs after a request to https://origin.test/a has left its connection idle; answers the
    // URL of the next request.
    std::function<std::string(ConnectionPoolTest&)> between;
    std::string expected;  // the next request's outcome, up to its length
    std::size_t connections;
  };
  const Case cases[] = {
      {"the same host and address", [](auto&) { return "https://origin.test/a"; }, "200 a", 1},
      // Its certificate was checked for origin.test only.
      {"another name at the same address",
       [](ConnectionPoolTest& t) {
         t.net.add_host("alias.test", {testkit::TestNetwork::kOriginIp});
         return "https://alias.test/a";
       },
       error_text(Kind::Network), 2},
      {"the name now at another address",
       [](ConnectionPoolTest& t) {
         t.net.add_host("origin.test", {testkit::TestNetwork::kOtherIp});
         return "https://origin.test/a";
       },
       "200 a", 2},
      {"the name now at an address the guard refuses",
       [](ConnectionPoolTest& t) {
         t.net.add_host("origin.test", {"10.0.0.7"});
         return "https://origin.test/a";
       },
       error_text(Kind::Blocked), 1},
      {"idle for too long",
       [](ConnectionPoolTest& t) {
         t.pool = make_upstream_pool(16, 20ms);
         EXPECT_EQ(t.fetch("https://origin.test/a"), "200 a");
         std::this_thread::sleep_for(60ms);
         return "https://origin.test/a";
       },
       "200 a", 3},
      {"the server said it closes",
       [](ConnectionPoolTest& t) {
         EXPECT_EQ(t.fetch("https://origin.test/closing"), "200 last");
         return "https://origin.test/a";
       },
       "200 a", 2},
      // The unread body goes on the connection the first request left.
      {"a body left unread",
       [](ConnectionPoolTest& t) {
         auto opened = t.run(open_upstream(t.env(), get("https://origin.test/big"), {}));
         EXPECT_TRUE(std::holds_alternative<UpstreamResponse>(opened));
         return "https://origin.test/a";
       },
       "200 a", 2},
      {"no pool",
       [](ConnectionPoolTest& t) {
         t.pool = nullptr;
         return "https://origin.test/a";
       },
       "200 a", 2},
      // Nor does it keep the connection of a request that ends after the closing.
      {"the pool closed",
       [](ConnectionPoolTest& t) {
         close_upstream_pool(*t.pool);
         EXPECT_EQ(t.fetch("https://origin.test/a"), "200 a");
         return "https://origin.test/a";
       },
       "200 a", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pool = make_upstream_pool();
    net.add_host("origin.test", {testkit::TestNetwork::kOriginIp});
    const auto before = origin.connections();
    ASSERT_EQ(fetch("https://origin.test/a"), "200 a");
    const std::string next = c.between(*this);
    EXPECT_EQ(fetch(next).substr(0, c.expected.size()), c.expected);
    EXPECT_EQ(origin.connections() - before, c.connections);
  }
}

TEST_F(ConnectionPoolTest, ConnectionsTheServerEndedAreLeft) {
  // The server closes after answering, without a word in the head: the idle connection is
  // found closed, or fails the next request, which then goes on a new one.
  Reply ending = Reply::text("ending");
  ending.close_when_sent = true;
  origin.route("/ending", ending);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch("https://origin.test/ending"), "200 ending");
  EXPECT_EQ(origin.connections(), 3u);

  // The server drops the reused connection on the request itself: sent once more, on a new one.
  Reply dropped;
  dropped.drop = true;
  origin.script("/flaky", {Reply::text("one"), dropped, Reply::text("three")});
  const auto before = origin.connections();
  EXPECT_EQ(fetch("https://origin.test/flaky"), "200 one");
  EXPECT_EQ(fetch("https://origin.test/flaky"), "200 three");
  EXPECT_EQ(origin.requests("/flaky").size(), 3u);
  EXPECT_EQ(origin.connections() - before, 2u);

  // A new connection that fails is not tried again.
  origin.route("/gone", dropped);
  EXPECT_EQ(fetch("https://origin.test/gone").substr(0, 7), error_text(Kind::Network));
  EXPECT_EQ(origin.requests("/gone").size(), 2u);  // the idle connection, then a new one
}

TEST_F(ConnectionPoolTest, AnEarlierCallersStopLeavesTheNextRequestAlone) {
  origin.route("/a", Reply::text("a"));
  Reply slow = Reply::sized(64 * 1024);
  slow.chunk_size = 16 * 1024;
  slow.chunk_delay = 20ms;
  origin.route("/slow", slow);
  std::function<void()> first_stop;
  UpstreamCancel first;
  first.on_give_up = [&](std::function<void()> stop) -> std::shared_ptr<void> {
    first_stop = std::move(stop);
    return nullptr;
  };
  ASSERT_EQ(fetch(env(), get("https://origin.test/a"), first), "200 a");
  ASSERT_TRUE(first_stop);

  auto opened = run(open_upstream(env(), get("https://origin.test/slow"), {}));
  ASSERT_TRUE(std::holds_alternative<UpstreamResponse>(opened));
  EXPECT_EQ(origin.connections(), 1u);
  first_stop();  // the first caller giving up late, while its connection serves another
  auto body = run(read_body_capped(std::get<UpstreamResponse>(opened), 1 << 20));
  ASSERT_TRUE(std::holds_alternative<std::string>(body));
  EXPECT_EQ(std::get<std::string>(body), Reply::sized(64 * 1024).body);
}

TEST_F(ConnectionPoolTest, TlsRefusesWhatTheCertificateDoesNotProve) {
  origin.route("/a", Reply::text("a"));
  testkit::TestCa stranger;
  testkit::FakeOrigin impostor(stranger, {"origin.test"});
  impostor.route("/a", Reply::text("a"));
  testkit::TestNetwork impostor_net(ca, impostor.port());
  UpstreamEnv to_impostor{std::make_shared<ZelvikHttpClient>(HttpClientOptions{}, impostor_net.policy()),
                          make_upstream_tls(impostor_net.policy().get()), blocking.get_executor(), pool};
  net.add_host("alias.test", {testkit::TestNetwork::kOriginIp});
  struct Case {
    const char* name;
    UpstreamEnv env;
    std::string url;
    std::string expected;
  } cases[] = {
      {"the name and the trusted CA", env(), "https://origin.test/a", "200 a"},
      {"a certificate from another CA", to_impostor, "https://origin.test/a", error_text(Kind::Network)},
      {"a name the certificate does not carry", env(), "https://alias.test/a", error_text(Kind::Network)},
      {"an address the certificate does not carry", env(), "https://11.1.1.1/a", error_text(Kind::Network)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fetch(c.env, get(c.url)).substr(0, c.expected.size()), c.expected);
  }
  EXPECT_EQ(origin.requests("/a").size(), 1u);
  EXPECT_TRUE(impostor.requests().empty());
}

}  // namespace
}  // namespace zelvik::http
