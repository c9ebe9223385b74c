// Deterministic inputs shared by the benchmark and the command-line tool.
#pragma once

#include <cstdio>
#include <string>

namespace media_tools_bench {

// Each field is a whole division followed by the remainder within the next larger unit: 3,723,004
// ms gives "01:02:03,004".
inline std::string srt_time(long ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld,%03ld", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return buf;
}

// Hours are not padded and the fraction is in hundredths, cut rather than rounded: 3,723,456 ms
// gives "1:02:03.45".
inline std::string ass_time(long ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld.%02ld", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000 / 10);
  return buf;
}

// Two-line cues with some markup and an ampersand, as real subtitle files have.
inline std::string make_srt(int cues) {
  std::string out;
  for (int i = 0; i < cues; ++i) {
    // A cue starts every 2,500 ms and lasts 2,000, so cues never overlap: the first runs from
    // 1,000 to 3,000 and the second starts at 3,500.
    const long start = 1000L + i * 2500L;
    out += std::to_string(i + 1) + "\r\n" + srt_time(start) + " --> " + srt_time(start + 2000) +
           "\r\n<i>Line " + std::to_string(i) + " of the dialogue, said slowly</i>\r\n"
           "and a second line & more words here\r\n\r\n";
  }
  return out;
}

// Uses the timings and nearly the wording of make_srt, so equal counts give comparable work in
// both formats.
inline std::string make_ass(int cues) {
  std::string out =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
      "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
      "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
      "Style: Default,Arial,48,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,"
      "0,2,10,10,10,1\n\n[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  for (int i = 0; i < cues; ++i) {
    const long start = 1000L + i * 2500L;
    // The dialogue text contains commas itself. That works because Text is the last field in the
    // Format line, so whatever follows the ninth comma belongs to it.
    out += "Dialogue: 0," + ass_time(start) + "," + ass_time(start + 2000) +
           ",Default,,0,0,0,,{\\i1}Line " + std::to_string(i) +
           " of the dialogue, said slowly{\\i0}\\Nand a second line, more words here\n";
  }
  return out;
}

inline std::string make_m3u(int channels) {
  std::string out = "#EXTM3U x-tvg-url=\"http://epg.example/guide.xml\"\n";
  for (int i = 0; i < channels; ++i) {
    const std::string n = std::to_string(i);
    // Groups repeat after forty channels, so channel 41 is in "Group 1".
    out += "#EXTINF:-1 tvg-id=\"ch" + n + ".example\" tvg-name=\"Channel " + n +
           "\" tvg-logo=\"http://logos.example/" + n + ".png\" tvg-chno=\"" + n +
           "\" group-title=\"Group " + std::to_string(i % 40) + "\",Channel " + n + " HD\n";
    // Channels 0, 10, 20 and so on carry two option lines between their #EXTINF line and their
    // URL, so a parser has to hold the entry open across them.
    if (i % 10 == 0) {
      out += "#EXTVLCOPT:http-referrer=http://ref.example/\n"
             "#EXTVLCOPT:http-user-agent=Player/1.0\n";
    }
    out += "http://streams.example/live/" + n + "/index.m3u8\n";
  }
  return out;
}

}  // namespace media_tools_bench
