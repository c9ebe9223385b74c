/*
 * Builds the display text from the kind: a fixed prefix followed by the detail, or a fixed
 * sentence for kinds that carry none.
 */
#include "zelvik/security/error.hpp"

namespace zelvik::security {

std::string SecurityError::message() const {
  switch (kind_) {
    case Kind::InvalidUrl: return "invalid URL: " + detail_;
    case Kind::InsecureScheme: return "insecure URL scheme: " + detail_;
    case Kind::BlockedHost: return "blocked host: " + detail_;
    case Kind::NonPublicIp: return "non-public IP address: " + detail_;
    case Kind::SignatureInvalid: return "Ed25519 signature verification failed";
    case Kind::PublicKeyInvalid: return "invalid Ed25519 public key";
    case Kind::KeyEncodingInvalid: return "invalid key encoding: " + detail_;
    case Kind::Sha256Mismatch: return "SHA-256 mismatch";
    case Kind::Sha256HexInvalid: return "invalid SHA-256 hex: " + detail_;
  }
  // Reached only if kind_ holds no named enumerator. Leaving out a default case lets compilers
  // warn when a kind is unhandled.
  return detail_;
}

}  // namespace zelvik::security
