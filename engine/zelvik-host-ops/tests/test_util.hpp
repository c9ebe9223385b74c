/*
 * Converts test data between bytes and hex or plain text.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zelvik/host_ops/error.hpp"

namespace zelvik::host_ops::test {

inline Bytes from_hex(std::string_view hex) {
  Bytes out;
  // Holds the high digit until its partner arrives, or -1 between bytes. Separators may even split
  // a pair, and an unpaired last digit adds no byte: "1 2f" gives just 0x12.
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;  // spaces and separators
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

template <class Container>
std::string to_hex(const Container& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace zelvik::host_ops::test
