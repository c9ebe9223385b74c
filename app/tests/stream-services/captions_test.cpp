/*
 * Checks caption handling on small in-memory texts: reading WebVTT and SubRip into Caption values,
 * cutting ad cues out of raw text, turning WebVTT into SubRip, shifting a parsed file in time, and
 * naming, ordering and grouping subtitle tracks by language. Captions are mostly compared whole,
 * so the running number, both times and the text have to match together. The conversion test also
 * feeds its output back into parseSubRip, which ties the writer to the reader. The tests share no
 * state, so their order does not matter.
 */
#include "core/services/caption_file.hpp"
#include "core/services/corvane_subtitle_service.hpp"
#include "core/services/subtitle_offset.hpp"

#include <gtest/gtest.h>

namespace zelvik::app {
namespace {

using std::chrono::milliseconds;

TEST(CaptionParsers, WebVttSkipsHeaderNotesAndIdsAndKeepsPlainText) {
    // The input starts with a UTF-8 byte order mark and mixes CRLF with bare LF, so one text
    // covers both line ends. The note contains an arrow on purpose: a parser that only looked for
    // --> would mistake it for a cue.
    const std::string vtt =
        "\xEF\xBB\xBFWEBVTT - title\r\nKind: captions\r\n\r\n"
        "NOTE a note\r\nwith --> arrows\r\n\r\n"
        "intro-1\r\n00:01.500 --> 00:03.000 align:start position:10%\r\n<v Ann>Hello</v> <i>there</i> &amp; more\r\n"
        "second line\r\n\r\n"
        "01:02:03.004 --> 01:02:04.000\n<c.yellow>x &lt; y</c>\n\n"
        "00:05.000 --> 00:04.000\nends before it starts\n\n"
        "garbage --> line\ndropped\n";
    const auto captions = parseWebVtt(vtt);
    // The cue that ends before it starts and the block with an unreadable timing line are dropped
    // without failing the parse. ASSERT stops here on a wrong count, since the next lines index
    // the list.
    ASSERT_EQ(captions.size(), 2u);
    EXPECT_EQ(captions[0], (Caption{1, milliseconds(1500), milliseconds(3000), "Hello there & more\nsecond line"}));
    // 1 h 2 min 3.004 s is 3600000 + 120000 + 3004 = 3723004 ms. The cue has no identifier, so its
    // number 2 comes from its position. The decoded < must survive, so entities may not be turned
    // into characters before tags are stripped.
    EXPECT_EQ(captions[1], (Caption{2, milliseconds(3723004), milliseconds(3724000), "x < y"}));
}

TEST(CaptionParsers, SubRipReadsNumberedCuesWithCommasAndShortFractions) {
    const std::string srt =
        "1\r\n00:00:01,000 --> 00:00:02,500\r\n{\\an8}<b>Top</b>\r\n\r\n"
        "2\n00:00:03,5 --> 00:00:04,25\nA --> B\n\n"
        "3\nnot a time\nlost\n";
    const auto captions = parseSubRip(srt);
    ASSERT_EQ(captions.size(), 2u);
    EXPECT_EQ(captions[0], (Caption{1, milliseconds(1000), milliseconds(2500), "Top"}));
    // A short fraction is a decimal part, not a count of milliseconds: 3,5 is 3500 and 4,25 is
    // 4250. The arrow in the text stays text because this cue's timing line has already been read.
    EXPECT_EQ(captions[1], (Caption{2, milliseconds(3500), milliseconds(4250), "A --> B"}));
}

TEST(StripAdCues, DropsOnlyWholeAdCues) {
    const std::string cue1 = "1\n00:00:01.000 --> 00:00:02.000\nFirst line";
    const std::string cue2 = "2\n00:00:03.000 --> 00:00:04.000\nSecond";
    // The identifier line belongs to the ad cue, so removing it has to take three lines and one
    // blank separator, leaving the neighbours exactly one blank line apart.
    const std::string ad = "ad-7\n00:00:05.000 --> 00:00:06.000\nWatch FREE Movies at example";
    const std::string cue3 = "4\n00:00:07.000 --> 00:00:08.000\nThird";
    // Three cues round an ad cue survive; the pattern this replaces deleted all before the ad.
    EXPECT_EQ(stripAdCues("WEBVTT\n\n" + cue1 + "\n\n" + cue2 + "\n\n" + ad + "\n\n" + cue3 + "\n"),
              "WEBVTT\n\n" + cue1 + "\n\n" + cue2 + "\n\n" + cue3 + "\n");
    struct Row {
        std::string in, out;
    };
    const Row rows[] = {
        // an ad cue first: its number line goes with it, then the leading blank lines
        {ad + "\n\n" + cue1, cue1},
        {"00:00:05.000 --> 00:00:06.000\nsee 1TUBE.example\n\n" + cue1, cue1},
        // an identifier line and CRLF line ends
        {"WEBVTT\r\n\r\nx\r\n00:00:05,000 --> 00:00:06,000\r\n1tube\r\n\r\n" + cue2, "WEBVTT\r\n\r\n" + cue2},
        // the phrase outside a cue's text, or in a cue without a timing line, stays
        {"NOTE 1tube\n\n" + cue1, "NOTE 1tube\n\n" + cue1},
        {"  \n" + cue1, cue1},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(stripAdCues(row.in), row.out) << row.in;
}

TEST(WebVttToSubRip, RenumbersAndWritesCommas) {
    // The first cue carries stray spaces, a cue setting and a blank line inside what looks like
    // its text; the second has times without hours.
    const std::string vtt =
        "WEBVTT\n\nNOTE x\n\nid\n 00:00:01.000 --> 00:00:02.000 line:0 \n  Hi  \n\n there\n\n"
        "00:03.000 --> 00:04.000\nno hours\n";
    // A blank line ends a cue, so "there" belongs to none and is lost, as are the header, the note
    // and the identifier. The time without hours passes through with its dot.
    EXPECT_EQ(webVttToSubRip(vtt),
              "1\n00:00:01,000 --> 00:00:02,000 line:0\nHi\n\n2\n00:03.000 --> 00:04.000\nno hours");
    // The reader has to accept that dotted, hourless time, or the second cue would vanish on the
    // way back.
    const auto captions = parseSubRip(webVttToSubRip(vtt));
    ASSERT_EQ(captions.size(), 2u);
    EXPECT_EQ(captions[1].start, milliseconds(3000));
}

TEST(OffsetCaptionFile, MovesEveryCaptionAndClampsAtZero) {
    auto inner = std::make_shared<ParsedCaptionFile>(std::vector<Caption>{
        {1, milliseconds(3000), milliseconds(7000), "a"}, {2, milliseconds(10000), milliseconds(12000), "b"}});
    EXPECT_EQ(OffsetCaptionFile(inner, milliseconds(0)).captions(), inner->list());
    const auto earlier = OffsetCaptionFile(inner, milliseconds(-5000)).captions();
    // Each end is clamped on its own: 3000 - 5000 is below zero and becomes 0, while 7000 - 5000
    // gives 2000, so the caption shrinks from 4 s to 2 s.
    EXPECT_EQ(earlier[0], (Caption{1, milliseconds(0), milliseconds(2000), "a"}));
    EXPECT_EQ(earlier[1], (Caption{2, milliseconds(5000), milliseconds(7000), "b"}));
    EXPECT_EQ(OffsetCaptionFile(inner, milliseconds(1500)).captions()[1].end, milliseconds(13500));
}

TEST(SubtitleLanguages, FormatLanguageName) {
    // Codes are matched after trimming and without regard to case, and blank input counts as
    // unknown. Other names are capitalised word by word with runs of spaces collapsed; the
    // accented row needs more than ASCII upper-casing.
    const std::pair<const char*, const char*> rows[] = {
        {"eng", "English"}, {" EN ", "English"}, {"pob", "Portuguese (Brazil)"}, {"fre", "French"},
        {"zho", "Chinese"}, {"und", "Unknown"}, {"", "Unknown"}, {"   ", "Unknown"},
        {"english", "English"}, {"portuguese (brazil)", "Portuguese (Brazil)"},
        {"old   norse", "Old Norse"}, {"( x", "( X"}, {"élan vital", "Élan Vital"}};
    for (const auto& [in, out] : rows) EXPECT_EQ(formatLanguageName(in), out) << in;
}

TEST(SubtitleLanguages, GroupsEnglishThenChineseThenByNameAndNumbersRepeats) {
    auto track = [](std::string id, std::string language, bool isDefault = false) {
        return SubtitleTrack{std::move(id), "tsdb", std::move(language), "release", "http://s/" , "vtt", std::nullopt,
                             isDefault};
    };
    // "English" and "en" have to land in the same language, and tracks b and c keep their input
    // order inside it. Only the second one gets a number.
    const auto grouped = groupTracksByLanguage(
        {track("a", "spa"), track("b", "English"), track("c", "en"), track("d", "Chinese")});
    std::vector<std::string> labels, ids, languages;
    for (const auto& t : grouped) {
        labels.push_back(t.label);
        ids.push_back(t.id);
        languages.push_back(t.language);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"English", "English 2", "Chinese", "Spanish"}));
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "d", "a"}));
    EXPECT_EQ(languages, (std::vector<std::string>{"english", "english", "chinese", "spanish"}));

    // A default track comes first within its language.
    const auto defaults = groupTracksByLanguage({track("x", "fr"), track("y", "fr", true)});
    EXPECT_EQ(defaults[0].id, "y");
    EXPECT_TRUE(groupTracksByLanguage({}).empty());

    // Here the languages after English follow their display names, so German comes before Spanish
    // although the Spanish track was given first.
    const auto groups = groupByDisplayLanguage(
        {track("a", "spa"), track("b", "English"), track("c", "en"), track("d", "ger")});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, "English");
    EXPECT_EQ(groups[0].second.size(), 2u);
    EXPECT_EQ(groups[1].first, "German");
    EXPECT_EQ(groups[2].first, "Spanish");
}

}  // namespace
}  // namespace zelvik::app
