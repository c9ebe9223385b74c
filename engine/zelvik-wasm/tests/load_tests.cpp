// Loading guest modules: digest checks, import and export checks, the validation instance, and
// the cache with its keys.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "guest_fixtures.hpp"
#include "zelvik/support/text.hpp"

using namespace zelvik::wasm;
using namespace zelvik::wasm::testing;

namespace {

// Two decoder keys that differ only in their id. Each test builds its own runtime, so reusing the
// ids carries nothing from one test to the next.
const ModuleKey kA = ModuleKey::decoder("a");
const ModuleKey kB = ModuleKey::decoder("b");

// The id in the meta is the bare name given to the key, without its decoder kind, and the length
// is that of the raw module bytes.
TEST(LoadModule, MetaOfALoad) {
  WasmRuntime rt(offline_client());
  std::string bytes = guest("decoder");
  auto meta = rt.load_module(ModuleKey::decoder("xor"), bytes, sha_hex(bytes));
  ASSERT_TRUE(meta.ok()) << error_text(meta);
  EXPECT_EQ(meta->module_id, "xor");
  EXPECT_EQ(meta->module_sha256, sha_hex(bytes));
  EXPECT_EQ(meta->byte_len, bytes.size());
  EXPECT_EQ(meta->abi_version, 1u);
  EXPECT_EQ(meta->capabilities, 7u);
  EXPECT_EQ(rt.cache_len(), 1u);
}

// The expected digest is trimmed and its case levelled before it is compared, so a value pasted in
// capitals or read with its line end still matches.
TEST(LoadModule, ExpectedDigestForms) {
  WasmRuntime rt(offline_client());
  std::string bytes = guest("decoder");
  const std::string sha = sha_hex(bytes);
  for (std::string expected : {zelvik::support::to_upper(sha), "  " + sha + "  ", sha + "\n"}) {
    auto meta = rt.load_module(kA, bytes, expected);
    EXPECT_TRUE(meta.ok()) << expected << ": " << error_text(meta);
  }

  // One character short, 63 of 64, fails on its form, so the error kind is InvalidExpectedSha and
  // not ShaMismatch. The loop has already loaded these very bytes under kA: a module that is
  // cached does not excuse a bad digest.
  auto short_digest = rt.load_module(kA, bytes, sha.substr(1));
  ASSERT_FALSE(short_digest.ok());
  EXPECT_EQ(short_digest.error().kind(), WasmError::Kind::InvalidExpectedSha);
  EXPECT_EQ(short_digest.error().message(),
            "invalid expected SHA-256: invalid SHA-256 hex: expected 64 hex chars, got \"" +
                sha.substr(1) + "\"");

  // 64 times 'A' is well formed, so this one gets as far as the comparison. The message must show
  // the cleaned value, 64 times 'a' without the blank and the line end.
  const std::string wrong(64, 'A');
  auto mismatch = rt.load_module(kA, bytes, " " + wrong + "\n");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().kind(), WasmError::Kind::ShaMismatch);
  EXPECT_EQ(mismatch.error().message(),
            "SHA-256 mismatch: expected " + std::string(64, 'a') + ", got " + sha);
}

// Every refused guest is offered under kA, the key of a good decoder, together with its own
// correct digest. The refusal therefore comes from a step after the digest check, and a failed
// load that dropped or remapped the key would show at the end.
TEST(LoadModule, RefusedModulesLeaveTheCacheAsItWas) {
  struct Case {
    const char* guest;
    std::string text;
  };
  // Texts are compared in full, so the wording and the printed signatures are part of what is
  // pinned here. "start_loop" ends in "fuel exhausted" because loading instantiates the module,
  // which runs its start function on limited fuel.
  const std::vector<Case> cases = {
      {"import_wasi",
       "import rejected: wasi_snapshot_preview1::fd_write is not zelvik_host (WASI/env imports "
       "are forbidden)"},
      {"import_unknown", "import rejected: zelvik_host::sha256_digest is not an ABI v1 host function"},
      {"import_wrong_type",
       "import rejected: zelvik_host::sha256 has wrong type (i32, i32) -> (i32), expected (i32, "
       "i32, i32) -> (i32)"},
      {"import_memory",
       "import rejected: zelvik_host::sha256 has wrong type memory, expected (i32, i32, i32) -> "
       "(i32)"},
      {"abi_v2", "ABI version mismatch: expected 1, got 2"},
      {"no_abi_version", "missing export: abi_version"},
      {"no_dealloc", "missing export: dealloc"},
      {"no_memory", "missing export: memory"},
      {"start_loop", "fuel exhausted"},
      // Tables of untrusted modules are bounded before anything is allocated.
      {"big_table", "guest trapped: table exceeds the store's limit"},
      {"many_tables", "guest trapped: tables exceed the store's limit"},
      {"table_grow", "guest trapped: resource limit exceeded"},
      {"big_memory", "guest trapped: memory exceeds the store's limit"},
  };
  WasmRuntime rt(offline_client());
  load(rt, kA, "decoder");
  for (const Case& c : cases) {
    std::string bytes = guest(c.guest);
    auto meta = rt.load_module(kA, bytes, sha_hex(bytes));
    EXPECT_EQ(error_text(meta), c.text) << c.guest;
  }
  std::string junk = "\0asm\x02\0\0\0";
  auto bad = rt.load_module(kA, junk, sha_hex(junk));
  EXPECT_TRUE(error_text(bad).starts_with("module compile failed: ")) << error_text(bad);

  // Still the one decoder from before the loop: no refused module was added, and the next call
  // shows that kA still leads to a working one.
  EXPECT_EQ(rt.cache_len(), 1u);
  auto still = rt.decode_key(kA, "k", "\x01");
  EXPECT_TRUE(still.ok()) << error_text(still);
}

TEST(LoadModule, HttpFetchAtLoadTimeGetsMinusOne) {
  // The start function stores what http_fetch gave it, and "capabilities" answers that.
  WasmRuntime rt(offline_client());
  // The guest's i32 -1 reads as 0xFFFFFFFF in the unsigned field. The fetch fails by its return
  // value alone, and the load itself goes on to succeed.
  EXPECT_EQ(load(rt, kA, "start_fetch").capabilities, 0xFFFFFFFFu);
}

// Cached modules are counted by their bytes, not by their keys: two keys share one entry, while
// each meta keeps the id it was loaded under.
TEST(ModuleCache, SameBytesUnderTwoIdsCompileOnce) {
  WasmRuntime rt(offline_client());
  ModuleMeta a = load(rt, kA, "decoder");
  ModuleMeta b = load(rt, kB, "decoder");
  EXPECT_EQ(a.module_id, "a");
  EXPECT_EQ(b.module_id, "b");
  EXPECT_EQ(a.module_sha256, b.module_sha256);
  EXPECT_EQ(rt.cache_len(), 1u);
  for (const ModuleKey& key : {kA, kB}) {
    // The single key byte 0x01 is applied to both input bytes: 0x10 becomes 0x11 and 0x20 becomes
    // 0x21.
    auto out = rt.decode_key(key, "\x10\x20", "\x01");
    ASSERT_TRUE(out.ok()) << error_text(out);
    EXPECT_EQ(*out, "\x11\x21");
  }
}

// A capacity of 0 is raised to 1, so a module just loaded has a place to stay. The second load, of
// different bytes, then pushes out the first and the count remains 1.
TEST(ModuleCache, CapacityZeroKeepsOneModule) {
  WasmRuntime rt(offline_client(), 0);
  EXPECT_EQ(rt.cache_capacity(), 1u);
  load(rt, kA, "decoder");
  load(rt, kB, "packed");
  EXPECT_EQ(rt.cache_len(), 1u);
}

TEST(ModuleCache, EvictedModuleIsRebuiltOnItsNextUse) {
  WasmRuntime rt(offline_client());
  const std::string base = guest("decoder");
  // Each variant must differ in its bytes, or the loads would share an entry and nothing would be
  // evicted. 33 modules are one more than the default capacity of 32.
  for (unsigned i = 0; i < 33; ++i) {
    std::string bytes = variant(base, i);
    auto meta = rt.load_module(ModuleKey::decoder("d" + std::to_string(i)), bytes, sha_hex(bytes));
    ASSERT_TRUE(meta.ok()) << error_text(meta);
  }
  EXPECT_EQ(rt.cache_len(), 32u);

  // d0 was the least recently used and is no longer compiled; its key still names it, so a
  // long-lived holder of the id (the proxy's decoder table) keeps working.
  auto out = rt.decode_key(ModuleKey::decoder("d0"), "\x10", "\x01");
  ASSERT_TRUE(out.ok()) << error_text(out);
  EXPECT_EQ(*out, "\x11");
  // Rebuilding d0 took the place of another module, so the count stays at the capacity instead of
  // rising to 33.
  EXPECT_EQ(rt.cache_len(), 32u);

  // A key that was never loaded has nothing to be rebuilt from. This error sets it apart from an
  // evicted one.
  auto unknown = rt.decode_key(ModuleKey::decoder("never"), "x", "y");
  EXPECT_EQ(error_text(unknown), "module not loaded: never");
}

TEST(ModuleCache, KeysKeepCallersApart) {
  // The same id as a resolver of two domains and as a decoder: three modules.
  WasmRuntime rt(offline_client());
  const ModuleKey vod = ModuleKey::resolver("vod", "x");
  const ModuleKey sports = ModuleKey::resolver("sports", "x");
  const ModuleKey decoder = ModuleKey::decoder("x");
  load(rt, vod, "caps16");
  load(rt, decoder, "decoder");
  load(rt, sports, "packed");
  // One budget serves all resolver calls of this test; decoder calls take none.
  zelvik::http::RequestBudget budget(16);

  auto v = rt.invoke_resolver(vod, "invoke_resolver", "{}", "{}", budget);
  EXPECT_EQ(v.ok() ? *v : error_text(v), "ok");
  auto s = rt.invoke_resolver(sports, "invoke_resolver", "{}", "{}", budget);
  // The length is given because the answer holds NUL bytes; a plain literal would end after the
  // first byte.
  EXPECT_EQ(s.ok() ? *s : error_text(s), std::string("\x01\0\0\0", 4));
  auto d = rt.decode_key(decoder, "\x10", "\x01");
  EXPECT_EQ(d.ok() ? *d : error_text(d), "\x11");

  // Loading other bytes under a key remaps only that key; the earlier module stays cached.
  load(rt, vod, "packed");
  // "packed" is already cached for sports, so vod now shares that entry. The count stays 3 because
  // "caps16" is kept although none of the three keys names it any more.
  EXPECT_EQ(rt.cache_len(), 3u);
  auto remapped = rt.invoke_resolver(vod, "invoke_resolver", "{}", "{}", budget);
  EXPECT_EQ(remapped.ok() ? *remapped : error_text(remapped), std::string("\x01\0\0\0", 4));
}

TEST(ModuleCache, ConcurrentLoadsAndCallsUnderEviction) {
  // Capacity 2 with four modules in use: calls keep evicting and rebuilding each other's modules.
  WasmRuntime rt(offline_client(), 2);
  const std::string base = guest("decoder");
  // Worker threads only count their failures; the expectations run on the main thread after the
  // joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) {
    // The loop variable is captured by value because it changes while the threads run. The rest is
    // captured by reference and outlives them, since all are joined below.
    threads.emplace_back([&, t] {
      std::string bytes = variant(base, t);
      ModuleKey key = ModuleKey::decoder("d" + std::to_string(t));
      for (int i = 0; i < 20; ++i) {
        // Loads happen at i = 0, 5, 10 and 15. The one at 0 has to come before the thread's first
        // decode, which would otherwise find no module under its key.
        if (i % 5 == 0 && !rt.load_module(key, bytes, sha_hex(bytes)).ok()) ++failures;
        auto out = rt.decode_key(key, "\x10\x20", "\x01");
        if (!out.ok() || *out != "\x11\x21") ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(rt.cache_len(), 2u);
}

}  // namespace
