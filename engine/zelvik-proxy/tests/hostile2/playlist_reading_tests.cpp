// Playlists shaped so that a line-by-line rewrite and the player's demuxer could read them
// differently. Whatever the demuxer reads as a URI must come out routed through the proxy, or the
// playlist must be refused; a player reading them through the proxy never reaches an inward address.
#include <gtest/gtest.h>

#include "proxy_test_kit.hpp"
#include "rewrite_expectations.hpp"

using namespace zelvik::proxy;
using namespace zelvik::proxy::testing;
using zelvik::support::Url;
using zelvik::testkit::FakeOrigin;

namespace {

const std::string kInward = "http://127.0.0.1:9";

}  // namespace

TEST(HostilePlaylistRewrite, LinesAndAttributesAreReadAsThePlayerReadsThem) {
  const std::string c = kInward;
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      // A lone CR ends a line; CR LF is one line end.
      {"#EXTINF:1.0,\r" + c + "/x.ts\n", "#EXTINF:1.0,\r" + seg(c + "/x.ts", 0) + "\n"},
      {"#EXTM3U\r#EXT-X-STREAM-INF:BANDWIDTH=1\r" + c + "/v.m3u8\r\n",
       "#EXTM3U\r#EXT-X-STREAM-INF:BANDWIDTH=1\r" + child(c + "/v.m3u8") + "\r\n"},
      {std::string("#EXTINF:1.0,\0", 13) + c + "/x.ts\n", "refused: a NUL byte"},
      // Attribute names are matched whole; bare values are values.
      {"#EXT-X-KEY:METHOD=AES-128,XURI=\"x\",URI=\"" + c + "/k\"",
       "#EXT-X-KEY:METHOD=AES-128,XURI=\"x\",URI=\"" + key(c + "/k") + "\""},
      {"#EXT-X-KEY:METHOD=AES-128,URI=" + c + "/k,IV=0x1",
       "#EXT-X-KEY:METHOD=AES-128,URI=\"" + key(c + "/k") + "\",IV=0x1"},
      {"#EXT-X-MEDIA:TYPE=AUDIO,URI=" + c + "/a.m3u8 NAME=\"n\"",
       "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"" + child(c + "/a.m3u8") + "\" NAME=\"n\""},
      {"#EXT-X-MAP:URI=" + c + "/init.mp4", "#EXT-X-MAP:URI=\"" + seg(c + "/init.mp4", 0) + "\""},
      {"#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"" + c + "/i.m3u8\"",
       "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"" + child(c + "/i.m3u8") + "\""},
      // The demuxer keeps the last of several URIs, and needs no comma after a quoted value.
      {"#EXT-X-KEY:URI=\" k \",X=1,URI=\"" + c + "/k\"",
       "#EXT-X-KEY:URI=\"" + key("https://cdn.test/live/k") + "\",X=1,URI=\"" + key(c + "/k") + "\""},
      {"#EXT-X-KEY:METHOD=\"A\"URI=\"" + c + "/k\"",
       "#EXT-X-KEY:METHOD=\"A\"URI=\"" + key(c + "/k") + "\""},
      // An unclosed quote runs to the end of the line; an escaped quote does not close one.
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin  ",
       "#EXT-X-KEY:METHOD=AES-128,URI=\"" + key("https://cdn.test/live/k.bin") + "\"  "},
      {"#EXT-X-KEY:IV=\"\\\",URI=" + c + "/k,X=\\\"\"", "#EXT-X-KEY:IV=\"\\\",URI=" + c + "/k,X=\\\"\""},
      // A variant stays pending across tags and blank lines until its URI line.
      {"#EXT-X-STREAM-INF:BANDWIDTH=1\n \t\nv.m3u8",
       "#EXT-X-STREAM-INF:BANDWIDTH=1\n \t\n" + child("https://cdn.test/live/v.m3u8")},
      // What cannot be routed is refused.
      {"#EXT-X-SESSION-DATA:DATA-ID=\"d\",URI=\"" + c + "/d.json\"",
       "refused: a URI on #EXT-X-SESSION-DATA on line 1"},
      {"#EXTM3U\n#EXTINF:1,\nhttps://[bad/x.ts\n", "refused: a URI that does not resolve on line 3"},
      {"#EXT-X-MAP:URI=\"https://[bad\"", "refused: a URI of #EXT-X-MAP that does not resolve on line 1"},
  };
  for (const auto& k : cases) EXPECT_EQ(rewrite(k.in), k.out) << k.in;
}

// A playlist that may name only the proxy's own URLs: they come out absolute, as the player would
// resolve them; anything else, however spelt, refuses the playlist.
TEST(HostilePlaylistRewrite, OnlyTheProxysOwnUrlsPassWhereNothingElseMay) {
  HlsRewriteOptions options{"http://127.0.0.1:8080", "0123456789abcdef", false, false};
  options.proxy_urls_only = true;
  const Url at = url(kBase + "/rewritten.m3u8");
  const std::string own = kBase + "/p.m3u8?u=eA";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"#EXT-X-STREAM-INF:BANDWIDTH=1\np.m3u8?u=eA", "#EXT-X-STREAM-INF:BANDWIDTH=1\n" + own},
      {"#EXTINF:1,\n/s/x/seg.ts?u=eA&seq=1\r\n", "#EXTINF:1,\nhttp://127.0.0.1:8080/s/x/seg.ts?u=eA&seq=1\r\n"},
      {"#EXT-X-KEY:METHOD=AES-128,URI=" + own, "#EXT-X-KEY:METHOD=AES-128,URI=\"" + own + "\""},
      {"#EXTINF:1,\n" + kInward + "/x.ts", "refused: a URI outside the proxy on line 2"},
      {"#EXTINF:1,\r//127.0.0.1:9/x.ts", "refused: a URI outside the proxy on line 2"},
      {"#EXTINF:1,\nhttp://127.0.0.1:80801/x.ts", "refused: a URI that does not resolve on line 2"},
      {"#EXTINF:1,\nhttp://127.0.0.1:8081/x.ts", "refused: a URI outside the proxy on line 2"},
      {"#EXTINF:1,\nhttp://u@127.0.0.1:8080/x.ts", "refused: a URI outside the proxy on line 2"},
      {"#EXTINF:1,\nhttps://127.0.0.1:8080/x.ts", "refused: a URI outside the proxy on line 2"},
      {"#EXT-X-MAP:URI=\"https://cdn.test/init.mp4\"", "refused: a URI of #EXT-X-MAP outside the proxy on line 1"},
      {"#EXT-X-MEDIA:TYPE=AUDIO,URI=\"" + own + "\",URI=\"http://10.0.0.1/a.m3u8\"",
       "refused: a URI of #EXT-X-MEDIA outside the proxy on line 1"},
  };
  for (const auto& k : cases) {
    auto out = rewrite_playlist(options, k.in, at);
    auto* refused = std::get_if<PlaylistRefusal>(&out);
    EXPECT_EQ(refused ? "refused: " + refused->reason : std::get<std::string>(out), k.out) << k.in;
  }
}

namespace {

// A player (ffprobe) reads hostile playlists through the proxy while an inward HTTP server on
// loopback counts the connections it gets.
class HostilePlaylistPlayer : public ProxyTest {
 protected:
  void SetUp() override {
    if (run("ffprobe -version").exit != 0) GTEST_SKIP() << "ffprobe is not installed";
  }
  FakeOrigin catcher;
};

}  // namespace

TEST_F(HostilePlaylistPlayer, NoShapeReachesAnInwardAddress) {
  const std::string c = "http://127.0.0.1:" + std::to_string(catcher.port());
  const std::string media_head = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  const std::string tail = "#EXTINF:1.0,\nseg.ts\n#EXT-X-ENDLIST\n";
  const std::pair<std::string, std::string> shapes[] = {
      {"cr-segment", media_head + "#EXTINF:1.0,\r" + c + "/x.ts\n#EXT-X-ENDLIST\n"},
      {"nul-segment", media_head + std::string("#EXTINF:1.0,\0", 13) + c + "/x.ts\n#EXT-X-ENDLIST\n"},
      {"key-xuri", media_head + "#EXT-X-KEY:METHOD=AES-128,XURI=\"x\",URI=\"" + c + "/k\"\n" + tail},
      {"key-bare", media_head + "#EXT-X-KEY:METHOD=AES-128,URI=" + c + "/k\n" + tail},
      {"key-twice", media_head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",URI=\"" + c + "/k\"\n" + tail},
      {"map-bare", media_head + "#EXT-X-MAP:URI=" + c + "/init.mp4\n" + tail},
      {"media-bare", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"n\",URI=" + c +
                         "/a.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nclean.m3u8\n"},
      {"cr-master", "#EXTM3U\r#EXT-X-STREAM-INF:BANDWIDTH=1\r" + c + "/v.m3u8\r"},
      {"variant-after-tag",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-PROGRAM-DATE-TIME:x\ninward.m3u8\n"},
      {"variant-after-blank", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n \t\ninward.m3u8\n"},
  };
  const auto playlist = [](const std::string& text) {
    return Reply::text(text, 200, "application/vnd.apple.mpegurl");
  };
  origin.route("/h/clean.m3u8", playlist(media_head + tail));
  origin.route("/h/inward.m3u8", playlist(media_head + "#EXTINF:1.0,\n" + c + "/x.ts\n#EXT-X-ENDLIST\n"));
  origin.route("/h/seg.ts", Reply::text(std::string(188 * 10, '\x47'), 200, "video/mp2t"));

  for (const auto& [name, text] : shapes) {
    origin.route("/h/" + name + ".m3u8", playlist(text));
    auto s = hls_session({}, "https://origin.test/h/" + name + ".m3u8");
    const std::size_t before = catcher.connections();
    const Ran probe = run("ffprobe -v error '" + s.local_url + "'");
    EXPECT_FALSE(origin.requests("/h/" + name + ".m3u8").empty()) << name << ": " << probe.output;
    EXPECT_EQ(catcher.connections(), before) << name << ": " << probe.output;
  }
}
