// Envelope verification against pinned keys, and the production key set.
#include <gtest/gtest.h>

#include "ota_test_support.hpp"
#include <openssl/evp.h>

#include "zelvik/support/base64.hpp"

namespace zelvik::ota {
namespace {

using testing::TestKey;

std::string b64(std::string_view bytes) { return support::base64_encode(bytes); }
// Throws when the text does not decode, because std::get<0> requires the variant to hold the
// decoded bytes; a bad fixture therefore ends the test instead of passing on an empty string.
std::string unb64(std::string_view text) {
  return std::get<0>(support::base64_decode(text, support::Base64Alphabet::Standard,
                                            support::Base64Padding::Canonical));
}

// Signs arbitrary payload bytes with a test key, as a publisher that did not canonicalise.
V3ManifestEnvelope sign_bytes(const TestKey& key, const std::string& payload, const std::string& key_id) {
  // The key pair keeps its seed as base64; decoded, it is the 32-byte raw form that OpenSSL takes
  // as an Ed25519 private key.
  auto seed = unb64(key.pair.seed_base64);
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(seed.data()), 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // Ed25519 does its own hashing, so the digest argument must be null and the message goes through
  // the one-shot EVP_DigestSign; the update calls do not support it.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  // The key id goes only into the envelope and is not compared with the payload, which lets a case
  // sign a payload that names a different key.
  return {1, key_id, b64(std::string(reinterpret_cast<char*>(sig), 64)), b64(payload)};
}

// Gives "ok" or the exact error text, so the table below also pins which check refused the
// envelope.
std::string verify_text(const V3ManifestEnvelope& env, const PinnedKeys& keys) {
  auto r = verify_envelope(env, keys);
  return r ? "ok" : r.error().to_string();
}

// The fixture holds one correctly signed envelope for vod at revision 4, and the tests alter
// copies of it or verify it against other key sets. The key is declared first because building the
// envelope uses it.
class Verify : public ::testing::Test {
 protected:
  TestKey key{"test-key"};
  V3ManifestEnvelope envelope = *testing::sample_signer("vod", "test-key", 4)
                                     .build_and_sign(key.pair.private_pem, key.pair.public_pem);
};

TEST_F(Verify, SignedEnvelopeRoundTrips) {
  auto m = verify_envelope(envelope, key.pinned());
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->manifest_revision, 4u);
  EXPECT_EQ(m->resolvers.size(), 2u);
  // The signed payload is the canonical form, so writing the parsed manifest out again must give
  // the same bytes; a field lost or reordered in parsing would show here.
  EXPECT_EQ(*m->canonical_json(), unb64(envelope.payload_b64));
}

// Each envelope is meant to pass every check before the one it names, so the expected texts fix
// the order of the checks as well as their wording.
TEST_F(Verify, EachStepRefuses) {
  const std::string payload = unb64(envelope.payload_b64);
  struct Case {
    const char* name;
    V3ManifestEnvelope env;
    std::string text;
  };
  // Changes a copy, so the cases stay independent and the fixture's envelope remains valid for the
  // last check.
  auto with = [&](auto mutate) {
    auto e = envelope;
    mutate(e);
    return e;
  };
  // Turns the first "vod" into "wod". The payload keeps its length and is still valid JSON, so the
  // signature is the only thing that no longer fits.
  std::string changed = payload;
  changed[changed.find("\"vod\"") + 1] = 'w';
  // The first case breaks version, key id and signature together, and only the version is
  // reported. A 64-byte signature takes 88 base64 characters, so 85 letters, "-" and "==" have the
  // right length and fail on symbol 45 at offset 85. Outer white space is trimmed, but a line feed
  // inside is refused. Cases built with sign_bytes carry good signatures and so reach the payload
  // checks. The last one passes despite its spacing, key order and extra field, because the
  // signature covers the payload bytes as sent, not a canonical rewrite.
  const Case cases[] = {
      {"version first", with([](auto& e) { e.envelope_version = 2; e.key_id = "nope"; e.signature = "!"; }),
       "invalid manifest envelope: envelopeVersion 2 != 1"},
      {"unknown key", with([](auto& e) { e.key_id = "test-key "; }), "unknown keyId \"test-key \" (not pinned)"},
      {"key case", with([](auto& e) { e.key_id = "TEST-KEY"; }), "unknown keyId \"TEST-KEY\" (not pinned)"},
      {"url-safe signature", with([](auto& e) { e.signature = std::string(85, 'A') + "-=="; }),
       "invalid manifest envelope: signature base64: Invalid symbol 45, offset 85."},
      {"unpadded signature", with([](auto& e) { e.signature.resize(e.signature.size() - 2); }),
       "invalid manifest envelope: signature base64: Invalid padding"},
      {"inner line feed", with([](auto& e) { e.signature.insert(10, "\n"); }),
       "invalid manifest envelope: signature base64: Invalid symbol 10, offset 10."},
      {"63 bytes", with([](auto& e) { e.signature = b64(std::string(63, 'x')); }),
       "invalid manifest envelope: signature must be 64 bytes, got 63"},
      {"payload base64", with([](auto& e) { e.payload_b64 = "A"; }), "invalid base64: payloadB64: Invalid input length: 1"},
      {"changed payload", with([&](auto& e) { e.payload_b64 = b64(changed); }),
       "security rejection: Ed25519 signature verification failed"},
      {"payload not a manifest", sign_bytes(key, "[2]", "test-key"),
       "invalid manifest: payload JSON: invalid length 1, expected struct V3Manifest with 7 elements at line 1 column 3"},
      {"payload keyId", sign_bytes(key, R"({"schemaVersion":2,"domain":"vod","manifestRevision":1,"publishedAt":"t","keyId":"other"})", "test-key"),
       "invalid manifest: payload keyId \"other\" != envelope keyId \"test-key\""},
      {"content rules", sign_bytes(key, R"({"schemaVersion":3,"domain":"vod","manifestRevision":1,"publishedAt":"t","keyId":"test-key"})", "test-key"),
       "invalid manifest: schemaVersion 3 != 2"},
      {"whitespace around", with([](auto& e) { e.signature = "\n" + e.signature + "\n"; e.payload_b64 = " " + e.payload_b64; }),
       "ok"},
      {"pretty unsigned-form payload", sign_bytes(key, "{ \"keyId\" : \"test-key\", \"x\": [1],\n \"schemaVersion\":2,\"domain\":\"vod\",\"manifestRevision\":1,\"publishedAt\":\"t\"}", "test-key"),
       "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_text(c.env, key.pinned()), c.text) << c.name;
  // An empty key set refuses everything; it does not fall back to the production keys.
  EXPECT_EQ(verify_text(envelope, PinnedKeys()), "unknown keyId \"test-key\" (not pinned)");
}

TEST_F(Verify, InvalidPinnedPointIsReported) {
  Ed25519PublicKey not_a_point{};
  not_a_point[0] = 2;  // y = 2 has no x on the curve
  // The set accepts the raw bytes as they are, so a bad point only shows when an envelope names
  // that key, with a text distinct from that of a failed signature.
  const auto keys = PinnedKeys::from_raw_bytes({{"test-key", not_a_point}});
  EXPECT_EQ(verify_text(envelope, keys), "security rejection: invalid Ed25519 public key");
}

// A key pinned without a domain verifies both vod and sports. Bound to vod, the same key still
// verifies vod, while the sports envelope is refused although its signature is good.
TEST_F(Verify, UnboundKeyVerifiesAnyDomainBoundKeyOnlyItsOwn) {
  const auto sports = *testing::sample_signer("sports", "test-key", 1)
                           .build_and_sign(key.pair.private_pem, key.pair.public_pem);
  EXPECT_EQ(verify_text(sports, key.pinned()), "ok");
  const auto bound = PinnedKeys::for_domains({{"test-key", "vod", key.pair.public_key}});
  EXPECT_EQ(verify_text(envelope, bound), "ok");
  EXPECT_EQ(verify_text(sports, bound), "invalid manifest: keyId \"test-key\" is not pinned for domain \"sports\"");
}

// Adding or retiring a built-in key means updating the count here. The inequality catches one key
// pasted under both ids, and the lookup with a trailing space shows that ids are matched exactly.
TEST(PinnedKeysProduction, BuiltInKeysDecodeAndAreBound) {
  const auto keys = PinnedKeys::production();
  EXPECT_EQ(keys.size(), 2u);
  ASSERT_TRUE(keys.get("2026-01"));
  ASSERT_TRUE(keys.get("sports-2026-01"));
  EXPECT_NE(*keys.get("2026-01"), *keys.get("sports-2026-01"));
  EXPECT_EQ(keys.domain_of("2026-01"), "vod");
  EXPECT_EQ(keys.domain_of("sports-2026-01"), "sports");
  EXPECT_FALSE(keys.get("2026-01 "));
}

// Standard SHA-256 test values, which also pin lower-case hex without separators. Cached artifacts
// are named by this text, so a change of its form would change their file names.
TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zelvik::ota
