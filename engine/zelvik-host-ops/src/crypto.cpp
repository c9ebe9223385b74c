/*
 * Computes digests and MACs and decrypts AES and ChaCha20 data through OpenSSL. aes_decrypt checks
 * the key and IV lengths and then hands over to one helper per mode. The helpers own their cipher
 * context and share update_all, which feeds the data in pieces an int can count. Wrong lengths are
 * reported with the sizes received, while later AES failures all give the same bare DecryptFailed.
 * ChaCha20 works in place on the caller's buffer, so its checks come before the first byte is
 * changed.
 */
#include "zelvik/host_ops/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <climits>
#include <memory>
#include <string>

namespace zelvik::host_ops {
namespace {

// Lets the unique_ptr free the context on every return path, early failures included.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Key length first, so a 16-byte key with a 12-byte IV reads "16/12".
std::string lengths(std::size_t key, std::size_t iv) {
  return std::to_string(key) + "/" + std::to_string(iv);
}

// EVP lengths are int; feed large inputs in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// Needs a cipher that puts out as many bytes as it takes in, and an output buffer as large as the
// input. Empty input succeeds without calling OpenSSL.
bool update_all(EVP_CIPHER_CTX* ctx, std::uint8_t* out, ByteView in) {
  std::size_t done = 0;
  while (done < in.size()) {
    // A full piece is 2^30 bytes, which fits an int and is a multiple of 16, so CBC blocks are not
    // split between calls.
    const int n = static_cast<int>(std::min(kChunk, in.size() - done));
    int written = 0;
    if (EVP_DecryptUpdate(ctx, out + done, &written, in.data() + done, n) != 1 || written != n) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Result<Bytes> cbc_decrypt(const EVP_CIPHER* cipher, ByteView key, ByteView iv, ByteView data) {
  // Padded data has at least one whole block. Refusing empty input also keeps out.back() below
  // valid.
  if (data.empty() || data.size() % 16 != 0) return HostOpError::decrypt_failed();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()) != 1) {
    return HostOpError::decrypt_failed();
  }
  // Padding is checked here, strictly, rather than by OpenSSL.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // With padding on, OpenSSL would hold back the last block and update_all would see too few bytes
  // written. With it off, whole blocks come out at once and no final call is needed.
  Bytes out(data.size());
  if (!update_all(ctx.get(), out.data(), data)) return HostOpError::decrypt_failed();
  const std::uint8_t n = out.back();
  // The last byte gives the padding length, 1 to 16. The bound keeps the comparison and the resize
  // within the last block.
  if (n < 1 || n > 16) return HostOpError::decrypt_failed();
  // Every padding byte is compared, without an early exit.
  std::uint8_t bad = 0;
  // For n = 3 the last three bytes must each be 3. The other 13 positions are multiplied by 0 and
  // add nothing.
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint8_t in_pad = static_cast<std::uint8_t>(i < n);
    bad |= static_cast<std::uint8_t>(in_pad * (out[out.size() - 1 - i] ^ n));
  }
  if (bad != 0) return HostOpError::decrypt_failed();
  out.resize(out.size() - n);
  return out;
}

Result<Bytes> ctr_decrypt(ByteView key, ByteView iv, ByteView data) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // OpenSSL's CTR increments the whole 16-byte block big-endian, carry included.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key.data(), iv.data()) != 1) {
    return HostOpError::decrypt_failed();
  }
  Bytes out(data.size());
  if (!update_all(ctx.get(), out.data(), data)) return HostOpError::decrypt_failed();
  return out;
}

Result<Bytes> gcm_decrypt(ByteView key, ByteView nonce, ByteView data) {
  // The tag takes the last 16 bytes, so 20 bytes hold 4 of cipher text. Exactly 16 is valid and
  // gives an empty plaintext if the tag matches.
  if (data.size() < 16) return HostOpError::decrypt_failed();
  const ByteView cipher_text = data.first(data.size() - 16);
  const ByteView tag = data.last(16);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The cipher is chosen first, then the nonce length, and only then are key and nonce loaded,
  // because the length must be set before the nonce is read.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return HostOpError::decrypt_failed();
  }
  Bytes out(cipher_text.size());
  if (!update_all(ctx.get(), out.data(), cipher_text)) return HostOpError::decrypt_failed();
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16,
                          const_cast<std::uint8_t*>(tag.data())) != 1) {
    return HostOpError::decrypt_failed();
  }
  int final_len = 0;
  std::uint8_t final_block[16];
  // The tag is checked only here, after the plaintext has been written to out. On a mismatch that
  // unverified plaintext is wiped before the buffer is released.
  if (EVP_DecryptFinal_ex(ctx.get(), final_block, &final_len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return HostOpError::decrypt_failed();
  }
  return out;
}

}  // namespace

Digest sha256_digest(ByteView data) {
  Digest d{};
  SHA256(data.data(), data.size(), d.data());
  return d;
}

Digest hmac_sha256(ByteView key, ByteView data) {
  Digest d{};
  unsigned int len = 0;
  // HMAC() with a null key pointer and length 0 treats it as the empty key.
  static const std::uint8_t empty = 0;
  const std::uint8_t* k = key.empty() ? &empty : key.data();
  if (key.size() > static_cast<std::size_t>(INT_MAX)) {
    // Longer than any int: hash it first, as HMAC itself does with keys over the block size.
    const Digest hashed = sha256_digest(key);
    HMAC(EVP_sha256(), hashed.data(), static_cast<int>(hashed.size()), data.data(), data.size(),
         d.data(), &len);
    return d;
  }
  HMAC(EVP_sha256(), k, static_cast<int>(key.size()), data.data(), data.size(), d.data(), &len);
  return d;
}

std::optional<AesMode> aes_mode_from_number(std::uint32_t number) noexcept {
  // The bound is the last enumerator, so a new mode must raise it and get a case in aes_decrypt.
  if (number > 3) return std::nullopt;
  return static_cast<AesMode>(number);
}

Result<Bytes> aes_decrypt(AesMode mode, ByteView key, ByteView iv, ByteView data) {
  // OpenSSL takes key and IV as bare pointers and reads as many bytes as the cipher needs, so each
  // case must check both lengths before calling its helper.
  switch (mode) {
    case AesMode::Aes128Cbc:
      if (key.size() != 16 || iv.size() != 16) {
        return HostOpError::invalid_key_iv("AES-128-CBC needs 16-byte key/IV, got " +
                                           lengths(key.size(), iv.size()));
      }
      return cbc_decrypt(EVP_aes_128_cbc(), key, iv, data);
    case AesMode::Aes128Ctr:
      if (key.size() != 16 || iv.size() != 16) {
        return HostOpError::invalid_key_iv("AES-128-CTR needs 16-byte key/IV, got " +
                                           lengths(key.size(), iv.size()));
      }
      return ctr_decrypt(key, iv, data);
    case AesMode::Aes256Cbc:
      if (key.size() != 32 || iv.size() != 16) {
        return HostOpError::invalid_key_iv("AES-256-CBC needs 32-byte key and 16-byte IV, got " +
                                           lengths(key.size(), iv.size()));
      }
      return cbc_decrypt(EVP_aes_256_cbc(), key, iv, data);
    case AesMode::Aes128Gcm:
      if (key.size() != 16 || iv.size() != 12) {
        return HostOpError::invalid_key_iv("AES-128-GCM needs 16-byte key and 12-byte nonce, got " +
                                           lengths(key.size(), iv.size()));
      }
      return gcm_decrypt(key, iv, data);
  }
  // Reached only by a value outside the enumerators.
  return HostOpError::decrypt_failed();
}

Result<void> chacha20_xor(ByteView key, ByteView nonce, std::uint32_t counter,
                          std::span<std::uint8_t> data) {
  if (key.size() != 32 || nonce.size() != 12) {
    return HostOpError::invalid_key_iv("ChaCha20 needs 32-byte key and 12-byte nonce, got " +
                                       lengths(key.size(), nonce.size()));
  }
  // Rounds up to whole 64-byte blocks, and counter plus blocks may not exceed 2^32 - 1. A counter
  // of 4294967294 leaves one block, so 64 bytes pass and 65 are refused.
  const std::uint64_t blocks = (static_cast<std::uint64_t>(data.size()) + 63) / 64;
  const std::uint64_t available = UINT32_MAX - static_cast<std::uint64_t>(counter);
  if (blocks > available) {
    return HostOpError::invalid_key_iv("ChaCha20 block counter " + std::to_string(counter) +
                                       " cannot cover " + std::to_string(data.size()) + " bytes");
  }
  // Comes after the checks, so wrong lengths are an error even without data.
  if (data.empty()) return {};
  // OpenSSL's IV: the block counter little-endian, then the nonce.
  std::uint8_t iv[16];
  // A counter of 1 becomes the bytes 1, 0, 0, 0.
  for (int i = 0; i < 4; ++i) iv[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  std::copy(nonce.begin(), nonce.end(), iv + 4);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20(), nullptr, key.data(), iv) != 1) {
    return HostOpError::invalid_key_iv("ChaCha20 cipher unavailable");
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const int n = static_cast<int>(std::min(kChunk, data.size() - done));
    int written = 0;
    // Input and output are the same buffer. The context keeps its keystream position, so the
    // pieces join up as one stream.
    if (EVP_EncryptUpdate(ctx.get(), data.data() + done, &written, data.data() + done, n) != 1) {
      // A stream cipher context that initialised does not fail on update.
      return HostOpError::invalid_key_iv("ChaCha20 cipher failed");
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace zelvik::host_ops
