// Stores, linking, instantiation and calls from the embedder.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>

#include "internal.hpp"

namespace zelvik::wasm_interp {

// Links modules against host functions and other instances, builds their runtime objects and runs
// calls into them. A Linker maps a module and name pair to an entry; Store::instantiate resolves
// imports from it, creates the module's own objects, publishes the exports, then applies segments
// and runs the start function through Store::call. StoreState owns functions, tables, memories,
// globals and instances, while instances and externs hold raw pointers to them, so those pointers
// are good only while the store lives. Its counters are checked against the store's limits before
// tables and memories are created.
const char* to_string(ValType t) {
  switch (t) {
    case ValType::i32: return "i32";
    case ValType::i64: return "i64";
    case ValType::f32: return "f32";
    case ValType::f64: return "f64";
    case ValType::funcref: return "funcref";
    case ValType::externref: return "externref";
  }
  return "?";
}

// Two i32 parameters and an f64 result print as "(i32, i32) -> (f64)"; an empty list prints as
// "()".
std::string to_string(const FuncType& t) {
  auto list = [](const std::vector<ValType>& v) {
    std::string s = "(";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) s += ", ";
      s += to_string(v[i]);
    }
    return s + ")";
  };
  return list(t.params) + " -> " + list(t.results);
}

const char* to_string(ExternKind k) {
  switch (k) {
    case ExternKind::func: return "func";
    case ExternKind::table: return "table";
    case ExternKind::memory: return "memory";
    case ExternKind::global: return "global";
  }
  return "?";
}

const char* default_message(TrapKind k) {
  switch (k) {
    case TrapKind::unreachable: return "unreachable";
    case TrapKind::integer_divide_by_zero: return "integer divide by zero";
    case TrapKind::integer_overflow: return "integer overflow";
    case TrapKind::invalid_conversion: return "invalid conversion to integer";
    case TrapKind::memory_out_of_bounds: return "out of bounds memory access";
    case TrapKind::table_out_of_bounds: return "out of bounds table access";
    case TrapKind::undefined_element: return "undefined element";
    case TrapKind::uninitialized_element: return "uninitialized element";
    case TrapKind::indirect_call_type_mismatch: return "indirect call type mismatch";
    case TrapKind::call_stack_exhausted: return "call stack exhausted";
    case TrapKind::out_of_fuel: return "all fuel consumed";
    case TrapKind::limit_exceeded: return "resource limit exceeded";
    case TrapKind::host: return "host trap";
  }
  return "trap";
}

// The float's bit pattern sits in the low 32 bits with the upper half zero, so NaN payloads
// survive the round trip through as_f32.
Value Value::f32(float v) { return {ValType::f32, std::bit_cast<uint32_t>(v)}; }
Value Value::f64(double v) { return {ValType::f64, std::bit_cast<uint64_t>(v)}; }
float Value::as_f32() const { return std::bit_cast<float>(static_cast<uint32_t>(bits)); }
double Value::as_f64() const { return std::bit_cast<double>(bits); }

// An empty optional means the types are equal; otherwise the text names both.
std::optional<std::string> describe_type_mismatch(const FuncType& expected,
                                                  const FuncType& actual) {
  if (expected == actual) return std::nullopt;
  return "expected " + to_string(expected) + ", found " + to_string(actual);
}

const FuncType& func_type(const FuncInst* f) { return *f->type; }
uint64_t memory_size_bytes(const MemoryInst* m) { return m->size; }
uint8_t* memory_data(MemoryInst* m) { return m->data; }
bool memory_read(const MemoryInst* m, uint64_t offset, std::span<uint8_t> out) {
  // The offset is tested first so that the subtraction cannot wrap. With a size of 65536 and
  // offset 65530, 6 bytes fit and 8 are refused.
  if (offset > m->size || out.size() > m->size - offset) return false;
  // An empty span may carry a null pointer, and a memory of zero pages gets no buffer; memcpy must
  // not be given null even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), m->data + offset, out.size());
  return true;
}
bool memory_write(MemoryInst* m, uint64_t offset, std::span<const uint8_t> in) {
  if (offset > m->size || in.size() > m->size - offset) return false;
  if (!in.empty()) std::memcpy(m->data + offset, in.data(), in.size());
  return true;
}
GlobalType global_type(const GlobalInst* g) { return g->type; }
Value global_get(const GlobalInst* g) { return slot_value(g->type.type, g->bits); }
uint32_t table_size(const TableInst* t) { return static_cast<uint32_t>(t->elems.size()); }

namespace {
constexpr uint64_t kPage = 65536;

Error trap_error(StoreState& s, TrapKind k) {
  // Only a host trap carries its own text, taken from the store; the other kinds use a fixed
  // message.
  std::string msg = k == TrapKind::host ? s.host_message : default_message(k);
  return Error{Error::Kind::trap, k, std::move(msg)};
}
Error limit_error(std::string m) {
  return Error{Error::Kind::limit, TrapKind::limit_exceeded, std::move(m)};
}
Error link_error(std::string m) {
  return Error{Error::Kind::link, TrapKind::unreachable, std::move(m)};
}

// Callers pass the current size as actual_min, so a table or memory that has grown can satisfy a
// larger minimum. If a maximum is wanted, the actual one must exist and be no larger: for a wanted
// range of 2 to 10, size 3 with maximum 8 matches, while maximum 12 or none does not.
bool limits_match(const Limits32& actual, uint64_t actual_min, const Limits32& want) {
  if (actual_min < want.min) return false;
  if (want.max) {
    if (!actual.max || *actual.max > *want.max) return false;
  }
  return true;
}

bool ensure_stack(StoreState& s) {
  if (s.stack) return true;
  s.stack.reset(new (std::nothrow) uint64_t[s.limits.value_stack_slots]);
  s.frames.reset(new (std::nothrow) Frame[s.limits.max_call_depth + 1]);
  if (!s.stack || !s.frames) return false;
  s.stack_end = s.stack.get() + s.limits.value_stack_slots;
  // The next call from the embedder places its arguments here.
  s.stack_top = s.stack.get();
  return true;
}

}  // namespace

// Returns the old size in pages, -1 for a refused growth, or -2 when the store's limit refuses it
// and the limits ask for a trap. Growing 1 page by 2 returns 1 and leaves a size of 196608 bytes.
int64_t grow_memory(StoreState& s, MemoryInst* m, uint64_t delta) {
  uint64_t old = m->pages;
  uint64_t want = old + delta;
  uint64_t max = m->max ? *m->max : 65536;
  if (want > max) return -1;
  // The limit applies to this memory alone, not to the sum over the store's memories.
  if (want * kPage > s.limits.memory_bytes) return s.limits.trap_on_refused_growth ? -2 : -1;
  // Returning here keeps a zero-page memory from reaching realloc with a size of 0, whose result
  // could be null without being a failure.
  if (delta == 0) return static_cast<int64_t>(old);
  // The buffer may move, so pointers obtained from memory_data are stale after a growth. If
  // realloc fails the old block is untouched, and the memory stays as it was.
  uint8_t* p = static_cast<uint8_t*>(std::realloc(m->data, want * kPage));
  if (!p) return -1;
  // realloc leaves the added bytes undefined, but new pages must read as zero.
  std::memset(p + old * kPage, 0, delta * kPage);
  m->data = p;
  m->pages = static_cast<uint32_t>(want);
  m->size = want * kPage;
  return static_cast<int64_t>(old);
}

// Uses the same return codes as grow_memory, counted in elements. New elements get the raw slot
// bits in init.
int64_t grow_table(StoreState& s, TableInst* t, uint64_t delta, uint64_t init) {
  uint64_t old = t->elems.size();
  uint64_t want = old + delta;
  uint64_t max = t->max ? *t->max : 0xFFFFFFFFu;
  if (want > max) return -1;
  // Two limits apply, one per table and one for the elements of all the store's tables. With a
  // total of 100 and 90 in use, a delta of 11 is refused.
  if (want > s.limits.table_elements || delta > s.limits.total_table_elements - s.table_elements)
    return s.limits.trap_on_refused_growth ? -2 : -1;
  try {
    // If this throws, the vector keeps its old contents, and table_elements has not been charged
    // yet.
    t->elems.resize(want, init);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  s.table_elements += delta;
  return static_cast<int64_t>(old);
}

// An existing entry under the same names is kept and false is returned. The callable sits behind a
// shared_ptr, so each function instance made from this entry shares it, along with any state it
// captured.
bool Linker::func(const std::string& module, const std::string& name, FuncType type,
                  HostFunc fn) {
  return entries_
      .emplace(std::make_pair(module, name),
               Host{std::move(type), std::make_shared<HostFunc>(std::move(fn))})
      .second;
}
bool Linker::define(const std::string& module, const std::string& name, Extern e) {
  return entries_.emplace(std::make_pair(module, name), e).second;
}
// Unlike func and define, this replaces entries already present under the same names. The entries
// point at the instance's objects, so its store must outlive their use.
void Linker::define_instance(const std::string& module, const Instance& inst) {
  for (const auto& [name, e] : inst.exports()) entries_[std::make_pair(module, name)] = e;
}
const Linker::Entry* Linker::find(const std::string& module, const std::string& name) const {
  auto it = entries_.find(std::make_pair(module, name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<Extern> Instance::get_export(const std::string& name) const {
  for (const auto& [n, e] : exports_)
    if (n == name) return e;
  return std::nullopt;
}
// Null covers both a missing name and an export of another kind; the other typed lookups below do
// the same.
FuncInst* Instance::func(const std::string& name) const {
  auto e = get_export(name);
  return e && e->kind == ExternKind::func ? e->func : nullptr;
}
MemoryInst* Instance::memory(const std::string& name) const {
  auto e = get_export(name);
  return e && e->kind == ExternKind::memory ? e->memory : nullptr;
}
GlobalInst* Instance::global(const std::string& name) const {
  auto e = get_export(name);
  return e && e->kind == ExternKind::global ? e->global : nullptr;
}
TableInst* Instance::table(const std::string& name) const {
  auto e = get_export(name);
  return e && e->kind == ExternKind::table ? e->table : nullptr;
}

Store::Store(Limits limits) : s_(std::make_unique<StoreState>()) {
  s_->store = this;
  s_->limits = limits;
  // Raises limits that are too small to work with: a depth of 0 becomes 1, and fewer than 16 slots
  // become 16.
  if (s_->limits.max_call_depth == 0) s_->limits.max_call_depth = 1;
  if (s_->limits.value_stack_slots < 16) s_->limits.value_stack_slots = 16;
}
Store::~Store() = default;
const Limits& Store::limits() const { return s_->limits; }
void Store::set_fuel(uint64_t fuel) {
  // Fuel is kept as a signed number, so a larger amount is capped at INT64_MAX instead of turning
  // negative.
  s_->fuel = fuel > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(fuel);
}
uint64_t Store::fuel() const { return static_cast<uint64_t>(s_->fuel); }

GlobalInst* Store::new_global(GlobalType type, Value init) {
  auto g = std::make_unique<GlobalInst>();
  g->type = type;
  g->bits = init.bits;
  s_->globals.push_back(std::move(g));
  // The vector holds unique_ptrs, so later insertions may move the owners but not the object, and
  // this pointer stays valid.
  return s_->globals.back().get();
}

namespace {
Result<MemoryInst*> make_memory(StoreState& s, const MemoryType& t) {
  if (s.num_memories >= s.limits.memories) return limit_error("too many memories");
  // Widened before multiplying: 65536 pages make 2^32 bytes, which would wrap to 0 in 32 bits.
  uint64_t bytes = uint64_t{t.limits.min} * kPage;
  if (bytes > s.limits.memory_bytes) return limit_error("memory exceeds the store's limit");
  auto m = std::make_unique<MemoryInst>();
  // calloc may return null for zero bytes, which would look like a failed allocation.
  if (bytes) {
    m->data = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!m->data) return limit_error("memory allocation failed");
  }
  m->size = bytes;
  m->pages = t.limits.min;
  m->max = t.limits.max;
  // Counted only once the allocation has succeeded, so a failure uses up none of the limit.
  s.num_memories++;
  s.memories.push_back(std::move(m));
  return s.memories.back().get();
}
// init is a raw slot value and 0 is the null reference. The minimum size is charged to
// table_elements here; grow_table charges later growth.
Result<TableInst*> make_table(StoreState& s, const TableType& t, uint64_t init) {
  if (s.num_tables >= s.limits.tables) return limit_error("too many tables");
  if (t.limits.min > s.limits.table_elements ||
      t.limits.min > s.limits.total_table_elements - s.table_elements)
    return limit_error("table exceeds the store's limit");
  auto tab = std::make_unique<TableInst>();
  tab->elem = t.elem;
  tab->max = t.limits.max;
  try {
    tab->elems.assign(t.limits.min, init);
  } catch (const std::bad_alloc&) {
    return limit_error("table allocation failed");
  }
  s.num_tables++;
  s.table_elements += t.limits.min;
  s.tables.push_back(std::move(tab));
  return s.tables.back().get();
}
}  // namespace

Result<MemoryInst*> Store::new_memory(MemoryType type) { return make_memory(*s_, type); }
Result<TableInst*> Store::new_table(TableType type, Value init) {
  return make_table(*s_, type, init.bits);
}

Result<Instance*> Store::instantiate(const std::shared_ptr<const Module>& module,
                                     const Linker& linker) {
  StoreState& s = *s_;
  const ModuleData& m = module->data();
  if (s.num_instances >= s.limits.instances) return limit_error("too many instances");

  auto inst = std::make_unique<Instance>();
  // The shared pointer keeps the module data alive, since function instances point into it for
  // their types and code.
  inst->module_ = module;
  Instance* ip = inst.get();

  // Resolve imports.
  for (const ImportDesc& d : m.imports) {
    const Linker::Entry* e = linker.find(d.module, d.name);
    if (!e) return link_error("unknown import: " + d.module + "::" + d.name);
    if (const auto* h = std::get_if<Linker::Host>(e)) {
      if (d.kind != ExternKind::func)
        return link_error("incompatible import type: " + d.module + "::" + d.name);
      if (h->type != d.func)
        return link_error("incompatible import type: " + d.module + "::" + d.name + " is " +
                          to_string(h->type) + ", expected " + to_string(d.func));
      auto f = std::make_unique<FuncInst>();
      f->own_type = h->type;
      // Points at the copy inside the same heap object, so the type depends neither on the Linker
      // nor on the importing module.
      f->type = &f->own_type;
      f->type_id = intern_type(h->type);
      f->host = h->fn;
      s.funcs.push_back(std::move(f));
      ip->funcs.push_back(s.funcs.back().get());
      continue;
    }
    const Extern& x = std::get<Extern>(*e);
    if (x.kind != d.kind)
      return link_error("incompatible import type: " + d.module + "::" + d.name);
    switch (d.kind) {
      case ExternKind::func:
        if (*x.func->type != d.func)
          return link_error("incompatible import type: " + d.module + "::" + d.name);
        // The function instance is shared, not copied, so it keeps the instance it was defined in.
        ip->funcs.push_back(x.func);
        break;
      case ExternKind::table: {
        Limits32 actual{static_cast<uint32_t>(x.table->elems.size()), x.table->max};
        if (x.table->elem != d.table.elem ||
            !limits_match(actual, x.table->elems.size(), d.table.limits))
          return link_error("incompatible import type: " + d.module + "::" + d.name);
        ip->tables.push_back(x.table);
        break;
      }
      case ExternKind::memory: {
        Limits32 actual{x.memory->pages, x.memory->max};
        if (!limits_match(actual, x.memory->pages, d.memory.limits))
          return link_error("incompatible import type: " + d.module + "::" + d.name);
        ip->memories.push_back(x.memory);
        break;
      }
      case ExternKind::global:
        // Globals must match exactly in type and mutability; there is no looser match as there is
        // for limits.
        if (x.global->type.type != d.global.type || x.global->type.mut != d.global.mut)
          return link_error("incompatible import type: " + d.module + "::" + d.name);
        ip->globals.push_back(x.global);
        break;
    }
  }

  // Check the limits before allocating anything.
  size_t new_tables = m.tables.size() - m.num_imported_tables;
  size_t new_mems = m.memories.size() - m.num_imported_memories;
  if (s.num_tables + new_tables > s.limits.tables) return limit_error("too many tables");
  if (s.num_memories + new_mems > s.limits.memories) return limit_error("too many memories");
  // Tables that fit one by one may not fit together: with 100 elements free, two tables of 60 pass
  // the per-table test but fail on their sum of 120, before either is allocated.
  uint64_t declared_elements = 0;
  for (size_t i = m.num_imported_tables; i < m.tables.size(); ++i) {
    if (m.tables[i].limits.min > s.limits.table_elements)
      return limit_error("table exceeds the store's limit");
    declared_elements += m.tables[i].limits.min;
  }
  if (declared_elements > s.limits.total_table_elements - s.table_elements)
    return limit_error("tables exceed the store's limit");
  for (size_t i = m.num_imported_memories; i < m.memories.size(); ++i)
    if (uint64_t{m.memories[i].limits.min} * kPage > s.limits.memory_bytes)
      return limit_error("memory exceeds the store's limit");

  // Functions are created before globals and segments because a ref_func expression needs their
  // addresses. Appending after the imports gives each one its index in the module.
  for (size_t i = 0; i < m.codes.size(); ++i) {
    auto f = std::make_unique<FuncInst>();
    f->type = &m.types[m.codes[i].type_index];
    f->type_id = m.type_ids[m.codes[i].type_index];
    f->instance = ip;
    f->code = &m.codes[i];
    s.funcs.push_back(std::move(f));
    ip->funcs.push_back(s.funcs.back().get());
  }
  for (size_t i = m.num_imported_tables; i < m.tables.size(); ++i) {
    auto t = make_table(s, m.tables[i], 0);
    if (!t) return t.error();
    ip->tables.push_back(t.value());
  }
  for (size_t i = m.num_imported_memories; i < m.memories.size(); ++i) {
    auto mem = make_memory(s, m.memories[i]);
    if (!mem) return mem.error();
    ip->memories.push_back(mem.value());
  }
  // Yields raw slot bits, with a function reference being the address of its FuncInst. A
  // global_get reads ip->globals as filled so far, so a global's initialiser may name only an
  // imported or an earlier global.
  auto eval = [&](const ConstExpr& c) -> uint64_t {
    switch (c.kind) {
      case ConstExpr::Kind::value: return c.bits;
      case ConstExpr::Kind::ref_null: return 0;
      case ConstExpr::Kind::ref_func: return reinterpret_cast<uintptr_t>(ip->funcs[c.index]);
      case ConstExpr::Kind::global_get: return ip->globals[c.index]->bits;
    }
    return 0;
  };
  for (size_t i = 0; i < m.global_inits.size(); ++i) {
    auto g = std::make_unique<GlobalInst>();
    g->type = m.globals[m.num_imported_globals + i];
    g->bits = eval(m.global_inits[i]);
    s.globals.push_back(std::move(g));
    ip->globals.push_back(s.globals.back().get());
  }
  ip->elem_dropped.assign(m.elems.size(), 0);
  ip->data_dropped.assign(m.datas.size(), 0);
  for (const ExportDesc& e : m.exports) {
    // Exports copy pointers, so an importer of this instance sees the same table, memory or
    // global, including later changes.
    Extern x;
    x.kind = e.kind;
    switch (e.kind) {
      case ExternKind::func: x.func = ip->funcs[e.index]; break;
      case ExternKind::table: x.table = ip->tables[e.index]; break;
      case ExternKind::memory: x.memory = ip->memories[e.index]; break;
      case ExternKind::global: x.global = ip->globals[e.index]; break;
    }
    ip->exports_.emplace_back(e.name, x);
  }
  s.num_instances++;
  // Registered before the segments run, so the instance outlives a trap below. Its functions may
  // by then sit in an imported table that other instances can call through.
  s.instances.push_back(std::move(inst));

  // Segments initialise in order; a failing one traps and leaves earlier writes in place.
  for (size_t i = 0; i < m.elems.size(); ++i) {
    const ElemSeg& e = m.elems[i];
    // A passive segment keeps its flag at 0 and stays usable. An active one is copied and then
    // marked dropped; any remaining mode is only marked dropped.
    if (e.mode == SegMode::passive) continue;
    if (e.mode == SegMode::active) {
      TableInst* t = ip->tables[e.table];
      // The offset is an unsigned i32, so -1 means 4294967295; adding the item count in 64 bits
      // cannot wrap.
      uint64_t off = static_cast<uint32_t>(eval(e.offset));
      // The whole segment is checked before its first write: 3 items at offset 8 of a 10-element
      // table trap with none stored. An empty segment passes at offset 10 but traps at 11.
      if (off + e.items.size() > t->elems.size())
        return trap_error(s, TrapKind::table_out_of_bounds);
      for (size_t k = 0; k < e.items.size(); ++k) t->elems[off + k] = eval(e.items[k]);
    }
    ip->elem_dropped[i] = 1;
  }
  for (size_t i = 0; i < m.datas.size(); ++i) {
    const DataSeg& d = m.datas[i];
    if (d.mode != SegMode::active) continue;
    // Active data segments go to memory 0, whether it is imported or the module's own.
    MemoryInst* mem = ip->memories[0];
    uint64_t off = static_cast<uint32_t>(eval(d.offset));
    if (off + d.bytes.size() > mem->size) return trap_error(s, TrapKind::memory_out_of_bounds);
    if (!d.bytes.empty()) std::memcpy(mem->data + off, d.bytes.data(), d.bytes.size());
    ip->data_dropped[i] = 1;
  }
  if (m.has_start) {
    // A trap in the start function is returned as the error, while the instance and the writes
    // made so far remain in the store.
    auto r = call(ip->funcs[m.start], {});
    if (!r) return r.error();
  }
  return ip;
}

// Arguments are checked against the signature, then their raw bits are placed at stack_top;
// execute leaves the results in those same slots. Count and type errors are usage errors, reported
// before the stack is touched.
Result<std::vector<Value>> Store::call(FuncInst* f, std::span<const Value> args) {
  StoreState& s = *s_;
  const FuncType& t = *f->type;
  if (args.size() != t.params.size())
    return Error{Error::Kind::usage, TrapKind::unreachable, "wrong number of arguments"};
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i].type != t.params[i])
      return Error{Error::Kind::usage, TrapKind::unreachable, "argument type mismatch"};
  if (!ensure_stack(s)) return trap_error(s, TrapKind::call_stack_exhausted);
  // Counts calls nested through this method, as when a host function calls back into the store.
  // Each level also uses the native stack, so nesting stops at 64.
  if (s.native_depth >= 64) return trap_error(s, TrapKind::call_stack_exhausted);
  uint64_t* fp = s.stack_top;
  // Parameters and results share the slots, so the larger count decides: 1 parameter and 3 results
  // need 3.
  size_t need = std::max(t.params.size(), t.results.size());
  if (fp + need > s.stack_end) return trap_error(s, TrapKind::call_stack_exhausted);
  for (size_t i = 0; i < args.size(); ++i) fp[i] = args[i].bits;
  uint64_t* saved_top = s.stack_top;
  s.native_depth++;
  TrapKind trap{};
  bool ok = execute(s, f, fp, trap);
  s.native_depth--;
  // Restored on success and on a trap alike, so an outer call still in progress finds its stack
  // top unchanged.
  s.stack_top = saved_top;
  if (!ok) return trap_error(s, trap);
  std::vector<Value> out(t.results.size());
  // Slots carry no type of their own; the signature supplies it for each result.
  for (size_t i = 0; i < out.size(); ++i) out[i] = slot_value(t.results[i], fp[i]);
  return out;
}

}  // namespace zelvik::wasm_interp
