#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

#include "zelvik/host_ops/decode.hpp"

namespace zelvik::host_ops {
namespace {

// Fresh pages are the main cost of a large output, so the buffer is reserved once from a guess
// (a multiple of the input, which address space alone pays for) and then filled in steps;
// past the guess it doubles. Never more than the cap plus one byte.
constexpr std::size_t kFirstChunk = 64 * 1024;
constexpr std::size_t kStep = 1024 * 1024;
constexpr std::uint64_t kMaxGuess = 256ull * 1024 * 1024;

void reserve_guess(Bytes& out, std::size_t input_size, std::uint64_t budget) {
  const std::uint64_t guess = std::max<std::uint64_t>(kFirstChunk, std::uint64_t{input_size} * 8);
  out.reserve(static_cast<std::size_t>(std::min({guess, budget, kMaxGuess})));
}

// Room for the decoder's next write.
std::size_t grow(Bytes& out, std::size_t used, std::uint64_t budget) {
  if (used == out.size()) {
    std::uint64_t next = out.capacity() > out.size()
                             ? std::min<std::uint64_t>(out.capacity(), out.size() + std::uint64_t{kStep})
                             : std::max<std::uint64_t>(kFirstChunk, out.size() * 2ull);
    next = std::min<std::uint64_t>(next, budget);
    out.resize(static_cast<std::size_t>(next));
  }
  return out.size() - used;
}

// max_output + 1 bytes may be produced; with no limit, whatever memory allows.
std::uint64_t output_budget(std::uint64_t max_output) {
  if (max_output >= static_cast<std::uint64_t>(SIZE_MAX) - 1) return SIZE_MAX;
  return max_output + 1;
}

const char* lzma_description(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR: return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "memory usage limit reached";
    case LZMA_FORMAT_ERROR: return "file format not recognized";
    case LZMA_OPTIONS_ERROR: return "unsupported compression options";
    case LZMA_DATA_ERROR: return "compressed data is corrupt";
    case LZMA_BUF_ERROR: return "unexpected end of input";
    case LZMA_UNSUPPORTED_CHECK: return "unsupported integrity check";
    default: return "internal decoder error";
  }
}

}  // namespace

Result<Bytes> zlib_inflate(ByteView data, bool raw, std::uint64_t max_output) {
  z_stream zs{};
  if (inflateInit2(&zs, raw ? -MAX_WBITS : MAX_WBITS) != Z_OK) {
    return HostOpError::corrupt_input("inflater initialisation failed");
  }
  const std::uint64_t budget = output_budget(max_output);
  Bytes out;
  reserve_guess(out, data.size(), budget);
  std::size_t used = 0;
  std::size_t in_pos = 0;
  std::string failure;
  bool ended = false;
  while (true) {
    if (used >= budget) break;
    const std::size_t room = grow(out, used, budget);
    // zlib counts in uInt; both sides are fed in slices.
    zs.next_in = const_cast<Bytef*>(data.data() + in_pos);
    zs.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size() - in_pos, UINT_MAX));
    zs.next_out = out.data() + used;
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(room, UINT_MAX));
    const uInt in_before = zs.avail_in;
    const uInt out_before = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    in_pos += in_before - zs.avail_in;
    used += out_before - zs.avail_out;
    if (rc == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (rc == Z_NEED_DICT) {
      failure = "stream needs a preset dictionary";
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      failure = zs.msg ? zs.msg : "invalid compressed data";
      break;
    }
    if (in_before == zs.avail_in && out_before == zs.avail_out && in_pos == data.size()) {
      failure = "unexpected end of stream";
      break;
    }
  }
  inflateEnd(&zs);
  if (!failure.empty() && used < budget) return HostOpError::corrupt_input(std::move(failure));
  if (!ended || used > max_output) return HostOpError::output_too_large(max_output);
  out.resize(used);
  return out;
}

Result<Bytes> xz_decompress(ByteView data, std::uint64_t max_output) {
  lzma_stream xs = LZMA_STREAM_INIT;
  // One stream, no memory limit, no flags: data after the first stream is not read.
  lzma_ret rc = lzma_stream_decoder(&xs, UINT64_MAX, 0);
  if (rc != LZMA_OK) return HostOpError::corrupt_input(lzma_description(rc));
  // liblzma fills all the room it is given and reports damage in the same call, so room past
  // the limit would make a stream damaged within it look too large. The decoder first gets room
  // for max_output bytes; only a stream that fills them cleanly gets one byte more, and output
  // there means the limit is exceeded.
  const std::uint64_t limit = std::min<std::uint64_t>(max_output, SIZE_MAX - 1);
  std::uint64_t room_cap = limit;
  Bytes out;
  reserve_guess(out, data.size(), output_budget(max_output));
  std::size_t used = 0;
  xs.next_in = data.data();
  xs.avail_in = data.size();
  bool ended = false;
  while (true) {
    if (used == room_cap) {
      if (room_cap > limit) break;
      room_cap = limit + 1;
    }
    const std::size_t room = grow(out, used, room_cap);
    xs.next_out = out.data() + used;
    xs.avail_out = room;
    rc = lzma_code(&xs, LZMA_FINISH);
    used += room - xs.avail_out;
    if (rc == LZMA_STREAM_END) {
      ended = true;
      break;
    }
    if (rc != LZMA_OK) break;
  }
  lzma_end(&xs);
  if (used > limit) return HostOpError::output_too_large(max_output);
  if (!ended) return HostOpError::corrupt_input(lzma_description(rc));
  out.resize(used);
  return out;
}

}  // namespace zelvik::host_ops
