/*
 * Converts between bytes and base64 text through symbol tables built at compile time. Decoding
 * takes all full quads except the last in a fast loop that accepts no "=", then handles the last
 * one to four characters separately, where padding, short input and leftover bits are judged. The
 * first fault found ends the decode and is returned in place of the bytes. Encoding works in
 * groups of three bytes and finishes the one or two left over.
 */
#include "zelvik/support/base64.hpp"

#include <array>
#include <cstdint>

namespace zelvik::support {
namespace {

// Real symbol values stop at 63, so 0xFF cannot clash with one. "=" also maps to it, which is why
// padding has to be tested before the table lookup.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::uint8_t, 256> make_table(const char* symbols) {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(symbols[i])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr auto kStandardTable = make_table(kStandard);
constexpr auto kUrlSafeTable = make_table(kUrlSafe);

Base64Error invalid_symbol(std::size_t offset, unsigned char byte) {
  return {"Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + "."};
}

}  // namespace

std::variant<std::string, Base64Error> base64_decode(std::string_view in, Base64Alphabet alphabet,
                                                     Base64Padding padding) {
  const auto& table = alphabet == Base64Alphabet::Standard ? kStandardTable : kUrlSafeTable;
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  const std::size_t rem = in.size() % 4;

  // A lone trailing symbol is reported as the bad byte it most likely is (a newline, say).
  if (rem == 1) {
    const unsigned char last = byte_at(in.size() - 1);
    // This runs before the body scan, so a trailing newline is reported even if an earlier symbol
    // is bad too: "QUJD\n" gives byte 10, offset 4. A trailing "=" is left to the final loop,
    // which refuses it.
    if (last != '=' && table[last] == kInvalid) return invalid_symbol(in.size() - 1, last);
  }
  // Every complete quad but the last, which may carry padding.
  std::size_t body = in.size() - rem;
  // A full last quad is held back for the final loop: 8 characters give body 4, while 7 already
  // leave 3 over and also give body 4.
  if (rem == 0 && body >= 4) body -= 4;

  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t acc = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const unsigned char b = byte_at(i + j);
      const std::uint8_t v = table[b];
      if (v == kInvalid) return invalid_symbol(i + j, b);
      acc = (acc << 6) | v;
    }
    out.push_back(static_cast<char>(acc >> 16));
    out.push_back(static_cast<char>((acc >> 8) & 0xFF));
    out.push_back(static_cast<char>(acc & 0xFF));
  }

  // The final, possibly partial, quad.
  std::size_t morsels = 0, pads = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  std::uint8_t m[4] = {0, 0, 0, 0};
  for (std::size_t k = 0; body + k < in.size(); ++k) {
    const unsigned char b = byte_at(body + k);
    if (b == '=') {
      // At least two symbols are needed to make one byte, so "=" in the first or second place is a
      // bad symbol, not padding.
      if (k < 2) return invalid_symbol(body + k, b);
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    // A symbol after padding puts the blame on the first "=": "QQ=Q" reports byte 61 at offset 2.
    if (pads > 0) return invalid_symbol(body + first_pad, '=');
    last_symbol = b;
    const std::uint8_t v = table[b];
    if (v == kInvalid) return invalid_symbol(body + k, b);
    m[morsels++] = v;
  }
  // Empty input passes and decodes to an empty string; a single leftover symbol carries only 6
  // bits and is refused.
  if (!in.empty() && morsels < 2) {
    return Base64Error{"Invalid input length: " + std::to_string(body + morsels)};
  }
  if (padding == Base64Padding::Canonical && (pads + morsels) % 4 != 0) return Base64Error{"Invalid padding"};
  if (padding == Base64Padding::None && pads > 0) return Base64Error{"Invalid padding"};

  const std::size_t bytes = morsels * 6 / 8;
  // Symbols are packed from the top bit down, so output bytes start at bit 24 and missing symbols
  // count as zero.
  const std::uint32_t num = (std::uint32_t{m[0]} << 26) | (std::uint32_t{m[1]} << 20) |
                            (std::uint32_t{m[2]} << 14) | (std::uint32_t{m[3]} << 8);
  const std::uint32_t mask = bytes >= 4 ? 0 : (~std::uint32_t{0} >> (bytes * 8));
  // Bits below the last whole byte must be zero, so each byte string has one spelling of its last
  // symbol. "QQ==" packs to 0x41000000 and gives "A"; "QR==" packs to 0x41100000, hits the mask
  // 0x00FFFFFF and is refused at offset 1.
  if ((num & mask) != 0) {
    return Base64Error{"Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                       std::to_string(body + morsels - 1) + "."};
  }
  for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<char>((num >> (24 - 8 * k)) & 0xFF));
  return out;
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
  const char* sym = alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The step through unsigned char keeps bytes from 0x80 up from being sign-extended into the
  // neighbouring bits.
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out.push_back(sym[v >> 18]);
    out.push_back(sym[(v >> 12) & 63]);
    out.push_back(sym[(v >> 6) & 63]);
    out.push_back(sym[v & 63]);
  }
  const std::size_t left = bytes.size() - i;
  // One leftover byte fills two symbols, the second ending in four zero bits; two bytes fill
  // three, ending in two zero bits. The decoder's check for leftover bits relies on these zeros.
  if (left == 1) {
    const std::uint32_t v = b(i) << 16;
    out.push_back(sym[v >> 18]);
    out.push_back(sym[(v >> 12) & 63]);
    if (pad) out += "==";
  } else if (left == 2) {
    const std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out.push_back(sym[v >> 18]);
    out.push_back(sym[(v >> 12) & 63]);
    out.push_back(sym[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

}  // namespace zelvik::support
