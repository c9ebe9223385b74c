// Strict RFC 4648 base64, both alphabets. Decoding failures carry the codec's fixed texts:
// "Invalid symbol {byte}, offset {n}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {n}." and "Invalid padding".
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace zelvik::support {

enum class Base64Alphabet { Standard, UrlSafe };

enum class Base64Padding {
  Canonical,  // "=" required exactly as the encoder writes it
  None,       // "=" refused
  Indifferent // "=" optional, but never misplaced
};

struct Base64Error {
  std::string message;
};

// Decoded bytes (in a std::string) or the failure. Trailing bits in the last symbol must be zero.
std::variant<std::string, Base64Error> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                                     Base64Padding padding);

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                          bool pad = true);

}  // namespace zelvik::support
