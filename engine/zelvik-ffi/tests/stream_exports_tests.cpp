// The proxy, media and synchronisation exports, driven through the built engine library.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>

#include "engine_api.hpp"
#include "zelvik/support/json.hpp"

namespace {

using zelvik::support::Json;
using zelvik::ffi::testing::EngineApi;

// Loaded at the first call and shared by all tests in this process, so an engine left running by
// one test would be seen by the next. The fixture's shutdowns prevent that.
EngineApi& lib() {
  static EngineApi instance(ZELVIK_ENGINE_LIBRARY);
  return instance;
}

// Unreachable edge: the store's client refuses loopback addresses before any connection.
const char* kConfig =
    R"({"cacheDir":"/tmp/zelvik-exports-cache","bundledDir":"/tmp/zelvik-exports-bundled",)"
    R"("edgeBaseUrl":"https://127.0.0.1:9/edge/"})";

// Replies are often compared with this as raw text, so key order and spacing count as well as
// content.
std::string error_reply(const std::string& text) {
  return Json{{"error", text}, {"ok", false}}.dump();
}

// GET of a local URL over a plain socket: the status line's code and the body, or none.
std::optional<std::pair<int, std::string>> http_get(const std::string& url) {
  // Group 1 is the port and group 2 the path with its query. Another host, https or a URL without
  // a port gives none before a socket is opened.
  static const std::regex form(R"(http://127\.0\.0\.1:(\d+)(/.*))");
  std::smatch m;
  if (!std::regex_match(url, m, form)) return std::nullopt;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(m[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return std::nullopt;
  }
  // "Connection: close" asks the proxy to end the connection after its reply. The read loop below
  // has no other end mark, since it does not look at Content-Length.
  const std::string request = "GET " + m[2].str() + " HTTP/1.1\r\nHost: 127.0.0.1:" + m[1].str() +
                              "\r\nConnection: close\r\n\r\n";
  // A partial send counts as a failure and is not resumed.
  if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return std::nullopt;
  }
  std::string response;
  char buffer[4096];
  // Stops at 0, when the peer has closed, and at -1, on an error. Whatever had arrived by then is
  // judged by the header checks below.
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, n);
  close(fd);
  const std::size_t head_end = response.find("\r\n\r\n");
  if (response.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return std::nullopt;
  // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 404 Not Found" yields 404 from offset 9. The
  // 4 skips the blank line's "\r\n\r\n"; what follows is returned just as it was received.
  return std::make_pair(std::stoi(response.substr(9, 3)), response.substr(head_end + 4));
}

// Gives each test a fresh engine inside the shared library, with no sessions from earlier tests.
class StreamExports : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears an engine that may still be there; the result is ignored because having none is fine
    // too.
    lib().shutdown();
    ASSERT_EQ(lib().init(kConfig), 0);
  }
  void TearDown() override { lib().shutdown(); }

  // A new rewritten-playlist session: its id and local URL.
  std::pair<std::string, std::string> new_playlist_session(const std::string& body = "#EXTM3U\n") {
    const Json reply = lib().json(lib().prepare_playlist_rewrite(Json{{"playlistBody", body}}.dump().c_str()));
    // A function that returns a value cannot use ASSERT, so a failed call is recorded here and the
    // defaults below give the caller empty strings.
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return {reply.value("sessionId", ""), reply.value("localUrl", "")};
  }
};

// Group 1 is the session id, 16 lower-case hex digits, and group 2 the file name, which tells a
// playlist session from an MP4 one.
const std::regex kLocalUrl(R"(http://127\.0\.0\.1:\d+/s/([0-9a-f]{16})/(rewritten\.m3u8|stream\.mp4))");

}  // namespace

TEST_F(StreamExports, CloseSession) {
  auto& e = lib();
  const auto [id, url] = new_playlist_session();
  // The codes are 0 for a closed session, -1 for an id that names no open one and -2 when there is
  // no engine. An empty id counts as unknown, and so does an id closed a moment ago.
  EXPECT_EQ(e.close_session(""), -1);
  EXPECT_EQ(e.close_session("0123456789abcdef"), -1);
  EXPECT_EQ(e.close_session(id.c_str()), 0);
  EXPECT_EQ(e.close_session(id.c_str()), -1);
  // A closed session is gone from the proxy.
  auto served = http_get(url);
  // The proxy itself must still answer, so the check is for a 404 and not for a refused
  // connection. It therefore comes before the shutdown.
  ASSERT_TRUE(served);
  EXPECT_EQ(served->first, 404);
  EXPECT_EQ(e.shutdown(), 0);
  EXPECT_EQ(e.close_session(id.c_str()), -2);
}

TEST_F(StreamExports, PlaylistRewrite) {
  auto& e = lib();
  // Wrong types, and requests that are not objects, all get this one text. A bad body is reported
  // even when a session id is given.
  const std::string missing = error_reply(R"(missing or empty "playlistBody")");
  for (const char* request : {R"({})", R"({"playlistBody":""})", R"({"playlistBody":5})",
                              R"({"playlistBody":null,"sessionId":"x"})", R"([])", R"("#EXTM3U")"}) {
    EXPECT_EQ(e.take(e.prepare_playlist_rewrite(request)), missing) << request;
  }

  // A new session serves the body at its local URL, its URIs resolved there (the proxy's own).
  const std::string segment = "seg.ts?u=aHR0cHM6Ly9jZG4uZXhhbXBsZS9hLnRz&seq=0";
  const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\n";
  const auto [id, url] = new_playlist_session(head + segment + "\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, kLocalUrl)) << url;
  EXPECT_EQ(m[1], id);
  EXPECT_EQ(m[2], "rewritten.m3u8");
  auto served = http_get(url);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->first, 200);
  // The relative segment comes back absolute: the session's own URL up to its last slash, then the
  // segment with its query unchanged. The tag lines stay as they were.
  EXPECT_EQ(served->second, head + url.substr(0, url.rfind('/') + 1) + segment + "\n");

  // An empty or non-string id makes a new session, as no id does.
  for (const Json& given : {Json(""), Json(7), Json(nullptr)}) {
    const Json reply = e.json(e.prepare_playlist_rewrite(Json{{"playlistBody", "#EXTM3U\n"}, {"sessionId", given}}.dump().c_str()));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_NE(reply["sessionId"], id);
    EXPECT_TRUE(std::regex_match(reply.value("localUrl", ""), kLocalUrl)) << reply.dump();
  }

  // With the session's id the body replaces what it serves.
  const Json replaced = e.json(e.prepare_playlist_rewrite(Json{{"playlistBody", "#EXTM3U\n#v2\n"}, {"sessionId", id}}.dump().c_str()));
  // The id and the local URL both stay the same, so a player that holds the URL gets the new body
  // on its next fetch.
  EXPECT_EQ(replaced, (Json{{"localUrl", url}, {"ok", true}, {"sessionId", id}}));
  served = http_get(url);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->second, "#EXTM3U\n#v2\n");

  ASSERT_EQ(e.close_session(id.c_str()), 0);
  // Giving the id of a closed session neither revives it nor makes a new one, unlike an empty id.
  EXPECT_EQ(e.take(e.prepare_playlist_rewrite(Json{{"playlistBody", "#EXTM3U\n"}, {"sessionId", id}}.dump().c_str())),
            error_reply("unknown session"));

  // A body is held to a fetched playlist's cap, below the proxy's for stored bodies.
  const std::string too_big(16777217, '#');
  EXPECT_EQ(e.take(e.prepare_playlist_rewrite(Json{{"playlistBody", too_big}}.dump().c_str())),
            error_reply("upstream request failed: playlist refused: more than 4194304 bytes"));
}

TEST_F(StreamExports, Mp4StreamRequests) {
  auto& e = lib();
  // Nothing in this test serves the URL, so making a session must not depend on fetching it.
  const std::string ok_url = "https://cdn.example.com/film.mp4";
  // Cases with two bad fields fix the order of the checks: url, then isApple, then headers. A null
  // is accepted for headers but refused for isApple.
  struct Case {
    Json request;
    std::string error;  // empty: a session is made
  } cases[] = {
      {Json::object(), R"(missing or empty "url")"},
      {Json{{"url", ""}}, R"(missing or empty "url")"},
      {Json{{"url", 5}, {"isApple", "yes"}}, R"(missing or empty "url")"},
      {Json{{"url", ok_url}, {"isApple", "yes"}, {"headers", 5}}, R"("isApple" must be a boolean)"},
      {Json{{"url", ok_url}, {"isApple", nullptr}}, R"("isApple" must be a boolean)"},
      {Json{{"url", ok_url}, {"isApple", true}}, ""},
      {Json{{"url", ok_url}, {"isApple", false}}, ""},
      {Json{{"url", ok_url}, {"headers", nullptr}}, ""},
      {Json{{"url", ok_url}, {"headers", {{"Referer", "https://site.example/"}, {"User-Agent", "ua"}}}}, ""},
      {Json{{"url", ok_url}, {"headers", Json::array({Json::array({"Referer", "https://r.example/"})})}}, ""},
      {Json{{"url", ok_url}, {"headers", 5}},
       R"("headers" must be an object or an array of [name, value] pairs)"},
      {Json{{"url", ok_url}, {"headers", {{"X-N", 1}}}}, R"(header "X-N" must be a string)"},
      {Json{{"url", ok_url}, {"headers", Json::array({Json::array({"only-name"})})}},
       "header entries must be [name, value] pairs"},
      // What the proxy refuses as a session's upstream.
      {Json{{"url", "ftp://cdn.example.com/film.mp4"}}, "invalid configuration: upstreamUrl"},
      {Json{{"url", "https://user:pw@cdn.example.com/film.mp4"}}, "invalid configuration: upstreamUrl"},
      {Json{{"url", "not a url"}}, "invalid configuration: upstreamUrl"},
      // Plain http is relayed, on the same address rules.
      {Json{{"url", "http://cdn.example.com/film.mp4"}}, ""},
      // What its upstream fetches would refuse: no session that can never play.
      {Json{{"url", "http://127.0.0.1/film.mp4"}}, "blocked upstream URL"},
      {Json{{"url", "http://10.1.2.3/film.mp4"}}, "blocked upstream URL"},
      {Json{{"url", "https://127.0.0.1/film.mp4"}}, "blocked upstream URL"},
      {Json{{"url", "https://localhost/film.mp4"}}, "blocked upstream URL"},
      {Json{{"url", "https://10.1.2.3/film.mp4"}}, "blocked upstream URL"},
      {Json{{"url", "https://[::1]/film.mp4"}}, "blocked upstream URL"},
  };
  for (const auto& c : cases) {
    const std::string request = c.request.dump();
    const Json reply = e.json(e.prepare_mp4_stream(request.c_str()));
    if (c.error.empty()) {
      ASSERT_EQ(reply["ok"], true) << request << " " << reply.dump();
      std::smatch m;
      // The match results point into this string, so it has to be a named variable that outlives
      // their use.
      const std::string url = reply.value("localUrl", "");
      ASSERT_TRUE(std::regex_match(url, m, kLocalUrl)) << url;
      EXPECT_EQ(m[1], reply["sessionId"]);
      EXPECT_EQ(m[2], "stream.mp4");
      // Just localUrl, ok and sessionId.
      EXPECT_EQ(reply.size(), 3u);
    } else {
      EXPECT_EQ(reply, (Json{{"error", c.error}, {"ok", false}})) << request;
    }
  }
}

TEST_F(StreamExports, SyncAllWithUnreachableEdge) {
  auto& e = lib();
  // Forcing the sync changes nothing here, as the edge is refused either way.
  for (int32_t force : {0, 1}) {
    const Json reply = e.json(e.sync_all(force));
    // The outer "ok" says that the sync ran; each domain carries its own result, and both have
    // failed.
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const Json& domains = reply["domains"];
    ASSERT_EQ(domains.size(), 2u) << reply.dump();
    EXPECT_EQ(domains[0]["domain"], "vod");
    EXPECT_EQ(domains[1]["domain"], "sports");
    // Each domain is tried, and fails alike: the store's client refuses the loopback edge.
    for (const Json& entry : domains) {
      // Takes the domain from the entry itself, since the names and their order were checked just
      // above.
      EXPECT_EQ(entry, (Json{{"domain", entry["domain"]},
                             {"error", "http error: SSRF/security rejection: non-public IP address: 127.0.0.1"},
                             {"ok", false}}));
    }
  }
  e.shutdown();
  EXPECT_EQ(e.take(e.sync_all(0)), error_reply("engine not initialized"));
}

TEST_F(StreamExports, MediaToolReplies) {
  auto& e = lib();
  // Covers a byte order mark, CRLF line ends and an empty title, for which tvg-name steps in. The
  // user agent loses its surrounding spaces, and the second URL is dropped because no #EXTINF
  // precedes it.
  const Json channels = e.json(e.parse_iptv_m3u(
      "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1 tvg-name=\"Alt\" tvg-chno=\"7\",\r\n#EXTVLCOPT:http-user-agent= UA \r\n"
      "http://s.example/a\r\nhttp://s.example/stray\r\n"));
  EXPECT_EQ(channels.dump(),
            R"({"channels":[{"channelNumber":"7","group":"Uncategorized","headers":{"User-Agent":"UA"},)"
            R"("id":"Alt|http://s.example/a","logoUrl":null,"name":"Alt","streamUrl":"http://s.example/a"}],"ok":true})");
  EXPECT_EQ(e.take(e.parse_iptv_m3u("")), R"({"channels":[],"ok":true})");
  // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue, so the text is refused as a
  // whole.
  EXPECT_EQ(e.take(e.parse_iptv_m3u("#EXTM3U\n\xC3\x28")), error_reply("invalid argument"));

  // The SRT case has no hint, so its format is found from the content; " .ASS" shows that spaces,
  // the dot and case in a hint do not matter. Two \N in a row become one line break, as a blank
  // line would end a WebVTT cue. The last two cases sit on either side of the 16 MiB cap: 16777216
  // bytes pass, one more does not.
  struct Case {
    std::string bytes;
    const char* hint;
    std::string reply;
  } cases[] = {
      {"", "", Json{{"ok", true}, {"text", "WEBVTT\n"}}.dump()},
      {"00:00:01,000 --> 00:00:02,000\nTom & Jerry --> <b>go</b>\n", "",
       Json{{"ok", true}, {"text", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nTom &amp; Jerry --&gt; <b>go</b>"}}.dump()},
      {"[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,a\\N\\Nb\n", " .ASS",
       Json{{"ok", true}, {"text", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\na\nb"}}.dump()},
      {"raw text, not xz", "xz", error_reply("xz decompression failed: missing xz magic")},
      {std::string(16777217, 'x'), "vtt", error_reply("subtitle output exceeds 16777216 byte cap")},
      {std::string(16777216, 'x'), "vtt", Json{{"ok", true}, {"text", std::string(16777216, 'x')}}.dump()},
  };
  // Labels a failure with the first 40 bytes, as two of the inputs are about 16 MiB long.
  for (const auto& c : cases) EXPECT_EQ(e.convert(c.bytes, c.hint), c.reply) << c.bytes.substr(0, 40);
  const std::string header_only = Json{{"ok", true}, {"text", "WEBVTT\n"}}.dump();
  // A null pointer with length 0 is accepted as empty input and gives the bare header.
  EXPECT_EQ(e.take(e.convert_subtitle(nullptr, 0, "")), header_only);
  // The hint must be valid UTF-8 as well, even when the subtitle bytes are fine.
  EXPECT_EQ(e.convert("x", "\xFF"), error_reply("invalid argument"));
}
