// The media tools' one error type.
#pragma once

#include <cstdint>
#include <string>

namespace zelvik_media_tools {

struct MediaToolError {
  enum class Kind {
    OutputTooLarge,  // `cap` holds the limit in bytes
    Xz,              // `message` holds the decompression failure
  };

  Kind kind = Kind::Xz;
  std::uint64_t cap = 0;
  std::string message;

  static MediaToolError output_too_large(std::uint64_t cap);
  static MediaToolError xz(std::string message);

  // "subtitle output exceeds <cap> byte cap" or "xz decompression failed: <message>".
  std::string display_text() const;

  friend bool operator==(const MediaToolError&, const MediaToolError&) = default;
};

}  // namespace zelvik_media_tools
