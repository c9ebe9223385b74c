/*
 * Runs one entry function of a provider module in a sandbox made for that call and returns the
 * bytes it wrote. The module is compiled, refused if it imports anything, and instantiated in a
 * new store with its own limits and fuel. The guest's alloc then supplies an input and an output
 * buffer, in that order, before the entry runs. Failures at each stage come back as WasmError
 * values.
 */
#include "zelvik/wasm/provider_eval.hpp"

#include <algorithm>

#include "lib/internal.hpp"
#include "zelvik/wasm/abi.hpp"

namespace zelvik::wasm::provider_eval {

using wasm_interp::FuncType;
using wasm_interp::ValType;
using wasm_interp::Value;

namespace {

Result<std::uint32_t> call_alloc(wasm_interp::Store& store, wasm_interp::FuncInst* alloc,
                                 std::uint64_t size) {
  // The size travels as the same 32 bits in a signed value, so 3000000000 is passed as
  // -1294967296. run checks that the input size fits 32 bits before calling.
  Value arg = Value::i32(static_cast<std::int32_t>(static_cast<std::uint32_t>(size)));
  auto r = store.call(alloc, {&arg, 1});
  if (!r) return map_interpreter_error(r.error());
  std::uint32_t ptr = r.value()[0].as_u32();
  // A null pointer is accepted only for a size of zero, as with an empty input.
  if (ptr == 0 && size > 0) return WasmError::trapped("provider alloc returned null");
  return ptr;
}

WasmError memory_error() {
  return WasmError::trapped(
      wasm_interp::default_message(wasm_interp::TrapKind::memory_out_of_bounds));
}

}  // namespace

Result<std::string> run(std::string_view module_bytes, std::string_view entry,
                        std::string_view input, std::uint64_t max_output) {
  auto compiled = wasm_interp::Module::compile(as_bytes(module_bytes));
  if (!compiled) return WasmError::compile_failed(compiled.error().message);
  std::shared_ptr<const wasm_interp::Module> module = compiled.value();
  if (!module->imports().empty()) {
    const auto& imp = module->imports().front();
    return WasmError::import_rejected("provider module imports " + imp.module + "::" + imp.name +
                                      "; the secondary sandbox allows no imports");
  }
  // A caller can lower the output limit but not raise it above kMaxOutput.
  const std::uint64_t cap = std::min(max_output, kMaxOutput);

  wasm_interp::Store store(guest_limits());
  // Set once, so the start function, both alloc calls and the entry all draw on this one amount.
  store.set_fuel(kFuel);
  auto instance = store.instantiate(module, wasm_interp::Linker{});
  if (!instance) return map_interpreter_error(instance.error());
  wasm_interp::Instance& inst = *instance.value();

  wasm_interp::MemoryInst* memory = inst.memory("memory");
  if (!memory) return WasmError::missing_export("memory");
  wasm_interp::FuncInst* alloc = inst.func("alloc");
  static const FuncType kAllocType{{ValType::i32}, {ValType::i32}};
  if (!alloc || wasm_interp::func_type(alloc) != kAllocType)
    return WasmError::missing_export("alloc");
  const std::string entry_name(entry);
  wasm_interp::FuncInst* fn = inst.func(entry_name);
  static const FuncType kEntryType{{ValType::i32, ValType::i32, ValType::i32, ValType::i32},
                                   {ValType::i32}};
  // An export with another signature is reported like a missing one; the four arguments built
  // below depend on this exact type.
  if (!fn || wasm_interp::func_type(fn) != kEntryType) return WasmError::missing_export(entry_name);

  if (input.size() > UINT32_MAX) return WasmError::invalid_input("provider input exceeds u32");
  auto in_ptr = call_alloc(store, alloc, input.size());
  if (!in_ptr) return std::move(in_ptr).error();
  if (!wasm_interp::memory_write(memory, *in_ptr, as_bytes(input))) return memory_error();
  auto out_ptr = call_alloc(store, alloc, cap);
  if (!out_ptr) return std::move(out_ptr).error();

  const Value args[] = {
      Value::i32(static_cast<std::int32_t>(*in_ptr)),
      Value::i32(static_cast<std::int32_t>(input.size())),
      Value::i32(static_cast<std::int32_t>(*out_ptr)),
      Value::i32(static_cast<std::int32_t>(cap)),
  };
  auto called = store.call(fn, args);
  if (!called) return map_interpreter_error(called.error());
  const std::int32_t n = called.value()[0].as_i32();
  // The sign is tested before the widening cast, which would turn -1 into a huge length. A length
  // over the cap becomes -2 with nothing read, as when 1025 is returned for a cap of 1024.
  if (n < 0) return WasmError::guest_error(n);
  if (static_cast<std::uint64_t>(n) > cap) return WasmError::guest_error(-2);
  std::string out(static_cast<std::size_t>(n), '\0');
  if (n > 0 && !wasm_interp::memory_read(memory, *out_ptr,
                                         {reinterpret_cast<std::uint8_t*>(out.data()), out.size()}))
    return memory_error();
  return out;
}

}  // namespace zelvik::wasm::provider_eval
