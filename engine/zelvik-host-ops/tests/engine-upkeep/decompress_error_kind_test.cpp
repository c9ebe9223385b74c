// A damaged stream is CorruptInput whenever the damage shows within max_output; only a stream
// that decodes cleanly up to the limit and still has output is OutputTooLarge.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "test_util.hpp"
#include "zelvik/host_ops/decode.hpp"

using namespace zelvik::host_ops;
using zelvik::host_ops::test::from_hex;

namespace {

// The kind each max_output gives, from 0 to 40.
std::string kinds(const std::function<Result<Bytes>(std::uint64_t)>& decode) {
  std::string out;
  for (std::uint64_t max = 0; max <= 40; ++max) {
    auto r = decode(max);
    out += r.ok() ? 'k' : r.error().kind() == HostOpError::Kind::OutputTooLarge ? 'L' : 'C';
  }
  return out;
}

const std::string kLargeThenCorrupt = std::string(20, 'L') + std::string(21, 'C');

}  // namespace

TEST(DecompressErrorKind, XzDamagedWithinTheLimitIsCorrupt) {
  // 20 x's whose LZMA2 chunk claims 276 bytes: liblzma writes 29 bytes before it reports the
  // damage, and reports it in the call that fills whatever room it has.
  const Bytes damaged = from_hex(
      "fd377a585a000000ff12d941020021010c0000008f98419ce0011300065d003c6dfe00000000000000011a"
      "148d9b718a06729e7a010000000000595a");
  ASSERT_EQ(damaged.size(), 60u);
  EXPECT_EQ(kinds([&](std::uint64_t max) { return xz_decompress(damaged, max); }), kLargeThenCorrupt);
  auto r = xz_decompress(damaged, 20);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "corrupt input: compressed data is corrupt");
}

TEST(DecompressErrorKind, ZlibBadCheckAfterTheLastByte) {
  const Bytes plain(20, 'x');
  Bytes packed(compressBound(plain.size()));
  uLongf size = packed.size();
  ASSERT_EQ(compress(packed.data(), &size, plain.data(), plain.size()), Z_OK);
  packed.resize(size);
  packed.back() ^= 1;
  EXPECT_EQ(kinds([&](std::uint64_t max) { return zlib_inflate(packed, false, max); }),
            kLargeThenCorrupt);
}
