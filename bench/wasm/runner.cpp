// Runs one export of a module with fuel metering on and prints "Result: N" like wasm3 does,
// so that the kernel timing script can treat it as one more engine.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "zelvik/wasm-interpreter/wasm.hpp"

using namespace zelvik::wasm_interp;

int main(int argc, char** argv) {
  std::string func = "run", path;
  // Metering stays on even without --fuel; a budget of 2^62 is merely large, and the amount used
  // is later worked out from it.
  uint64_t fuel = uint64_t{1} << 62;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--func") && i + 1 < argc) {
      func = argv[++i];
    } else if (!std::strcmp(argv[i], "--fuel") && i + 1 < argc) {
      fuel = std::strtoull(argv[++i], nullptr, 10);
    } else {
      path = argv[i];
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: %s [--fuel N] [--func NAME] file.wasm\n", argv[0]);
    return 2;
  }
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  auto m = Module::compile(bytes);
  if (!m) {
    std::fprintf(stderr, "compile: %s\n", m.error().message.c_str());
    return 1;
  }
  Store store;
  // The budget goes in before instantiation, so whatever fuel instantiating takes is part of the
  // figure printed at the end.
  store.set_fuel(fuel);
  auto inst = store.instantiate(m.value(), Linker{});
  if (!inst) {
    std::fprintf(stderr, "instantiate: %s\n", inst.error().message.c_str());
    return 1;
  }
  FuncInst* fn = inst.value()->func(func);
  // The null test must come first, since func_type reads through the pointer; parameters are
  // refused because the call below passes an empty argument list.
  if (!fn || !func_type(fn).params.empty()) {
    std::fprintf(stderr, "no export %s without parameters\n", func.c_str());
    return 1;
  }
  auto r = store.call(fn, {});
  if (!r) {
    std::fprintf(stderr, "trap: %s\n", r.error().message.c_str());
    return 1;
  }
  // Only the first result is printed, read as unsigned, so an i32 of -1 shows as 4294967295. An
  // export without results prints no Result line.
  if (!r.value().empty()) std::printf("Result: %" PRIu32 "\n", r.value()[0].as_u32());
  std::fprintf(stderr, "fuel used: %" PRIu64 "\n", fuel - store.fuel());
  return 0;
}
