// Bounds-checked reader of the binary format. Errors are thrown as CompileError and caught at
// the API boundary, so decoding code stays linear.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace zelvik::wasm_interp {

// Decodes the primitive values of the binary format from a borrowed byte range: LEB128 integers,
// fixed-width words, counts and UTF-8 names. The reading methods advance p_ towards end_ and check
// the space left first, so p_ stays within the range; the bytes must outlive the Reader. A failure
// throws a CompileError whose flag separates input that cannot be decoded (malformed) from input
// that decodes but breaks a validation rule (invalid).
struct CompileError {
  bool malformed;
  std::string message;
};

[[noreturn]] inline void malformed(std::string m) { throw CompileError{true, std::move(m)}; }
[[noreturn]] inline void invalid(std::string m) { throw CompileError{false, std::move(m)}; }

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  bool eof() const { return p_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* pos() const { return p_; }
  // Compares n with what is left instead of forming p_ + n first, so a huge n cannot push the
  // pointer past the end.
  void skip(size_t n) {
    if (n > left()) malformed("unexpected end");
    p_ += n;
  }
  uint8_t u8() {
    if (p_ == end_) malformed("unexpected end");
    return *p_++;
  }
  uint32_t u32() { return static_cast<uint32_t>(uleb(32)); }
  uint64_t u64() { return uleb(64); }
  int32_t s32() { return static_cast<int32_t>(sleb(32)); }
  // Block types use this width: a negative value names a single type, and 33 bits keep a full
  // 32-bit type index non-negative.
  int64_t s33() { return sleb(33); }
  int64_t s64() { return sleb(64); }
  uint32_t fixed32() {
    if (left() < 4) malformed("unexpected end");
    uint32_t v;
    // Copied bytewise because p_ can have any alignment.
    std::memcpy(&v, p_, 4);
    p_ += 4;
    return v;
  }
  uint64_t fixed64() {
    if (left() < 8) malformed("unexpected end");
    uint64_t v;
    std::memcpy(&v, p_, 8);
    p_ += 8;
    return v;
  }
  // A count of items each taking at least one byte: larger than what is left is malformed.
  uint32_t count() {
    uint32_t n = u32();
    if (n > left()) malformed("unexpected end");
    return n;
  }
  std::string name() {
    uint32_t n = u32();
    if (n > left()) malformed("unexpected end");
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    if (!valid_utf8(s)) malformed("malformed UTF-8 encoding");
    return s;
  }

  static bool valid_utf8(const std::string& s) {
    size_t i = 0, n = s.size();
    while (i < n) {
      uint8_t c = static_cast<uint8_t>(s[i]);
      size_t len;
      uint32_t cp;
      if (c < 0x80) {
        ++i;
        continue;
      } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
      } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
      } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
      } else {
        return false;
      }
      if (i + len > n) return false;
      for (size_t k = 1; k < len; ++k) {
        uint8_t d = static_cast<uint8_t>(s[i + k]);
        if ((d & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3F);
      }
      // Rejects overlong forms, surrogates and values above the Unicode range. C0 80 decodes to 0,
      // which is below 0x80 and so needed only one byte.
      if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
          cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
      i += len;
    }
    return true;
  }

 private:
  // Each byte adds seven bits, lowest first. With 32 bits the fifth byte has room for 4, so 0x0F
  // passes and 0x10 is refused.
  uint64_t uleb(int bits) {
    uint64_t result = 0;
    int shift = 0;
    for (;;) {
      uint8_t b = u8();
      int room = bits - shift;  // bits still to fill
      if (room < 7) {
        // Last byte: no continuation, and the unused high bits must be zero.
        if ((b & 0x80) || (b >> room) != 0) malformed("integer representation too long");
      }
      result |= static_cast<uint64_t>(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) return result;
      if (shift >= bits) malformed("integer representation too long");
    }
  }
  // With 32 bits the fifth byte has room 4, so its bits from 3 up must agree: 0x07 and 0x78 pass,
  // 0x08 fails.
  int64_t sleb(int bits) {
    int64_t result = 0;
    int shift = 0;
    for (;;) {
      uint8_t b = u8();
      int room = bits - shift;
      if (room < 7) {
        if (b & 0x80) malformed("integer representation too long");
        // The sign bit and the unused bits above it must all be equal.
        uint8_t upper = static_cast<uint8_t>((b & 0x7F) >> (room - 1));
        if (upper != 0 && upper != (0x7F >> (room - 1))) malformed("integer too large");
      }
      result |= static_cast<int64_t>(static_cast<uint64_t>(b & 0x7F) << shift);
      shift += 7;
      if (!(b & 0x80)) {
        // Bit 0x40 of the last byte is the sign, copied into the bits above: the single byte 0x40
        // gives -64. Once shift reaches 64 nothing is left to fill, and shifting that far would be
        // undefined.
        if (shift < 64 && (b & 0x40)) result |= static_cast<int64_t>(~uint64_t{0} << shift);
        return result;
      }
      if (shift >= bits) malformed("integer representation too long");
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace zelvik::wasm_interp
