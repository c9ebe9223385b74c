/*
 * Checks the text side of HLS playback with literal playlists and tables: splitting a master
 * playlist into variants, resolving relative addresses, picking an audio language and rewriting a
 * playlist so that one audio rendition remains. Language hints become an ordered preference list,
 * which chooses a rendition index, which in turn drives the rewrite; the tests cover each of these
 * steps. The last test pins the lookup of source identities and the aliases for servers, providers
 * and quality labels. Expected playlists are compared byte by byte, line ends included.
 */
#include "core/constants/source_identity.hpp"
#include "core/services/audio_language_preference.hpp"
#include "core/services/hls_lines.hpp"
#include "core/services/stream_variant.hpp"

#include <gtest/gtest.h>

namespace zelvik::app {
namespace {

using Strings = std::vector<std::string>;

TEST(ParseMasterVariants, SplitsRenditionsInOrder) {
    // Each entry stands for one rule. A blank line may sit between tag and address, and the
    // address is trimmed. A stream tag followed by another tag yields no variant, nor does one at
    // the end of the text. The lower-case tag is not recognised here, so its address is skipped
    // too.
    const std::string master =
        "#EXTM3U\r\n"
        "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=800000,BANDWIDTH=1200000,RESOLUTION=1280x720\r\n"
        "\r\n"
        "  720/index.m3u8  \r\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=99999999999999999999999,RESOLUTION=axb\n"
        "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=5,RESOLUTION=1920x1080\n"
        "https://cdn.example/1080.m3u8?t=1\n"
        "#ext-x-stream-inf:BANDWIDTH=1\n"
        "lower/case/tag.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=7\n";
    const engine_binding::Headers headers{{"Referer", "https://site.example/"}};
    const auto variants = parseMasterVariants("https://origin.example/show/master.m3u8?token=x", master, headers);
    ASSERT_EQ(variants.size(), 2u);
    // The relative address replaces the last path segment of the master's address, and the
    // master's own query is not carried over.
    EXPECT_EQ(variants[0].url, "https://origin.example/show/720/index.m3u8");
    EXPECT_EQ(variants[0].height, 720);
    // AVERAGE-BANDWIDTH stands first and contains the word BANDWIDTH, so a plain substring search
    // would return 800000 instead of 1200000.
    EXPECT_EQ(variants[0].declaredBandwidthBps, 1200000);
    EXPECT_EQ(variants[0].headers, headers);
    EXPECT_TRUE(variants[0].sourceId.empty() && variants[0].subtitles.empty() && variants[0].priorityRank == 0);
    EXPECT_EQ(variants[1].url, "https://cdn.example/1080.m3u8?t=1");
    EXPECT_EQ(variants[1].height, 1080);
    EXPECT_EQ(variants[1].declaredBandwidthBps, std::nullopt);  // only AVERAGE-BANDWIDTH
    // A playlist without stream tags is a normal case and gives an empty list, while a base
    // address that cannot be parsed throws.
    EXPECT_TRUE(parseMasterVariants("https://o.example/a.m3u8", "#EXTM3U\nseg.ts\n", {}).empty());
    EXPECT_THROW(parseMasterVariants("not a url", master, {}), std::invalid_argument);
}

TEST(StreamVariant, CopyWithAndPrintedForm) {
    StreamVariant variant;
    variant.sourceId = "athena";
    variant.url = "https://up.example/a.m3u8";
    variant.sessionId = "s1";
    variant.priorityRank = 3;
    // Only the address is replaced; the session id survives unless a second argument overrides it,
    // as the s2 case below shows.
    const StreamVariant moved = variant.copyWith("http://127.0.0.1:9/s/x");
    EXPECT_EQ(moved.url, "http://127.0.0.1:9/s/x");
    EXPECT_EQ(moved.sessionId, "s1");
    EXPECT_EQ(moved.priorityRank, 3);
    EXPECT_EQ(variant.copyWith("u", "s2").sessionId, "s2");
    // The height has not been set yet, so a question mark is printed in its place.
    EXPECT_EQ(variant.toString(), "athena ?p https://up.example/a.m3u8");
    variant.height = 1080;
    EXPECT_EQ(variant.toString(), "athena 1080p https://up.example/a.m3u8");
}

TEST(UriResolver, PlainNamesResolveAsTheParserWould) {
    EXPECT_EQ(hls::UriResolver("https://h.example/a/m.m3u8").resolve("s.ts"), "https://h.example/a/s.ts");
    // The bases cover a query with a fragment, a port with a file directly under the root, and a
    // path that already ends in a slash.
    const char* bases[] = {"https://h.example/a/b/master.m3u8?x=1#f", "http://h.example:8080/m.m3u8",
                           "https://h.example/dir/"};
    const char* refs[] = {"seg-1.ts", "seg_1.ts?token=a%20b&x=/y:z", "../up.ts", "./here.ts", "/root.ts",
                          "//other.example/x.ts", "a b.ts", "caf\xC3\xA9.ts", ".", "..", "x.ts#frag", "?q=1"};
    // Two ways of resolving have to agree on 3 x 12 = 36 pairs, among them dot segments, spaces,
    // non-ASCII bytes, and references that are only a query. Any shortcut taken in resolve must
    // fall back for inputs it cannot treat the same way.
    for (const char* base : bases) {
        hls::UriResolver resolver(base);
        for (const char* ref : refs)
            EXPECT_EQ(resolver.resolve(ref), resolver.resolveByParser(ref)) << base << " + " << ref;
    }
}

TEST(AudioLanguages, PreferredLanguagesFromHints) {
    // Hints are trimmed and lower-cased, repeats are dropped, and English is appended when it is
    // not there yet: "JA ", en, ja gives ja, en.
    EXPECT_EQ(preferredAudioLanguages("JA ", "en", "ja"), (Strings{"ja", "en"}));
    EXPECT_EQ(preferredAudioLanguages(std::nullopt, "vi", "zh"), (Strings{"vi", "zh", "en"}));
    EXPECT_EQ(preferredAudioLanguages("", " ", std::nullopt), (Strings{"en"}));
}

TEST(AudioLanguages, ChoosesByPreferenceRelatedCodesThenUndefined) {
    struct Row {
        Strings codes, preferences;
        std::optional<int> expected;
    };
    // The expected value is an index into codes. Preferences are tried in order, and a real match
    // for any of them beats an undefined track: with fr, en the und track at 0 loses to en at 1,
    // but with fr alone it wins. No match and no undefined track gives nullopt.
    const Row rows[] = {
        {{"eng", "jpn"}, {"ja", "en"}, 1},            // jpn is listed under ja
        {{"Japanese", "English"}, {"ja", "en"}, 0},   // japanese begins with ja
        {{"und", "en"}, {"fr", "en"}, 1},
        {{"und", "en"}, {"fr"}, 0},                   // the first undefined one
        {{"", "jpn"}, {"ja"}, 0},                     // an empty code is related to everything
        {{"en-US", "fr"}, {"en"}, 0},
        {{"und-x", "de"}, {"und", "de"}, 1},          // an undefined preference is skipped
        {{"ger", "fre"}, {"fr"}, 1},
        {{"dut"}, {"nl"}, 0},
        {{"es", "pt"}, {"it"}, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(chooseAudioLanguageIndex(row.codes, row.preferences), row.expected) << row.codes[0];
}

// Two audio renditions, one subtitle rendition, a key and both a relative and an absolute variant
// address, so a rewrite can be checked for what it changes and what it leaves alone.
const std::string kMaster =
    "#EXTM3U\r\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",LANGUAGE=\"eng\",NAME=\"English\",DEFAULT=YES,AUTOSELECT=YES,"
    "URI=\"audio/eng.m3u8\"\r\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",LANGUAGE=\"jpn\",NAME=\"Japanese\",DEFAULT=NO,URI=\"audio/jpn.m3u8\"\r\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",LANGUAGE=\"en\",NAME=\"En\",URI=\"subs/en.m3u8\"\r\n"
    "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\r\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"aud\"\r\n"
    "video/720.m3u8\r\n"
    "https://cdn.example/abs.m3u8\r\n";

TEST(AudioRenditions, ParsesTracksAndLabels) {
    const auto tracks = parseHlsAudioTracks(kMaster);
    ASSERT_EQ(tracks.size(), 2u);
    // The first field is the position among the audio renditions, which is the same index
    // rewriteHlsAudioAtIndex takes.
    EXPECT_EQ(tracks[0], (HlsAudioTrack{0, "eng", "English", true}));
    EXPECT_EQ(tracks[1], (HlsAudioTrack{1, "jpn", "Japanese", false}));
    // A language match outranks the rendition marked as default; that mark only decides when no
    // preference matches.
    EXPECT_EQ(chooseInitialHlsAudioTrackIndex(tracks, {"ja", "en"}), 1);
    EXPECT_EQ(chooseInitialHlsAudioTrackIndex(tracks, {"fr"}), 0);  // the default one
    EXPECT_EQ(chooseInitialHlsAudioTrackIndex({}, {"fr"}), std::nullopt);

    EXPECT_EQ((HlsAudioTrack{0, "en", "English", false}).displayLabel(), "English (en)");
    // The code is compared with the name without regard to case, so a name that merely repeats the
    // code is not followed by it in brackets.
    EXPECT_EQ((HlsAudioTrack{0, "EN", "en", false}).displayLabel(), "en");
    EXPECT_EQ((HlsAudioTrack{0, "ja", "", false}).displayLabel(), "JA");
    // The index is zero-based but the label counts from one, so index 2 reads as Track 3.
    EXPECT_EQ((HlsAudioTrack{2, " ", "", false}).displayLabel(), "Track 3");
}

TEST(AudioRenditions, RewriteKeepsOnlyTheChosenRenditionAsDefault) {
    // The English rendition goes. In the Japanese one DEFAULT changes in place, while AUTOSELECT
    // was absent and is therefore appended at the end. Its address, the key's and the variant's
    // become absolute, and the CRLF line ends are kept.
    const auto rewritten = rewriteHlsAudio(kMaster, {"ja", "en"}, "https://o.example/show/master.m3u8");
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(*rewritten,
              "#EXTM3U\r\n"
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",LANGUAGE=\"jpn\",NAME=\"Japanese\",DEFAULT=YES,"
              "URI=\"https://o.example/show/audio/jpn.m3u8\",AUTOSELECT=YES\r\n"
              "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",LANGUAGE=\"en\",NAME=\"En\",URI=\"subs/en.m3u8\"\r\n"
              "#EXT-X-KEY:METHOD=AES-128,URI=\"https://o.example/show/key.bin\"\r\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"aud\"\r\n"
              "https://o.example/show/video/720.m3u8\r\n"
              "https://cdn.example/abs.m3u8\r\n");
    EXPECT_EQ(rewriteHlsAudioAtIndex(kMaster, 0, "https://o.example/m.m3u8")->find("jpn"), std::string::npos);
    // The two renditions have indexes 0 and 1, so 2 and -1 are refused rather than clamped, unlike
    // the index given to applyHlsAudioPreference below.
    EXPECT_FALSE(rewriteHlsAudioAtIndex(kMaster, 2, "https://o.example/m.m3u8"));
    EXPECT_FALSE(rewriteHlsAudioAtIndex(kMaster, -1, "https://o.example/m.m3u8"));
    EXPECT_FALSE(rewriteHlsAudio(kMaster, {"it"}, "https://o.example/m.m3u8"));

    const std::string single = "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,LANGUAGE=\"en\",URI=\"a.m3u8\"\nv.m3u8";
    // With a single rendition there is nothing to choose between, so no rewrite is made even
    // though the language matches.
    EXPECT_FALSE(rewriteHlsAudio(single, {"en"}, "https://o.example/m.m3u8"));
    // The player's transform falls back to making URI lines absolute.
    EXPECT_EQ(applyHlsAudioPreference(single, {"en"}, "https://o.example/x/m.m3u8"),
              "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,LANGUAGE=\"en\",URI=\"a.m3u8\"\nhttps://o.example/x/v.m3u8");
    // A requested index is clamped into range.
    EXPECT_NE(applyHlsAudioPreference(kMaster, {"en"}, "https://o.example/m.m3u8", 9).find("LANGUAGE=\"jpn\""),
              std::string::npos);
}

TEST(AudioRenditions, LowerCaseTagsAndNameFallback) {
    // Neither rendition has a LANGUAGE, so the name has to stand in for it, and "Japanese" matches
    // because it begins with ja.
    const std::string master =
        "#ext-x-media:type=audio,name=\"Japanese\",default=no,autoselect=no\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,NAME=\"English\"\n";
    const auto out = rewriteHlsAudio(master, {"ja"}, "https://o.example/m.m3u8");
    ASSERT_TRUE(out);
    // Attributes that are set are written with upper-case keys, while untouched ones keep their
    // spelling.
    EXPECT_EQ(*out, "#ext-x-media:type=audio,name=\"Japanese\",DEFAULT=YES,AUTOSELECT=YES\n");
}

TEST(SourceIdentities, TableAndAliases) {
    // Adding or removing an identity has to change this count as well.
    EXPECT_EQ(knownSourceIdentities.size(), 34u);
    for (const auto& identity : knownSourceIdentities) {
        ASSERT_FALSE(identity.id.empty());
        EXPECT_EQ(identity.label.substr(1), identity.id.substr(1));
        // In ASCII a lower-case letter is 32 above its capital, so the label must be the id with
        // its first letter raised and nothing else changed.
        EXPECT_EQ(identity.label[0], identity.id[0] - 32);
    }
    EXPECT_EQ(findSourceIdentity("ra")->label, "Ra");
    EXPECT_FALSE(findSourceIdentity("Ra"));

    // Server names are matched with their case, so Jill and jill differ; a name that is not
    // recognised, or empty, gets the fallback Olympian.
    const std::pair<const char*, const char*> servers[] = {
        {"Server 2", "Server 2"}, {"Jill", "Athena"}, {"jill", "Olympian"}, {"Ethan", "Thoth"}, {"", "Olympian"}};
    for (const auto& [in, out] : servers) EXPECT_EQ(corvaneServerAlias(in), out) << in;

    // Provider names are matched without regard to case and anywhere in the text, as the host name
    // with GOALLINE in the middle shows.
    const std::pair<const char*, const char*> providers[] = {
        {"StreamField HD", "Montu"}, {"cdn.GOALLINE.example", "Thoth"}, {"Kickoff TV", "Sobek"},
        {"goalpost.io", "Serqet"}, {"Extra-Time Live", "Nut"}, {"overtime touchline", "Sekhmet"},
        {"unknown site", "Olympian"}};
    for (const auto& [in, out] : providers) EXPECT_EQ(sportsProviderAlias(in), out) << in;

    // Labels are trimmed but keep their case; an empty one and a bare 1080 both become HD.
    const std::pair<const char*, const char*> qualities[] = {
        {"  FHD ", "FHD"}, {"1080", "HD"}, {"4K", "4K"}, {"sd", "sd"}, {"", "HD"}, {"720P", "720P"}};
    for (const auto& [in, out] : qualities) EXPECT_EQ(sportsQualityLabel(in), out) << in;
}

}  // namespace
}  // namespace zelvik::app
