/*
 * Checks that M3U playlist text becomes the expected channel list and that such a list becomes the
 * expected JSON. The playlist table and the JSON test build channels through one helper with
 * defaults, so a case spells out just the fields that differ. Parsed results are compared as whole
 * vectors, which makes order, absent fields and request headers part of the expectation. The
 * line-ending test compares the parser with itself, after first establishing that the plain parse
 * found an entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelvik/media_tools/iptv.hpp"
#include "zelvik/support/json.hpp"

namespace zelvik_media_tools::iptv {
namespace {

using Headers = std::map<std::string, std::string>;

// The group default repeats the literal that `default_group()` must return, so the two have to
// change together.
IptvChannel channel(std::string id, std::string name, std::string url,
                    std::optional<std::string> logo = std::nullopt,
                    std::string group = "Uncategorized",
                    std::optional<std::string> number = std::nullopt, Headers headers = {}) {
  return IptvChannel{std::move(id), std::move(name), std::move(url), std::move(logo),
                     std::move(group), std::move(number), std::move(headers)};
}

// An entry opened by #EXTINF stays pending past comments and unsupported schemes until an http or
// https line closes it or another #EXTINF replaces it. In the stray-URL case `A` survives the rtmp
// line and takes the http line after it, while `lost` gives way to `B`, which yields no channel
// for want of a usable URL. In the attribute case the second tvg-id wins, and the unclosed
// tvg-chno leaves the number absent without harming the name.
TEST(M3u, Playlists) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<IptvChannel> expected;
  } cases[] = {
      {"all fields",
       "#EXTM3U x-tvg-url=\"http://epg\"\n#EXTINF:-1 tvg-id=\"one.tv\" tvg-name=\"One TV\" "
       "tvg-logo=\" http://l/1.png \" tvg-chno=\"7\" group-title=\"News\",One HD\nhttp://s/1.m3u8\n",
       {channel("one.tv", "One HD", "http://s/1.m3u8", "http://l/1.png", "News", "7")}},
      {"headers from options, in any case, trimmed; http-referer is not an option",
       "#EXTINF:-1,A\n#EXTVLCOPT:HTTP-Referrer= http://ref/ \n#EXTVLCOPT:http-user-agent=UA/1\n"
       "#EXTVLCOPT:http-referer=http://ignored/\n#EXTVLCOPT:http-user-agent=UA/2\n"
       "#EXTVLCOPT:=x\n#EXTVLCOPT:novalue\nhttps://s/a\n",
       {channel("A|https://s/a", "A", "https://s/a", {}, "Uncategorized", {},
                Headers{{"Referer", "http://ref/"}, {"User-Agent", "UA/2"}})}},
      {"options outside an entry never carry over",
       "#EXTVLCOPT:http-user-agent=early\n#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent=a\nhttp://s/a\n"
       "#EXTVLCOPT:http-user-agent=late\n#EXTINF:-1,B\nhttp://s/b\n",
       {channel("A|http://s/a", "A", "http://s/a", {}, "Uncategorized", {}, Headers{{"User-Agent", "a"}}),
        channel("B|http://s/b", "B", "http://s/b")}},
      {"id falls back to channel-id, then name and URL",
       "#EXTINF:-1 tvg-id=\" \" channel-id=\"cid\",X\nhttp://s/x\n#EXTINF:-1 tvg-id=\"\",Y\nhttp://s/y\n",
       {channel("cid", "X", "http://s/x"), channel("Y|http://s/y", "Y", "http://s/y")}},
      {"name from tvg-name when the line ends in a comma, else empty",
       "#EXTINF:-1 tvg-name=\" Named \",\nhttp://s/1\n#EXTINF:-1,\nhttp://s/2\n#EXTINF:-1\nhttp://s/3\n",
       {channel("Named|http://s/1", "Named", "http://s/1"), channel("|http://s/2", "", "http://s/2"),
        channel("|http://s/3", "", "http://s/3")}},
      {"name after the last comma",
       "#EXTINF:-1 group-title=\"A, B\",Hello, World\nhttp://s/1\n",
       {channel("World|http://s/1", "World", "http://s/1", {}, "A, B")}},
      {"comments, other schemes and stray URLs",
       "http://s/stray\n#EXTINF:-1,A\n# comment\n#EXTGRP:x\nrtmp://s/a\nnot a url\nhttp://s/a\n"
       "#EXTINF:-1,lost\n#EXTINF:-1,B\nudp://s/b\n",
       {channel("A|http://s/a", "A", "http://s/a")}},
      {"attribute scan: repeats, unknown keys, bare words, unclosed values",
       "#EXTINF:-1 tvg-id=\"a\" foo=\"b\" tvg-id=\"c\" tvg-logo=x tvg-logo = \"y\" "
       "group-title=\"G\" tvg-chno=\"5,Name\nhttp://s/1\n",
       {channel("c", "Name", "http://s/1", {}, "G")}},
      {"attribute names are case-sensitive",
       "#EXTINF:-1 TVG-ID=\"upper\" tvg-id=\"lower\",N\nhttp://s/1\n#extinf:-1,n\nhttp://s/2\n",
       {channel("lower", "N", "http://s/1")}},
      {"empty", "", {}},
      {"short lines", "#EXTINF:-1,A\nhttp:/\nhttp://\n",
       {channel("A|http://", "A", "http://")}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_m3u(c.text), c.expected) << c.name;
}

TEST(M3u, LineEndsHeaderAndBomDoNotMatter) {
  const std::string body = "#EXTINF:-1 tvg-id=\"i\" group-title=\"G\",Name\n"
                           "#EXTVLCOPT:http-referrer=http://r/\n  http://s/1  \n";
  const auto plain = parse_m3u(body);
  // Stops on an empty result, where `plain[0]` would be out of range and equal empty lists would
  // prove nothing below.
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].stream_url, "http://s/1");
  std::string crlf;
  for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // In the last variant the byte order mark sits directly before #EXTINF, so leaving it in place
  // would hide the sole entry and not merely a header line.
  for (const std::string& variant : {crlf, "#EXTM3U\r\n" + crlf, "\xEF\xBB\xBF#EXTM3U\n" + body,
                                     "\xEF\xBB\xBF" + crlf}) {
    EXPECT_EQ(parse_m3u(variant), plain);
  }
}

TEST(M3u, JsonForm) {
  using zelvik::support::Json;
  // One channel leaves logo, number and headers at their defaults and the other sets them, which
  // covers both the null and the filled form.
  const std::vector<IptvChannel> channels = {
      channel("a", "A", "http://s/a"),
      channel("b", "B \"q\"", "https://s/b", "http://l/b.png", "News", "12",
              Headers{{"User-Agent", "UA"}, {"Referer", "http://r/"}}),
  };
  // Exact text is compared, so key order counts. Referer precedes User-Agent although it was
  // listed second, because std::map sorts its keys.
  EXPECT_EQ(zelvik::support::write_json(Json{{"channels", channels}}),
            R"({"channels":[)"
            R"({"channelNumber":null,"group":"Uncategorized","headers":{},"id":"a","logoUrl":null,"name":"A","streamUrl":"http://s/a"},)"
            R"({"channelNumber":"12","group":"News","headers":{"Referer":"http://r/","User-Agent":"UA"},"id":"b","logoUrl":"http://l/b.png","name":"B \"q\"","streamUrl":"https://s/b"}]})");
  EXPECT_EQ(default_group(), "Uncategorized");
}

}  // namespace
}  // namespace zelvik_media_tools::iptv
