// Unpacking xz-contained subtitles under a hard output cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zelvik/media_tools/error.hpp"

namespace zelvik_media_tools::subtitles {

// Sink of the decoder: refuses, whole, any write that would take it past `cap`.
struct CappedWriter {
  std::string buffer;
  std::uint64_t cap = 0;
  bool exceeded = false;

  // False (and `exceeded` set) when the bytes do not fit; nothing is appended then.
  bool write(const char* data, std::size_t size);
};

// Read position over the container during the header pre-scan.
struct XzCursor {
  std::string_view input;
  std::size_t pos = 0;
};

// Each cursor function gives nullopt on failure and leaves its text in `error`.
std::optional<std::uint8_t> read_xz_u8(XzCursor& cursor, std::string& error);
std::optional<std::uint16_t> read_xz_u16_be(XzCursor& cursor, std::string& error);
std::optional<std::uint64_t> read_xz_varint(XzCursor& cursor, std::string& error);
bool skip_xz(XzCursor& cursor, std::uint64_t count, std::string& error);

// Walks the block and LZMA2 chunk headers of the first stream (from offset 12) and adds up the
// sizes they declare, so that a container that would unpack past `cap` is refused before any
// decompression. `check_size` is the byte length of each block's check.
std::optional<MediaToolError> verify_xz_unpacked_within_cap(std::string_view input,
                                                            std::size_t check_size,
                                                            std::uint64_t cap);

// Header checks, the pre-scan, then decoding of one complete stream into a CappedWriter.
std::variant<std::string, MediaToolError> unpack_xz(std::string_view input, std::uint64_t cap);

}  // namespace zelvik_media_tools::subtitles
