/*
 * Builds size-cap and xz errors through factories that set the kind and only the field it needs,
 * cap or message; display_text then words that field according to kind.
 */
#include "zelvik/media_tools/error.hpp"

namespace zelvik_media_tools {

MediaToolError MediaToolError::output_too_large(std::uint64_t cap) {
  MediaToolError e;
  e.kind = Kind::OutputTooLarge;
  e.cap = cap;
  return e;
}

MediaToolError MediaToolError::xz(std::string message) {
  MediaToolError e;
  e.kind = Kind::Xz;
  e.message = std::move(message);
  return e;
}

std::string MediaToolError::display_text() const {
  if (kind == Kind::OutputTooLarge) {
    return "subtitle output exceeds " + std::to_string(cap) + " byte cap";
  }
  return "xz decompression failed: " + message;
}

}  // namespace zelvik_media_tools
