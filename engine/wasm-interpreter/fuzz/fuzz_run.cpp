// libFuzzer target: modules that validate are instantiated against generated imports and
// every exported function is called with zero arguments, under fuel and small store limits.
#include <cstddef>
#include <cstdint>

#include "zelvik/wasm-interpreter/wasm.hpp"

using namespace zelvik::wasm_interp;

// Compiles the input and drives it through the whole execution path. One made-up extern per
// declared import goes into a linker, the start function runs during instantiation, and the
// exported functions then run in order on the same store. Failures and traps end quietly with 0,
// because rejecting a module is a normal outcome here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = Module::compile({data, size});
  if (!m) return 0;
  Limits lim;
  lim.memory_bytes = 16 << 20;
  lim.table_elements = 100'000;
  lim.instances = 4;
  lim.max_call_depth = 2000;
  lim.value_stack_slots = 1 << 16;
  Store store(lim);
  store.set_fuel(200'000);
  Linker linker;
  for (const ImportDesc& d : m.value()->imports()) {
    Extern e;
    e.kind = d.kind;
    switch (d.kind) {
      case ExternKind::func:
        linker.func(d.module, d.name, d.func,
                    [](Caller&, std::span<const Value>, std::span<Value> res)
                        -> std::optional<std::string> {
                      // Zero is a valid bit pattern for each result type; for a reference it means
                      // null.
                      for (Value& v : res) v.bits = 0;
                      return std::nullopt;
                    });
        // Skips the define call below the switch, since the host function is already registered.
        continue;
      case ExternKind::global:
        e.global = store.new_global(d.global, Value{d.global.type, 0});
        break;
      case ExternKind::memory: {
        auto mem = store.new_memory(d.memory);
        if (!mem) return 0;
        e.memory = mem.value();
        break;
      }
      case ExternKind::table: {
        auto t = store.new_table(d.table, Value::null(d.table.elem));
        if (!t) return 0;
        e.table = t.value();
        break;
      }
    }
    linker.define(d.module, d.name, e);
  }
  auto inst = store.instantiate(m.value(), linker);
  if (!inst) return 0;
  for (const auto& [name, e] : inst.value()->exports()) {
    if (e.kind != ExternKind::func) continue;
    std::vector<Value> args;
    for (ValType t : func_type(e.func).params) args.push_back(Value{t, 0});
    // Refilled per call, so an export that burns its 200,000 units does not starve the next.
    store.set_fuel(200'000);
    auto r = store.call(e.func, args);
    (void)r;
  }
  return 0;
}
