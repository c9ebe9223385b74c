/*
 * Unpacks an xz stream into memory under a byte cap. unpack_xz checks the stream header, then has
 * verify_xz_unpacked_within_cap walk the block and chunk headers and add up the sizes they
 * declare, without decompressing anything. Only when that sum fits does liblzma decode the same
 * input, with its real output counted against the cap again through CappedWriter. The cursor
 * readers share one position that must not pass the end of the input; on failure they return
 * nothing and put the reason in `error`.
 */
#include "xz.hpp"

#include <lzma.h>

#include <array>

namespace zelvik_media_tools::subtitles {
namespace {

constexpr std::string_view kXzMagic{"\xFD\x37\x7A\x58\x5A\x00", 6};
constexpr std::size_t kStreamHeaderSize = 12;
constexpr std::string_view kShortRead = "failed to fill whole buffer";
constexpr std::string_view kTruncated = "truncated xz stream";

std::string hex(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The body runs at least once, so zero gives "0x0" and not a bare prefix.
  do {
    out.insert(out.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + out;
}

std::string lzma_error_text(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR: return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "memory usage limit reached";
    case LZMA_FORMAT_ERROR: return "file format not recognized";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "compressed data is corrupt";
    // liblzma reports this when it can make no progress; as the whole input is handed over at
    // once, that means the data ended early.
    case LZMA_BUF_ERROR: return "unexpected end of input";
    case LZMA_UNSUPPORTED_CHECK: return "unsupported integrity check";
    default: return "internal decoder error " + std::to_string(static_cast<int>(ret));
  }
}

// Adds a chunk's declared output to the running total; false past the cap or on overflow.
bool add_unpacked(std::uint64_t& total, std::uint64_t amount, std::uint64_t cap) {
  // Testing `amount` first keeps cap - amount from wrapping. With a cap of 100 and a total of 60,
  // 41 more is refused because 60 > 59.
  if (amount > cap || total > cap - amount) return false;
  total += amount;
  return true;
}

}  // namespace

// Takes a piece whole or not at all: a piece that would pass the cap sets `exceeded` and leaves
// the buffer as it was. An empty piece succeeds even when the buffer is full.
bool CappedWriter::write(const char* data, std::size_t size) {
  if (size == 0) return true;
  if (size > cap || buffer.size() > cap - size) {
    exceeded = true;
    return false;
  }
  buffer.append(data, size);
  return true;
}

std::optional<std::uint8_t> read_xz_u8(XzCursor& cursor, std::string& error) {
  if (cursor.pos >= cursor.input.size()) {
    error = std::string(kTruncated) + ": " + std::string(kShortRead);
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(cursor.input[cursor.pos++]);
}

std::optional<std::uint16_t> read_xz_u16_be(XzCursor& cursor, std::string& error) {
  // The subtraction relies on pos never exceeding the input size, which the cursor functions
  // preserve and the caller's header length check establishes at the start.
  if (cursor.input.size() - cursor.pos < 2) {
    error = std::string(kTruncated) + ": " + std::string(kShortRead);
    return std::nullopt;
  }
  const auto hi = static_cast<std::uint8_t>(cursor.input[cursor.pos]);
  const auto lo = static_cast<std::uint8_t>(cursor.input[cursor.pos + 1]);
  cursor.pos += 2;
  return static_cast<std::uint16_t>(hi << 8 | lo);
}

// Each byte carries seven bits, lowest group first, and its top bit says that more follow: 0x80
// 0x01 reads as 128. Nine bytes give at most 63 bits, so the shifts stay within the value.
std::optional<std::uint64_t> read_xz_varint(XzCursor& cursor, std::string& error) {
  std::uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    const auto byte = read_xz_u8(cursor, error);
    if (!byte) return std::nullopt;
    value |= static_cast<std::uint64_t>(*byte & 0x7F) << (7 * i);
    if ((*byte & 0x80) == 0) return value;
  }
  error = "invalid xz multi-byte integer";
  return std::nullopt;
}

bool skip_xz(XzCursor& cursor, std::uint64_t count, std::string& error) {
  // Comparing with what is left, instead of adding to pos, keeps a huge count from wrapping
  // around.
  if (count > cursor.input.size() - cursor.pos) {
    error = std::string(kTruncated);
    return false;
  }
  cursor.pos += static_cast<std::size_t>(count);
  return true;
}

// Returns nullopt when the declared output fits, or an error otherwise. It accepts only blocks
// whose single filter is LZMA2, because it has to understand the chunk headers to count.
// check_size is the length of the integrity check after each block; a wrong value would put the
// cursor off for the next one. The input must hold at least the stream header.
std::optional<MediaToolError> verify_xz_unpacked_within_cap(std::string_view input,
                                                            std::size_t check_size,
                                                            std::uint64_t cap) {
  XzCursor cur{input, kStreamHeaderSize};
  std::string error;
  const auto fail = [&](std::string message) {
    return std::optional<MediaToolError>(MediaToolError::xz(std::move(message)));
  };
  const auto fail_read = [&] { return fail(error); };
  std::uint64_t total = 0;

  for (;;) {
    const std::size_t block_start = cur.pos;
    const auto size_byte = read_xz_u8(cur, error);
    if (!size_byte) return fail_read();
    if (*size_byte == 0) return std::nullopt;  // index indicator: every block was seen

    const auto flags = read_xz_u8(cur, error);
    if (!flags) return fail_read();
    // These bits are reserved in the format and must be zero.
    if (*flags & 0x3C) return fail("invalid xz block flags");
    // The two flags announce optional packed and unpacked sizes. They are read only to get past
    // them; the total comes from the chunks.
    if (*flags & 0x40 && !read_xz_varint(cur, error)) return fail_read();
    if (*flags & 0x80 && !read_xz_varint(cur, error)) return fail_read();
    // The low two bits hold the number of filters less one, so anything but zero means a chain.
    if (*flags & 0x03) return fail("unsupported xz filter chain");

    const auto filter_id = read_xz_varint(cur, error);
    if (!filter_id) return fail_read();
    if (*filter_id != 0x21) return fail("unsupported xz filter id " + std::to_string(*filter_id));
    const auto props_size = read_xz_varint(cur, error);
    if (!props_size) return fail_read();
    if (*props_size != 1) return fail("invalid LZMA2 filter properties");
    // The property byte gives the dictionary size, which does not affect the output count.
    if (!skip_xz(cur, 1, error)) return fail_read();

    const std::uint64_t header_size = (static_cast<std::uint64_t>(*size_byte) + 1) * 4;
    const std::uint64_t fields = cur.pos - block_start;
    // The last four header bytes are a CRC32, so the fields must end before them. A size byte of 2
    // means a 12-byte header with at most 8 bytes of fields; the five read in the shortest case
    // leave 7 to skip. This test also keeps the subtraction below from wrapping.
    if (fields > static_cast<std::uint64_t>(*size_byte) * 4) {
      return fail("xz block header fields exceed header size");
    }
    if (!skip_xz(cur, header_size - fields, error)) return fail_read();

    const std::size_t data_start = cur.pos;
    for (;;) {
      const auto control = read_xz_u8(cur, error);
      if (!control) return fail_read();
      const std::uint8_t c = *control;
      if (c == 0) break;
      // A stored chunk: its data follows unpacked, so the same count is added to the total and
      // skipped.
      if (c == 1 || c == 2) {
        const auto size = read_xz_u16_be(cur, error);
        if (!size) return fail_read();
        const std::uint64_t unpacked = static_cast<std::uint64_t>(*size) + 1;
        if (!add_unpacked(total, unpacked, cap)) return MediaToolError::output_too_large(cap);
        if (!skip_xz(cur, unpacked, error)) return fail_read();
      } else if (c < 0x80) {
        return fail("invalid LZMA2 chunk control byte " + hex(c));
      } else {
        const auto unpacked_low = read_xz_u16_be(cur, error);
        if (!unpacked_low) return fail_read();
        const auto packed = read_xz_u16_be(cur, error);
        if (!packed) return fail_read();
        // From 0xC0 up the chunk header has one more byte, with new LZMA properties.
        if (c >= 0xC0 && !read_xz_u8(cur, error)) return fail_read();
        // The low five control bits are the top of a 21-bit size stored less one: control 0xE1
        // with a low part of 0 means 65536 + 0 + 1 = 65537 bytes.
        const std::uint64_t unpacked =
            static_cast<std::uint64_t>(c & 0x1F) * 65536 + *unpacked_low + 1;
        if (!add_unpacked(total, unpacked, cap)) return MediaToolError::output_too_large(cap);
        if (!skip_xz(cur, static_cast<std::uint64_t>(*packed) + 1, error)) return fail_read();
      }
    }
    const std::size_t data_size = cur.pos - data_start;
    // Block data is padded to a multiple of four: 10 bytes need 2 more, and 8 need none because of
    // the outer remainder.
    const std::size_t padding = (4 - data_size % 4) % 4;
    if (!skip_xz(cur, padding + check_size, error)) return fail_read();
  }
}

std::variant<std::string, MediaToolError> unpack_xz(std::string_view input, std::uint64_t cap) {
  if (input.size() < kStreamHeaderSize) {
    return MediaToolError::xz("truncated xz stream header: " + std::string(kShortRead));
  }
  if (input.substr(0, kXzMagic.size()) != kXzMagic) return MediaToolError::xz("missing xz magic");

  // The low four bits name the integrity check, and the switch gives its length in bytes.
  const unsigned check = static_cast<std::uint8_t>(input[7]) & 0x0F;
  std::size_t check_size;
  switch (check) {
    case 0: check_size = 0; break;
    case 1: check_size = 4; break;
    case 4: check_size = 8; break;
    case 10: check_size = 32; break;
    default: return MediaToolError::xz("unsupported xz check method " + hex(check));
  }
  // Must run before decoding, so that an archive declaring too much is refused before the decoder
  // is set up.
  if (auto refused = verify_xz_unpacked_within_cap(input, check_size, cap)) return *refused;

  lzma_stream strm = LZMA_STREAM_INIT;
  // No memory limit of liblzma's own: the dictionary is allocated up front but only touched as
  // far as output is written, and the output is capped.
  lzma_ret ret = lzma_stream_decoder(&strm, UINT64_MAX, 0);
  if (ret != LZMA_OK) return MediaToolError::xz(lzma_error_text(ret));

  CappedWriter writer;
  writer.cap = cap;
  std::array<std::uint8_t, 64 * 1024> chunk;
  strm.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
  strm.avail_in = input.size();
  for (;;) {
    strm.next_out = chunk.data();
    strm.avail_out = chunk.size();
    // LZMA_FINISH tells the decoder that no input will follow the buffer already given. Each round
    // then drains up to 64 KiB of output.
    ret = lzma_code(&strm, LZMA_FINISH);
    const std::size_t produced = chunk.size() - strm.avail_out;
    // The decoder's own limit: never run past the cap, whatever the sink would do.
    if (strm.total_out > cap || !writer.write(reinterpret_cast<const char*>(chunk.data()), produced)) {
      lzma_end(&strm);
      return MediaToolError::output_too_large(cap);
    }
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) {
      lzma_end(&strm);
      return MediaToolError::xz(lzma_error_text(ret));
    }
  }
  lzma_end(&strm);
  // The buffer is a member, so it would be copied into the result without the explicit move.
  return std::move(writer.buffer);
}

}  // namespace zelvik_media_tools::subtitles
