// Calling the entry points: capabilities, buffers, the packed result, fuel and traps.
#include <gtest/gtest.h>

#include "guest_fixtures.hpp"

using namespace zelvik::wasm;
using namespace zelvik::wasm::testing;
using zelvik::http::RequestBudget;

namespace {

// Loads small guest modules into a runtime with an offline client, calls the decode and resolver
// entry points, and compares the returned bytes or the exact error message. load_as has to run
// first, since the key it returns is how a call finds its module. The tests then pin what is
// reported when a call fails at its capability, its exports, its buffers, the entry's signature,
// the run itself or the packed result. googletest builds a new fixture for each test, so loaded
// modules and the budget of 16 do not carry over.
class AbiTest : public ::testing::Test {
 protected:
  WasmRuntime rt{offline_client()};
  RequestBudget budget{16};

  // The role does not decide which entry points may be called; the guest's capabilities value
  // does. PackedResults relies on this when it sends resolver calls to a module loaded as a
  // decoder.
  ModuleKey load_as(std::string_view name, ModuleRole role = ModuleRole::Decoder) {
    ModuleKey key{role, "", std::string(name)};
    load(rt, key, name);
    return key;
  }
  Result<std::string> resolve(const ModuleKey& key, std::string_view params = "{}") {
    return rt.invoke_resolver(key, "invoke_resolver", params, "{}", budget);
  }
};

// Playlist, key and segment decoding ask for bits 1, 2 and 4, so the decoder guest declares 7. A
// resolver call is admitted by bit 8 or by bit 16, and the message names 8 when neither is set.
TEST_F(AbiTest, CapabilityBitsAdmitEntries) {
  auto only16 = load_as("caps16", ModuleRole::Resolver);
  auto r = resolve(only16);
  EXPECT_EQ(r.ok() ? *r : error_text(r), "ok");

  auto only8 = load_as("caps8_no_entry");
  EXPECT_EQ(error_text(rt.decode_key(only8, "k", "p")), "capability 2 not declared (capabilities=8)");
  // Bit 8 gets this call past the capability check, so the lookup of the entry fails instead. The
  // load had succeeded: a declared but absent entry only shows at the call.
  EXPECT_EQ(error_text(resolve(only8)), "missing export: invoke_resolver");

  auto decoder = load_as("decoder");
  EXPECT_EQ(error_text(resolve(decoder)), "capability 8 not declared (capabilities=7)");
  EXPECT_EQ(error_text(rt.decode_playlist(only16, "", "")),
            "capability 1 not declared (capabilities=16)");
  EXPECT_EQ(error_text(rt.decode_segment(only16, "", 0, "")),
            "capability 4 not declared (capabilities=16)");
}

TEST_F(AbiTest, DecoderEntriesGetTheirBuffers) {
  auto key = load_as("decoder");
  auto playlist = rt.decode_playlist(key, "#EXTM3U", "p=1");
  EXPECT_EQ(playlist.ok() ? *playlist : error_text(playlist), "#p=1\n#EXTM3U");
  // The two params bytes repeat over the input: 10^01=11, 20^02=22, 30^01=31.
  auto k = rt.decode_key(key, "\x10\x20\x30", "\x01\x02");
  EXPECT_EQ(k.ok() ? *k : error_text(k), "\x11\x22\x31");

  // Three TS packets after 5 bytes of junk, XORed with the sequence number's bytes.
  const std::uint64_t sequence = 0x0102030405060708;
  std::string plain = "junk!" + std::string(3 * 188, 'x');
  for (int i = 0; i < 3; ++i) plain[5 + 188 * i] = 0x47;
  // Empty params make the guest use the sequence number as its key, low byte first: 08 07 06 and
  // so on to 01. The key starts at the junk, not at the first packet.
  std::string key_bytes = le64(sequence), cipher = plain;
  for (std::size_t i = 0; i < cipher.size(); ++i) cipher[i] ^= key_bytes[i % 8];
  auto seg = rt.decode_segment(key, cipher, sequence, "");
  ASSERT_TRUE(seg.ok()) << error_text(seg);
  EXPECT_EQ(*seg, plain.substr(5));
  // The inverted sequence turns each plain byte into its complement, so 0x47 becomes 0xB8, no sync
  // run is found and the guest answers fail(7).
  EXPECT_EQ(error_text(rt.decode_segment(key, cipher, ~sequence, "")),
            "decoder rejected input (guest error 7)");
}

TEST_F(AbiTest, PackedResults) {
  auto key = load_as("packed", ModuleRole::Decoder);
  // An upper half of all ones marks an error, with the signed code in the lower half. Otherwise
  // the halves are pointer and length, so 0xFFFFFFFE on top is still a pointer, far out of range.
  const std::uint64_t kErr = 0xFFFFFFFF00000000;
  struct Case {
    std::uint64_t packed;
    std::string decoder;   // through decode_key
    std::string resolver;  // through invoke_resolver
  };
  const std::vector<Case> cases = {
      {kErr | 5, "decoder rejected input (guest error 5)", "guest error 5"},
      {kErr | 0xFFFFFFFE, "decoder rejected input (guest error -2)", "guest error -2"},
      {0, "", ""},
      // One page of memory: 4 bytes ending exactly at its end, then one byte past it.
      {(std::uint64_t{65532} << 32) | 4, std::string(4, '\0'), std::string(4, '\0')},
      {(std::uint64_t{65533} << 32) | 4, "guest trapped: guest returned out-of-bounds output range",
       "guest trapped: guest returned out-of-bounds output range"},
      {(std::uint64_t{0xFFFFFFFE} << 32) | 0xFFFFFFFF,
       "guest trapped: guest returned out-of-bounds output range",
       "guest trapped: guest returned out-of-bounds output range"},
  };
  for (const Case& c : cases) {
    // The guest hands back the eight params bytes as its packed result. Guest errors are worded
    // differently for decoders and resolvers, while traps read the same.
    auto d = rt.decode_key(key, "in", le64(c.packed));
    EXPECT_EQ(d.ok() ? *d : error_text(d), c.decoder) << std::hex << c.packed;
    auto r = resolve(key, le64(c.packed));
    EXPECT_EQ(r.ok() ? *r : error_text(r), c.resolver) << std::hex << c.packed;
  }
}

TEST_F(AbiTest, StartFunctionRunsOnEveryCall) {
  // The start function counts its runs in memory; each call sees a fresh instance with 1.
  auto key = load_as("packed");
  for (int i = 0; i < 3; ++i) {
    auto out = rt.decode_playlist(key, "", "");
    // The explicit length keeps the three zero bytes of the little-endian counter, which a plain
    // literal would drop.
    EXPECT_EQ(out.ok() ? *out : error_text(out), std::string("\x01\0\0\0", 4));
  }
}

TEST_F(AbiTest, AllocContract) {
  auto odd = load_as("alloc_odd");
  auto empty = rt.decode_key(odd, "", "");
  EXPECT_TRUE(empty.ok()) << error_text(empty);
  EXPECT_EQ(error_text(rt.decode_key(odd, "abc", "")), "guest trapped: guest alloc returned null");
  EXPECT_EQ(error_text(rt.decode_key(odd, "", "abc")), "guest trapped: guest alloc returned null");
  EXPECT_EQ(error_text(rt.decode_key(odd, "abcdefg", "")),
            "guest trapped: guest alloc returned sentinel pointer");

  // A 64-bit "alloc" loads, but no call can use it.
  auto wide = load_as("alloc_i64");
  // Both buffers are empty here, so alloc is looked up even when there is nothing to copy.
  EXPECT_EQ(error_text(rt.decode_key(wide, "", "")), "missing export: alloc");
}

TEST_F(AbiTest, EntrySignatureIsCheckedAfterTheBuffers) {
  auto key = load_as("key_five_params");
  EXPECT_EQ(error_text(rt.decode_key(key, "a", "b")),
            "guest trapped: export decode_key has wrong signature: expected (i32, i32, i32, i32) "
            "-> (i64), found (i32, i32, i32, i32, i32) -> (i64)");
  // The buffers come first: a failing copy is reported instead.
  auto odd = load_as("alloc_odd");
  EXPECT_EQ(error_text(rt.decode_key(odd, "abc", "")), "guest trapped: guest alloc returned null");
}

TEST_F(AbiTest, TrapsAndGrowthBeyondTheLimit) {
  auto key = load_as("trap");
  EXPECT_EQ(error_text(rt.decode_key(key, "", "")), "guest trapped: unreachable");
  EXPECT_EQ(error_text(rt.decode_playlist(key, "", "")), "guest trapped: resource limit exceeded");
}

TEST_F(AbiTest, FuelPerCallKind) {
  auto key = load_as("spin", ModuleRole::Decoder);
  // A loop that never ends within a decoder's fuel.
  EXPECT_EQ(error_text(rt.decode_key(key, "", le32(0xFFFFFFFF))), "fuel exhausted");
  // 20 million iterations take more than a decoder's 50 million units but fit a resolver's.
  const std::string twenty_million = le32(20'000'000);
  EXPECT_EQ(error_text(rt.decode_key(key, "", twenty_million)), "fuel exhausted");
  // The same key now succeeds, so fuel follows the kind of call and not the role the module was
  // loaded under.
  auto r = resolve(key, twenty_million);
  EXPECT_TRUE(r.ok()) << error_text(r);
}

TEST_F(AbiTest, DecodeEntryCannotFetch) {
  auto key = load_as("start_fetch");
  EXPECT_EQ(error_text(rt.decode_key(key, "", "")), "decoder rejected input (guest error -1)");
}

TEST_F(AbiTest, UnknownKey) {
  EXPECT_EQ(error_text(rt.decode_segment(ModuleKey::decoder("nope"), "", 1, "")),
            "module not loaded: nope");
  EXPECT_EQ(error_text(resolve(ModuleKey::resolver("vod", "nope"))), "module not loaded: nope");
}

}  // namespace
