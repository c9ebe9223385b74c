// Integrity checks of downloaded artifacts and signed manifests.
#pragma once

#include <optional>
#include <string_view>

#include "zelvik/security/error.hpp"

namespace zelvik::security {

// `expected` is 64 hex digits of either case, white space around them allowed.
// Sha256HexInvalid or Sha256Mismatch on failure.
std::optional<SecurityError> verify_sha256_hex(std::string_view bytes, std::string_view expected);

// RFC 8032 Ed25519 over `message`. PublicKeyInvalid when `public_key` is not 32 bytes encoding a
// point of the curve; SignatureInvalid for anything else that does not verify (a signature that
// is not 64 bytes, a non-canonical scalar, a wrong signature).
std::optional<SecurityError> verify_ed25519(std::string_view public_key, std::string_view message,
                                            std::string_view signature);

}  // namespace zelvik::security
