// The fast paths of segment bodies: a large warm body sent from its in-memory file, and a
// fetched one streamed to the player while it arrives. Both must carry exactly the bytes and
// headers of the buffered path.
#include <random>

#include "proxy_test_kit.hpp"

namespace zelvik::proxy::testing {
namespace {

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

TEST_F(ProxyTest, LargeBodiesGoOutWhole) {
  // A transport stream's sync byte first; an MP4 box type at bytes 4-8 for the other.
  std::string ts = random_bytes(3 * 1024 * 1024 + 17, 1);
  ts[0] = '\x47';
  std::string mp4 = random_bytes(700000, 2);
  mp4.replace(4, 4, "moof");
  Reply slow_ts = Reply::text(ts, 200, "application/octet-stream");
  slow_ts.chunk_size = 256 * 1024;
  slow_ts.chunk_delay = std::chrono::milliseconds(5);
  origin.route("/big.ts", slow_ts);
  origin.route("/big.m4s", Reply::text(mp4, 200, "application/octet-stream"));
  origin.route("/small.ts", Reply::text("\x47small", 200, "application/octet-stream"));
  auto s = hls_session();
  ASSERT_FALSE(proxy.seed_warm_entry(s.session_id, "https://origin.test/warm.ts", ts, "video/mp2t"));
  ASSERT_FALSE(proxy.seed_warm_entry(s.session_id, "https://origin.test/warm.m4s", mp4, ""));

  struct Case {
    std::string path;
    const std::string& body;
    std::string type;
  } cases[] = {
      {"/big.ts", ts, "video/mp2t"},       {"/big.m4s", mp4, "video/mp4"},
      {"/warm.ts", ts, "video/mp2t"},      {"/warm.m4s", mp4, "video/mp4"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      auto a = get(seg(s, "https://origin.test" + c.path));
      EXPECT_EQ(a.status, 200) << c.path;
      EXPECT_EQ(a.header("content-type"), c.type) << c.path;
      EXPECT_EQ(a.header("content-length"), std::to_string(c.body.size())) << c.path;
      EXPECT_EQ(a.body.size(), c.body.size()) << c.path;
      EXPECT_EQ(sha_hex(a.body), sha_hex(c.body)) << c.path;
    }
  }
  // The warm bodies never went upstream.
  EXPECT_TRUE(origin.requests("/warm.ts").empty());
  EXPECT_EQ(origin.requests("/big.ts").size(), 2u);
  EXPECT_EQ(get(seg(s, "https://origin.test/small.ts")).body, "\x47small");
}

}  // namespace
}  // namespace zelvik::proxy::testing
