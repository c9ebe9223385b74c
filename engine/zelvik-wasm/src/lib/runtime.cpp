// Module loading, the cache and guest instances.
#include "zelvik/wasm/runtime.hpp"

#include "lib/cache.hpp"
#include "lib/internal.hpp"
#include "zelvik/host_ops/crypto.hpp"
#include "zelvik/security/verify.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::wasm {

namespace {

// The high nibble comes first: 0xA7 splits into 10 and 7 and gives "a7". The result serves as the
// cache key, so its letter case must stay fixed.
std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

// Imports other than functions are described by their kind alone.
std::string import_type_text(const wasm_interp::ImportDesc& imp) {
  if (imp.kind == wasm_interp::ExternKind::func) return wasm_interp::to_string(imp.func);
  return wasm_interp::to_string(imp.kind);
}

}  // namespace

WasmRuntime::WasmRuntime()
    : WasmRuntime(std::make_shared<const http::ZelvikHttpClient>()) {}

// A capacity of zero is raised to one; otherwise CacheInner::insert would evict the module it had
// just added.
WasmRuntime::WasmRuntime(std::shared_ptr<const http::ZelvikHttpClient> client,
                         std::size_t cache_capacity)
    : client_(std::move(client)),
      capacity_(cache_capacity == 0 ? 1 : cache_capacity),
      cache_(std::make_unique<CacheInner>()) {}

// Defined here because destroying the unique_ptr needs the full CacheInner type, which
// lib/cache.hpp supplies.
WasmRuntime::~WasmRuntime() = default;

std::size_t WasmRuntime::cache_len() const {
  std::lock_guard lock(mu_);
  return cache_->by_sha.size();
}

// Verification comes before the cache, so a wrong expected digest fails even for a cached module.
// On a miss the lock is not held while build compiles and runs guest code; two threads may then
// build the same bytes, and the later insert replaces the earlier entry.
Result<ModuleMeta> WasmRuntime::load_module(const ModuleKey& key, std::string_view bytes,
                                            std::string_view expected_sha256) const {
  const std::string sha = hex_lower(host_ops::sha256_digest(as_bytes(bytes)));
  if (auto err = security::verify_sha256_hex(bytes, expected_sha256)) {
    if (err->kind() == security::SecurityError::Kind::Sha256HexInvalid)
      return WasmError::invalid_expected_sha(err->message());
    return WasmError::sha_mismatch(support::ascii_lower(support::trim(expected_sha256)), sha);
  }

  {
    std::lock_guard lock(mu_);
    if (auto hit = cache_->get_by_sha(sha)) {
      cache_->map_id(key, *hit);
      ModuleMeta meta = hit->meta;
      // The cached meta carries the id of the load that built it, so the returned copy is given
      // the id of this key.
      meta.module_id = key.id;
      return meta;
    }
  }

  // The bytes are copied because the cache outlives the caller's view and lookup may need them to
  // rebuild the module.
  auto built = build(std::make_shared<const std::string>(bytes), sha, key.id);
  if (!built) return std::move(built).error();
  std::shared_ptr<const CachedModule> module = std::move(built).value();
  {
    std::lock_guard lock(mu_);
    cache_->map_id(key, *module);
    cache_->insert(capacity_, module);
  }
  return module->meta;
}

Result<std::shared_ptr<const CachedModule>> WasmRuntime::build(
    std::shared_ptr<const std::string> bytes, std::string sha256, std::string id) const {
  auto compiled = wasm_interp::Module::compile(as_bytes(*bytes));
  if (!compiled) return WasmError::compile_failed(compiled.error().message);
  std::shared_ptr<const wasm_interp::Module> module = compiled.value();

  // Imports are checked before guest code runs, by module name, then function name, then kind and
  // signature. An import from env fails the first test; a known host function name imported as a
  // global fails the last.
  for (const wasm_interp::ImportDesc& imp : module->imports()) {
    if (imp.module != kHostNamespace)
      return WasmError::import_rejected(imp.module + "::" + imp.name +
                                        " is not zelvik_host (WASI/env imports are forbidden)");
    auto expected = expected_host_func_type(imp.name);
    if (!expected)
      return WasmError::import_rejected("zelvik_host::" + imp.name +
                                        " is not an ABI v1 host function");
    if (imp.kind != wasm_interp::ExternKind::func || imp.func != *expected)
      return WasmError::import_rejected("zelvik_host::" + imp.name + " has wrong type " +
                                        import_type_text(imp) + ", expected " +
                                        wasm_interp::to_string(*expected));
  }

  // The validation instance: the start function runs here once, without fetch.
  auto guest = instantiate_module(module, kLoadFuel, std::nullopt);
  if (!guest) return std::move(guest).error();
  // Both queries run on what the start function left of kLoadFuel. The version must match before
  // the capabilities are asked for.
  auto abi = query_u32_export(*guest->store, *guest->instance, "abi_version");
  if (!abi) return std::move(abi).error();
  if (*abi != kAbiVersion) return WasmError::abi_mismatch(kAbiVersion, *abi);
  auto caps = query_u32_export(*guest->store, *guest->instance, "capabilities");
  if (!caps) return std::move(caps).error();
  if (!guest->instance->memory("memory")) return WasmError::missing_export("memory");
  if (!guest->instance->func("alloc")) return WasmError::missing_export("alloc");
  if (!guest->instance->func("dealloc")) return WasmError::missing_export("dealloc");

  auto cached = std::make_shared<CachedModule>();
  // The size must be read before bytes is moved below. The bytes stay with the module so that
  // map_id can register them for a later rebuild.
  cached->meta = ModuleMeta{std::move(id), std::move(sha256), bytes->size(), kAbiVersion, *caps};
  cached->module = std::move(module);
  cached->bytes = std::move(bytes);
  return std::shared_ptr<const CachedModule>(std::move(cached));
}

Result<std::shared_ptr<const CachedModule>> WasmRuntime::lookup(const ModuleKey& key) const {
  Registration reg;
  {
    std::lock_guard lock(mu_);
    auto it = cache_->by_id.find(key);
    if (it == cache_->by_id.end()) return WasmError::module_not_loaded(key.id);
    if (auto module = cache_->get_by_sha(it->second.sha256)) return module;
    // Copied under the lock because by_id may change once it is released; the shared pointer keeps
    // the bytes alive during the rebuild.
    reg = it->second;
  }
  // Evicted since it was loaded: the bytes were verified then, so build it again.
  auto built = build(std::move(reg.bytes), std::move(reg.sha256), key.id);
  if (!built) return built;
  std::lock_guard lock(mu_);
  // The key is still registered, so only the module goes back in. If another thread has rebuilt it
  // meanwhile, insert replaces that entry instead of adding a second one.
  cache_->insert(capacity_, built.value());
  return built;
}

Result<GuestInstance> WasmRuntime::instantiate(const std::shared_ptr<const CachedModule>& module,
                                               std::uint64_t fuel,
                                               std::optional<http::RequestBudget> budget) const {
  return instantiate_module(module->module, fuel, std::move(budget));
}

Result<GuestInstance> WasmRuntime::instantiate_module(
    const std::shared_ptr<const wasm_interp::Module>& module, std::uint64_t fuel,
    std::optional<http::RequestBudget> budget) const {
  GuestInstance guest;
  guest.ctx = std::make_unique<HostCtx>();
  guest.ctx->limits = guest_limits();
  guest.ctx->client = client_;
  guest.ctx->allow_fetch = budget.has_value();
  guest.ctx->budget = std::move(budget);
  guest.store = std::make_unique<wasm_interp::Store>(guest.ctx->limits);
  // The context and fuel are set before instantiation because the start function may already call
  // host functions. The context lives on the heap, so this pointer stays valid when guest is moved
  // to the caller.
  guest.store->user_data = guest.ctx.get();
  guest.store->set_fuel(fuel);
  auto instance = guest.store->instantiate(module, host_linker());
  if (!instance) return map_interpreter_error(instance.error());
  guest.instance = instance.value();
  guest.memory = guest.instance->memory("memory");
  if (!guest.memory) return WasmError::missing_export("memory");
  return guest;
}

}  // namespace zelvik::wasm
