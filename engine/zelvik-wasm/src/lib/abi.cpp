// ABI version 1: the entry points, the buffers copied into guest memory and the packed result.
#include "zelvik/wasm/abi.hpp"

#include <algorithm>

#include "lib/internal.hpp"
#include "zelvik/wasm/provider_eval.hpp"
#include "zelvik/wasm/runtime.hpp"

namespace zelvik::wasm {

using wasm_interp::FuncType;
using wasm_interp::ValType;
using wasm_interp::Value;

namespace {

FuncType i32_func(std::size_t params) {
  return FuncType{std::vector<ValType>(params, ValType::i32), {ValType::i32}};
}

const FuncType kAllocType = i32_func(1);

Result<std::uint32_t> alloc_write(wasm_interp::Store& store, wasm_interp::FuncInst* alloc,
                                  wasm_interp::MemoryInst* memory, std::string_view buffer) {
  if (buffer.size() > UINT32_MAX) return WasmError::invalid_input("buffer exceeds u32 length");
  Value len = Value::i32(static_cast<std::int32_t>(static_cast<std::uint32_t>(buffer.size())));
  auto r = store.call(alloc, {&len, 1});
  if (!r) return map_interpreter_error(r.error());
  std::uint32_t ptr = r.value()[0].as_u32();
  if (ptr == 0 && !buffer.empty()) return WasmError::trapped("guest alloc returned null");
  if (ptr == UINT32_MAX) return WasmError::trapped("guest alloc returned sentinel pointer");
  if (!wasm_interp::memory_write(memory, ptr, as_bytes(buffer)))
    return WasmError::trapped(
        wasm_interp::default_message(wasm_interp::TrapKind::memory_out_of_bounds));
  return ptr;
}

}  // namespace

std::optional<FuncType> expected_host_func_type(std::string_view name) {
  static constexpr std::pair<std::string_view, std::size_t> kArity[] = {
      {"sha256", 3},      {"find_ts_sync", 3}, {"http_fetch", 4},     {"xor_repeating", 4},
      {"png_decode", 5},  {"hmac_sha256", 5},  {"zlib_inflate", 5},   {"chacha20_xor", 5},
      {"json_path", 6},   {"regex_capture", 7}, {"aes_decrypt", 8},   {"html_select", 8},
      {"eval_provider_wasm", 8},
  };
  for (const auto& [n, arity] : kArity)
    if (n == name) return i32_func(arity);
  return std::nullopt;
}

wasm_interp::Limits guest_limits() {
  wasm_interp::Limits limits;
  limits.memory_bytes = kMaxMemoryBytes;
  limits.table_elements = kMaxTableElements;
  limits.total_table_elements = kMaxTableElements;
  limits.instances = 10'000;
  limits.tables = 10'000;
  limits.memories = 10'000;
  limits.trap_on_refused_growth = true;
  return limits;
}

WasmError map_interpreter_error(const wasm_interp::Error& error) {
  if (error.out_of_fuel()) return WasmError::fuel_exhausted();
  return WasmError::trapped(error.message);
}

Result<std::uint32_t> query_u32_export(wasm_interp::Store& store, wasm_interp::Instance& instance,
                                       const std::string& name) {
  wasm_interp::FuncInst* f = instance.func(name);
  if (!f) return WasmError::missing_export(name);
  static const FuncType kExpected{{}, {ValType::i32}};
  if (auto mismatch = wasm_interp::describe_type_mismatch(kExpected, wasm_interp::func_type(f)))
    return WasmError::trapped("export " + name + " has wrong signature: " + *mismatch);
  auto r = store.call(f, {});
  if (!r) return map_interpreter_error(r.error());
  return r.value()[0].as_u32();
}

Result<std::string> WasmRuntime::invoke_packed(const ModuleKey& key, std::string_view entry,
                                               std::uint32_t capability, std::uint64_t fuel,
                                               std::optional<http::RequestBudget> budget,
                                               const InvokeArgs& args, bool decoder) const {
  auto found = lookup(key);
  if (!found) return std::move(found).error();
  const std::shared_ptr<const CachedModule> module = std::move(found).value();

  const std::uint32_t mask =
      entry == "invoke_resolver" ? (kCapInvokeResolver | kCapInvokeResolverAlt) : capability;
  if ((module->meta.capabilities & mask) == 0)
    return WasmError::capability_not_declared(capability, module->meta.capabilities);

  auto started = instantiate(module, fuel, std::move(budget));
  if (!started) return std::move(started).error();
  GuestInstance& guest = started.value();
  wasm_interp::Store& store = *guest.store;

  const std::string entry_name(entry);
  wasm_interp::FuncInst* fn = guest.instance->func(entry_name);
  if (!fn) return WasmError::missing_export(entry_name);
  wasm_interp::FuncInst* alloc = guest.instance->func("alloc");
  if (!alloc || wasm_interp::func_type(alloc) != kAllocType)
    return WasmError::missing_export("alloc");

  std::vector<Value> call_args;
  FuncType expected;
  expected.results = {ValType::i64};
  auto put = [&](std::string_view buffer) -> std::optional<WasmError> {
    auto ptr = alloc_write(store, alloc, guest.memory, buffer);
    if (!ptr) return std::move(ptr).error();
    call_args.push_back(Value::i32(static_cast<std::int32_t>(*ptr)));
    call_args.push_back(Value::i32(static_cast<std::int32_t>(buffer.size())));
    expected.params.insert(expected.params.end(), {ValType::i32, ValType::i32});
    return std::nullopt;
  };
  std::optional<WasmError> failed;
  if (const auto* b = std::get_if<BuffersArgs>(&args)) {
    if (!(failed = put(b->input))) failed = put(b->params);
  } else if (const auto* s = std::get_if<SegmentArgs>(&args)) {
    if (!(failed = put(s->input))) {
      call_args.push_back(Value::i64(static_cast<std::int64_t>(s->sequence)));
      expected.params.push_back(ValType::i64);
      failed = put(s->params);
    }
  } else if (const auto* r = std::get_if<ResolverArgs>(&args)) {
    if (!(failed = put(r->fn_name)) && !(failed = put(r->params))) failed = put(r->cfg);
  }
  if (failed) return std::move(*failed);

  if (auto mismatch = wasm_interp::describe_type_mismatch(expected, wasm_interp::func_type(fn)))
    return WasmError::trapped("export " + entry_name + " has wrong signature: " + *mismatch);
  auto called = store.call(fn, call_args);
  if (!called) return map_interpreter_error(called.error());

  const std::uint64_t packed = called.value()[0].bits;
  const std::uint32_t high = static_cast<std::uint32_t>(packed >> 32);
  const std::uint32_t low = static_cast<std::uint32_t>(packed);
  if (high == UINT32_MAX) {
    const auto code = static_cast<std::int32_t>(low);
    return decoder ? WasmError::decoder_rejected(code) : WasmError::guest_error(code);
  }
  if (std::uint64_t{high} + low > wasm_interp::memory_size_bytes(guest.memory))
    return WasmError::trapped("guest returned out-of-bounds output range");
  std::string out(low, '\0');
  if (low != 0 &&
      !wasm_interp::memory_read(guest.memory, high,
                                {reinterpret_cast<std::uint8_t*>(out.data()), out.size()}))
    return WasmError::trapped(
        wasm_interp::default_message(wasm_interp::TrapKind::memory_out_of_bounds));
  return out;
}

Result<std::string> WasmRuntime::decode_playlist(const ModuleKey& key, std::string_view input,
                                                 std::string_view params) const {
  return invoke_packed(key, "decode_playlist", kCapDecodePlaylist, kDecoderFuel, std::nullopt,
                       BuffersArgs{input, params}, true);
}

Result<std::string> WasmRuntime::decode_key(const ModuleKey& key, std::string_view input,
                                            std::string_view params) const {
  return invoke_packed(key, "decode_key", kCapDecodeKey, kDecoderFuel, std::nullopt,
                       BuffersArgs{input, params}, true);
}

Result<std::string> WasmRuntime::decode_segment(const ModuleKey& key, std::string_view input,
                                                std::uint64_t sequence,
                                                std::string_view params) const {
  return invoke_packed(key, "decode_segment", kCapDecodeSegment, kDecoderFuel, std::nullopt,
                       SegmentArgs{input, sequence, params}, true);
}

Result<std::string> WasmRuntime::invoke_resolver(const ModuleKey& key, std::string_view fn_name,
                                                 std::string_view params, std::string_view cfg,
                                                 const http::RequestBudget& budget) const {
  return invoke_packed(key, "invoke_resolver", kCapInvokeResolver, kResolverFuel, budget,
                       ResolverArgs{fn_name, params, cfg}, false);
}

Result<std::string> WasmRuntime::eval_provider_wasm(std::string_view module_bytes,
                                                    std::string_view entry,
                                                    std::string_view input) const {
  const std::uint64_t len = input.size();
  const std::uint64_t doubled =
      len > (UINT64_MAX - 1024) / 2 ? UINT64_MAX : 2 * len + 1024;
  const std::uint64_t room = std::max(len, std::min(doubled, provider_eval::kMaxOutput));
  return provider_eval::run(module_bytes, entry, input, room);
}

}  // namespace zelvik::wasm
