/*
 * Compares downloaded bytes with a written SHA-256 digest and checks Ed25519 signatures through
 * OpenSSL. Both checks return an empty optional on success and an error otherwise. Input form is
 * tested before any cryptographic work, so malformed digests and unusable keys get their own error
 * kinds. Failures inside OpenSSL calls are also reported as errors, never as success.
 */
#include "zelvik/security/verify.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "zelvik/support/text.hpp"

namespace zelvik::security {

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Setting bit 0x20 maps 'A' (0x41) to 'a' (0x61); digits and lower-case letters pass through
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

struct BnCtxFree {
  void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const noexcept { BN_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// RFC 8032 section 5.1.3: y below p, (y^2 - 1) / (d y^2 + 1) a square mod p, and no sign bit
// on x = 0. OpenSSL takes any 32 bytes as a key and only fails later, like a bad signature.
bool is_curve_point(const std::uint8_t* key) {
  // p = 2^255 - 19, d = -121665 / 121666 mod p.
  static constexpr char kP[] =
      "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed";
  static constexpr char kD[] =
      "52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3";
  std::uint8_t y_bytes[32];
  for (int i = 0; i < 32; ++i) y_bytes[i] = key[i];
  // The top bit of the last little-endian byte is the sign of x, not part of y. It must be saved
  // and cleared before y is compared with p.
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), d(BN_new()), y(BN_lebin2bn(y_bytes, 32, nullptr)), y2(BN_new()), u(BN_new()),
      v(BN_new()), w(BN_new()), e(BN_new()), r(BN_new());
  // An allocation failure also returns false, so the caller reports it as PublicKeyInvalid.
  if (!ctx || !p || !d || !y || !y2 || !u || !v || !w || !e || !r) return false;
  // BN_hex2bn fills an existing BIGNUM when the pointer it is given is not null, so these raw
  // copies leave ownership with p and d.
  BIGNUM* pp = p.get();
  BIGNUM* dp = d.get();
  if (!BN_hex2bn(&pp, kP) || !BN_hex2bn(&dp, kD)) return false;
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  // u = y^2 - 1, v = d y^2 + 1; v is never 0 because d is not a square.
  if (!BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) ||
      !BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get()) ||
      !BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) ||
      !BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()) ||
      !BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) ||
      !BN_mod_mul(w.get(), u.get(), v.get(), p.get(), ctx.get()))
    return false;
  if (BN_is_zero(w.get())) return !x_sign;  // x = 0 has no negative encoding
  // Euler's criterion: w^((p-1)/2) is 1 exactly for non-zero squares.
  if (!BN_sub(e.get(), p.get(), BN_value_one()) || !BN_rshift1(e.get(), e.get()) ||
      !BN_mod_exp(r.get(), w.get(), e.get(), p.get(), ctx.get()))
    return false;
  // A non-square gives p - 1 here instead of 1, which means no x exists for this y.
  return BN_is_one(r.get());
}

}  // namespace

std::optional<SecurityError> verify_sha256_hex(std::string_view bytes, std::string_view expected) {
  const std::string_view hex = support::trim(expected);
  bool well_formed = hex.size() == 64;
  for (const char c : hex) well_formed = well_formed && is_hex_digit(c);
  if (!well_formed)
    return SecurityError::sha256_hex_invalid("expected 64 hex chars, got " +
                                             support::quoted(expected));

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A digest that cannot be computed counts as a mismatch, so the bytes are not accepted.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
      length != 32)
    return SecurityError::sha256_mismatch();
  static constexpr char kHex[] = "0123456789abcdef";
  // Each byte is compared as two digits, high half first: 0xBA must match 'b' then 'a' in either
  // case.
  for (unsigned i = 0; i < 32; ++i) {
    if (ascii_lower(hex[2 * i]) != kHex[digest[i] >> 4] ||
        ascii_lower(hex[2 * i + 1]) != kHex[digest[i] & 0xF])
      return SecurityError::sha256_mismatch();
  }
  return std::nullopt;
}

std::optional<SecurityError> verify_ed25519(std::string_view public_key, std::string_view message,
                                            std::string_view signature) {
  const auto* key = reinterpret_cast<const std::uint8_t*>(public_key.data());
  // The size test must come first, because is_curve_point reads 32 bytes without knowing the
  // length.
  if (public_key.size() != 32 || !is_curve_point(key)) return SecurityError::public_key_invalid();
  if (signature.size() != 64) return SecurityError::signature_invalid();

  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // An empty view may hold a null pointer. This gives OpenSSL a valid address, and with length 0
  // the byte is not part of the message.
  static constexpr unsigned char kEmpty[1] = {0};
  const auto* msg = message.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(message.data());
  const bool ok =
      pkey && ctx &&
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), msg, message.size()) == 1;
  if (ok) return std::nullopt;
  // A failed check leaves entries on this thread's OpenSSL error queue; later TLS code would
  // read them as its own.
  ERR_clear_error();
  return SecurityError::signature_invalid();
}

}  // namespace zelvik::security
