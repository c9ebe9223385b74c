// Guest modules built from tests/guests at build time, and small helpers around them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "zelvik/host_ops/crypto.hpp"
#include "zelvik/wasm/runtime.hpp"

namespace zelvik::wasm::testing {

// Reads guest modules from the build's guest directory, loads them under a key with their own
// digest, and gives tests small encoders and error helpers. A missing file fails the test without
// stopping it, and the result is then an empty string.
inline std::string guest(std::string_view name) {
  std::string path = std::string(ZELVIK_WASM_GUEST_DIR) + "/" + std::string(name) + ".wasm";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "missing guest " << path;
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string sha_hex(std::string_view bytes) {
  auto d = host_ops::sha256_digest(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The same module with a custom section appended: other bytes, other digest.
inline std::string variant(std::string bytes, unsigned n) {
  // For n = 12 the appended bytes are 00 04 03 "v12": section id, section size, name length, name.
  // Both lengths fit one LEB128 byte because the name has at most 11 characters.
  std::string name = "v" + std::to_string(n);
  bytes.push_back('\0');
  bytes.push_back(static_cast<char>(1 + name.size()));
  bytes.push_back(static_cast<char>(name.size()));
  return bytes + name;
}

inline std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
inline std::string le64(std::uint64_t v) {
  return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
}

inline std::shared_ptr<const http::ZelvikHttpClient> offline_client() {
  return std::make_shared<const http::ZelvikHttpClient>();
}

// Loads the guest under `key`, failing the test when the load fails.
inline ModuleMeta load(const WasmRuntime& rt, const ModuleKey& key, std::string_view name) {
  std::string bytes = guest(name);
  // The digest comes from the very bytes being loaded, so a digest mismatch cannot be the reason
  // for a failure here.
  auto meta = rt.load_module(key, bytes, sha_hex(bytes));
  EXPECT_TRUE(meta.ok()) << name << ": " << (meta.ok() ? "" : meta.error().message());
  return meta.ok() ? meta.value() : ModuleMeta{};
}

template <class T>
std::string error_text(const Result<T>& r) {
  // Asking a successful result for its error is avoided; "<ok>" makes a comparison with an
  // expected message fail readably.
  return r.ok() ? std::string("<ok>") : r.error().message();
}

}  // namespace zelvik::wasm::testing
