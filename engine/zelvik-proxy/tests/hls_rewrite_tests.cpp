// Playlist rewriting: whole playlists in, whole playlists out.
#include <gtest/gtest.h>

#include "rewrite_expectations.hpp"

using namespace zelvik::proxy;
using namespace zelvik::proxy::testing;
using zelvik::support::Url;

// Covers the places where a master playlist carries a URI: an attribute of a tag, or the line
// after a STREAM-INF tag. Audio, variant and I-frame playlists become child routes, while the
// session key becomes a key route.
TEST(RewritePlaylist, MasterPlaylist) {
  // The second MEDIA tag has no URI and must pass through untouched. The comment after STREAM-INF
  // must not be taken for the variant's URI, and the absolute URL must keep its path case and its
  // escaped query.
  const std::string in =
      "#EXTM3U\n"
      "#EXT-X-INDEPENDENT-SEGMENTS\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",URI=\"audio/en.m3u8\",DEFAULT=YES\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"sub\",NAME=\"x\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"aud\"\n"
      "# a comment between the tag and its URI\n"
      "low/index.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2000000\n"
      "https://other.test/HIGH/index.m3u8?token=a%20b\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=100000,URI=\"iframes.m3u8\"\n"
      "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"k.bin\"\n";
  const std::string out =
      "#EXTM3U\n"
      "#EXT-X-INDEPENDENT-SEGMENTS\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",URI=\"" +
      child("https://cdn.test/live/audio/en.m3u8") + "\",DEFAULT=YES\n" +
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"sub\",NAME=\"x\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"aud\"\n"
      "# a comment between the tag and its URI\n" +
      child("https://cdn.test/live/low/index.m3u8") + "\n" +
      "#EXT-X-STREAM-INF:BANDWIDTH=2000000\n" +
      child("https://other.test/HIGH/index.m3u8?token=a%20b") + "\n" +
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=100000,URI=\"" +
      child("https://cdn.test/live/iframes.m3u8") + "\"\n" +
      "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"" + key("https://cdn.test/live/k.bin") + "\"\n";
  EXPECT_EQ(rewrite(in), out);
  EXPECT_TRUE(is_master_playlist(in));
}

// Follows the sequence counter through a media playlist: the three segments get 100, 101 and 102,
// while both MAP entries get 0 and do not advance it.
TEST(RewritePlaylist, MediaPlaylistWithKeysMapAndSequence) {
  // The inputs cover several forms of reference: "../keys/k1.bin" climbs out of /live/,
  // "/abs/seg101.ts" starts at the host root and has spaces to trim, and "//edge.test/seg102.ts"
  // takes only the scheme from the base. The sequence tag has spaces and a plus sign around its
  // number.
  const std::string in =
      "#EXTM3U\n"
      "#EXT-X-TARGETDURATION:4\n"
      "#EXT-X-MEDIA-SEQUENCE: +100 \n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/k1.bin\",IV=0x000102030405060708090a0b0c0d0e0f\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
      "#EXTINF:4.0,\n"
      "seg100.ts\n"
      "#EXT-X-BYTERANGE:1000@720\n"
      "#EXTINF:4.0,\n"
      "  /abs/seg101.ts  \n"
      "#EXT-X-KEY:METHOD=NONE\n"
      "#EXT-X-DISCONTINUITY\n"
      "#EXTINF:4.0,\n"
      "//edge.test/seg102.ts\n"
      "#EXT-X-MAP:URI=\"init2.mp4\"\n"
      "#EXT-X-ENDLIST\n";
  // The sequence tag is read as 100 but written back with its spaces and plus sign. Byte ranges,
  // the IV and the discontinuity tag are also unchanged.
  const std::string out =
      "#EXTM3U\n"
      "#EXT-X-TARGETDURATION:4\n"
      "#EXT-X-MEDIA-SEQUENCE: +100 \n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"" +
      key("https://cdn.test/keys/k1.bin") + "\",IV=0x000102030405060708090a0b0c0d0e0f\n" +
      "#EXT-X-MAP:URI=\"" + seg("https://cdn.test/live/init.mp4", 0) + "\",BYTERANGE=\"720@0\"\n" +
      "#EXTINF:4.0,\n" + seg("https://cdn.test/live/seg100.ts", 100) + "\n" +
      "#EXT-X-BYTERANGE:1000@720\n"
      "#EXTINF:4.0,\n" +
      seg("https://cdn.test/abs/seg101.ts", 101) + "\n" +
      "#EXT-X-KEY:METHOD=NONE\n"
      "#EXT-X-DISCONTINUITY\n"
      "#EXTINF:4.0,\n" +
      seg("https://edge.test/seg102.ts", 102) + "\n" +
      "#EXT-X-MAP:URI=\"" + seg("https://cdn.test/live/init2.mp4", 0) + "\"\n" +
      "#EXT-X-ENDLIST\n";
  EXPECT_EQ(rewrite(in), out);
  EXPECT_FALSE(is_master_playlist(in));

  // Not through the proxy: absolute upstream URLs, and the counter still moves.
  const std::string direct =
      "#EXTM3U\n"
      "#EXT-X-TARGETDURATION:4\n"
      "#EXT-X-MEDIA-SEQUENCE: +100 \n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://cdn.test/keys/k1.bin\","
      "IV=0x000102030405060708090a0b0c0d0e0f\n"
      "#EXT-X-MAP:URI=\"https://cdn.test/live/init.mp4\",BYTERANGE=\"720@0\"\n"
      "#EXTINF:4.0,\n"
      "https://cdn.test/live/seg100.ts\n"
      "#EXT-X-BYTERANGE:1000@720\n"
      "#EXTINF:4.0,\n"
      "https://cdn.test/abs/seg101.ts\n"
      "#EXT-X-KEY:METHOD=NONE\n"
      "#EXT-X-DISCONTINUITY\n"
      "#EXTINF:4.0,\n"
      "https://edge.test/seg102.ts\n"
      "#EXT-X-MAP:URI=\"https://cdn.test/live/init2.mp4\"\n"
      "#EXT-X-ENDLIST\n";
  // The second argument sends keys through the proxy and the third segments. With both off, URIs
  // are still made absolute, since a player would otherwise resolve them against the proxy's
  // address.
  EXPECT_EQ(rewrite(in, false, false), direct);
  // Keys and segments are chosen independently.
  const std::string mixed = rewrite(in, true, false);
  EXPECT_NE(mixed.find(key("https://cdn.test/keys/k1.bin")), std::string::npos);
  // The newlines on both sides prove that the bare URL is the whole line.
  EXPECT_NE(mixed.find("\nhttps://cdn.test/live/seg100.ts\n"), std::string::npos);
}

// Each tag is read after one that set 3, so an expected 3 means that the tag was ignored. One plus
// sign is accepted; a minus sign, a second plus, trailing letters and an empty value are not. The
// value ending in 616 is one more than 64 bits can hold, and the one ending in 615 is the largest
// that fits.
TEST(RewritePlaylist, MediaSequenceValues) {
  struct Case {
    std::string tag;
    std::uint64_t first;
  } cases[] = {
      {"#EXT-X-MEDIA-SEQUENCE:7", 7},
      {"#EXT-X-MEDIA-SEQUENCE:+7", 7},
      {"#EXT-X-MEDIA-SEQUENCE:-7", 3},
      {"#EXT-X-MEDIA-SEQUENCE:7a", 3},
      {"#EXT-X-MEDIA-SEQUENCE:", 3},
      {"#EXT-X-MEDIA-SEQUENCE:++7", 3},
      {"#EXT-X-MEDIA-SEQUENCE:18446744073709551616", 3},
      {"#EXT-X-MEDIA-SEQUENCE:18446744073709551615", 18446744073709551615ull},
  };
  for (const auto& c : cases) {
    // An earlier tag sets 3; an unreadable later one leaves it.
    const std::string out = rewrite("#EXT-X-MEDIA-SEQUENCE:3\n" + c.tag + "\na.ts\nb.ts");
    // The counter stays at the largest value instead of wrapping to 0, so both segments then share
    // one number.
    const std::uint64_t second = c.first == 18446744073709551615ull ? c.first : c.first + 1;
    // Both tags are expected in the output as written, even one whose value was ignored.
    EXPECT_EQ(out, "#EXT-X-MEDIA-SEQUENCE:3\n" + c.tag + "\n" + seg("https://cdn.test/live/a.ts", c.first) +
                       "\n" + seg("https://cdn.test/live/b.ts", second))
        << c.tag;
  }
}

// After a STREAM-INF tag the next URI line is a variant playlist, whatever comment, tag or empty
// line stands between. The second URI, after.ts, shows that the flag is used up by one URI line.
TEST(RewritePlaylist, VariantPendingFlag) {
  struct Case {
    std::string between;
    bool child;
  } cases[] = {
      {"", true},
      {"# plain comment\n", true},
      {"#EXT\n", true},
      {"#EXT-X-PROGRAM-DATE-TIME:x\n", true},  // only a URI line ends a variant
      {"\n", true},                          // empty lines are not URI lines
  };
  for (const auto& c : cases) {
    const std::string in = "#EXT-X-STREAM-INF:BANDWIDTH=1\n" + c.between + "v.m3u8\nafter.ts";
    const std::string first = c.child ? child("https://cdn.test/live/v.m3u8")
                                      : seg("https://cdn.test/live/v.m3u8", 0);
    // A variant takes no sequence number, so after.ts gets 0. Had v.m3u8 been treated as a
    // segment, it would have taken 0 and left 1.
    const std::string after = seg("https://cdn.test/live/after.ts", c.child ? 0 : 1);
    EXPECT_EQ(rewrite(in), "#EXT-X-STREAM-INF:BANDWIDTH=1\n" + c.between + first + "\n" + after)
        << c.between;
  }
}

// Line endings are kept, CRLF included, and no newline is added to a last line that lacks one. A
// blank URI value or a lower-case attribute name leaves the tag as it is. In the last case the
// space is trimmed and the rest resolves as a fragment of the playlist's own URL.
TEST(RewritePlaylist, LinesThatStayAsTheyAre) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"\n", "\n"},
      {"#EXTM3U\r\na.ts\r\n", "#EXTM3U\r\n" + seg("https://cdn.test/live/a.ts", 0) + "\r\n"},
      {"#EXTM3U\r\n\r\nb.ts", "#EXTM3U\r\n\r\n" + seg("https://cdn.test/live/b.ts", 0)},
      {"   \n", "   \n"},  // white space only: nothing to resolve
      {"#EXT-X-KEY:METHOD=NONE", "#EXT-X-KEY:METHOD=NONE"},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"  \"", "#EXT-X-KEY:METHOD=AES-128,URI=\"  \""},
      {"#EXT-X-KEY:METHOD=AES-128,uri=\"k.bin\"", "#EXT-X-KEY:METHOD=AES-128,uri=\"k.bin\""},
      // A tag line with leading white space is a URI line (here a fragment-only reference).
      {" #EXTINF:1,", seg("https://cdn.test/live/index.m3u8#EXTINF:1,", 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite(c.in), c.out) << c.in;
}

TEST(RewritePlaylist, SequenceSaturatesAtTheTop) {
  const std::string out = rewrite("#EXT-X-MEDIA-SEQUENCE:18446744073709551615\na.ts\nb.ts");
  // The newline ties this match to a.ts, because b.ts ends the output without one.
  EXPECT_NE(out.find("&seq=18446744073709551615\n"), std::string::npos);
  // 25 characters are the five of "&seq=" and the 20 digits of the number.
  EXPECT_EQ(out.substr(out.size() - 25), "&seq=18446744073709551615");
}

TEST(RewritePlaylist, RoutesAndMasterDetection) {
  // Parsing lowers the host's case and escapes the space, and the routes carry that normalised
  // form, not the text given here.
  const Url u = url("https://CDN.test/a b?x=1");
  EXPECT_EQ(segment_route("B/s/S", u, 42), "B/s/S/seg.ts?u=" + enc("https://cdn.test/a%20b?x=1") + "&seq=42");
  // A child playlist route has no seq parameter, unlike a segment route.
  EXPECT_EQ(child_playlist_route("B/s/S", u), "B/s/S/p.m3u8?u=" + enc("https://cdn.test/a%20b?x=1"));
  EXPECT_FALSE(is_master_playlist(""));
  // Master detection skips white space before the tag, whereas the rewriter takes an indented tag
  // for a URI line.
  EXPECT_TRUE(is_master_playlist("#EXTM3U\r\n \t#EXT-X-STREAM-INF:BANDWIDTH=1\r\nv.m3u8"));
  EXPECT_TRUE(is_master_playlist("\xE2\x80\x83#EXT-X-STREAM-INF"));  // Unicode white space
  // Tag names are compared with their case.
  EXPECT_FALSE(is_master_playlist("#ext-x-stream-inf:x"));
}
