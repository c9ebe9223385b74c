// The kit's own checks, through libcurl directly: what later integration tests rely on.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/test_ca.hpp"

using namespace zelvik::testkit;
using namespace std::chrono_literals;

namespace {

// The transfer result and the HTTP status are separate: a 404 still has CURLE_OK, and a failed
// handshake leaves status at 0.
struct Got {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
};

struct FetchOptions {
  std::vector<std::string> headers;
  bool trust_test_ca = true;
  bool follow = false;
  long timeout_ms = 20000;
};

// Serves as both body and header callback, with the target string passed as out. Returning
// anything but s * n would make curl abort the transfer.
size_t append(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}

Got fetch(const TestCa& ca, const FakeOrigin& origin, const std::string& path,
          const FetchOptions& opt = {}) {
  Got got;
  CURL* h = curl_easy_init();
  const std::string port = std::to_string(origin.port());
  const std::string url = (origin.is_tls() ? "https://origin.test:" : "http://origin.test:") +
                          port + path;
  // Pins origin.test to the loopback address for this port, so no DNS is needed while the URL
  // keeps the host name that the certificate is checked against.
  curl_slist* resolve = curl_slist_append(nullptr, ("origin.test:" + port + ":127.0.0.1").c_str());
  curl_slist* headers = nullptr;
  for (const auto& hd : opt.headers) headers = curl_slist_append(headers, hd.c_str());
  curl_blob blob{const_cast<char*>(ca.cert_pem().data()), ca.cert_pem().size(), CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  // Time-outs must work without signals, since the stall test runs several fetches on different
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, opt.timeout_ms);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, opt.follow ? 1L : 0L);
  if (opt.trust_test_ca) curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &got.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &got.headers);
  got.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &got.status);
  // The handle refers to both lists without copying them, so they are freed after it.
  curl_easy_cleanup(h);
  curl_slist_free_all(resolve);
  curl_slist_free_all(headers);
  return got;
}

// Each test gets a new authority and TLS origin. The order of the members matters, because origin
// is constructed from ca.
class FakeOriginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  TestCa ca;
  FakeOrigin origin{ca, {"origin.test", "127.0.0.1"}};
};

TEST_F(FakeOriginTest, ServesOverVerifiedTlsAndLogsHeaders) {
  origin.route("/hello", Reply::text("hi there"));
  // The route matches without the query and the log is searched by that bare path, yet the logged
  // target keeps "?x=1".
  Got got = fetch(ca, origin, "/hello?x=1", {{"X-Custom: one", "X-Custom: two"}});
  ASSERT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "hi there");
  auto log = origin.requests("/hello");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/hello?x=1");
  EXPECT_EQ(log[0].header("host"), "origin.test:" + std::to_string(origin.port()));
  // Header names are looked up in lower case although sent as X-Custom, and repeated headers keep
  // their values in order.
  EXPECT_EQ(log[0].header_values("x-custom"), (std::vector<std::string>{"one", "two"}));

  // Without the test root the certificate is refused and nothing reaches the handler.
  origin.clear_log();
  FetchOptions untrusted;
  untrusted.trust_test_ca = false;
  EXPECT_NE(fetch(ca, origin, "/hello", untrusted).code, CURLE_OK);
  EXPECT_TRUE(origin.requests().empty());
  EXPECT_EQ(fetch(ca, origin, "/missing").status, 404);
}

TEST_F(FakeOriginTest, FilesWithRangesAndEtags) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  auto dir = std::filesystem::temp_directory_path() / ("zelvik-kit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "f.bin") << "abcdefghij"; }
  origin.route("/f", Reply::file_with_ranges(dir / "f.bin", "application/octet-stream"));
  Got whole = fetch(ca, origin, "/f");
  EXPECT_EQ(whole.body, "abcdefghij");
  auto pos = whole.headers.find("ETag: ");
  ASSERT_NE(pos, std::string::npos);
  // Skips the six characters of "ETag: " and stops before the line end. The quotes stay in the
  // value, as If-None-Match needs them.
  std::string etag = whole.headers.substr(pos + 6, whole.headers.find("\r\n", pos) - pos - 6);

  struct Case {
    std::string header;
    long status;
    std::string body;
  };
  // The file has offsets 0 to 9 and range ends are inclusive, so 2-5 is four bytes. An end past
  // the file is clipped (8-100 gives "ij"), a start at 10 is a 416, and a request for several
  // ranges gets the whole file with 200.
  for (const Case& c : std::vector<Case>{{"Range: bytes=2-5", 206, "cdef"},
                                         {"Range: bytes=7-", 206, "hij"},
                                         {"Range: bytes=-3", 206, "hij"},
                                         {"Range: bytes=8-100", 206, "ij"},
                                         {"Range: bytes=10-", 416, ""},
                                         {"Range: bytes=1-2,4-5", 200, "abcdefghij"},
                                         {"If-None-Match: " + etag, 304, ""},
                                         {"If-None-Match: \"other\"", 200, "abcdefghij"}}) {
    Got got = fetch(ca, origin, "/f", {{c.header}});
    EXPECT_EQ(got.status, c.status) << c.header;
    EXPECT_EQ(got.body, c.body) << c.header;
  }
  EXPECT_NE(fetch(ca, origin, "/f", {{"Range: bytes=2-5"}}).headers.find("Content-Range: bytes 2-5/10"),
            std::string::npos);
  std::filesystem::remove_all(dir);
}

// A client that reconnects where a stalled body stopped must meet the same stall, not the bytes after it.
TEST_F(FakeOriginTest, AStalledFileStopsAtOneOffsetForEveryRange) {
  auto dir = std::filesystem::temp_directory_path() / ("zelvik-kit-stall-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "f.bin") << "abcdefghij"; }
  Reply stalled = Reply::file_with_ranges(dir / "f.bin", "application/octet-stream");
  // The limit is an offset in the file, not a count of bytes sent: a range from 2 gets "cd" before
  // the stall, and ranges from 4 or 6 get nothing.
  stalled.stall_after = 4;
  origin.route("/f", stalled);
  // The stall never ends, so the time-out only has to outlast the handshake and the first bytes on a
  // busy machine; the ranges run side by side to keep the case short.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "abcd"}, {"Range: bytes=2-", "cd"}, {"Range: bytes=4-", ""}, {"Range: bytes=6-", ""}};
  std::vector<std::future<Got>> fetches;
  for (const auto& [range, body] : cases) {
    FetchOptions brief;
    brief.timeout_ms = 5000;
    if (!range.empty()) brief.headers = {range};
    // The async policy forces a thread per fetch, so the four 5-second waits overlap instead of
    // adding up to 20. The options are captured by copy because brief ends with the loop pass.
    fetches.push_back(std::async(std::launch::async, [this, brief] { return fetch(ca, origin, "/f", brief); }));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    Got got = fetches[i].get();
    EXPECT_EQ(got.code, CURLE_OPERATION_TIMEDOUT) << cases[i].first;
    EXPECT_EQ(got.body, cases[i].second) << cases[i].first;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(FakeOriginTest, ScriptsStatusSequencesAndRedirectChains) {
  // Three replies for four fetches: the last one repeats once the script has run out.
  origin.script("/flaky", {Reply::text("busy", 503), Reply::text("busy", 503), Reply::text("ok")});
  std::vector<long> statuses;
  for (int i = 0; i < 4; ++i) statuses.push_back(fetch(ca, origin, "/flaky").status);
  EXPECT_EQ(statuses, (std::vector<long>{503, 503, 200, 200}));

  FetchOptions follow;
  follow.follow = true;
  for (bool absolute : {false, true}) {
    // Clearing the log keeps the two passes apart. Three redirects plus the final page make four
    // requests per pass.
    origin.clear_log();
    origin.redirect_chain("/chain", 3, 301, absolute);
    Got got = fetch(ca, origin, "/chain/0", follow);
    EXPECT_EQ(got.body, "end of chain");
    EXPECT_EQ(origin.requests().size(), 4u);
  }
  // The loop ended with the absolute form, so that chain is still routed, and an unfollowed fetch
  // shows the full URL in Location.
  Got one = fetch(ca, origin, "/chain/0");
  EXPECT_EQ(one.status, 301);
  EXPECT_NE(one.headers.find("Location: https://origin.test:"), std::string::npos);
}

TEST_F(FakeOriginTest, ThrottledDelayedAndCutBodies) {
  Reply slow = Reply::sized(1000);
  slow.chunked = true;
  slow.chunk_size = 300;
  slow.chunk_delay = 20ms;
  slow.head_delay = 50ms;
  origin.route("/slow", slow);
  auto start = std::chrono::steady_clock::now();
  Got got = fetch(ca, origin, "/slow");
  // 1000 bytes in pieces of 300 make four chunks, the last of 100. The bound is 50 ms before the
  // head plus 4 * 20 ms for the chunks. It is a lower bound only, so a slow machine cannot fail
  // it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 130ms);
  EXPECT_EQ(got.code, CURLE_OK);
  EXPECT_EQ(got.body, Reply::sized(1000).body);
  EXPECT_NE(got.headers.find("Transfer-Encoding: chunked"), std::string::npos);

  Reply cut = Reply::sized(1000);
  cut.close_after = 10;
  origin.route("/cut", cut);
  // The connection closes after 10 of 1000 bytes, and curl must report a partial transfer rather
  // than success.
  EXPECT_EQ(fetch(ca, origin, "/cut").code, CURLE_PARTIAL_FILE);

  // curl passes the status line to the header callback too, which is why the code can be found in
  // the headers.
  EXPECT_NE(fetch(ca, origin, "/x").headers.find("404"), std::string::npos);
  Got challenge = [&] {
    origin.route("/c", Reply::challenge_page());
    return fetch(ca, origin, "/c");
  }();
  EXPECT_EQ(challenge.status, 403);
  EXPECT_NE(challenge.body.find("Just a moment"), std::string::npos);
}

// Stands outside the fixture because that one always builds a TLS origin. The authority is here
// just to satisfy fetch, which picks the http scheme from is_tls.
TEST(FakeOriginPlain, ServesPlainHttp) {
  TestCa ca;
  FakeOrigin origin;
  origin.route("/p", Reply::text("plain"));
  EXPECT_FALSE(origin.is_tls());
  EXPECT_EQ(fetch(ca, origin, "/p").body, "plain");
}

}  // namespace
