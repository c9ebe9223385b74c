// The manifest signer: keys, artifact inputs, file/digest filling and the self-check.
#include <gtest/gtest.h>

#include "ota_test_support.hpp"
#include "zelvik/support/base64.hpp"

namespace zelvik::ota {
namespace {

using testing::TestKey;
using testing::recipe_bytes;
using testing::resolver_entry;
using testing::sample_signer;
using testing::wasm_bytes;

// Folds the result into one text for table comparison. Here true means success, unlike a status,
// where true means an error.
std::string sign_text(const ManifestSigner& s, std::string_view priv, std::string_view pub) {
  auto r = s.build_and_sign(priv, pub);
  return r ? "ok" : r.error().to_string();
}

// Each test gets a newly generated pair. Its id is "k1", and the tests pass the same id to
// sample_signer so that the pinned set can find the key when it verifies.
class Signer : public ::testing::Test {
 protected:
  TestKey key{"k1"};
  std::string sign(const ManifestSigner& s) { return sign_text(s, key.pair.private_pem, key.pair.public_pem); }
};

TEST_F(Signer, PemAndBase64KeysSignIdentically) {
  const auto s = sample_signer("vod", "k1", 3);
  auto pem = s.build_and_sign(key.pair.private_pem, key.pair.public_pem);
  // The base64 form of the private key is the 32-byte seed. The spaces and newlines around both
  // keys must be trimmed, as text read from a file often carries them.
  auto raw = s.build_and_sign("  " + key.pair.seed_base64 + "\n", "\n" + key.pair.public_base64);
  ASSERT_TRUE(pem) << pem.error().to_string();
  ASSERT_TRUE(raw) << raw.error().to_string();
  // Ed25519 signatures are deterministic, so the same key and payload must give the same envelope
  // down to the last byte; a difference would mean that the two key forms were read differently.
  EXPECT_EQ(write_envelope(*pem), write_envelope(*raw));
  EXPECT_EQ(pem->envelope_version, 1u);
  EXPECT_EQ(pem->key_id, "k1");
}

TEST_F(Signer, FillsFilesAndDigests) {
  const auto s = sample_signer("vod", "k1", 3);
  auto env = s.build_and_sign(key.pair.private_pem, key.pair.public_pem);
  ASSERT_TRUE(env);
  // The signer is const and keeps its empty fields; the filled values exist only in the signed
  // payload, so the test reads them back through verification.
  auto m = verify_envelope(*env, key.pinned());
  ASSERT_TRUE(m);
  const auto dec = sha256_hex(wasm_bytes("decoder"));
  // The folder follows from the kind of artifact: decoders go to decoders, recipes to recipes, and
  // wasm resolvers to modules. The file name is the digest of the bytes.
  EXPECT_EQ(m->decoders.at("dec"), (ModuleEntry{"1", "decoders/" + dec + ".wasm", dec}));
  const auto alpha = sha256_hex(recipe_bytes("alpha"));
  EXPECT_EQ(m->resolvers.at("alpha").file, "recipes/" + alpha + ".json");
  EXPECT_EQ(m->resolvers.at("alpha").sha256, alpha);
  EXPECT_EQ(m->resolvers.at("beta").file, "modules/" + sha256_hex(wasm_bytes("beta")) + ".wasm");
}

TEST_F(Signer, KeyProblemsComeFirst) {
  // Has the same id as the fixture's key but a different pair, so the mismatch can only be noticed
  // from the key material.
  const TestKey other{"k1"};
  auto s = sample_signer("vod", "k1", 1);
  s.decoders.push_back({"", {"1", "", ""}, "junk"});  // would fail, but keys are checked first
  // Both strings decode properly, to one byte less and one byte more than the 32 required, so the
  // length check is what refuses them.
  const std::string seed31 = support::base64_encode(std::string(31, 'x'));
  const std::string seed33 = support::base64_encode(std::string(33, 'x'));
  struct Case {
    std::string priv, pub, text;
  };
  // The private key rows come with a good public key and the public key rows with a good private
  // one, so each message has one possible cause. In the last row both keys are valid alone and
  // only the pairing is wrong.
  const Case cases[] = {
      {seed31, key.pair.public_pem, "invalid signing key: private key seed must be 32 bytes"},
      {seed33, key.pair.public_pem, "invalid signing key: private key seed must be 32 bytes"},
      {"not a key", key.pair.public_pem, "invalid signing key: private key is neither PKCS#8 PEM nor base64 seed"},
      {key.pair.private_pem, "???", "invalid signing key: public key is neither SPKI PEM nor base64"},
      {key.pair.private_pem, seed31, "invalid signing key: public key must be 32 bytes"},
      {key.pair.private_pem, other.pair.public_pem, "signing key mismatch: public key does not correspond to private key"},
  };
  for (const auto& c : cases) EXPECT_EQ(sign_text(s, c.priv, c.pub), c.text) << c.priv << " / " << c.pub;
}

TEST_F(Signer, InputRefusals) {
  struct Case {
    const char* name;
    void (*mutate)(ManifestSigner&);
    std::string text;
  };
  // Digest of the unchanged alpha recipe, needed to spell out the path the signer derives.
  const std::string alpha_sha = sha256_hex(recipe_bytes("alpha"));
  // In the sample, resolver 0 is the recipe alpha and resolver 1 the wasm module beta. The bytes
  // decide which rules apply: with the magic but version 2 they are judged as wasm, while three
  // bytes are too short for the magic and get parsed as JSON. Runtime names are compared without
  // regard to case. "Recipe-Runner" clashes with wasm bytes though it is more than the word
  // recipe, but only the exact word wasm clashes with a recipe, so "wasm32" passes.
  const Case cases[] = {
      {"empty decoder id", [](ManifestSigner& s) { s.decoders[0].id = " "; },
       "invalid manifest: decoder input with empty id"},
      {"decoder not wasm", [](ManifestSigner& s) { s.decoders[0].bytes = std::string("\0asm\2\0\0\0", 8); },
       "invalid module bytes: artifact dec: missing \\0asm magic/version header"},
      {"duplicate decoder", [](ManifestSigner& s) { s.decoders.push_back(s.decoders[0]); },
       "invalid manifest: duplicate decoder id \"dec\""},
      {"empty resolver id", [](ManifestSigner& s) { s.resolvers[0].id = ""; },
       "invalid manifest: resolver input with empty id"},
      {"duplicate resolver", [](ManifestSigner& s) { s.resolvers.push_back(s.resolvers[1]); },
       "invalid manifest: duplicate resolver id \"beta\""},
      {"wasm version 2", [](ManifestSigner& s) { s.resolvers[1].bytes = std::string("\0asm\2\0\0\0", 8); },
       "invalid module bytes: artifact beta: missing \\0asm magic/version header"},
      {"short bytes are a recipe", [](ManifestSigner& s) { s.resolvers[1].bytes = std::string("\0as", 3); },
       "invalid module bytes: artifact beta: recipe is not valid JSON: expected value at line 1 column 1"},
      {"wasm with recipe runtime", [](ManifestSigner& s) { s.resolvers[1].entry.runtime = "Recipe-Runner"; },
       "invalid module bytes: resolver beta: wasm bytes with recipe runtime"},
      {"recipe with wasm runtime", [](ManifestSigner& s) { s.resolvers[0].entry.runtime = "WASM"; },
       "invalid module bytes: resolver alpha: recipe bytes with wasm runtime"},
      {"recipe with wasm32 runtime", [](ManifestSigner& s) { s.resolvers[0].entry.runtime = "wasm32"; }, "ok"},
      {"recipe id mismatch", [](ManifestSigner& s) { s.resolvers[0].bytes = recipe_bytes("other"); },
       "invalid module bytes: artifact alpha: recipe id \"other\" != resolver id \"alpha\""},
      {"upper-case sha", [](ManifestSigner& s) {
         // The value is the right digest in upper case, so the refusal shows that digests are
         // compared as text. The entry gives no file, and the message names the derived path.
         s.resolvers[0].entry.sha256 = sha256_hex(s.resolvers[0].bytes);
         for (auto& c : s.resolvers[0].entry.sha256) c = static_cast<char>(std::toupper(c));
       },
       "SHA-256 mismatch for recipes/" + alpha_sha + ".json"},
      {"wrong file", [](ManifestSigner& s) { s.resolvers[0].entry.file = "recipes/x.json"; },
       "invalid manifest: file \"recipes/x.json\" != expected immutable path \"recipes/" + alpha_sha + ".json\""},
      {"both given correctly", [](ManifestSigner& s) {
         // A caller may supply the digest and the file, but they are checked against the derived
         // values and not taken as they are.
         const auto d = sha256_hex(s.resolvers[0].bytes);
         s.resolvers[0].entry.sha256 = d;
         s.resolvers[0].entry.file = "recipes/" + d + ".json";
       },
       "ok"},
      {"provider name", [](ManifestSigner& s) { s.resolvers[0].entry.display_name = "VidLink mirror"; },
       "public field leak: resolver alpha displayName: \"VidLink mirror\" contains real provider name \"vidlink\""},
      {"upper-case domain", [](ManifestSigner& s) { s.domain = "VOD"; }, "invalid manifest: bad domain \"VOD\""},
      {"empty lists", [](ManifestSigner& s) { s.decoders.clear(); s.resolvers.clear(); }, "ok"},
  };
  for (const auto& c : cases) {
    // A new signer for each case, signed with the fixture's valid keys, so that the input checks
    // are reached.
    auto s = sample_signer("vod", "k1", 1);
    c.mutate(s);
    EXPECT_EQ(sign(s), c.text) << c.name;
  }
}

}  // namespace
}  // namespace zelvik::ota
