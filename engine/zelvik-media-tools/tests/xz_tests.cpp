/*
 * Exercises the unpacking of xz containers, both archives made by the `xz` command and hand-built
 * streams that break a particular rule. Most inputs go through `convert_subtitle_bytes`, so
 * recognising, pre-scanning, decoding and converting happen in one call, with errors flattened to
 * text. The cap tests also call the header pre-scan directly, which separates a refusal on
 * declared sizes from a failure in the decoder. Running them needs `xz` on the path and a writable
 * temporary directory.
 */
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "xz.hpp"
#include "zelvik/media_tools/subtitles.hpp"

namespace zelvik_media_tools::subtitles {
namespace {

const std::string kSrt = "1\n00:00:01,000 --> 00:00:02,000\nHello\n";
const std::string kVtt = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compresses `content` with the xz command and the given options.
std::string xz(const std::string& content, const std::string& options) {
  // Together with the process id this keeps file names apart, both between calls and between test
  // processes running in parallel.
  static int counter = 0;
  const std::string base = testing::TempDir() + "/media_tools_xz_" + std::to_string(getpid()) +
                           "_" + std::to_string(counter++);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before xz reads it.
  std::ofstream(base, std::ios::binary) << content;
  // The options stay unquoted so that one string can carry several, as the two-filter case does.
  const std::string command = "xz -c " + options + " '" + base + "' > '" + base + ".xz'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::string packed = read_file(base + ".xz");
  std::remove(base.c_str());
  std::remove((base + ".xz").c_str());
  return packed;
}

std::string convert(std::string_view bytes, std::string_view hint,
                    std::uint64_t cap = kMaxSubtitleBytes) {
  auto result = convert_subtitle_bytes(bytes, hint, cap);
  if (auto* error = std::get_if<MediaToolError>(&result)) return "error: " + error->display_text();
  return std::get<std::string>(result);
}

// Low byte first: 0x01020304 is stored as 04 03 02 01.
void append_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

std::uint32_t crc32(std::string_view bytes) {
  return lzma_crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
}

// A stream header with a CRC32 check and one block header around the given header fields
// (flags onwards); the chunk data is appended by the caller.
std::string stream_with_block(std::string fields) {
  // The length is explicit because a zero byte in the literal would otherwise end it. These 8
  // bytes and the 4-byte CRC of the flags make up the 12 bytes after which the pre-scan starts.
  std::string out("\xFD\x37\x7A\x58\x5A\x00\x00\x01", 8);
  append_le32(out, crc32(std::string("\x00\x01", 2)));
  // Size byte, fields and CRC, rounded up to a multiple of four: four field bytes give (4 + 1 + 4
  // + 3) / 4 * 4 = 12, stored as 12 / 4 - 1 = 2.
  const std::size_t size = (fields.size() + 1 + 4 + 3) / 4 * 4;
  std::string header(1, static_cast<char>(size / 4 - 1));
  header += fields;
  header.resize(size - 4, '\0');
  // The argument is computed before the append, so the CRC covers size byte, fields and padding
  // but not itself.
  append_le32(header, crc32(header));
  return out + header;
}

const std::string kLzma2Fields("\x00\x21\x01\x16", 4);  // one filter: LZMA2, dictionary 8 MiB

// The checks take 0, 4, 8 and 32 bytes, and the pre-scan must step over the right number to find
// what follows the block.
TEST(Xz, EveryCheckTypeUnpacks) {
  for (const char* check : {"none", "crc32", "crc64", "sha256"}) {
    const std::string packed = xz(kSrt, std::string("--check=") + check);
    EXPECT_EQ(convert(packed, "xz"), kVtt) << check;
    EXPECT_EQ(convert(packed, ""), kVtt) << check;  // found by its magic
  }
}

// A subtitle hint applies to the unpacked text, so dotted times are accepted; the hint `xz` names
// just the container and leaves the content to detection.
TEST(Xz, ContentChosenByHintInsideTheContainer) {
  const std::string dotted = "00:00:01.000 --> 00:00:02.000\nHello\n";
  EXPECT_EQ(convert(xz(dotted, ""), "srt"), kVtt);
  EXPECT_EQ(convert(xz(dotted, ""), "xz"), "WEBVTT\n");  // not detected as SubRip
  EXPECT_EQ(convert(xz("\xEF\xBB\xBF" "WEBVTT\n\nx", ""), "xz"), "WEBVTT\n\nx");
}

TEST(Xz, SeveralBlocksWithDeclaredSizes) {
  std::string srt;
  for (int i = 0; i < 200; ++i) srt += "00:00:01,000 --> 00:00:02,000\nline " + std::to_string(i) + "\n\n";
  const std::string packed = xz(srt, "--block-size=1000");
  const std::string out = convert(packed, "xz");
  EXPECT_NE(out.find("line 199"), std::string::npos);
  // The cap counts unpacked bytes summed over the blocks, 7690 here. The converted text is
  // slightly longer and still passes.
  EXPECT_EQ(convert(packed, "xz", srt.size()).rfind("WEBVTT", 0), 0u);
  EXPECT_EQ(convert(packed, "xz", srt.size() - 1),
            "error: subtitle output exceeds " + std::to_string(srt.size() - 1) + " byte cap");
}

TEST(Xz, CapIsCheckedOnDeclaredSizesBeforeDecoding) {
  const std::string text(4096, 'a');
  const std::string packed = xz(text, "");  // CRC64: 8 check bytes per block
  EXPECT_EQ(verify_xz_unpacked_within_cap(packed, 8, 4096), std::nullopt);
  EXPECT_EQ(verify_xz_unpacked_within_cap(packed, 8, 4095), MediaToolError::output_too_large(4095));
  EXPECT_EQ(convert(packed, "xz", 4096), "WEBVTT\n");
  EXPECT_EQ(convert(packed, "xz", 4095), "error: subtitle output exceeds 4095 byte cap");

  // Incompressible bytes go into uncompressed chunks, which count as well.
  std::string noise;
  std::uint32_t x = 12345;
  // Unsigned arithmetic wraps and the seed is fixed, so the bytes are the same on each run. The
  // top byte is used because the low bits of such a generator repeat quickly.
  for (int i = 0; i < 3000; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const std::string stored = xz(noise, "");
  EXPECT_EQ(verify_xz_unpacked_within_cap(stored, 8, 3000), std::nullopt);
  EXPECT_EQ(verify_xz_unpacked_within_cap(stored, 8, 2999), MediaToolError::output_too_large(2999));
}

TEST(Xz, ChunkHeaderBombIsRefusedBeforeDecoding) {
  // Nine LZMA chunks each declaring 2 MiB of output over one byte of junk: 18 MiB in all. The
  // junk would fail to decode, so the cap error can only come from the header pre-scan.
  const std::string chunk("\xFF\xFF\xFF\x00\x00\x5D\x42", 7);
  std::string bomb = stream_with_block(kLzma2Fields);
  for (int i = 0; i < 9; ++i) bomb += chunk;
  bomb += '\0';
  // Control: eight such chunks (16 MiB exactly) pass the pre-scan and fail in the decoder.
  std::string within = stream_with_block(kLzma2Fields);
  for (int i = 0; i < 8; ++i) within += chunk;
  within += std::string(1 + 3 + 4 + 1, '\0');  // end, padding, check, index
  EXPECT_EQ(convert(within, ""), "error: xz decompression failed: compressed data is corrupt");
  EXPECT_EQ(convert(bomb, ""), "error: subtitle output exceeds 16777216 byte cap");
  // Asking for a larger cap changes nothing, as the 16 MiB ceiling also bounds the pre-scan.
  EXPECT_EQ(convert(bomb, "xz", UINT64_MAX), "error: subtitle output exceeds 16777216 byte cap");
}

TEST(Xz, MalformedContainers) {
  const std::string good = xz(kSrt, "--check=crc32");
  std::string bad_check = good;
  // The stored header CRC no longer matches after this, yet the case expects the check type to be
  // named, so that has to be examined first.
  bad_check[7] = 0x02;
  std::string corrupt = good;
  corrupt[corrupt.size() / 2] ^= 0x55;
  // After the flags byte come nine bytes with the continuation bit set, so reading must stop at
  // the ninth and not go on to the 0x01.
  std::string long_varint = stream_with_block(std::string("\x40\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 11));

  // Truncation is worded by stage: cut blocks fail in the pre-scan, whereas a cut footer passes it
  // and surfaces in the decoder. The `fields past the header` input is written out by hand because
  // the helper sizes each header to fit. Its size byte 1 means (1 + 1) * 4 = 8 bytes, which leaves
  // 3 for four field bytes.
  struct Case {
    const char* name;
    std::string input;
    std::string error;
  } cases[] = {
      {"short header", std::string("\xFD\x37\x7A\x58\x5A\x00", 6),
       "truncated xz stream header: failed to fill whole buffer"},
      {"plain text with the xz hint", kSrt, "missing xz magic"},
      {"unknown check", bad_check, "unsupported xz check method 0x2"},
      {"two filters", xz(kSrt, "--x86 --lzma2"), "unsupported xz filter chain"},
      {"reserved flags", stream_with_block(std::string("\x04\x21\x01\x16", 4)), "invalid xz block flags"},
      {"delta filter alone", stream_with_block(std::string("\x00\x03\x01\x00", 4)), "unsupported xz filter id 3"},
      {"filter properties", stream_with_block(std::string("\x00\x21\x02\x16\x00", 5)),
       "invalid LZMA2 filter properties"},
      {"nine-byte integer", long_varint, "invalid xz multi-byte integer"},
      {"fields past the header", std::string("\xFD\x37\x7A\x58\x5A\x00\x00\x01\0\0\0\0\x01\x00\x21\x01\x16\0\0\0", 20),
       "xz block header fields exceed header size"},
      {"bad chunk control", stream_with_block(kLzma2Fields) + "\x05", "invalid LZMA2 chunk control byte 0x5"},
      {"chunk past the end", stream_with_block(kLzma2Fields) + std::string("\x01\x00\x10", 3) + "abc",
       "truncated xz stream"},
      {"no chunk header", stream_with_block(kLzma2Fields), "truncated xz stream: failed to fill whole buffer"},
      {"blocks cut short", good.substr(0, good.size() - 30), "truncated xz stream"},
      {"footer cut short", good.substr(0, good.size() - 4), "unexpected end of input"},
      {"corrupt data", corrupt, "compressed data is corrupt"},
  };
  for (const auto& c : cases) {
    // The hint forces xz handling, which the plain text case needs, having no magic to be
    // recognised by.
    EXPECT_EQ(convert(c.input, "xz"), "error: xz decompression failed: " + c.error) << c.name;
  }
}

TEST(Xz, CappedWriterRefusesWholeWrites) {
  CappedWriter w;
  w.cap = 5;
  EXPECT_TRUE(w.write("abc", 3));
  EXPECT_TRUE(w.write("", 0));
  // 3 + 3 passes the cap of 5, so nothing is appended, not even the two bytes that would fit.
  EXPECT_FALSE(w.write("def", 3));
  EXPECT_TRUE(w.exceeded);
  EXPECT_EQ(w.buffer, "abc");
  // A refusal does not close the writer, so the buffer alone cannot show that bytes were lost.
  EXPECT_TRUE(w.write("de", 2));  // reaching the cap exactly is allowed
  EXPECT_EQ(w.buffer, "abcde");
}

}  // namespace
}  // namespace zelvik_media_tools::subtitles
