/*
 * Turns a HostOpError into one line of text: kind_ picks the prefix, and the detail comes from
 * text_ or number_, or is left out where the kind says enough.
 */
#include "zelvik/host_ops/error.hpp"

namespace zelvik::host_ops {

std::string HostOpError::message() const {
  switch (kind_) {
    case Kind::CorruptInput: return "corrupt input: " + text_;
    case Kind::OutputTooLarge: return "output exceeds max_output=" + std::to_string(number_);
    case Kind::InvalidKeyIv: return "invalid key/IV: " + text_;
    case Kind::DecryptFailed: return "decrypt failed";
    case Kind::NotFound: return "not found: " + text_;
    case Kind::InvalidPattern: return "invalid pattern: " + text_;
    case Kind::InvalidSelector: return "invalid selector: " + text_;
    case Kind::InvalidMode: return "invalid mode: " + std::to_string(number_);
    case Kind::EmptyKey: return "empty key";
    case Kind::PngError: return "png error: " + text_;
  }
  // Reached only when kind_ holds a value outside the listed cases.
  return {};
}

}  // namespace zelvik::host_ops
