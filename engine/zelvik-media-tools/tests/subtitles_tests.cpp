/*
 * Pins the conversion of SubRip and ASS subtitles to WebVTT, from the smallest steps up to the
 * choice of format. Timestamp and newline helpers are tested directly; SubRip cases go through the
 * public entry point with its hint and cap, while the ASS table calls its converter directly and
 * so skips detection. The local `convert` folds success and failure into one string, which lets
 * tables hold either as text. The conversion tables compare exact output and then check its
 * structure, so a wrong expectation is caught as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webvtt.hpp"
#include "zelvik/media_tools/subtitles.hpp"

namespace zelvik_media_tools::subtitles {
namespace {

// An error comes back as its display text behind "error: ", so a failed conversion shows as a
// readable mismatch instead of a bad variant access.
std::string convert(std::string_view bytes, std::string_view hint = "",
                    std::uint64_t cap = kMaxSubtitleBytes) {
  auto result = convert_subtitle_bytes(bytes, hint, cap);
  if (auto* error = std::get_if<MediaToolError>(&result)) return "error: " + error->display_text();
  return std::get<std::string>(result);
}

// The properties a WebVTT reader relies on: the header, then blocks separated by one empty
// line, each a timing line followed by text lines none of which holds "-->".
void expect_well_formed(const std::string& vtt) {
  // A failing ASSERT returns from this function alone, which must therefore be void; the calling
  // test goes on with its next case.
  ASSERT_EQ(vtt.rfind("WEBVTT\n", 0), 0u) << vtt;
  // A file without cues ends after the header line, so there is no empty line to look for.
  if (vtt == "WEBVTT\n") return;
  ASSERT_EQ(vtt.rfind("WEBVTT\n\n", 0), 0u) << vtt;
  std::string body = vtt.substr(8);
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find("\n\n", start);
    if (end == std::string::npos) end = body.size();
    const std::string block = body.substr(start, end - start);
    const std::size_t first_lf = block.find('\n');
    ASSERT_NE(first_lf, std::string::npos) << "cue without text: " << block;
    // An extra empty line between cues is caught here: the next block would begin with a line
    // feed, and its empty first line holds no arrow.
    EXPECT_NE(block.substr(0, first_lf).find(" --> "), std::string::npos) << block;
    // The search starts at the first line feed so that the timing line's own arrow is not counted.
    EXPECT_EQ(block.find("-->", first_lf), std::string::npos) << block;
    EXPECT_EQ(block.find("\n\n"), std::string::npos) << block;
    start = end + 2;
  }
}

// The fraction is a decimal part of a second, so ,5 is 500 ms and ,25 is 250 ms, while four digits
// are refused. A sign applies to its own field: 01:-05:00,000 is 3600000 - 300000 = 3300000,
// whereas 00:-01:00,000 comes to -60000 and is refused. The whole text has to match, so a leading
// space or letter fails.
TEST(Timestamps, SubRip) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"00:00:01,000", 1000},
      {"01:02:03,456", 3723456},
      {"00:00:01.5", 1500},    // one digit: tenths
      {"00:00:01,25", 1250},   // two digits: hundredths
      {"+1:00:00,000", 3600000},
      {"100:00:00,000", 360000000},
      {"00:60:00,000", std::nullopt},
      {"00:00:60,000", std::nullopt},
      {"00:00:01,0000", std::nullopt},
      {"00:00:01,", std::nullopt},
      {"00:00:01", std::nullopt},
      {"00:01,000", std::nullopt},
      {" 0:00:01,000", std::nullopt},
      {"a0:00:01,000", std::nullopt},
      {"9999999999999:00:00,000", std::nullopt},  // overflows 64 bits
      {"-00:00:01,000", 1000},
      {"00:-01:00,000", std::nullopt},  // before zero: no WebVTT time exists
      {"01:-05:00,000", 3300000},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_srt_timestamp(c.text), c.ms) << c.text;
}

// Unlike the SubRip parser, this one searches for a time inside the text and reads the fraction as
// a count of centiseconds: .5 is 5 * 10 = 50 ms, and .234 uses its first two digits, giving 230
// ms. The search matters when Format puts Start first, since that field still carries the
// "Dialogue:" prefix.
TEST(Timestamps, Ass) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"0:00:01.00", 1000},
      {"1:02:03.45", 3723450},
      {"0:00:01.5", 1050},  // one fraction digit still counts as centiseconds
      {"0:00:01:25", 1250},
      {"  0:00:01.00  ", 1000},
      {"x0:00:02.00y", 2000},
      {"0:61:00.00 0:00:03.00", 3000},  // the first candidate is out of range, the next reads
      {"0:00:01.234", 1230},
      {"0:0:1.0", 1000},
      {"0:00:01", std::nullopt},
      {"0:000:01.00", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999:00:00.00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ass_timestamp_millis(c.text), c.ms) << c.text;
}

// Hours get at least two digits and grow as needed: 360000000007 is 100000 * 3600000 + 7.
TEST(Webvtt, TimestampForm) {
  std::string out;
  append_webvtt_timestamp(out, 0);
  out += ' ';
  append_webvtt_timestamp(out, 3723456);
  out += ' ';
  append_webvtt_timestamp(out, 360000000007);
  EXPECT_EQ(out, "00:00:00.000 01:02:03.456 100000:00:00.007");
}

// A CR LF pair must count as one break, or each such line would gain an empty line and end its cue
// early. The lone CR before the last CR LF gives a line feed of its own, hence three in a row.
TEST(Newlines, CrLfAndLoneCrBecomeLf) {
  EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\r\r\nd"), "a\nb\nc\n\n\nd");
}

// Cues are ordered by start, then end, then file position: `short` ends at 1.5 s and so goes
// before `first` and `second`, which tie. Detection wants the comma fraction, while an explicit
// SubRip hint also admits a dot. A block with equal start and end, no text or an unreadable time
// is dropped without failing the file.
TEST(SubRip, Conversions) {
  struct Case {
    const char* name;
    std::string input;
    std::string hint;
    std::string expected;
  } cases[] = {
      {"two cues", "1\n00:00:01,000 --> 00:00:02,500\nHello\nworld\n\n2\n00:00:03,000 --> 00:00:04,000\n<i>Bye</i>\n",
       "", "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHello\nworld\n\n00:00:03.000 --> 00:00:04.000\n<i>Bye</i>"},
      {"sorted, ties keep file order",
       "1\n00:00:05,000 --> 00:00:06,000\nlate\n\n2\n00:00:01,000 --> 00:00:02,000\nfirst\n\n"
       "3\n00:00:01,000 --> 00:00:02,000\nsecond\n\n4\n00:00:01,000 --> 00:00:01,500\nshort\n",
       "", "WEBVTT\n\n00:00:01.000 --> 00:00:01.500\nshort\n\n00:00:01.000 --> 00:00:02.000\nfirst\n\n"
       "00:00:01.000 --> 00:00:02.000\nsecond\n\n00:00:05.000 --> 00:00:06.000\nlate"},
      {"position settings dropped", "00:00:01,000 --> 00:00:02,000 X1:40 X2:600\nText\n", "",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nText"},
      {"dot fraction through the hint", "00:00:01.000 --> 00:00:02.000\nText\n", ".SRT ",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nText"},
      {"dot fraction not detected", "00:00:01.000 --> 00:00:02.000\nText\n", "", "WEBVTT\n"},
      {"end equal to start, no text, bad time",
       "00:00:01,000 --> 00:00:01,000\nsame\n\n00:00:02,000 --> 00:00:03,000\n\n"
       "00:00:0x,000 --> 00:00:03,000\nbad\n\n00:00:04,000 --> 00:00:05,000\nkept\n",
       "", "WEBVTT\n\n00:00:04.000 --> 00:00:05.000\nkept"},
      {"tenths and hundredths", "00:00:01,5 --> 00:00:01,75\nx\n", "srt",
       "WEBVTT\n\n00:00:01.500 --> 00:00:01.750\nx"},
      {"CR-only lines", "1\r00:00:01,000 --> 00:00:02,000\rA\rB\r\r", "",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\nB"},
      {"CR LF lines and a BOM", "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\n", "",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA"},
      {"negative start dropped", "00:-01:00,000 --> 00:00:02,000\nA\n", "srt", "WEBVTT\n"},
      {"invalid UTF-8 replaced", "00:00:01,000 --> 00:00:02,000\nA\xFF" "B\n", "",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\xEF\xBF\xBD" "B"},
  };
  for (const auto& c : cases) {
    const std::string out = convert(c.input, c.hint);
    EXPECT_EQ(out, c.expected) << c.name;
    expect_well_formed(out);
  }
}

// Text runs to the end of the line, so its commas survive, even when Format lists it first.
// Without a Format line the standard order applies. Override blocks in braces are removed and a
// line left without text gives no cue, but an unclosed brace stays as text. Dialogue lines outside
// an events section are ignored.
TEST(Ass, Conversions) {
  const std::string header = "[Script Info]\nTitle: x\n\n[V4+ Styles]\nFormat: Name\nStyle: Default\n\n";
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"standard fields", header + "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
       "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello, world\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHello, world"},
      {"no format line", "[Events]\nDialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,{\\i1}Word\n"
       "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Two\\Nlines\\nhere\\hnow\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nTwo\nlines\nhere now\n\n00:00:03.000 --> 00:00:04.000\nWord"},
      {"format reorders fields", "[events]\nformat: Text, End, Start\nDialogue: later, 0:00:02.00, 0:00:01.00\n",
       // The first field keeps the line's "Dialogue:" prefix.
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nDialogue: later, 0:00:02.00, 0:00:01.00"},
      {"format without layer", "[EVENTS]\nFormat: Start, End, Style, Text\nDialogue: 0:00:01.00,0:00:02.00,Default,Hi\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHi"},
      {"skipped lines",
       "[Events]\n; comment\nComment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,no\n"
       "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\p1}m 0 0 l 1 1{\\p0}\n"
       "Dialogue: 0,0:00:02.00,0:00:02.00,Default,,0,0,0,,zero length\n"
       "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\b1}\n"
       "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,;starts with a semicolon\n"
       "Dialogue: 0,0:00:01.00,0:00:02.00,Default\n"
       "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,kept {unclosed\n",
       "WEBVTT\n\n00:00:05.000 --> 00:00:06.000\nkept {unclosed"},
      {"section ends at the next bracket line",
       "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,in\n[Fonts]\n"
       "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,out\n[Events]\n"
       "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,again\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nin\n\n00:00:05.000 --> 00:00:06.000\nagain"},
      {"no events section", header + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,x\n", "WEBVTT\n"},
  };
  for (const auto& c : cases) {
    const std::string out = convert_ass_to_webvtt(c.input);
    EXPECT_EQ(out, c.expected) << c.name;
    expect_well_formed(out);
  }
}

// Cue text must not be able to end its cue early or be eaten as markup.
TEST(Webvtt, CueTextCannotBreakTheFile) {
  // An opening bracket is kept only if a complete tag follows. With two in a row the first is
  // escaped and the second kept, and a tag that would contain an arrow is escaped whole. An
  // ampersand stays where it starts a well-formed entity and is escaped elsewhere.
  struct Case {
    std::string srt_text;
    std::string vtt_text;
  } cases[] = {
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"&amp; &#38; &#x26; &lrm;", "&amp; &#38; &#x26; &lrm;"},
      {"&#; &x &#xg; &1;", "&amp;#; &amp;x &amp;#xg; &amp;1;"},
      {"<i>it</i> <b>b</b> <font color=\"red\">r</font> <c.yellow>y</c>",
       "<i>it</i> <b>b</b> <font color=\"red\">r</font> <c.yellow>y</c>"},
      {"a < b and 1<2 <3 </ x", "a &lt; b and 1&lt;2 &lt;3 &lt;/ x"},
      {"<i unclosed", "&lt;i unclosed"},
      {"<a<b>", "&lt;a<b>"},
      {"x --> y", "x --&gt; y"},
      {"--->-->", "---&gt;--&gt;"},
      {"<i-->", "&lt;i--&gt;"},
  };
  for (const auto& c : cases) {
    // The comma in the fixed timing line lets the empty hint still lead to SubRip.
    const std::string out = convert("00:00:01,000 --> 00:00:02,000\n" + c.srt_text + "\n");
    EXPECT_EQ(out, "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n" + c.vtt_text) << c.srt_text;
    expect_well_formed(out);
  }
  // ASS line breaks in a row, or around a removed override block, leave no empty line.
  const std::string ass = convert_ass_to_webvtt(
      "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,one\\N\\Ntwo\\N{\\i1}\\N\\h\\Nthree -->\n");
  // Of the six pieces between breaks, one is empty, one is empty once its override is removed and
  // one holds just a hard space; the three with text remain.
  EXPECT_EQ(ass, "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\none\ntwo\nthree --&gt;");
  expect_well_formed(ass);
}

// A known hint beats the content, so SubRip text hinted as ass yields a bare header, not an error;
// an unknown or empty hint falls back to detection. Case, surrounding spaces and leading dots of a
// hint do not matter. WebVTT passes through without escaping, losing just a byte order mark.
TEST(Convert, FormatChoice) {
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nA\n";
  const std::string srt_vtt = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA";
  // Holds the same cue as the SubRip sample, so one expected text serves both formats.
  const std::string ass = "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,A\n";
  struct Case {
    std::string input;
    std::string hint;
    std::string expected;
  } cases[] = {
      {"", "", "WEBVTT\n"},
      {srt, "", srt_vtt},
      {srt, "SRT", srt_vtt},
      {srt, "ass", "WEBVTT\n"},
      {ass, "", srt_vtt},
      {ass, " .SSA", srt_vtt},
      {ass, "srt", "WEBVTT\n"},
      {"anything <at> all", "vtt", "anything <at> all"},
      {"anything", "..VTT ", "anything"},
      {"  \nWEBVTT\n\n00:01.000 --> 00:02.000\nx", "", "  \nWEBVTT\n\n00:01.000 --> 00:02.000\nx"},
      {"\xEF\xBB\xBFWEBVTT\n\nraw & kept", "", "WEBVTT\n\nraw & kept"},
      {"see 00:00:01,000\t\t-->", "", "WEBVTT\n"},  // detected as SubRip, no usable block
      {srt, "unknown", srt_vtt},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.input, c.hint), c.expected) << c.input << " / " << c.hint;
}

TEST(Convert, PlainInputCap) {
  const std::string text(100, 'x');
  // The cap is inclusive, and it applies even to WebVTT that is passed on unchanged.
  EXPECT_EQ(convert(text, "vtt", 100), text);
  EXPECT_EQ(convert(text, "vtt", 99), "error: subtitle output exceeds 99 byte cap");
  // The cap never goes above 16 MiB, whatever the caller asks.
  const std::string big(kMaxSubtitleBytes + 1, 'x');
  // The message names the limit in force, 16 * 1024 * 1024, not the larger value the caller
  // passed.
  EXPECT_EQ(convert(big, "vtt", UINT64_MAX), "error: subtitle output exceeds 16777216 byte cap");
}

// Tables here and in the xz tests compare errors as text, so they depend on these wordings.
TEST(Errors, DisplayTexts) {
  EXPECT_EQ(MediaToolError::output_too_large(16777216).display_text(),
            "subtitle output exceeds 16777216 byte cap");
  EXPECT_EQ(MediaToolError::xz("missing xz magic").display_text(),
            "xz decompression failed: missing xz magic");
}

}  // namespace
}  // namespace zelvik_media_tools::subtitles
