// Digests, MACs and the decryptions guests may ask for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "zelvik/host_ops/error.hpp"

namespace zelvik::host_ops {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256_digest(ByteView data);
Digest hmac_sha256(ByteView key, ByteView data);

// The numbers are what guests pass.
enum class AesMode : std::uint8_t {
  Aes128Cbc = 0,  // 16-byte key, 16-byte IV, PKCS#7 padding removed
  Aes128Ctr = 1,  // 16-byte key, 16-byte big-endian counter block carried through all 128 bits
  Aes256Cbc = 2,  // 32-byte key, 16-byte IV, PKCS#7 padding removed
  Aes128Gcm = 3,  // 16-byte key, 12-byte nonce, 16-byte tag last, no associated data
};

std::optional<AesMode> aes_mode_from_number(std::uint32_t number) noexcept;

// Plaintext, or InvalidKeyIv (lengths) or DecryptFailed (no detail on purpose).
Result<Bytes> aes_decrypt(AesMode mode, ByteView key, ByteView iv, ByteView data);

// XORs the ChaCha20 keystream (32-bit block counter starting at `counter`, 96-bit nonce) over
// `data`. Refuses data that would run the counter past 2^32 - 1; the data is then untouched.
Result<void> chacha20_xor(ByteView key, ByteView nonce, std::uint32_t counter,
                          std::span<std::uint8_t> data);

}  // namespace zelvik::host_ops
