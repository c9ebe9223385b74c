// The facade shares one client and one guest runtime with everything it starts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "zelvik/engine/facade.hpp"
#include "zelvik/ota/verify.hpp"
#include "zelvik/recipe/eval.hpp"

namespace zelvik_engine {
namespace {

using namespace zelvik;

// Opened in binary mode so the bytes match the file exactly, since the digest is computed over
// them. If the file cannot be opened the result is an empty string, not an exception.
std::string answer_ok_module() {
  std::ifstream in(std::string(ZELVIK_ENGINE_GUEST_DIR) + "/answer_ok.wasm", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Comparing the shared_ptr values tests identity: two clients with equal options would not pass.
// The options are positional, so the 2 is max_per_host, chosen to differ from the default of 6
// checked on the last line.
TEST(Facade, ComponentsShareOneClient) {
  auto engine = ZelvikEngine::with_options(http::HttpClientOptions{3, 2, 1024, std::chrono::seconds(1)});
  EXPECT_EQ(engine.http()->options().max_per_host, 2u);
  EXPECT_EQ(engine.wasm()->client(), engine.http());
  EXPECT_EQ(engine.recipes()->client(), engine.http());
  EXPECT_EQ(engine.wasm()->cache_capacity(), 32u);
  EXPECT_EQ(ZelvikEngine().http()->options().max_per_host, 6u);
}

// Loads the same bytes under the same key in one engine and shows that the other engine's cache
// stays at 0 until it loads them itself.
TEST(Facade, TwoFacadesShareNoModules) {
  ZelvikEngine a;
  ZelvikEngine b;
  const std::string bytes = answer_ok_module();
  const std::string sha = ota::sha256_hex(bytes);
  const auto key = wasm::ModuleKey::resolver("vod", "ok");
  // Fatal on failure, because the calls below mean nothing without the loaded module.
  ASSERT_TRUE(a.load_module(key, bytes, sha));
  EXPECT_EQ(a.wasm()->cache_len(), 1u);
  EXPECT_EQ(b.wasm()->cache_len(), 0u);
  auto output = a.invoke_resolver(key, "invoke_resolver", "{}", "{}", http::RequestBudget(16));
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(*output, "ok");
  // Not loaded through b: its runtime has never seen the module.
  EXPECT_FALSE(b.invoke_resolver(key, "invoke_resolver", "{}", "{}", http::RequestBudget(16)));
  ASSERT_TRUE(b.load_module(key, bytes, sha));
  EXPECT_EQ(b.wasm()->cache_len(), 1u);
}

// Two proxies from one engine must have different ports and separate lifetimes.
TEST(Facade, EachStartIsAnotherProxy) {
  ZelvikEngine engine;
  auto first = engine.start_proxy();
  auto second = engine.start_proxy();
  ASSERT_TRUE(std::holds_alternative<proxy::LocalMediaProxy>(first));
  ASSERT_TRUE(std::holds_alternative<proxy::LocalMediaProxy>(second));
  auto& p1 = std::get<proxy::LocalMediaProxy>(first);
  auto& p2 = std::get<proxy::LocalMediaProxy>(second);
  EXPECT_NE(p1.port(), 0);
  EXPECT_NE(p1.port(), p2.port());
  EXPECT_EQ(p1.base_url(), "http://127.0.0.1:" + std::to_string(p1.port()));
  p1.shutdown();
  // A port of 0 means the proxy is stopped. The second proxy must still have its port here, which
  // shows that shutting one down leaves the other running.
  EXPECT_EQ(p1.port(), 0);
  EXPECT_NE(p2.port(), 0);
  p2.shutdown();
}

}  // namespace
}  // namespace zelvik_engine
