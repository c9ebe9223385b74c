// decode_segment of a 4 MB MPEG-TS segment through two XOR decoder guests (XOR by the host's
// xor_repeating, XOR in guest code), beside the same work done natively; and the cost of the
// fresh instance each call gets, for a module with 1 MiB of initial memory and for one page,
// beside allocating 1 MiB of zeroed memory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "zelvik/host_ops/crypto.hpp"
#include "zelvik/host_ops/extraction.hpp"
#include "zelvik/wasm/runtime.hpp"

using namespace zelvik::wasm;

namespace {

std::string read_guest(const std::string& name) {
  std::ifstream in(std::string(WASM_RUNTIME_BENCH_GUESTS) + "/" + name + ".wasm", std::ios::binary);
  if (!in) std::abort();
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string hex(const zelvik::host_ops::Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

const WasmRuntime& runtime() {
  static const WasmRuntime* rt = [] {
    auto* r = new WasmRuntime(std::make_shared<const zelvik::http::ZelvikHttpClient>());
    for (const char* name : {"decoder", "guest_xor", "one_mib", "packed"}) {
      std::string bytes = read_guest(name);
      auto meta = r->load_module(ModuleKey::decoder(name), bytes,
                                 hex(zelvik::host_ops::sha256_digest(
                                     {reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      bytes.size()})));
      if (!meta.ok()) std::abort();
    }
    return r;
  }();
  return *rt;
}

constexpr std::size_t kSegment = 4'000'000 / 188 * 188;  // 21,276 packets
const std::string kKey = "0123456789abcdef";

// TS packets (sync byte, then a counting payload), XORed with `key`.
std::string encrypted_segment(std::string_view key) {
  std::string seg(kSegment, '\0');
  for (std::size_t i = 0; i < kSegment; ++i)
    seg[i] = i % 188 == 0 ? '\x47' : static_cast<char>(i * 31);
  for (std::size_t i = 0; i < kSegment; ++i) seg[i] ^= key[i % key.size()];
  return seg;
}

void decode(benchmark::State& state, const char* guest, std::string_view key) {
  const std::string cipher = encrypted_segment(key);
  const WasmRuntime& rt = runtime();
  const ModuleKey module = ModuleKey::decoder(guest);
  for (auto _ : state) {
    auto out = rt.decode_segment(module, cipher, 42, key);
    if (!out.ok() || out->size() != kSegment) {
      state.SkipWithError(out.ok() ? "wrong size" : out.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSegment));
}

void BM_DecodeSegment_HostXor(benchmark::State& state) { decode(state, "decoder", kKey); }
void BM_DecodeSegment_GuestXor(benchmark::State& state) {
  decode(state, "guest_xor", std::string_view(kKey).substr(0, 8));
}

// The same data movement natively: the segment copied in, XORed, synced, copied out.
void BM_Peer_NativeDecodeSegment(benchmark::State& state) {
  const std::string cipher = encrypted_segment(kKey);
  for (auto _ : state) {
    std::string work = cipher;
    auto ok = zelvik::host_ops::xor_repeating(
        {reinterpret_cast<std::uint8_t*>(work.data()), work.size()},
        zelvik::host_ops::bytes_of(kKey));
    std::size_t off = work.find('\x47');
    if (!ok || off != 0) {
      state.SkipWithError("native decode failed");
      break;
    }
    std::string out = work.substr(off);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSegment));
}

// A whole call that does almost nothing: lookup, fresh store and instance, start, two alloc
// calls with their copies, the entry, the output copy.
void fresh_instance(benchmark::State& state, const char* guest) {
  const WasmRuntime& rt = runtime();
  const ModuleKey module = ModuleKey::decoder(guest);
  for (auto _ : state) {
    auto out = rt.decode_key(module, "0123456789abcdef", "");
    if (!out.ok()) {
      state.SkipWithError(out.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(out->data());
  }
}
void BM_FreshInstance_1MiB(benchmark::State& state) { fresh_instance(state, "one_mib"); }
void BM_FreshInstance_1Page(benchmark::State& state) { fresh_instance(state, "packed"); }

// Zeroed 1 MiB, written in its first and last page, freed.
void BM_Peer_Calloc1MiB(benchmark::State& state) {
  for (auto _ : state) {
    auto* p = static_cast<char*>(std::calloc(1 << 20, 1));
    p[0] = 1;
    p[(1 << 20) - 1] = 1;
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

}  // namespace

BENCHMARK(BM_DecodeSegment_HostXor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSegment_GuestXor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_NativeDecodeSegment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshInstance_1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshInstance_1Page)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Peer_Calloc1MiB)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
