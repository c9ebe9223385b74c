// Test helpers: modules written as WAT, assembled by wabt's wat2wasm.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "zelvik/wasm-interpreter/wasm.hpp"

namespace zelvik::wasm_interp::test {

// Assembles WAT text with wabt's wat2wasm.
inline std::vector<uint8_t> wat(const std::string& text) {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable array;
  // each call gets its own directory and tests running side by side do not collide.
  char dir[] = "/tmp/zw-XXXXXX";
  if (!mkdtemp(dir)) return {};
  std::string in = std::string(dir) + "/m.wat", out = std::string(dir) + "/m.wasm";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before wat2wasm reads it.
  std::ofstream(in) << text;
  std::string cmd = "wat2wasm " + in + " -o " + out + " 2>&1";
  int rc = std::system(cmd.c_str());
  std::ifstream f(out, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  // Checked after the clean-up, so a failed assembly leaves no files behind, and non-fatally,
  // since ASSERT_EQ cannot be used in a function that returns a value.
  EXPECT_EQ(rc, 0) << text;
  return bytes;
}

inline std::shared_ptr<const Module> compile(const std::string& text) {
  auto m = Module::compile(wat(text));
  EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().message);
  return m.ok() ? m.value() : nullptr;
}

// Answers null after recording the failure, whether compiling or instantiating failed, so a test
// should check the pointer before using it.
inline Instance* instantiate(Store& s, const std::string& text, const Linker& l = {}) {
  auto m = compile(text);
  if (!m) return nullptr;
  auto i = s.instantiate(m, l);
  EXPECT_TRUE(i.ok()) << (i.ok() ? "" : i.error().message);
  return i.ok() ? i.value() : nullptr;
}

}  // namespace zelvik::wasm_interp::test
