// WasmRuntime: loads sandboxed guest modules (resolvers and the proxy's decoders) after checking
// their digest and their ABI, keeps their compilations in a small LRU cache, and runs their
// entry points, each call on a fresh instance with its own fuel.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zelvik/http/client.hpp"
#include "zelvik/http/limits.hpp"
#include "zelvik/wasm-interpreter/wasm.hpp"
#include "zelvik/wasm/abi.hpp"
#include "zelvik/wasm/error.hpp"

namespace zelvik::wasm {

// What a load gives back.
struct ModuleMeta {
  std::string module_id;
  std::string module_sha256;  // 64 lower-case hex digits
  std::uint64_t byte_len = 0;
  std::uint32_t abi_version = 0;
  std::uint32_t capabilities = 0;

  friend bool operator==(const ModuleMeta&, const ModuleMeta&) = default;
};

enum class ModuleRole : std::uint8_t { Resolver, Decoder };

// The name a caller loads a module under and invokes it by. Ids alone are not unique: a source
// id of one domain may equal one of another domain, or a decoder id. The role and the scope (for
// resolvers, the domain) keep them apart, so a key never reaches another caller's module.
struct ModuleKey {
  ModuleRole role = ModuleRole::Resolver;
  std::string scope;
  std::string id;

  static ModuleKey resolver(std::string scope, std::string id) {
    return {ModuleRole::Resolver, std::move(scope), std::move(id)};
  }
  static ModuleKey decoder(std::string id, std::string scope = {}) {
    return {ModuleRole::Decoder, std::move(scope), std::move(id)};
  }

  friend auto operator<=>(const ModuleKey&, const ModuleKey&) = default;
};

// A compiled, validated module. Immutable; shared by the cache and the calls running it.
struct CachedModule {
  ModuleMeta meta;
  std::shared_ptr<const wasm_interp::Module> module;
  // The verified bytes, from which the module is rebuilt when it was evicted.
  std::shared_ptr<const std::string> bytes;
};

// The data of one guest store.
struct HostCtx {
  wasm_interp::Limits limits;
  std::shared_ptr<const http::ZelvikHttpClient> client;
  // Present only for resolver calls; http_fetch draws on it.
  std::optional<http::RequestBudget> budget;
  std::uint32_t provider_depth = 0;
  bool allow_fetch = false;  // exactly when `budget` is present
};

// A started guest instance. Dropping it frees the store, the instance and its memory.
struct GuestInstance {
  std::unique_ptr<HostCtx> ctx;
  std::unique_ptr<wasm_interp::Store> store;  // declared after ctx: it points at ctx
  wasm_interp::Instance* instance = nullptr;
  wasm_interp::MemoryInst* memory = nullptr;
};

// The buffers of one call, copied into guest memory in this order.
struct BuffersArgs {
  std::string_view input;
  std::string_view params;
};
struct SegmentArgs {
  std::string_view input;
  std::uint64_t sequence = 0;
  std::string_view params;
};
struct ResolverArgs {
  std::string_view fn_name;
  std::string_view params;
  std::string_view cfg;
};
using InvokeArgs = std::variant<BuffersArgs, SegmentArgs, ResolverArgs>;

struct CacheInner;

class WasmRuntime {
 public:
  // A client of its own (default options), cache capacity 32.
  WasmRuntime();
  // Capacity 0 keeps one module.
  explicit WasmRuntime(std::shared_ptr<const http::ZelvikHttpClient> client,
                       std::size_t cache_capacity = kDefaultCacheCapacity);
  ~WasmRuntime();
  WasmRuntime(const WasmRuntime&) = delete;
  WasmRuntime& operator=(const WasmRuntime&) = delete;

  // Compiled modules held.
  std::size_t cache_len() const;
  std::size_t cache_capacity() const noexcept { return capacity_; }
  const std::shared_ptr<const http::ZelvikHttpClient>& client() const noexcept { return client_; }

  // Verifies the bytes against the expected SHA-256 (64 hex digits, either case, white space
  // around them allowed), compiles and checks them unless the same bytes are cached already,
  // and registers them under `key`, replacing what the key named before.
  Result<ModuleMeta> load_module(const ModuleKey& key, std::string_view bytes,
                                 std::string_view expected_sha256) const;

  // The entry points of ABI version 1; each gives the guest's output bytes.
  Result<std::string> decode_playlist(const ModuleKey& key, std::string_view input,
                                      std::string_view params) const;
  Result<std::string> decode_key(const ModuleKey& key, std::string_view input,
                                 std::string_view params) const;
  Result<std::string> decode_segment(const ModuleKey& key, std::string_view input,
                                     std::uint64_t sequence, std::string_view params) const;
  // The guest's http_fetch calls draw on `budget`.
  Result<std::string> invoke_resolver(const ModuleKey& key, std::string_view fn_name,
                                      std::string_view params, std::string_view cfg,
                                      const http::RequestBudget& budget) const;

  // Runs an import-free provider module in the secondary sandbox, with an output room of
  // min(2 * input + 1024, 32 MiB) bytes.
  Result<std::string> eval_provider_wasm(std::string_view module_bytes, std::string_view entry,
                                         std::string_view input) const;

  // The one operation behind the four entry points.
  Result<std::string> invoke_packed(const ModuleKey& key, std::string_view entry,
                                    std::uint32_t capability, std::uint64_t fuel,
                                    std::optional<http::RequestBudget> budget,
                                    const InvokeArgs& args, bool decoder) const;

  // A fresh store with the given fuel, the host functions and the started instance.
  Result<GuestInstance> instantiate(const std::shared_ptr<const CachedModule>& module,
                                    std::uint64_t fuel,
                                    std::optional<http::RequestBudget> budget) const;

 private:
  Result<GuestInstance> instantiate_module(const std::shared_ptr<const wasm_interp::Module>& module,
                                           std::uint64_t fuel,
                                           std::optional<http::RequestBudget> budget) const;
  // Compiles, checks imports, runs the validation instance and reads the ABI exports.
  Result<std::shared_ptr<const CachedModule>> build(std::shared_ptr<const std::string> bytes,
                                                    std::string sha256, std::string id) const;
  // The module a key names, rebuilt from its bytes when it was evicted.
  Result<std::shared_ptr<const CachedModule>> lookup(const ModuleKey& key) const;

  std::shared_ptr<const http::ZelvikHttpClient> client_;
  std::size_t capacity_;
  mutable std::mutex mu_;
  std::unique_ptr<CacheInner> cache_;
};

}  // namespace zelvik::wasm
