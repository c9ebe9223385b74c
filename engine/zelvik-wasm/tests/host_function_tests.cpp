// The host functions other than http_fetch, called with raw pointers from the probe guest.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "host_probe.hpp"
#include "zelvik/host_ops/host_ops.hpp"

using namespace zelvik::wasm;
using namespace zelvik::wasm::testing;

namespace {

// Places input bytes in the probe guest's single page of memory, calls one host function with raw
// pointers and lengths, then checks the returned number and reads the output back. A result of
// zero or more is a length, an offset or plain success, -1 is a refusal or a failed search, and -2
// means the output room is too small. The helpers build compressed, PNG and encrypted inputs with
// zlib and OpenSSL. Pointers counted back from kEnd, the offset just past the last byte, make a
// buffer end exactly at the limit or cross it.
constexpr std::uint32_t kEnd = Probe::kMemory;

std::string deflate(std::string_view data) {
  // compressBound gives the worst-case size; compress then stores the real length in len, and the
  // string is cut to it.
  uLongf len = compressBound(data.size());
  std::string out(len, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &len,
                     reinterpret_cast<const Bytef*>(data.data()), data.size()),
            Z_OK);
  out.resize(len);
  return out;
}

// A 1x1 PNG of one RGB pixel.
std::string tiny_png() {
  // PNG stores its integers with the high byte first, unlike le32 in the fixtures.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The length field counts only the data, while the CRC covers type and data.
  auto chunk = [&](std::string type, std::string data) {
    std::string body = type + data;
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    return be32(data.size()) + body + be32(crc);
  };
  // Width 1, height 1, bit depth 8, colour type 2 for RGB, then zeros. The explicit lengths here
  // and below keep zero bytes inside the literals.
  std::string ihdr = be32(1) + be32(1) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
         chunk("IDAT", deflate(std::string("\x00\x0a\x14\x1e", 4))) + chunk("IEND", "");
}

// Gives the ciphertext followed by its 16-byte tag, the layout that aes_decrypt is handed below.
// The key must hold 16 bytes, which nothing here checks.
std::string aes_gcm(std::string_view key, std::string_view nonce, std::string_view plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(plain.size() + 16, '\0');
  int len = 0, fin = 0;
  // The cipher is chosen without key or nonce first, because the nonce length has to be set before
  // the nonce itself is passed.
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(nonce.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin);
  // The tag exists only after the final step. GCM does not pad, so it starts right at
  // plain.size().
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

std::string aes_cbc(std::string_view key, std::string_view iv, std::string_view plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Padding adds between 1 and 16 bytes, so this room suffices. A 25-byte text becomes 32 bytes,
  // and the resize below removes the rest.
  std::string out(plain.size() + 16, '\0');
  int len = 0, fin = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(len + fin);
  return out;
}

class HostFunctionTest : public ::testing::Test {
 protected:
  WasmRuntime rt{offline_client()};
  // Built from rt, so it must stay declared after it. Without a budget, the functions that need a
  // resolver call refuse.
  Probe probe{rt, std::nullopt};
};

TEST_F(HostFunctionTest, FindTsSync) {
  std::string buf(376, '\0');
  buf[0] = buf[188] = 0x47;
  std::uint32_t p = probe.put(1000, buf);
  EXPECT_EQ(probe.call("find_ts_sync", {p, 376, 2}), 0);
  // A third sync byte would have to sit at offset 376, just past the buffer.
  EXPECT_EQ(probe.call("find_ts_sync", {p, 376, 3}), -1);
  EXPECT_EQ(probe.call("find_ts_sync", {p, 376, 0}), 0);
  // With a count of 0 an offset is still needed, and an empty buffer has none to give.
  EXPECT_EQ(probe.call("find_ts_sync", {p, 0, 0}), -1);
  EXPECT_EQ(probe.call("find_ts_sync", {p, 0, 1}), -1);

  // Runs in different columns of 188: the earliest offset that has `count` of them wins.
  std::string mixed(4 * 188, '\0');
  mixed[7] = mixed[7 + 188] = mixed[7 + 376] = 0x47;  // three at 7
  mixed[3] = mixed[3 + 188] = 0x47;                   // two at 3, then a gap
  mixed[3 + 564] = 0x47;
  p = probe.put(2000, mixed);
  EXPECT_EQ(probe.call("find_ts_sync", {p, static_cast<std::uint32_t>(mixed.size()), 2}), 3);
  // Column 3 also holds three sync bytes, at 3, 191 and 567, but the gap at 379 breaks the run.
  // Offset 7 has them at 7, 195 and 383.
  EXPECT_EQ(probe.call("find_ts_sync", {p, static_cast<std::uint32_t>(mixed.size()), 3}), 7);
  EXPECT_EQ(probe.call("find_ts_sync", {kEnd - 10, 11, 1}), -1);  // unreadable
}

TEST_F(HostFunctionTest, ZlibInflate) {
  const std::string z = deflate("hello hello hello");
  std::uint32_t in = probe.put(1000, z);
  const auto n = static_cast<std::uint32_t>(z.size());
  EXPECT_EQ(probe.call("zlib_inflate", {in, n, 4000, 100, 0}), 17);
  EXPECT_EQ(probe.get(4000, 17), "hello hello hello");
  EXPECT_EQ(probe.call("zlib_inflate", {in, n, 4000, 0, 0}), -2);
  // The text has 17 bytes, so a room of 16 is one short.
  EXPECT_EQ(probe.call("zlib_inflate", {in, n, 4000, 16, 0}), -2);
  // The output room must lie in memory, checked before anything is inflated.
  EXPECT_EQ(probe.call("zlib_inflate", {in, n, kEnd - 50, 100, 0}), -1);
  EXPECT_EQ(probe.call("zlib_inflate", {in, n, 4000, 100, 1}), -1);  // not raw DEFLATE
  // Raw DEFLATE is the zlib stream without its 2-byte header and 4-byte trailer.
  std::uint32_t raw = probe.put(1000, z.substr(2, z.size() - 6));
  EXPECT_EQ(probe.call("zlib_inflate", {raw, n - 6, 4000, 100, 1}), 17);
}

TEST_F(HostFunctionTest, PngDecode) {
  const std::string png = tiny_png();
  std::uint32_t in = probe.put(1000, png);
  const auto n = static_cast<std::uint32_t>(png.size());
  EXPECT_EQ(probe.call("png_decode", {in, n, 3000, 16, 0}), 3);
  EXPECT_EQ(probe.get(3000, 3), "\x0a\x14\x1e");
  // The last argument picks the pixel layout: 0 gives RGB, 1 adds an alpha byte of ff, and 2 is
  // refused.
  EXPECT_EQ(probe.call("png_decode", {in, n, 3000, 16, 1}), 4);
  EXPECT_EQ(probe.get(3000, 4), "\x0a\x14\x1e\xff");
  EXPECT_EQ(probe.call("png_decode", {in, n, 3000, 16, 2}), -1);
  EXPECT_EQ(probe.call("png_decode", {in, n, 3000, 2, 0}), -2);
  // Ten bytes hold the 8-byte signature and only part of the first chunk's length.
  EXPECT_EQ(probe.call("png_decode", {in, 10, 3000, 16, 0}), -1);
}

TEST_F(HostFunctionTest, AesDecryptReadsTheIvLengthOfItsMode) {
  const std::string key = "0123456789abcdef", plain = "sixteen byte msg and more";
  // GCM: a 12-byte nonce in the last 12 bytes of memory.
  const std::string nonce = "nonce-twelve";
  std::string gcm = aes_gcm(key, nonce, plain);
  std::uint32_t k = probe.put(1000, key), d = probe.put(2000, gcm), iv = probe.put(kEnd - 12, nonce);
  const auto gcm_len = static_cast<std::uint32_t>(gcm.size());
  // Mode 3 is GCM and mode 0 is CBC. The call carries no IV length, so the mode decides how many
  // bytes are read. The 41 input bytes are 25 of text and a 16-byte tag.
  EXPECT_EQ(probe.call("aes_decrypt", {3, k, 16, iv, d, gcm_len, 5000, 100}), 25);
  EXPECT_EQ(probe.get(5000, 25), plain);
  // CBC reads 16 IV bytes: at 12 before the end they run past memory.
  std::string cbc = aes_cbc(key, "iv-of-16-bytes!!", plain);
  d = probe.put(2000, cbc);
  const auto cbc_len = static_cast<std::uint32_t>(cbc.size());
  // iv still points at the GCM nonce, 12 bytes before the end, and the next step moves it back to
  // 16.
  EXPECT_EQ(probe.call("aes_decrypt", {0, k, 16, iv, d, cbc_len, 5000, 100}), -1);
  iv = probe.put(kEnd - 16, "iv-of-16-bytes!!");
  EXPECT_EQ(probe.call("aes_decrypt", {0, k, 16, iv, d, cbc_len, 5000, 100}), 25);
  EXPECT_EQ(probe.get(5000, 25), plain);
  // One byte less than the 25-byte text gives -2, while the unknown mode and the 15-byte key below
  // give -1.
  EXPECT_EQ(probe.call("aes_decrypt", {0, k, 16, iv, d, cbc_len, 5000, 24}), -2);
  EXPECT_EQ(probe.call("aes_decrypt", {4, k, 16, iv, d, cbc_len, 5000, 100}), -1);
  EXPECT_EQ(probe.call("aes_decrypt", {0, k, 15, iv, d, cbc_len, 5000, 100}), -1);
}

TEST_F(HostFunctionTest, InPlaceTransforms) {
  // XOR with a repeating key, the key overlapping the data.
  std::uint32_t data = probe.put(1000, "abcdef");
  // The key "ab" is read before the data changes: a^a=0, b^b=0, c^a=2, d^b=6, e^a=4, f^b=4.
  // Reading it live would use the bytes already turned to zero and leave "cdef" as it was.
  EXPECT_EQ(probe.call("xor_repeating", {data, 6, data, 2}), 0);
  EXPECT_EQ(probe.get(1000, 6), std::string("\0\0\x02\x06\x04\x04", 6));
  EXPECT_EQ(probe.call("xor_repeating", {data, 6, data, 0}), -1);
  EXPECT_EQ(probe.call("xor_repeating", {kEnd - 3, 6, data, 2}), -1);

  const std::string key(32, 'k'), nonce(12, 'n'), plain = "chacha data";
  std::string expected = plain;
  // The expected text comes from the same cipher called directly, so the comparison tests how
  // pointers, counter and lengths are passed on.
  ASSERT_TRUE(zelvik::host_ops::chacha20_xor(
      zelvik::host_ops::bytes_of(key), zelvik::host_ops::bytes_of(nonce), 7,
      {reinterpret_cast<std::uint8_t*>(expected.data()), expected.size()}));
  std::uint32_t k = probe.put(2000, key), nc = probe.put(2100, nonce), d = probe.put(2200, plain);
  EXPECT_EQ(probe.call("chacha20_xor", {k, nc, 7, d, 11}), 0);
  EXPECT_EQ(probe.get(2200, 11), expected);
  // The 32-byte key would end one byte past memory.
  EXPECT_EQ(probe.call("chacha20_xor", {kEnd - 31, nc, 7, d, 11}), -1);
  EXPECT_EQ(probe.call("chacha20_xor", {k, nc, 7, d, 0}), 0);
}

TEST_F(HostFunctionTest, Digests) {
  std::uint32_t in = probe.put(1000, "abc");
  EXPECT_EQ(probe.call("sha256", {in, 3, kEnd - 32}), 32);
  // A fixed digest anchors the hash itself, since the other comparisons take their expected bytes
  // from host_ops.
  EXPECT_EQ(sha_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto digest = zelvik::host_ops::sha256_digest(zelvik::host_ops::bytes_of("abc"));
  EXPECT_EQ(probe.get(kEnd - 32, 32), std::string(digest.begin(), digest.end()));
  // The 32 output bytes must fit as well: starting one byte later than the successful call is
  // refused.
  EXPECT_EQ(probe.call("sha256", {in, 3, kEnd - 31}), -1);
  EXPECT_EQ(probe.call("sha256", {kEnd - 2, 3, 0}), -1);

  std::uint32_t key = probe.put(2000, "key");
  auto mac = zelvik::host_ops::hmac_sha256(zelvik::host_ops::bytes_of("key"),
                                           zelvik::host_ops::bytes_of("abc"));
  EXPECT_EQ(probe.call("hmac_sha256", {key, 3, in, 3, 3000}), 32);
  EXPECT_EQ(probe.get(3000, 32), std::string(mac.begin(), mac.end()));
  EXPECT_EQ(probe.call("hmac_sha256", {key, 3, in, 3, kEnd - 31}), -1);
}

TEST_F(HostFunctionTest, Extraction) {
  std::uint32_t json = probe.put(1000, R"({"a":{"b":[1,{"c":"x"}]},"z":true})");
  std::uint32_t path = probe.put(1500, "a.b.1");
  // A number in the path indexes an array, so a.b.1 is the second element, returned as JSON text
  // of 9 bytes.
  EXPECT_EQ(probe.call("json_path", {json, 34, path, 5, 3000, 100}), 9);
  EXPECT_EQ(probe.get(3000, 9), R"({"c":"x"})");
  EXPECT_EQ(probe.call("json_path", {json, 34, path, 5, 3000, 8}), -2);
  EXPECT_EQ(probe.call("json_path", {json, 34, path, 5, kEnd - 8, 100}), -1);
  // A path that is not UTF-8 and a member that does not exist both give -1. These puts overwrite
  // "a.b.1", so the earlier path cannot be used after them.
  EXPECT_EQ(probe.call("json_path", {json, 34, probe.put(1500, "\xff"), 1, 3000, 100}), -1);
  EXPECT_EQ(probe.call("json_path", {json, 34, probe.put(1500, "q"), 1, 3000, 100}), -1);

  std::uint32_t text = probe.put(1000, "id=42;");
  std::uint32_t pattern = probe.put(1500, "id=(\\d+)");
  EXPECT_EQ(probe.call("regex_capture", {text, 6, pattern, 8, 1, 3000, 10}), 2);
  EXPECT_EQ(probe.get(3000, 2), "42");
  // The pattern has one group, so asking for group 2 fails.
  EXPECT_EQ(probe.call("regex_capture", {text, 6, pattern, 8, 2, 3000, 10}), -1);
  EXPECT_EQ(probe.call("regex_capture", {probe.put(1000, "\xff"), 1, pattern, 8, 1, 3000, 10}), -1);

  const std::string html = R"(<p class="t" data-u="/a"> one </p><p class="t">two</p>)";
  std::uint32_t h = probe.put(1000, html), sel = probe.put(1500, "p.t"), attr = probe.put(1600, "data-u");
  const auto hn = static_cast<std::uint32_t>(html.size());
  // An attribute length of 0 asks for the trimmed text of the matches; otherwise the attribute's
  // value is taken, and the second paragraph, which lacks data-u, is left out.
  EXPECT_EQ(probe.call("html_select", {h, hn, sel, 3, attr, 0, 3000, 100}), 13);
  EXPECT_EQ(probe.get(3000, 13), R"(["one","two"])");
  EXPECT_EQ(probe.call("html_select", {h, hn, sel, 3, attr, 6, 3000, 100}), 6);
  EXPECT_EQ(probe.get(3000, 6), R"(["/a"])");
  // No match is a success with an empty array, unlike the malformed selector below.
  EXPECT_EQ(probe.call("html_select", {h, hn, probe.put(1500, "nav"), 3, attr, 0, 3000, 100}), 2);
  EXPECT_EQ(probe.get(3000, 2), "[]");
  EXPECT_EQ(probe.call("html_select", {h, hn, probe.put(1500, "p[["), 3, attr, 0, 3000, 100}), -1);
}

TEST_F(HostFunctionTest, ZeroLengthReadsTouchNoMemory) {
  // An empty input far outside memory still hashes.
  EXPECT_EQ(probe.call("sha256", {0xFFFFFFF0, 0, 100}), 32);
  auto empty = zelvik::host_ops::sha256_digest({});
  EXPECT_EQ(probe.get(100, 32), std::string(empty.begin(), empty.end()));
}

TEST_F(HostFunctionTest, FetchAndProviderNeedAResolverCall) {
  // This store has no budget, as in decoder calls and load-time validation.
  std::uint32_t req = probe.put(1000, R"({"url":"https://origin.test/"})");
  EXPECT_EQ(probe.call("http_fetch", {req, 30, 2000, 1000}), -1);
  std::string provider = guest("provider");
  std::uint32_t m = probe.put(10000, provider);
  std::uint32_t fn = probe.put(2000, "reverse"), in = probe.put(2100, "abc");
  // The arguments are well formed and the provider does export reverse, so -1 comes from the
  // lacking budget.
  EXPECT_EQ(probe.call("eval_provider_wasm",
                       {m, static_cast<std::uint32_t>(provider.size()), fn, 7, in, 3, 3000, 100}),
            -1);
  // A refused call must leave the depth count where it was.
  EXPECT_EQ(probe.ctx().provider_depth, 0u);
}

}  // namespace
