/*
 * Decides whether a signed manifest envelope is accepted under a set of pinned Ed25519 keys, and
 * computes the SHA-256 hex digests that artifact names are built from. A key set maps a key id to
 * a raw key and an optional domain. verify_envelope looks the key up by the envelope's id, checks
 * the signature over the decoded payload and then parses those same bytes. The signed content is
 * compared with the envelope and with the key's domain last.
 */
#include "zelvik/ota/verify.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "zelvik/security/verify.hpp"
#include "zelvik/support/base64.hpp"
#include "zelvik/support/text.hpp"

#ifndef ZELVIK_PINNED_KEY_2026_01
#error "ZELVIK_PINNED_KEY_2026_01 must be defined by the build"
#endif
#ifndef ZELVIK_PINNED_KEY_SPORTS_2026_01
#error "ZELVIK_PINNED_KEY_SPORTS_2026_01 must be defined by the build"
#endif

namespace zelvik::ota {
namespace {

using support::Base64Alphabet;
using support::Base64Padding;

std::variant<std::string, support::Base64Error> decode_stripped(std::string_view text) {
  return support::base64_decode(support::trim(text), Base64Alphabet::Standard, Base64Padding::Canonical);
}

}  // namespace

// Throws rather than returning an error, since the key text comes from build macros and not from
// run-time input.
PinnedKeys PinnedKeys::production() {
  struct BuiltIn {
    const char* key_id;
    const char* domain;
    const char* base64;
  };
  static constexpr BuiltIn kBuiltIn[] = {
      {"2026-01", "vod", ZELVIK_PINNED_KEY_2026_01},
      {"sports-2026-01", "sports", ZELVIK_PINNED_KEY_SPORTS_2026_01},
  };
  std::vector<DomainKey> keys;
  for (const auto& k : kBuiltIn) {
    auto decoded = support::base64_decode(k.base64, Base64Alphabet::Standard, Base64Padding::Canonical);
    if (decoded.index() != 0) throw std::logic_error("contract section 1 pinned keys are valid base64");
    const auto& bytes = std::get<0>(decoded);
    // The length must be checked before the copy below, which has no bound of its own.
    if (bytes.size() != 32) throw std::logic_error("pinned keys are 32 raw bytes");
    DomainKey dk{k.key_id, k.domain, {}};
    std::copy(bytes.begin(), bytes.end(), dk.key.begin());
    keys.push_back(std::move(dk));
  }
  return for_domains(keys);
}

// Keys stored here carry no domain, so verify_envelope skips its domain check for them. If an id
// is repeated, the last key wins.
PinnedKeys PinnedKeys::from_raw_bytes(const std::vector<std::pair<std::string, Ed25519PublicKey>>& keys) {
  PinnedKeys set;
  for (const auto& [id, key] : keys) set.keys_.insert_or_assign(id, Entry{key, std::nullopt});
  return set;
}

PinnedKeys PinnedKeys::for_domains(const std::vector<DomainKey>& keys) {
  PinnedKeys set;
  for (const auto& k : keys) set.keys_.insert_or_assign(k.key_id, Entry{k.key, k.domain});
  return set;
}

std::optional<Ed25519PublicKey> PinnedKeys::get(std::string_view key_id) const {
  const auto it = keys_.find(key_id);
  if (it == keys_.end()) return std::nullopt;
  return it->second.key;
}

// An empty result means either an unknown id or a key without a domain. verify_envelope has
// already resolved the id through get, so there it can only mean the latter.
std::optional<std::string> PinnedKeys::domain_of(std::string_view key_id) const {
  const auto it = keys_.find(key_id);
  if (it == keys_.end()) return std::nullopt;
  return it->second.domain;
}

OtaResult<V3Manifest> verify_envelope(const V3ManifestEnvelope& envelope, const PinnedKeys& keys) {
  if (envelope.envelope_version != 1)
    return OtaError::invalid_envelope("envelopeVersion " + std::to_string(envelope.envelope_version) + " != 1");
  const auto key = keys.get(envelope.key_id);
  if (!key) return OtaError::key_id_not_pinned(envelope.key_id);

  auto signature = decode_stripped(envelope.signature);
  if (auto* err = std::get_if<support::Base64Error>(&signature))
    return OtaError::invalid_envelope("signature base64: " + err->message);
  const auto& sig = std::get<0>(signature);
  if (sig.size() != 64)
    return OtaError::invalid_envelope("signature must be 64 bytes, got " + std::to_string(sig.size()));

  auto payload = decode_stripped(envelope.payload_b64);
  if (auto* err = std::get_if<support::Base64Error>(&payload))
    return OtaError::invalid_base64("payloadB64: " + err->message);
  const auto& bytes = std::get<0>(payload);

  // A returned value means rejection. The check runs on the raw decoded bytes before any JSON is
  // parsed, so read_manifest sees only bytes that a pinned key has signed.
  if (auto rejected = security::verify_ed25519(
          std::string_view(reinterpret_cast<const char*>(key->data()), key->size()), bytes, sig))
    return OtaError::security(*std::move(rejected));

  auto read = read_manifest(bytes);
  if (auto* err = std::get_if<RecordReadError>(&read))
    return OtaError::invalid_manifest("payload JSON: " + err->message);
  auto& manifest = std::get<0>(read);

  // The envelope's keyId lies outside the signed bytes, so it is tied to them by comparing it with
  // the copy inside the payload.
  if (manifest.key_id != envelope.key_id)
    return OtaError::invalid_manifest("payload keyId " + support::quoted(manifest.key_id) + " != envelope keyId " +
                                      support::quoted(envelope.key_id));
  if (auto err = manifest.validate()) return *std::move(err);

  // A key bound to one domain does not vouch for another domain's manifest.
  if (auto bound = keys.domain_of(envelope.key_id); bound && *bound != manifest.domain)
    return OtaError::invalid_manifest("keyId " + support::quoted(envelope.key_id) + " is not pinned for domain " +
                                      support::quoted(manifest.domain));
  return std::move(manifest);
}

// Emits the high half of a byte before the low half, so 0x0A becomes "0a" and a 32-byte digest
// gives 64 lowercase characters.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace zelvik::ota
