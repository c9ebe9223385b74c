/*
 * Checks the text helpers behind probing: error messages, URL normalising and joining, and the
 * reading of HLS and DASH manifests. Each helper gets literal input and is compared with an exact
 * result, with no request sent. The parsers report unusable input as an absent value, whereas
 * joining URLs falls back to the reference it was given.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zelvik/selector/probe.hpp"

namespace zelvik_selector {
namespace {

// The size error carries the limit that was exceeded, in bytes, not the size of the body.
TEST(ProbeRecords, ErrorTexts) {
  EXPECT_EQ(ProbeError::cancelled().message(), "probe cancelled");
  EXPECT_EQ(ProbeError::network("x").message(), "network error: x");
  EXPECT_EQ(ProbeError::blocked("missing host").message(), "blocked upstream URL: missing host");
  EXPECT_EQ(ProbeError::too_large(16777216).message(),
            "response body exceeds max_response_bytes=16777216");
}

// Scheme and host are lowered, the default port is dropped and dot segments are resolved, so
// /a/./b/../c.m3u8 becomes /a/c.m3u8. The query stays as it is. Text without a scheme, or with a
// space in the host, gives no value.
TEST(ProbeRecords, CanonicalUrl) {
  EXPECT_EQ(canonical_url("HTTPS://Media.Example.COM:443/a/./b/../c.m3u8?x=1"),
            "https://media.example.com/a/c.m3u8?x=1");
  EXPECT_EQ(canonical_url("https://a.example:8443/x"), "https://a.example:8443/x");
  EXPECT_EQ(canonical_url("media.example.com/a.m3u8"), std::nullopt);
  EXPECT_EQ(canonical_url("/relative/path"), std::nullopt);
  EXPECT_EQ(canonical_url("https://exa mple.com/"), std::nullopt);
}

// A relative reference replaces the last path segment of the base, and the base's query is
// dropped. Absolute references are normalised too. If the base or the result can't be parsed, the
// reference comes back unchanged.
TEST(ProbeRecords, ResolveAgainst) {
  const char* base = "https://cdn.example/hls/master.m3u8?t=1";
  EXPECT_EQ(resolve_against(base, "720/index.m3u8"), "https://cdn.example/hls/720/index.m3u8");
  EXPECT_EQ(resolve_against(base, "/root.ts"), "https://cdn.example/root.ts");
  EXPECT_EQ(resolve_against(base, "//other.example/x"), "https://other.example/x");
  EXPECT_EQ(resolve_against(base, "HTTPS://Other.Example:443/y"), "https://other.example/y");
  EXPECT_EQ(resolve_against("not a url", "seg.ts"), "seg.ts");
  EXPECT_EQ(resolve_against(base, "https://[::1"), "https://[::1");
}

TEST(Playlists, ResolutionHeight) {
  struct Case {
    const char* line;
    std::optional<std::uint32_t> want;
  };
  // The height must have digits and fit in 32 bits: 4294967295 is accepted, and one more gives no
  // value.
  const Case cases[] = {
      {"#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1280x720", 720},
      {"#EXT-X-STREAM-INF:RESOLUTION=1920X1080", std::nullopt},
      {"#EXT-X-STREAM-INF:RESOLUTION=1920X1080,CODECS=\"avc1.x2\"", 2},
      {"#EXT-X-STREAM-INF:BANDWIDTH=1", std::nullopt},
      {"#EXT-X-STREAM-INF:RESOLUTION=1280x,X=1", std::nullopt},
      {"#EXT-X-STREAM-INF:RESOLUTION=1x4294967295", 4294967295u},
      {"#EXT-X-STREAM-INF:RESOLUTION=1x4294967296", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_resolution_height(c.line), c.want) << c.line;
}

// Picks the greatest height not above the declared one, so 900 leads to 720. With no declared
// height, or one below every rendition such as 240, it takes 1080. Of two renditions with equal
// height the first listed wins.
TEST(Playlists, ChooseRendition) {
  // Line endings are mixed and one URI is padded with spaces, so the parser must accept both
  // endings and trim.
  const std::string master =
      "#EXTM3U\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=640x360\r\n"
      "  360.m3u8  \r\n"
      "\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=1280x720\n"
      "720.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=3,RESOLUTION=1920x1080\n"
      "1080.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=4,RESOLUTION=1920x1080\n"
      "1080-b.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=5,RESOLUTION=4000x3000\n"
      "# a comment\n"
      "3000.m3u8\n";
  struct Case {
    std::optional<std::uint32_t> declared;
    const char* want;
  };
  const Case cases[] = {{1080, "1080.m3u8"}, {900, "720.m3u8"}, {240, "1080.m3u8"},
                        {std::nullopt, "1080.m3u8"}, {360, "360.m3u8"}};
  for (const Case& c : cases) EXPECT_EQ(choose_rendition_uri(master, c.declared), c.want);

  // A lone rendition without a resolution is still usable. A tag with no line after it, or
  // followed by a blank one, yields nothing.
  EXPECT_EQ(choose_rendition_uri("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nonly.m3u8\n", 720),
            "only.m3u8");
  EXPECT_EQ(choose_rendition_uri("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1", 720), std::nullopt);
  EXPECT_EQ(choose_rendition_uri("#EXT-X-STREAM-INF:A=1\n\nx.m3u8\n", 720), std::nullopt);
}

// Fills the template for a first segment: the representation id and time become 0, and the number
// becomes 00001 with or without a width. Unknown identifiers and a single dollar sign stay as
// written, and the XML escape for an ampersand is decoded.
TEST(Playlists, MpdMediaTarget) {
  struct Case {
    const char* manifest;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"(<SegmentTemplate initialization="i.mp4" media="chunk-$RepresentationID$-$Number%05d$.m4s?a=1&amp;b=2"/>)",
       "chunk-0-00001.m4s?a=1&b=2"},
      {R"(<S media="seg-$Time$.mp4"/>)", "seg-0.mp4"},
      {R"(<S media="a$Bandwidth$b"/>)", "a$Bandwidth$b"},
      {R"(<S media="n$Number$-$Num$.ts"/>)", "n00001-$Num$.ts"},
      {R"(<S media="x$y"/>)", "x$y"},
      {R"(<MPD><BaseURL>a/</BaseURL></MPD>)", std::nullopt},
      {R"(<S media="open)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_mpd_media_target(c.manifest), c.want) << c.manifest;
}

// The first line that is neither blank nor a tag is the media URI, trimmed of spaces.
TEST(Playlists, FirstMediaUriAndDuration) {
  EXPECT_EQ(first_media_uri("#EXTM3U\r\n\r\n#EXTINF:4,\r\n   seg-1.ts \r\nseg-2.ts\r\n"),
            "seg-1.ts");
  EXPECT_EQ(first_media_uri("#EXTM3U\n#EXT-X-ENDLIST\n"), std::nullopt);

  // Durations that parse are summed, 10.0 + 5 = 15, and the others are skipped. If none parses the
  // result is absent rather than zero, so an unknown length can't pass for an empty one.
  EXPECT_EQ(playlist_duration_seconds("#EXTM3U\n#EXTINF:10.0,\na.ts\n#EXTINF:5,title\nb.ts\n"),
            15.0);
  EXPECT_EQ(playlist_duration_seconds("#EXTINF: 2.5 \na.ts\n#EXTINF:abc,\nb.ts\n"), 2.5);
  EXPECT_EQ(playlist_duration_seconds("#EXTM3U\na.ts\n"), std::nullopt);
  EXPECT_EQ(playlist_duration_seconds("#EXTINF:abc,\na.ts\n#EXTINF:,\n"), std::nullopt);
}

}  // namespace
}  // namespace zelvik_selector
