// The fast paths of segment bodies: large warm and fetched bodies carry exactly their bytes and
// headers, and fetches go on the upstream connections earlier ones left open.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "body_file.hpp"
#include "inner.hpp"
#include "proxy_test_kit.hpp"

namespace zelvik::proxy::testing {
namespace {

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// A connection to the proxy; `rcvbuf` (when not 0) keeps most of a large answer unsent.
int connect_to(std::uint16_t port, int rcvbuf = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (rcvbuf != 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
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
  {
    // Each large warm body is held once: in its file, not also in the process's memory.
    std::lock_guard sessions(proxy.inner()->sessions_mu);
    auto& session = *proxy.inner()->sessions.map.at(s.session_id);
    std::lock_guard warm(session.warm_mu);
    for (const char* key : {"https://origin.test/warm.ts", "https://origin.test/warm.m4s"}) {
      const WarmBody& body = session.warm.at(key);
      EXPECT_EQ(body.bytes, nullptr) << key;
      ASSERT_NE(body.file, nullptr) << key;
      EXPECT_EQ(stored_size(body), std::string_view(key).ends_with(".ts") ? ts.size() : mp4.size()) << key;
      // Only a body that fits the system's largest pipe is also held in one.
      EXPECT_EQ(body.file->pipe_fd() >= 0, body.file->size() <= BodyFile::kMaxPipedSize) << key;
    }
  }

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

TEST_F(ProxyTest, LargeWarmBodiesKeepTheConnectionAndOutlivePeersThatHangUp) {
  // The largest body sent from its pipe, and one sent from its file alone.
  for (const std::size_t size : {BodyFile::kMaxPipedSize, std::size_t{4 * 1024 * 1024}}) {
    SCOPED_TRACE(size);
    std::string ts = random_bytes(size, static_cast<unsigned>(size));
    ts[0] = '\x47';
    auto s = hls_session();
    ASSERT_FALSE(
        proxy.seed_warm_entry(s.session_id, "https://origin.test/warm.ts", ts, "video/mp2t"));
    const std::string target = seg(s, "https://origin.test/warm.ts");
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(proxy.port()) + "\r\n\r\n";
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nCache-Control: no-store\r\n"
        "Content-Length: " + std::to_string(ts.size()) + "\r\n\r\n" + ts;

    // Three requests written at once on one connection: three whole answers, byte for byte.
    int fd = connect_to(proxy.port());
    const std::string thrice = request + request + request;
    ASSERT_EQ(::send(fd, thrice.data(), thrice.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(thrice.size()));
    std::string in;
    std::vector<char> buf(1 << 16);
    while (in.size() < 3 * answer.size()) {
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      in.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(in.size(), 3 * answer.size());
    EXPECT_EQ(sha_hex(in), sha_hex(answer + answer + answer));

    // Peers that reset the connection with most of the body unsent: each is dropped, and the
    // proxy (the test's own process) goes on serving.
    for (int i = 0; i < 3; ++i) {
      fd = connect_to(proxy.port(), 4096);
      ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(request.size()));
      EXPECT_GT(::recv(fd, buf.data(), 1000, MSG_WAITALL), 0);
      linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(fd);
    }
    auto a = get(target);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(sha_hex(a.body), sha_hex(ts));
  }
}

TEST_F(ProxyTest, ManyLargeWarmBodiesHoldFewDescriptors) {
  // A large warm body may keep a descriptor (two when piped); many of them must not use up the
  // host program's.
  auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const std::string body = random_bytes(BodyFile::kMinSize, 4);
  const std::vector<SessionInfo> sessions = {hls_session(), hls_session(), hls_session()};
  // Once a request is answered the proxy's runtime, with its own descriptors, is complete.
  ASSERT_NE(get("/").status, 0);
  const auto before = open_descriptors();
  for (const auto& s : sessions) {
    for (int k = 0; k < BodyFile::kMaxFiles; ++k) {
      ASSERT_FALSE(proxy.seed_warm_entry(s.session_id,
                                         "https://origin.test/" + std::to_string(k) + ".ts", body,
                                         "video/mp2t"));
    }
  }
  EXPECT_LE(open_descriptors() - before, BodyFile::kMaxFiles + BodyFile::kMaxPiped);
  // The first session's first bodies have files and pipes, its last ones files alone, the later
  // sessions' neither: all go out whole.
  for (const auto& s : sessions) {
    for (int k : {0, BodyFile::kMaxFiles - 1}) {
      auto a = get(seg(s, "https://origin.test/" + std::to_string(k) + ".ts"));
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(sha_hex(a.body), sha_hex(body));
    }
  }
}

TEST_F(ProxyTest, SegmentFetchesShareUpstreamConnections) {
  // One idle connection per proxy worker serves the following fetches of any session, with
  // each request's own headers and range.
  origin.route("/a.ts", Reply::text("\x47" "aaaa", 200, "video/mp2t"));
  Reply ranged = Reply::text("\x47" "0123456789", 200, "video/mp2t");
  ranged.ranges = true;
  origin.route("/r.ts", ranged);
  auto first = hls_session({{"Cookie", "s=1"}});
  auto second = hls_session({{"Cookie", "s=2"}});
  for (int i = 0; i < 4; ++i) {
    const auto& s = i % 2 ? second : first;
    EXPECT_EQ(get(seg(s, "https://origin.test/a.ts")).body, "\x47" "aaaa");
    auto part = get(seg(s, "https://origin.test/r.ts"), {"Range: bytes=2-4"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "123");
  }
  EXPECT_LE(origin.connections(), 2u);
  const auto sent = origin.requests();
  ASSERT_EQ(sent.size(), 8u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].header("cookie"), i / 2 % 2 ? "s=2" : "s=1") << i;
    const std::optional<std::string> range = i % 2 ? std::optional<std::string>("bytes=2-4")
                                                   : std::nullopt;
    EXPECT_EQ(sent[i].header("range"), range) << i;
  }
}

}  // namespace
}  // namespace zelvik::proxy::testing
