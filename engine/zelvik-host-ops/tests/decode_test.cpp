/*
 * Tests zlib, xz and PNG decoding with inputs built on the spot by the matching encoders or by
 * hand. Compressed streams are decoded with output caps at, just under and far from the real size,
 * then cut or damaged to see which error wins. PNG images come from a fixture writer that sends
 * its bytes to a callback, and are compared as RGB for mode 0 and RGBA for mode 1. Bare headers
 * test the size limits without holding any image data.
 */
#include <gtest/gtest.h>
#include <lzma.h>
#include <png.h>
#include <zlib.h>

#include <random>

#include "png_fixture.h"
#include "test_util.hpp"
#include "zelvik/host_ops/decode.hpp"

using namespace zelvik::host_ops;
using zelvik::host_ops::test::bytes;

namespace {

Bytes deflate_bytes(const Bytes& in, bool raw) {
  // Negative window bits make zlib write a raw deflate stream, without the two-byte header and the
  // trailing checksum.
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, raw ? -MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so a single call with Z_FINISH can complete the
  // stream.
  Bytes out(deflateBound(&zs, in.size()));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Bytes xz_bytes(const Bytes& in) {
  Bytes out(lzma_stream_buffer_bound(in.size()));
  std::size_t pos = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, in.data(), in.size(), out.data(), &pos,
                                    out.size()),
            LZMA_OK);
  out.resize(pos);
  return out;
}

// Cycles of 200 repetitive letters and 51 pseudo-random bytes, so the data compresses but not to
// almost nothing. The fixed seed and the standard's exact definition of mt19937 give the same
// bytes on each run.
Bytes pattern(std::size_t n) {
  Bytes out(n);
  std::mt19937 rng(42);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i % 251 < 200 ? 'a' + i % 7 : rng());
  return out;
}

void expect_error(const Result<Bytes>& r, HostOpError::Kind kind, const std::string& text = {}) {
  // A failed ASSERT leaves only this helper, not the calling test, so callers that go on to use
  // the error must check again.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), kind) << r.error().message();
  if (!text.empty()) {
    EXPECT_EQ(r.error().message(), text);
  }
}

}  // namespace

TEST(ZlibInflate, OutputCapAtTheExactBoundary) {
  const Bytes plain = bytes("hello, hello, hello");
  for (bool raw : {false, true}) {
    const Bytes packed = deflate_bytes(plain, raw);
    // The cap is inclusive: the 19-byte text passes with a cap of 19 and fails with 18.
    auto exact = zlib_inflate(packed, raw, plain.size());
    ASSERT_TRUE(exact.ok()) << exact.error().message();
    EXPECT_EQ(*exact, plain);
    expect_error(zlib_inflate(packed, raw, plain.size() - 1), HostOpError::Kind::OutputTooLarge,
                 "output exceeds max_output=" + std::to_string(plain.size() - 1));
    EXPECT_EQ(*zlib_inflate(packed, raw, kNoOutputLimit), plain);
  }
  // A cap of zero is a real limit and not "unlimited": an empty stream fits it, one byte does not.
  auto nothing = zlib_inflate(deflate_bytes({}, false), false, 0);
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->empty());
  expect_error(zlib_inflate(deflate_bytes({'x'}, false), false, 0), HostOpError::Kind::OutputTooLarge,
               "output exceeds max_output=0");
}

TEST(ZlibInflate, CorruptInput) {
  const Bytes plain = pattern(100000);
  const Bytes zlib = deflate_bytes(plain, false);
  const Bytes raw = deflate_bytes(plain, true);
  ASSERT_EQ(zlib[0], 0x78);
  ASSERT_EQ(zlib[1], 0xDA);
  Bytes cut(zlib.begin(), zlib.begin() + static_cast<long>(zlib.size() / 2));
  Bytes bad_check = zlib;
  // The last byte belongs to the Adler-32 checksum, so all the data inflates correctly and only
  // the final check can fail.
  bad_check.back() ^= 1;
  Bytes header_9c = deflate_bytes(plain, false);
  header_9c[1] = 0x9C;  // still a valid header (check bits over the whole pair)
  ASSERT_EQ((0x78 * 256 + 0x9C) % 31, 0);
  struct Case {
    const Bytes* data;
    bool raw;
  };
  // The first two rows swap the formats. Read as raw deflate, the header byte 0x78 announces a
  // stored block, and the bytes after it do not form a valid length pair.
  const Case cases[] = {{&zlib, true}, {&raw, false}, {&cut, false}, {&bad_check, false}};
  for (const Case& c : cases) {
    auto r = zlib_inflate(*c.data, c.raw, kNoOutputLimit);
    expect_error(r, HostOpError::Kind::CorruptInput);
    // expect_error may have failed and returned, and error() should only be asked for when there
    // is one.
    if (!r.ok()) {
      EXPECT_EQ(r.error().message().rfind("corrupt input: ", 0), 0u);
    }
  }
  Bytes zlib_9c = deflate_bytes(bytes("abc"), false);
  zlib_9c[1] = 0x9C;
  expect_error(zlib_inflate(zlib_9c, true, kNoOutputLimit), HostOpError::Kind::CorruptInput);
  // Damage past the cap is never reached: the cap decides.
  expect_error(zlib_inflate(bad_check, false, 1000), HostOpError::Kind::OutputTooLarge);
  // Half of the stream still inflates to more than 1000 bytes, so the cap is hit before the
  // missing end.
  expect_error(zlib_inflate(cut, false, 1000), HostOpError::Kind::OutputTooLarge);
  // Bytes after the end of the stream are not read.
  Bytes trailing = deflate_bytes(bytes("abc"), false);
  trailing.push_back(0xFF);
  EXPECT_EQ(*zlib_inflate(trailing, false, 3), bytes("abc"));
}

TEST(XzDecompress, CapsTruncationAndOneStream) {
  const Bytes plain = pattern(300000);
  const Bytes packed = xz_bytes(plain);
  EXPECT_EQ(*xz_decompress(packed, plain.size()), plain);
  EXPECT_EQ(*xz_decompress(packed, kNoOutputLimit), plain);
  expect_error(xz_decompress(packed, plain.size() - 1), HostOpError::Kind::OutputTooLarge,
               "output exceeds max_output=" + std::to_string(plain.size() - 1));
  auto empty = xz_decompress(xz_bytes({}), 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // The cuts lose one final byte, half the stream, part of the 12-byte stream header, and
  // everything. Empty input must be reported as corrupt, not as empty output.
  for (std::size_t keep : {packed.size() - 1, packed.size() / 2, std::size_t{10}, std::size_t{0}}) {
    auto r = xz_decompress(Bytes(packed.begin(), packed.begin() + static_cast<long>(keep)), kNoOutputLimit);
    expect_error(r, HostOpError::Kind::CorruptInput);
  }
  expect_error(xz_decompress(bytes("not xz at all"), kNoOutputLimit), HostOpError::Kind::CorruptInput);

  Bytes two = xz_bytes(bytes("first"));
  const Bytes second = xz_bytes(bytes("second"));
  two.insert(two.end(), second.begin(), second.end());
  // Decoding stops at the end of the first stream; the second is neither appended nor treated as
  // an error.
  EXPECT_EQ(*xz_decompress(two, kNoOutputLimit), bytes("first"));
}

namespace {

// The writer passes the context back untyped; it must be the Bytes object that collects the
// output.
void append_sink(void* ctx, const std::uint8_t* data, std::size_t n) {
  static_cast<Bytes*>(ctx)->insert(static_cast<Bytes*>(ctx)->end(), data, data + n);
}

Bytes write_png(png_fixture f) {
  Bytes out;
  EXPECT_EQ(png_fixture_write(&f, append_sink, &out), 0);
  return out;
}

// Stores a pointer to the rows and does not copy them, so the buffer must live until write_png has
// run. The height must not be zero, as it divides the buffer into rows.
png_fixture fixture(std::uint32_t w, std::uint32_t h, int color, int depth, const Bytes& rows) {
  png_fixture f{};
  f.width = w;
  f.height = h;
  f.color_type = color;
  f.bit_depth = depth;
  f.rows = rows.data();
  f.row_bytes = rows.size() / h;
  // Zero is a valid grey level, so -1 marks the absence of a transparent one.
  f.trns_grey = -1;
  return f;
}

Bytes decode(const Bytes& png, std::uint8_t mode) {
  auto r = png_decode(png, mode);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : Bytes{};
}

// A signature and an IHDR chunk claiming the given size, and nothing else.
Bytes header_only(std::uint32_t w, std::uint32_t h) {
  Bytes out = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  }
  const Bytes rest = {8, 2, 0, 0, 0};
  out.insert(out.end(), rest.begin(), rest.end());
  // A PNG chunk's CRC covers type and data but not the length field. That is 4 + 13 = 17 bytes,
  // starting after the 8-byte signature and the 4-byte length.
  const uLong crc = crc32(0, out.data() + 12, 17);
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(crc >> s));
  return out;
}

}  // namespace

TEST(PngDecode, ExpansionTable) {
  const Bytes palette = {255, 0, 0, 0, 0, 255};
  const Bytes two_indexes = {0, 1};
  png_fixture pal = fixture(2, 1, PNG_COLOR_TYPE_PALETTE, 8, two_indexes);
  pal.palette = palette.data();
  pal.palette_entries = 2;
  const Bytes pal_png = write_png(pal);
  const Bytes alpha = {0x80};
  // Copied after the palette is filled in, so the two images differ only in transparency. One
  // alpha entry for two colours leaves the second fully opaque, as the expected 255 shows.
  png_fixture pal_trns = pal;
  pal_trns.trns_alpha = alpha.data();
  pal_trns.trns_entries = 1;
  const Bytes pal_trns_png = write_png(pal_trns);

  const Bytes rgb16 = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
  const Bytes bits = {0xA0};  // 1-bit grey: 1 0 1 0 0 0 0 0
  const Bytes grey = {10, 200};
  png_fixture grey_trns = fixture(2, 1, PNG_COLOR_TYPE_GRAY, 8, grey);
  grey_trns.trns_grey = 200;
  const Bytes grey_alpha = {10, 20, 30, 40};
  const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes rgb = {1, 2, 3, 4, 5, 6};

  struct Case {
    const char* name;
    Bytes png;
    Bytes rgb, rgba;
  };
  // 16-bit samples keep their high byte (0x1234 gives 0x12), and 1-bit grey scales to 0 or 255.
  // RGB mode drops alpha without blending: grey 10 with alpha 20 stays 10, 10, 10. The grey level
  // named transparent gets alpha 0 but keeps its colour.
  const Case cases[] = {
      {"palette", pal_png, {255, 0, 0, 0, 0, 255}, {255, 0, 0, 255, 0, 0, 255, 255}},
      {"palette+tRNS", pal_trns_png, {255, 0, 0, 0, 0, 255}, {255, 0, 0, 0x80, 0, 0, 255, 255}},
      {"rgb16", write_png(fixture(1, 1, PNG_COLOR_TYPE_RGB, 16, rgb16)), {0x12, 0x56, 0x9a}, {0x12, 0x56, 0x9a, 255}},
      {"grey1",
       write_png(fixture(4, 1, PNG_COLOR_TYPE_GRAY, 1, bits)),
       {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0},
       {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
      {"grey+tRNS", write_png(grey_trns), {10, 10, 10, 200, 200, 200}, {10, 10, 10, 255, 200, 200, 200, 0}},
      {"grey+alpha", write_png(fixture(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, grey_alpha)), {10, 10, 10, 30, 30, 30},
       {10, 10, 10, 20, 30, 30, 30, 40}},
      {"rgba", write_png(fixture(2, 1, PNG_COLOR_TYPE_RGBA, 8, rgba)), {1, 2, 3, 5, 6, 7}, rgba},
      {"rgb", write_png(fixture(2, 1, PNG_COLOR_TYPE_RGB, 8, rgb)), rgb, {1, 2, 3, 255, 4, 5, 6, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.png, 0), c.rgb) << c.name;
    EXPECT_EQ(decode(c.png, 1), c.rgba) << c.name;
  }
}

TEST(PngDecode, InterlacedComesOutDeinterlaced) {
  // Neither side is a multiple of 8, so the interlacing passes end in partial blocks, where
  // misplaced pixels are most likely to show.
  const std::uint32_t w = 13, h = 11;
  Bytes pixels(w * h * 3);
  std::mt19937 rng(7);
  for (auto& b : pixels) b = static_cast<std::uint8_t>(rng());
  png_fixture f = fixture(w, h, PNG_COLOR_TYPE_RGB, 8, pixels);
  f.interlaced = 1;
  const Bytes png = write_png(f);
  EXPECT_EQ(png[12 + 4 + 12], 1);  // the IHDR's interlace method
  EXPECT_EQ(decode(png, 0), pixels);
}

TEST(PngDecode, ChecksBeforeDecoding) {
  // The data is no PNG either, so this also fixes the order: the mode is checked first.
  expect_error(png_decode(bytes("no png"), 2), HostOpError::Kind::InvalidMode, "invalid mode: 2");
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  const Bytes good = header_only(1, 1);
  // Signature, chunk length, type, width and height take 24 bytes, so 23 is one too few. The JPEG
  // has 25 and must fail on its content, not its length.
  for (const Bytes& bad : {Bytes(good.begin(), good.begin() + 23), jpeg}) {
    expect_error(png_decode(bad, 0), HostOpError::Kind::PngError,
                 "png error: missing PNG signature or IHDR chunk");
  }
  // 4096 x 4096 is 16777216, the cap itself; one more column adds 4096 pixels.
  expect_error(png_decode(header_only(4097, 4096), 1), HostOpError::Kind::PngError,
               "png error: PNG pixel count 16781312 exceeds cap 16777216");
  // The product needs 64-bit arithmetic: in 32 bits it would wrap to 1 and pass the check.
  expect_error(png_decode(header_only(0xFFFFFFFF, 0xFFFFFFFF), 1), HostOpError::Kind::PngError,
               "png error: PNG pixel count 18446744065119617025 exceeds cap 16777216");
  // 4096 x 4096 passes the pixel check; this one then fails for want of image data.
  auto at_cap = png_decode(header_only(4096, 4096), 1);
  ASSERT_FALSE(at_cap.ok());
  EXPECT_EQ(at_cap.error().message().find("pixel count"), std::string::npos) << at_cap.error().message();
}

TEST(PngDecode, DecoderFailuresAreReported) {
  const Bytes rgb = {1, 2, 3, 4, 5, 6};
  const Bytes png = write_png(fixture(2, 1, PNG_COLOR_TYPE_RGB, 8, rgb));
  // Removes the 12-byte IEND chunk and the 8 bytes before it.
  Bytes truncated(png.begin(), png.end() - 20);
  Bytes bad_crc = png;
  bad_crc[29] ^= 0xFF;  // inside the IHDR's CRC
  for (const Bytes& bad : {truncated, bad_crc}) {
    auto r = png_decode(bad, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), HostOpError::Kind::PngError);
    // Requires some detail after the prefix, without tying the test to the decoder's wording.
    EXPECT_GT(r.error().message().size(), std::string("png error: ").size());
  }
}
