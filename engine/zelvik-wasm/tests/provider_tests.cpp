// The secondary sandbox, called directly and through a resolver's eval_provider_wasm.
#include <gtest/gtest.h>

#include "guest_fixtures.hpp"
#include "zelvik/wasm/provider_eval.hpp"

using namespace zelvik::wasm;
using namespace zelvik::wasm::testing;
using zelvik::http::RequestBudget;

namespace {

TEST(ProviderEval, Results) {
  const std::string provider = guest("provider");
  struct Case {
    const char* entry;
    std::string input;
    std::uint64_t max_output;
    std::string result;  // output, or the error text
  };
  const std::vector<Case> cases = {
      {"reverse", "hello", 64, "olleh"},
      {"reverse", "hello", 5, "olleh"},
      {"reverse", "hello", 4, "guest error -2"},  // writes nothing, answers 5 > 4
      {"reverse", "", 16, ""},                    // "alloc" answers 0 for the empty input
      {"empty", "abc", 0, ""},                    // and for an output room of 0
      {"fail5", "abc", 16, "guest error -5"},
      {"overflow", "abc", 16, "guest error -2"},
      {"spin", "abc", 16, "fuel exhausted"},
      {"absent", "abc", 16, "missing export: absent"},
      {"alloc", "abc", 16, "missing export: alloc"},  // not of the entry type
  };
  for (const Case& c : cases) {
    auto out = provider_eval::run(provider, c.entry, c.input, c.max_output);
    EXPECT_EQ(out.ok() ? *out : error_text(out), c.result) << c.entry << " " << c.max_output;
  }
}

TEST(ProviderEval, RefusedModules) {
  EXPECT_EQ(error_text(provider_eval::run(guest("provider_import"), "run", "", 16)),
            "import rejected: provider module imports env::g; the secondary sandbox allows no "
            "imports");
  EXPECT_TRUE(error_text(provider_eval::run("junk", "run", "", 16)).starts_with("module compile failed: "));
  // A guest module with host imports is no provider.
  EXPECT_TRUE(error_text(provider_eval::run(guest("resolver"), "invoke_resolver", "", 16))
                  .starts_with("import rejected: provider module imports zelvik_host::"));
  EXPECT_EQ(error_text(provider_eval::run(guest("no_memory"), "alloc", "", 16)),
            "missing export: memory");
  EXPECT_EQ(error_text(provider_eval::run(guest("alloc_i64"), "decode_key", "", 16)),
            "missing export: alloc");
  EXPECT_EQ(error_text(provider_eval::run(guest("big_table"), "x", "", 16)),
            "guest trapped: table exceeds the store's limit");
}

TEST(ProviderEval, RuntimeOffersOutputRoomByInputSize) {
  WasmRuntime rt(offline_client());
  const std::string provider = guest("provider_cap");
  auto small = rt.eval_provider_wasm(provider, "cap", std::string(100, 'x'));
  ASSERT_TRUE(small.ok()) << error_text(small);
  EXPECT_EQ(*small, le32(1224));
  auto large = rt.eval_provider_wasm(provider, "cap", std::string(20 << 20, 'x'));
  ASSERT_TRUE(large.ok()) << error_text(large);
  EXPECT_EQ(*large, le32(33'554'432));
  // The runtime's operation reports the sandbox's own errors.
  EXPECT_EQ(error_text(rt.eval_provider_wasm(guest("provider"), "fail5", "x")), "guest error -5");
}

TEST(ProviderEval, ThroughTheResolversHostFunction) {
  WasmRuntime rt(offline_client());
  const ModuleKey key = ModuleKey::resolver("vod", "p");
  load(rt, key, "resolver");
  const std::string provider = guest("provider");
  RequestBudget budget(16);
  auto call = [&](std::string_view fn, std::string_view entry) {
    auto r = rt.invoke_resolver(key, fn, provider, entry, budget);
    return r.ok() ? *r : error_text(r);
  };
  EXPECT_EQ(call("provider", "reverse"), "olleh");
  EXPECT_EQ(call("provider", "fail5"), "guest error -1");
  EXPECT_EQ(call("provider", "overflow"), "guest error -2");
  EXPECT_EQ(call("provider_small", "reverse"), "guest error -2");  // room of 3 for 5 bytes
  // The provider's 50 million units are its own, whatever the resolver has left.
  EXPECT_EQ(call("provider", "spin"), "guest error -1");
  EXPECT_EQ(call("provider", "reverse\xff"), "guest error -1");
}

}  // namespace
