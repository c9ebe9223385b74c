// Trusted manifest keys and the verification of a signed envelope into a checked manifest.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvik/ota/error.hpp"
#include "zelvik/ota/manifest.hpp"

namespace zelvik::ota {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// Immutable map from key id to Ed25519 public key. A key may be bound to one domain: it then
// verifies only that domain's manifests.
class PinnedKeys {
 public:
  struct DomainKey {
    std::string key_id;
    std::string domain;
    Ed25519PublicKey key;
  };

  PinnedKeys() = default;

  // The build's production keys, each bound to its own domain. Throws std::logic_error when a
  // built-in key text is not base64 of 32 bytes (a fault of the build).
  static PinnedKeys production();
  // Keys that verify manifests of any domain.
  static PinnedKeys from_raw_bytes(const std::vector<std::pair<std::string, Ed25519PublicKey>>& keys);
  static PinnedKeys for_domains(const std::vector<DomainKey>& keys);

  std::optional<Ed25519PublicKey> get(std::string_view key_id) const;
  // The domain a key is bound to; nullopt for an unbound or unknown key.
  std::optional<std::string> domain_of(std::string_view key_id) const;
  std::size_t size() const noexcept { return keys_.size(); }

 private:
  struct Entry {
    Ed25519PublicKey key;
    std::optional<std::string> domain;
  };
  std::map<std::string, Entry, std::less<>> keys_;
};

// Version, key id, signature over the payload bytes as delivered, payload record, payload key id,
// content rules, and the key's domain binding: the first failure, or the manifest.
OtaResult<V3Manifest> verify_envelope(const V3ManifestEnvelope& envelope, const PinnedKeys& keys);

// SHA-256 as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace zelvik::ota
