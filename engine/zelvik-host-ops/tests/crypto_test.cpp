/*
 * Checks the digest, AES and ChaCha20 operations against published vectors and against
 * constructions built here from simpler parts. Fixed vectors pin exact bytes, while the vector
 * files are filtered down to the key, nonce and tag sizes the operations accept. Since only
 * decryption is under test for AES, OpenSSL is called directly to make ciphertexts with chosen,
 * sometimes malformed, padding. Error tests compare kinds or exact messages, so rewording a
 * message breaks them.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "test_util.hpp"
#include "zelvik/host_ops/crypto.hpp"
#include "zelvik/support/json.hpp"

using namespace zelvik::host_ops;
using zelvik::host_ops::test::bytes;
using zelvik::host_ops::test::from_hex;
using zelvik::host_ops::test::to_hex;
using zelvik::support::Json;

namespace {

// AES block encryption without padding, for building ciphertexts the tests need.
Bytes encrypt_raw(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& plain) {
  // With padding off, the plaintext must be a whole number of 16-byte blocks. Callers append the
  // padding bytes themselves, which is how they can produce bad padding.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // One block more than the input, the room EVP may need; the real length is set at the end from
  // the two counts.
  Bytes out(plain.size() + 16);
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

// Takes the first buffer by value and appends to that copy, so the caller's buffer is unchanged.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Json load_vectors(const char* name) {
  std::ifstream in(std::string(ZELVIK_CRYPTO_VECTORS_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = zelvik::support::parse_json(ss.str());
  // Records a failure without returning, because the ASSERT macros work only in functions that
  // return void.
  if (!doc) ADD_FAILURE() << "cannot read " << name;
  return doc ? *doc : Json::object();
}

// Prints how many vectors a known-answer test checked, so a run shows the figure beside the pass.
void report_checked(const char* file, int checked) { std::printf("%s: %d vectors checked\n", file, checked); }

const Bytes kNistKey128 = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
// Four 16-byte blocks shared by the CBC and CTR tests. The spaces in the literal rely on from_hex
// ignoring them. The final byte, 0x10, matters to the strict padding test.
const Bytes kNistPlain = from_hex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");

}  // namespace

TEST(Digest, Sha256KnownAnswers) {
  EXPECT_EQ(to_hex(sha256_digest({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256_digest(bytes_of("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, HmacRfc4231) {
  struct Case {
    Bytes key, data;
    const char* mac;
  };
  // The 131-byte keys exceed SHA-256's 64-byte block and so exercise the path where the key is
  // hashed first; the 4-byte and 20-byte keys take the padding path.
  const Case cases[] = {
      {Bytes(20, 0x0b), bytes("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes("Jefe"), bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(131, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa),
       bytes("This is a test using a larger than block-size key and a larger than block-size data. "
             "The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.mac);
}

TEST(Digest, HmacKeysAroundTheBlockSizeFollowRfc2104) {
  // The construction written out: keys over 64 bytes are hashed, then zero-padded to 64.
  const auto reference = [](Bytes key, const Bytes& data) {
    // Exactly 64 bytes is still used as is; hashing starts at 65. The lengths below sit on both
    // sides of that limit, and 0 covers a key made up wholly of padding.
    if (key.size() > 64) {
      const Digest d = sha256_digest(key);
      key.assign(d.begin(), d.end());
    }
    key.resize(64, 0);
    Bytes inner(64), outer(64);
    for (int i = 0; i < 64; ++i) {
      inner[i] = key[i] ^ 0x36;
      outer[i] = key[i] ^ 0x5c;
    }
    const Digest ih = sha256_digest(cat(inner, data));
    return sha256_digest(cat(outer, Bytes(ih.begin(), ih.end())));
  };
  const Bytes data = bytes("message");
  for (std::size_t len : {0u, 1u, 63u, 64u, 65u, 200u}) {
    Bytes key(len);
    // Varied bytes, so that a dropped, repeated or reordered key byte changes the result, which a
    // constant key might hide.
    for (std::size_t i = 0; i < len; ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    EXPECT_EQ(hmac_sha256(key, data), reference(key, data)) << len;
  }
}

TEST(Digest, HmacWycheproof) {
  const Json doc = load_vectors("hmac_sha256_test.json");
  int checked = 0;
  for (const Json& group : doc["testGroups"]) {
    // Only full 256-bit tags can be compared, because hmac_sha256 gives the whole MAC and
    // truncated tags would differ from it in length.
    if (group["tagSize"] != 256) continue;
    for (const Json& t : group["tests"]) {
      const bool same = to_hex(hmac_sha256(from_hex(t["key"].get<std::string>()),
                                           from_hex(t["msg"].get<std::string>()))) == t["tag"];
      // Works in both directions: a valid vector must give the listed tag, and an invalid one must
      // give something else.
      EXPECT_EQ(same, t["result"] == "valid") << "tcId " << t["tcId"];
      ++checked;
    }
  }
  report_checked("hmac_sha256_test.json", checked);
  // Guards against a filter that skips everything, in which case the loop would pass without
  // checking anything.
  EXPECT_GT(checked, 50);
}

TEST(Aes, LengthChecksComeFirst) {
  struct Case {
    AesMode mode;
    std::size_t key, iv;
    const char* text;
  };
  // Each row breaks one length for its mode. The messages differ in form: when key and IV sizes
  // are equal they are named together, otherwise separately.
  const Case cases[] = {
      {AesMode::Aes128Cbc, 16, 12, "invalid key/IV: AES-128-CBC needs 16-byte key/IV, got 16/12"},
      {AesMode::Aes128Cbc, 32, 16, "invalid key/IV: AES-128-CBC needs 16-byte key/IV, got 32/16"},
      {AesMode::Aes128Ctr, 15, 16, "invalid key/IV: AES-128-CTR needs 16-byte key/IV, got 15/16"},
      {AesMode::Aes256Cbc, 16, 16, "invalid key/IV: AES-256-CBC needs 32-byte key and 16-byte IV, got 16/16"},
      {AesMode::Aes128Gcm, 16, 16, "invalid key/IV: AES-128-GCM needs 16-byte key and 12-byte nonce, got 16/16"},
  };
  for (const Case& c : cases) {
    // Even data of a bad length reports the key/IV first.
    auto r = aes_decrypt(c.mode, Bytes(c.key), Bytes(c.iv), Bytes(3));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.text);
  }
  EXPECT_EQ(aes_mode_from_number(3), AesMode::Aes128Gcm);
  // 4 is the first number after the GCM mode and must yield no mode.
  EXPECT_FALSE(aes_mode_from_number(4));
}

TEST(Aes, CbcNistVectorsWithStrictPadding) {
  struct Case {
    AesMode mode;
    const EVP_CIPHER* cipher;
    Bytes key;
    const char* cipher_text;
  };
  const Bytes iv = from_hex("000102030405060708090a0b0c0d0e0f");
  const Case cases[] = {
      {AesMode::Aes128Cbc, EVP_aes_128_cbc(), kNistKey128,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {AesMode::Aes256Cbc, EVP_aes_256_cbc(),
       from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const Case& c : cases) {
    const Bytes ct = from_hex(c.cipher_text);
    // Confirms first that the helper reproduces the published ciphertext, so a later mismatch
    // points to the decryption and not to the test's own encryption.
    ASSERT_EQ(encrypt_raw(c.cipher, c.key, iv, kNistPlain), ct);
    // The vectors carry no padding; a full padding block chained after them does.
    const Bytes padded = encrypt_raw(c.cipher, c.key, iv, cat(kNistPlain, Bytes(16, 16)));
    // In CBC a block depends only on the blocks before it, so appending a padding block leaves the
    // first 64 bytes of ciphertext unchanged.
    ASSERT_EQ(Bytes(padded.begin(), padded.begin() + 64), ct);
    auto r = aes_decrypt(c.mode, c.key, iv, padded);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, kNistPlain);
    // Without the padding block the last plaintext byte (0x10) promises padding that is not there.
    auto bare = aes_decrypt(c.mode, c.key, iv, ct);
    // The last byte claims 16 bytes of padding, but the byte before it is 0x37, so a strict check
    // must refuse the block.
    ASSERT_FALSE(bare.ok());
    EXPECT_EQ(bare.error().message(), "decrypt failed");
  }
}

TEST(Aes, CbcPaddingEdges) {
  const Bytes key(16, 7), iv(16, 9);
  // Encrypts a block whose last bytes are the padding under test, then decrypts it under the same
  // key and IV, so the padding check sees exactly those bytes.
  const auto decrypt_block = [&](Bytes plain) {
    return aes_decrypt(AesMode::Aes128Cbc, key, iv, encrypt_raw(EVP_aes_128_cbc(), key, iv, plain));
  };
  // A whole block of padding is what an empty message encrypts to, so success with empty output is
  // expected.
  auto all_padding = decrypt_block(Bytes(16, 16));
  ASSERT_TRUE(all_padding.ok());
  EXPECT_TRUE(all_padding->empty());
  Bytes one(16, 'x');
  // The smallest valid padding: one byte of value 1 is removed and 15 bytes remain.
  one[15] = 1;
  EXPECT_EQ(*decrypt_block(one), Bytes(15, 'x'));

  // Three kinds of bad padding: a count of 0, a count of 17 that exceeds the block, and a count of
  // 2 whose other byte is 1. The last is caught only if all the padding bytes are compared.
  Bytes zero(16, 'x'), seventeen(16, 'x'), mixed(16, 'x');
  zero[15] = 0;
  seventeen[15] = 17;
  mixed[14] = 1;
  mixed[15] = 2;
  for (const Bytes& bad : {zero, seventeen, mixed}) {
    auto r = decrypt_block(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), HostOpError::Kind::DecryptFailed);
  }
  // Padded CBC data has at least one block and is a multiple of 16 bytes. Empty input is therefore
  // an error here, unlike in CTR mode.
  for (std::size_t len : {0u, 15u, 17u}) {
    auto r = aes_decrypt(AesMode::Aes128Cbc, key, iv, Bytes(len));
    ASSERT_FALSE(r.ok()) << len;
    EXPECT_EQ(r.error().kind(), HostOpError::Kind::DecryptFailed);
  }
}

TEST(Aes, CbcWycheproof) {
  const Json doc = load_vectors("aes_cbc_pkcs5_test.json");
  int checked = 0;
  for (const Json& group : doc["testGroups"]) {
    const int key_size = group["keySize"].get<int>();
    // The sizes are in bits. The file's other key sizes have no matching CBC mode here.
    if (key_size != 128 && key_size != 256) continue;
    const AesMode mode = key_size == 128 ? AesMode::Aes128Cbc : AesMode::Aes256Cbc;
    for (const Json& t : group["tests"]) {
      auto r = aes_decrypt(mode, from_hex(t["key"].get<std::string>()), from_hex(t["iv"].get<std::string>()),
                           from_hex(t["ct"].get<std::string>()));
      if (t["result"] == "valid") {
        ASSERT_TRUE(r.ok()) << "tcId " << t["tcId"];
        EXPECT_EQ(to_hex(*r), t["msg"]) << "tcId " << t["tcId"];
      } else {
        // Only failure is required, whatever the reason the vector is marked as not valid.
        EXPECT_FALSE(r.ok()) << "tcId " << t["tcId"];
      }
      ++checked;
    }
  }
  report_checked("aes_cbc_pkcs5_test.json", checked);
  EXPECT_GT(checked, 100);
}

TEST(Aes, CtrNistVectorAndFullCarry) {
  // The last byte is 0xff, so moving to the second block already carries into the byte before it:
  // ...feff becomes ...ff00.
  const Bytes counter = from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  auto r = aes_decrypt(AesMode::Aes128Ctr, kNistKey128, counter,
                       from_hex("874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
                                "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, kNistPlain);

  // CTR has no padding, so empty input is valid and gives empty output.
  auto empty = aes_decrypt(AesMode::Aes128Ctr, kNistKey128, counter, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // 17 bytes use two counter blocks: all-ones, then (carrying through all 16 bytes) all-zero.
  const Bytes ones(16, 0xff), zeros(16, 0);
  // Decrypting zeros exposes the raw keystream, because XOR with zero changes nothing.
  auto ks = aes_decrypt(AesMode::Aes128Ctr, kNistKey128, ones, Bytes(17, 0));
  ASSERT_TRUE(ks.ok());
  // A CTR keystream block is the plain AES encryption of the counter, so single-block ECB gives
  // the expected bytes independently.
  const Bytes e_ones = encrypt_raw(EVP_aes_128_ecb(), kNistKey128, {}, ones);
  const Bytes e_zeros = encrypt_raw(EVP_aes_128_ecb(), kNistKey128, {}, zeros);
  EXPECT_EQ(Bytes(ks->begin(), ks->begin() + 16), e_ones);
  // Byte 16 is the first of the second block; it matches only if the counter wrapped to zero
  // across its full width.
  EXPECT_EQ((*ks)[16], e_zeros[0]);
}

TEST(Aes, GcmNistVectorsAndTampering) {
  struct Case {
    const char *key, *nonce, *plain, *cipher, *tag;
  };
  const Case cases[] = {
      {"00000000000000000000000000000000", "000000000000000000000000", "", "",
       "58e2fccefa7e3061367f1d57a4e7455a"},
      {"00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000",
       "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
      {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
  };
  for (const Case& c : cases) {
    const Bytes key = from_hex(c.key), nonce = from_hex(c.nonce);
    // The operation expects the 16-byte tag directly after the ciphertext, in one buffer.
    Bytes data = cat(from_hex(c.cipher), from_hex(c.tag));
    auto r = aes_decrypt(AesMode::Aes128Gcm, key, nonce, data);
    ASSERT_TRUE(r.ok()) << c.tag;
    EXPECT_EQ(to_hex(*r), c.plain);
    // Flips the very first and very last bit. For 16 bytes of data these are bit 0 of byte 0 and,
    // from index 127, bit 7 of byte 15. With an empty ciphertext both fall in the tag.
    for (std::size_t bit : {std::size_t{0}, data.size() * 8 - 1}) {
      Bytes bad = data;
      bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      auto f = aes_decrypt(AesMode::Aes128Gcm, key, nonce, bad);
      ASSERT_FALSE(f.ok());
      EXPECT_EQ(f.error().message(), "decrypt failed");
    }
  }
  // One byte less than a tag, so there is no room for even an empty message.
  auto short_input = aes_decrypt(AesMode::Aes128Gcm, Bytes(16), Bytes(12), Bytes(15));
  ASSERT_FALSE(short_input.ok());
  EXPECT_EQ(short_input.error().kind(), HostOpError::Kind::DecryptFailed);
}

TEST(Aes, GcmWycheproof) {
  const Json doc = load_vectors("aes_gcm_test.json");
  int checked = 0;
  for (const Json& group : doc["testGroups"]) {
    // Sizes are in bits: a 16-byte key, 12-byte nonce and 16-byte tag are the only combination
    // this mode takes.
    if (group["keySize"] != 128 || group["ivSize"] != 96 || group["tagSize"] != 128) continue;
    for (const Json& t : group["tests"]) {
      if (!t["aad"].get<std::string>().empty()) continue;  // no associated data here
      const Bytes data = cat(from_hex(t["ct"].get<std::string>()), from_hex(t["tag"].get<std::string>()));
      auto r = aes_decrypt(AesMode::Aes128Gcm, from_hex(t["key"].get<std::string>()),
                           from_hex(t["iv"].get<std::string>()), data);
      if (t["result"] == "valid") {
        ASSERT_TRUE(r.ok()) << "tcId " << t["tcId"];
        EXPECT_EQ(to_hex(*r), t["msg"]) << "tcId " << t["tcId"];
      } else {
        EXPECT_FALSE(r.ok()) << "tcId " << t["tcId"];
      }
      ++checked;
    }
  }
  report_checked("aes_gcm_test.json", checked);
  EXPECT_GT(checked, 10);
}

TEST(ChaCha20, Rfc8439Vectors) {
  const Bytes key = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // Block function test: the keystream of block 1 over zeros.
  Bytes block(64, 0);
  // The data is changed in place, so zeros turn into the keystream itself.
  ASSERT_TRUE(chacha20_xor(key, from_hex("000000090000004a00000000"), 1, block).ok());
  EXPECT_EQ(to_hex(block),
            "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
            "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");

  Bytes text = bytes(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.");
  // Copied before the call, since text is overwritten by its own ciphertext.
  const Bytes plain = text;
  const Bytes nonce = from_hex("000000000000004a00000000");
  ASSERT_TRUE(chacha20_xor(key, nonce, 1, text).ok());
  EXPECT_EQ(to_hex(text),
            "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
            "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
            "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
            "5af90bbf74a35be6b40b8eedf2785e42874d");
  // The same key, nonce and counter produce the same keystream, so a second XOR brings the
  // plaintext back.
  ASSERT_TRUE(chacha20_xor(key, nonce, 1, text).ok());
  EXPECT_EQ(text, plain);
}

TEST(ChaCha20, KeystreamOfAeadWycheproofVectors) {
  // ChaCha20-Poly1305 encrypts with the block counter starting at 1.
  const Json doc = load_vectors("chacha20_poly1305_test.json");
  int checked = 0;
  for (const Json& group : doc["testGroups"]) {
    if (group["ivSize"] != 96 || group["keySize"] != 256) continue;
    for (const Json& t : group["tests"]) {
      // chacha20_xor takes no tag and cannot tell a forged message from a real one, so only the
      // valid vectors say anything about it.
      if (t["result"] != "valid") continue;
      Bytes data = from_hex(t["ct"].get<std::string>());
      ASSERT_TRUE(chacha20_xor(from_hex(t["key"].get<std::string>()), from_hex(t["iv"].get<std::string>()), 1,
                               data).ok());
      EXPECT_EQ(to_hex(data), t["msg"]) << "tcId " << t["tcId"];
      ++checked;
    }
  }
  report_checked("chacha20_poly1305_test.json", checked);
  EXPECT_GT(checked, 100);
}

TEST(ChaCha20, LengthsAndCounterLimit) {
  const Bytes key(32, 1), nonce(12, 2);
  Bytes data(10, 0x55);
  auto bad_key = chacha20_xor(Bytes(16), nonce, 1, data);
  ASSERT_FALSE(bad_key.ok());
  EXPECT_EQ(bad_key.error().message(), "invalid key/IV: ChaCha20 needs 32-byte key and 12-byte nonce, got 16/12");
  auto bad_nonce = chacha20_xor(key, Bytes(8), 1, data);
  ASSERT_FALSE(bad_nonce.ok());
  EXPECT_EQ(bad_nonce.error().message(), "invalid key/IV: ChaCha20 needs 32-byte key and 12-byte nonce, got 32/8");
  // Both rejected calls must leave the buffer as it was, which matters because the operation works
  // in place.
  EXPECT_EQ(data, Bytes(10, 0x55));

  Bytes fits(64, 0), too_long(65, 0);
  // At counter 0xFFFFFFFE one 64-byte block is accepted, while a 65th byte would need a second
  // block and is refused. The counter after the last block must therefore still fit in 32 bits.
  EXPECT_TRUE(chacha20_xor(key, nonce, 0xFFFFFFFEu, fits).ok());
  auto refused = chacha20_xor(key, nonce, 0xFFFFFFFEu, too_long);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), HostOpError::Kind::InvalidKeyIv);
  // The limit has to be checked before any output is written; a late check would leave the first
  // block already changed.
  EXPECT_EQ(too_long, Bytes(65, 0));
  Bytes none;
  // No data uses no block, so even the highest counter is accepted; a single byte at that counter
  // is not.
  EXPECT_TRUE(chacha20_xor(key, nonce, 0xFFFFFFFFu, none).ok());
  Bytes one(1);
  EXPECT_FALSE(chacha20_xor(key, nonce, 0xFFFFFFFFu, one).ok());

  // The counter given is used as is: two calls over halves equal one over the whole.
  Bytes whole(128, 0), first(64, 0), second(64, 0);
  ASSERT_TRUE(chacha20_xor(key, nonce, 7, whole).ok());
  ASSERT_TRUE(chacha20_xor(key, nonce, 7, first).ok());
  // The first 64 bytes use up block 7, so the second half starts at 8.
  ASSERT_TRUE(chacha20_xor(key, nonce, 8, second).ok());
  EXPECT_EQ(whole, cat(first, second));
}
