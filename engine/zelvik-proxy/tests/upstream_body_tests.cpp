// Fetched bodies live in recycled buffers: a later, shorter body must come out exact, with
// nothing of an earlier one in it.
#include "body_pool.hpp"
#include "proxy_test_kit.hpp"

using namespace zelvik::proxy;
using namespace zelvik::proxy::testing;
using zelvik::testkit::Reply;

TEST_F(ProxyTest, RecycledBodyBuffersCarryNothingOver) {
  // A chunked reply announces no total length, so its size is known only once the body has ended.
  auto chunked = [](std::string body) {
    Reply r = Reply::text(std::move(body), 200, "video/mp2t");
    r.chunked = true;
    return r;
  };
  // Long bodies come before shorter ones, so a leftover tail, such as an 'L' after "short body",
  // would break the exact comparison below.
  struct Case {
    std::string path;
    Reply reply;
  } cases[] = {
      {"/long", Reply::text(std::string(600 * 1024, 'L'), 200, "video/mp2t")},
      {"/short", Reply::text("short body", 200, "video/mp2t")},
      {"/empty", Reply::text("", 200, "video/mp2t")},
      {"/long-chunked", chunked(std::string(300 * 1024, 'C'))},
      {"/short-chunked", chunked("tiny")},
      {"/denied", Reply::text("no", 403, "text/plain")},
  };
  for (const auto& c : cases) origin.route(c.path, c.reply);
  auto s = hls_session();
  // The second round starts when bodies of all six cases have already passed through the proxy.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      auto a = get(seg(s, "https://origin.test" + c.path));
      EXPECT_EQ(a.status, static_cast<int>(c.reply.status)) << c.path;
      EXPECT_EQ(a.body, c.reply.body) << c.path << " round " << round;
    }
  }
}

TEST(BodyPool, PicksTheSmallestFittingBufferAndKeepsItsCaps) {
  auto pool = std::make_shared<BodyPool>();
  // Compared with a fresh string's capacity, not 0, because a library may store short strings
  // inside the object.
  EXPECT_EQ(pool->take(4096).capacity(), std::string().capacity()) << "an empty pool lends nothing";
  {
    std::string small, large;
    small.reserve(1000);
    large.reserve(100000);
    // The returned pointers keep both buffers out of the pool; they become idle when this scope
    // ends.
    auto a = pool->share(std::move(small));
    auto b = pool->share(std::move(large));
  }
  EXPECT_EQ(pool->idle_buffers(), 2u);
  // The 1000-byte buffer cannot hold 5000, so the 100000-byte one is lent.
  std::string fit = pool->take(5000);
  EXPECT_GE(fit.capacity(), 100000u);
  std::string rest = pool->take(1 << 20);
  EXPECT_GE(rest.capacity(), 1000u);
  EXPECT_TRUE(rest.empty()) << "a buffer too small comes back emptied, so growing it copies nothing";
  EXPECT_EQ(pool->idle_buffers(), 0u);

  // Buffers beyond the byte cap are freed, not kept.
  {
    std::string huge;
    huge.reserve(BodyPool::kMaxBytes + 1);
    // The result is discarded, so the buffer is released by the end of this statement.
    pool->share(std::move(huge));
  }
  EXPECT_EQ(pool->idle_buffers(), 0u);
  {
    // Holding every pointer until the scope ends releases kMaxBuffers + 3 buffers together, three
    // over the count cap.
    std::vector<std::shared_ptr<const std::string>> held;
    for (std::size_t i = 0; i < BodyPool::kMaxBuffers + 3; ++i) {
      held.push_back(pool->share(std::string(64, 'x')));
    }
  }
  EXPECT_EQ(pool->idle_buffers(), BodyPool::kMaxBuffers);
}
