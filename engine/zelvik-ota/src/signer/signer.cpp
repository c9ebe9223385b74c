/*
 * Builds a manifest from decoder and resolver inputs, signs its canonical JSON with an Ed25519 key
 * and returns the envelope. The private key is loaded first and must match the given public key
 * before inputs are looked at. Artifact bytes are then checked and hashed, and the digest fixes
 * both the recorded sha256 and the file path. The finished envelope is passed through
 * verify_envelope, so signer and verifier must agree before a result leaves build_and_sign.
 */
#include "zelvik/ota/signer.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <memory>

#include "zelvik/ota/verify.hpp"
#include "zelvik/support/base64.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::ota {
namespace {


struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Zeroes the secret bytes it holds when it goes out of scope, on every path.
template <std::size_t N>
struct SecretBytes {
  std::array<unsigned char, N> bytes{};
  ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Wipes the string's current contents on destruction, which also covers early error returns such
// as the wrong-length seed in signing_key.
struct SecretString {
  std::string text;
  ~SecretString() { OPENSSL_cleanse(text.data(), text.size()); }
};

// Null means "not usable as an Ed25519 PEM key" and is not an error in itself: callers go on to
// try base64. The memory BIO reads straight from text without copying it, so text has to outlive
// the BIO.
Pkey read_pem(std::string_view text, bool private_key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return nullptr;
  Pkey key(private_key ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                       : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  // PEM can hold other key types, such as RSA, which parse without complaint and have to be
  // dropped here.
  if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
  return key;
}

// Accepts a PEM key or a base64 seed, trying PEM first. A text that fails as PEM must decode to
// exactly 32 bytes, from which OpenSSL derives the key pair.
OtaResult<Pkey> signing_key(std::string_view text) {
  text = support::trim(text);
  if (Pkey key = read_pem(text, true)) return key;
  SecretString seed;
  auto decoded = support::base64_decode(text, support::Base64Alphabet::Standard,
                                        support::Base64Padding::Canonical);
  if (decoded.index() != 0)
    return OtaError::invalid_signing_key("private key is neither PKCS#8 PEM nor base64 seed");
  // Moving the decoded seed into the wrapper puts it under the wiping destructor before the length
  // check can return.
  seed.text = std::get<0>(std::move(decoded));
  if (seed.text.size() != 32) return OtaError::invalid_signing_key("private key seed must be 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(seed.text.data()), 32));
  if (!key) return OtaError::invalid_signing_key("private key seed must be 32 bytes");
  return key;
}

OtaResult<Ed25519PublicKey> given_public_key(std::string_view text) {
  text = support::trim(text);
  Ed25519PublicKey out{};
  if (Pkey key = read_pem(text, false)) {
    std::size_t len = out.size();
    // len carries the buffer size in and the written length out, so both the return code and the
    // length are compared.
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) == 1 && len == out.size()) return out;
  }
  auto decoded = support::base64_decode(text, support::Base64Alphabet::Standard,
                                        support::Base64Padding::Canonical);
  if (decoded.index() != 0)
    return OtaError::invalid_signing_key("public key is neither SPKI PEM nor base64");
  const auto& bytes = std::get<0>(decoded);
  if (bytes.size() != 32) return OtaError::invalid_signing_key("public key must be 32 bytes");
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// validate_wasm_bytes returns an error when it objects, so an empty result is the success case.
bool is_wasm_module(std::string_view bytes) {
  return !validate_wasm_bytes(bytes).has_value();
}

std::string artifact_header_error(std::string_view id) {
  return "artifact " + std::string(id) + ": missing \\0asm magic/version header";
}

}  // namespace

// Completes or checks an entry in place. With both fields empty and digest D, a decoder gets
// sha256 D and file "decoders/D.wasm"; fields that were already filled must equal those values
// exactly. The digest is lowercase hex, so the same hash supplied in uppercase counts as a
// mismatch.
OtaStatus fill_file_sha(std::string& file, std::string& sha256, std::string_view digest,
                        std::string_view expected_name) {
  if (sha256.empty()) {
    sha256 = digest;
  } else if (sha256 != digest) {
    return OtaError::sha256_mismatch(std::string(expected_name));
  }
  if (file.empty()) {
    file = expected_name;
  } else if (file != expected_name) {
    return OtaError::invalid_manifest("file " + support::quoted(file) + " != expected immutable path " +
                                      support::quoted(expected_name));
  }
  return std::nullopt;
}

// Adds the artifact id to module-byte errors and passes other kinds through unchanged, so their
// kind and text survive.
OtaError wrap_artifact(std::string_view id, OtaError error) {
  if (error.kind() != OtaError::Kind::InvalidModuleBytes) return error;
  return OtaError::invalid_module_bytes("artifact " + std::string(id) + ": " + error.text());
}

OtaResult<V3ManifestEnvelope> ManifestSigner::build_and_sign(std::string_view private_key,
                                                            std::string_view public_key) const {
  auto key = signing_key(private_key);
  if (!key) return std::move(key).error();
  Ed25519PublicKey derived{};
  {
    std::size_t len = derived.size();
    if (EVP_PKEY_get_raw_public_key(key->get(), derived.data(), &len) != 1 || len != derived.size())
      return OtaError::invalid_signing_key("private key is neither PKCS#8 PEM nor base64 seed");
  }
  auto given = given_public_key(public_key);
  if (!given) return std::move(given).error();
  // Catches a mismatched key pair before signing; otherwise the envelope would be signed with a
  // key that holders of the given public key cannot verify.
  if (*given != derived)
    return OtaError::signing_key_mismatch("public key does not correspond to private key");

  V3Manifest manifest;
  for (const auto& input : decoders) {
    if (support::is_blank(input.id)) return OtaError::invalid_manifest("decoder input with empty id");
    if (!is_wasm_module(input.bytes)) return OtaError::invalid_module_bytes(artifact_header_error(input.id));
    const std::string digest = sha256_hex(input.bytes);
    ModuleEntry entry = input.entry;
    if (auto err = fill_file_sha(entry.file, entry.sha256, digest, "decoders/" + digest + ".wasm"))
      return *std::move(err);
    // emplace leaves an existing entry untouched and reports false, which turns a repeated id into
    // an error instead of a silent overwrite.
    if (!manifest.decoders.emplace(input.id, std::move(entry)).second)
      return OtaError::invalid_manifest("duplicate decoder id " + support::quoted(input.id));
  }
  for (const auto& input : resolvers) {
    if (support::is_blank(input.id)) return OtaError::invalid_manifest("resolver input with empty id");
    const std::string digest = sha256_hex(input.bytes);
    ResolverEntry entry = input.entry;
    std::string expected;
    // The first four bytes choose the form, not the declared runtime. Bytes with the magic but a
    // bad version therefore fail as a module and are not tried as a recipe. The explicit length 4
    // is needed because the literal starts with a NUL, which would otherwise end it at once.
    if (input.bytes.size() >= 4 && std::string_view(input.bytes).substr(0, 4) == std::string_view("\0asm", 4)) {
      if (!is_wasm_module(input.bytes)) return OtaError::invalid_module_bytes(artifact_header_error(input.id));
      // Any runtime containing "recipe" in any letter case conflicts with wasm bytes, so
      // "My-Recipe" is refused. The recipe branch below refuses only a runtime that equals "wasm"
      // after lowercasing.
      if (support::ascii_lower(entry.runtime).find("recipe") != std::string::npos)
        return OtaError::invalid_module_bytes("resolver " + input.id + ": wasm bytes with recipe runtime");
      expected = "modules/" + digest + ".wasm";
    } else {
      if (auto err = validate_recipe_bytes(input.bytes, input.id)) return wrap_artifact(input.id, *std::move(err));
      if (support::ascii_lower(entry.runtime) == "wasm")
        return OtaError::invalid_module_bytes("resolver " + input.id + ": recipe bytes with wasm runtime");
      expected = "recipes/" + digest + ".json";
    }
    if (auto err = fill_file_sha(entry.file, entry.sha256, digest, expected)) return *std::move(err);
    if (!manifest.resolvers.emplace(input.id, std::move(entry)).second)
      return OtaError::invalid_manifest("duplicate resolver id " + support::quoted(input.id));
  }

  manifest.schema_version = 2;
  manifest.domain = domain;
  manifest.manifest_revision = manifest_revision;
  manifest.published_at = published_at;
  manifest.key_id = key_id;
  // Runs the same validation that verify_envelope applies, before a signature is made over the
  // content.
  if (auto err = manifest.validate()) return *std::move(err);
  // These exact bytes are both signed and encoded as the payload. Serialising again for either use
  // could break the signature if the two texts differed.
  auto canonical = manifest.canonical_json();
  if (!canonical) return std::move(canonical).error();

  std::array<unsigned char, 64> signature{};
  std::size_t sig_len = signature.size();
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, hence the null digest argument, and OpenSSL signs the whole
  // message in one call rather than through updates.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &sig_len,
                     reinterpret_cast<const unsigned char*>(canonical->data()), canonical->size()) != 1 ||
      sig_len != signature.size())
    return OtaError::invalid_signing_key("signing failed");
  // The context holds its own reference to the key, so it has to go first for the reset below to
  // release the last one.
  ctx.reset();
  key->reset();  // the key's own storage is cleared by OpenSSL when it is freed

  V3ManifestEnvelope envelope;
  envelope.envelope_version = 1;
  envelope.key_id = key_id;
  envelope.signature = support::base64_encode(
      std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
  envelope.payload_b64 = support::base64_encode(*canonical);

  // The temporary key set binds no domain, so this checks the signature and content but not
  // whether the key is pinned for the domain.
  auto verified = verify_envelope(envelope, PinnedKeys::from_raw_bytes({{key_id, *given}}));
  if (!verified) return std::move(verified).error();
  // Comparing the parsed manifest with the built one catches a field that the writer and the
  // reader treat differently.
  if (!(*verified == manifest))
    return OtaError::invalid_manifest("signed envelope does not round-trip to the built manifest");
  return envelope;
}

}  // namespace zelvik::ota
