// A started instance of the host_probe guest, whose "h_<name>" exports call each host function
// with raw arguments, so that tests can place buffers anywhere in its one page of memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guest_fixtures.hpp"

namespace zelvik::wasm::testing {

class Probe {
 public:
  static constexpr std::uint32_t kMemory = 65536;

  Probe(const WasmRuntime& rt, std::optional<http::RequestBudget> budget) {
    std::string bytes = guest("host_probe");
    auto compiled = wasm_interp::Module::compile(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_TRUE(compiled.ok());
    auto cached = std::make_shared<CachedModule>();
    cached->module = compiled.value();
    auto started = rt.instantiate(cached, 100'000'000, std::move(budget));
    EXPECT_TRUE(started.ok()) << error_text(started);
    guest_ = std::move(started).value();
  }

  std::int32_t call(const std::string& name, const std::vector<std::uint32_t>& args) {
    std::vector<wasm_interp::Value> values;
    for (std::uint32_t a : args) values.push_back(wasm_interp::Value::i32(static_cast<std::int32_t>(a)));
    auto r = guest_.store->call(guest_.instance->func("h_" + name), values);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value()[0].as_i32() : -999;
  }

  // Writes `bytes` at ptr and gives ptr.
  std::uint32_t put(std::uint32_t ptr, std::string_view bytes) {
    EXPECT_TRUE(wasm_interp::memory_write(
        guest_.memory, ptr, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    return ptr;
  }
  std::string get(std::uint32_t ptr, std::uint32_t len) {
    std::string out(len, '\0');
    EXPECT_TRUE(wasm_interp::memory_read(guest_.memory, ptr,
                                         {reinterpret_cast<std::uint8_t*>(out.data()), len}));
    return out;
  }
  HostCtx& ctx() { return *guest_.ctx; }

 private:
  GuestInstance guest_;
};

}  // namespace zelvik::wasm::testing
