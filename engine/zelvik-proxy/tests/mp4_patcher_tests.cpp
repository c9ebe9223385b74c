// The hev1 -> hvc1 patcher, fed in pieces.
#include <gtest/gtest.h>

#include <random>

#include "zelvik/proxy/mp4_hevc.hpp"

using zelvik::proxy::HevcSampleEntryPatcher;

namespace {

// A 32-byte sample entry head: size, type, reserved, data reference index, visual zeros.
std::string entry(unsigned size = 0x7a, const char* type = "hev1", unsigned dri = 1) {
  std::string w(32, '\0');
  w[2] = static_cast<char>(size >> 8);
  w[3] = static_cast<char>(size & 0xff);
  w.replace(4, 4, type);
  w[15] = static_cast<char>(dri);
  return w;
}

std::string feed(const std::string& data, const std::vector<std::size_t>& cuts) {
  HevcSampleEntryPatcher patcher;
  std::string out;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    out += patcher.process_chunk(std::string_view(data).substr(at, cut - at));
    at = cut;
  }
  out += patcher.process_chunk(std::string_view(data).substr(at));
  return out + patcher.take_carry();
}

std::string whole(const std::string& data) { return feed(data, {}); }

// The plain reading of the rule: every position, next position after a match is 32 on.
std::string reference(std::string data) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  for (std::size_t p = 0; p + 32 <= data.size();) {
    bool ok = at(p) == 0 && at(p + 1) == 0 && (at(p + 2) << 8 | at(p + 3)) >= 86 &&
              data.compare(p + 4, 4, "hev1") == 0 && at(p + 14) == 0 && at(p + 15) >= 1 &&
              at(p + 15) <= 16;
    for (std::size_t i = 8; ok && i < 14; ++i) ok = at(p + i) == 0;
    for (std::size_t i = 16; ok && i < 32; ++i) ok = at(p + i) == 0;
    if (ok) {
      data.replace(p + 4, 4, "hvc1");
      p += 32;
    } else {
      ++p;
    }
  }
  return data;
}

}  // namespace

TEST(HevcPatcher, WindowsThatMatchAndThatDoNot) {
  const std::string pad = "\x01\x02payload";
  struct Case {
    std::string window;
    bool patched;
  } cases[] = {
      {entry(), true},
      {entry(86), true},
      {entry(65535), true},
      {entry(85), false},
      {entry(0x7a, "hvc1"), false},
      {entry(0x7a, "hev1", 16), true},
      {entry(0x7a, "hev1", 0), false},
      {entry(0x7a, "hev1", 17), false},
      {[] { auto w = entry(); w[1] = 1; return w; }(), false},  // size 65536 and more
      {[] { auto w = entry(); w[8] = 1; return w; }(), false},
      {[] { auto w = entry(); w[14] = 1; return w; }(), false},
      {[] { auto w = entry(); w[31] = 1; return w; }(), false},
      {[] { auto w = entry(); w[20] = 1; return w; }(), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string in = pad + cases[i].window + pad;
    std::string expected = in;
    if (cases[i].patched) expected.replace(pad.size() + 4, 4, "hvc1");
    EXPECT_EQ(whole(in), expected) << "case " << i;
    EXPECT_EQ(reference(in), expected) << "case " << i;
  }
  // Two entries back to back are both patched; 'hev1' letters alone are left.
  const std::string two = entry() + entry(200, "hev1", 3) + "hev1hev1";
  std::string expected = two;
  expected.replace(4, 4, "hvc1");
  expected.replace(36, 4, "hvc1");
  EXPECT_EQ(whole(two), expected);
}

TEST(HevcPatcher, ShortStreamsComeOutWhole) {
  HevcSampleEntryPatcher patcher;
  EXPECT_EQ(patcher.process_chunk(""), "");
  EXPECT_EQ(patcher.process_chunk("0123456789"), "");
  EXPECT_EQ(patcher.process_chunk("abcdefghijklmnopqrstu"), "");  // 31 bytes held
  EXPECT_EQ(patcher.take_carry(), "0123456789abcdefghijklmnopqrstu");
  EXPECT_EQ(patcher.take_carry(), "");
  // From 32 bytes on, all but the last 31 go out at once.
  EXPECT_EQ(patcher.process_chunk(std::string(40, 'x')).size(), 9u);
}

// Whatever the chunking, the output is the same bytes as a single pass over the whole stream.
TEST(HevcPatcher, EverySplitPointGivesTheSameBytes) {
  std::string data("\0\0\0\x18" "ftypisom", 12);
  data += std::string(12, '\0');
  data += entry();
  data += std::string(54, '\x11');
  data += entry(0x90, "hev1", 2);
  data += entry(0x90, "hev1", 2);                           // right after the previous window
  data += entry(0x7a, "hev1", 1).substr(0, 29) + "\x33";    // cut short, never a whole window
  data += std::string("\0\0\0\x60hev1", 8) + std::string(6, '\0');  // near miss
  data += entry(0x300);
  // A window starting 29 bytes into a matching one: a single pass resumes after the first
  // match and skips it, and so must every chunking.
  data += entry();
  data += entry(0x60).substr(3);
  data += std::string(5, '\x22');
  const std::string expected = reference(data);
  ASSERT_EQ(whole(data), expected);
  ASSERT_EQ(expected.size(), data.size());

  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    ASSERT_EQ(feed(data, {cut}), expected) << "one cut at " << cut;
  }
  for (std::size_t a = 0; a <= data.size(); a += 3) {
    for (std::size_t b = a; b <= data.size(); b += 5) {
      ASSERT_EQ(feed(data, {a, b}), expected) << "cuts at " << a << " and " << b;
    }
  }
  // Byte by byte, and random piece sizes.
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < data.size(); ++i) every.push_back(i);
  EXPECT_EQ(feed(data, every), expected);
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0;;) {
      at += 1 + rng() % 40;
      if (at >= data.size()) break;
      cuts.push_back(at);
    }
    ASSERT_EQ(feed(data, cuts), expected) << "round " << round;
  }

  // Only the type letters of the five matching windows changed.
  std::size_t patched = 0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != expected[i]) ++changed;
    if (data.compare(i, 4, "hev1") == 0 && expected.compare(i, 4, "hvc1") == 0) ++patched;
  }
  EXPECT_EQ(patched, 5u);
  EXPECT_EQ(changed, 10u);
}
