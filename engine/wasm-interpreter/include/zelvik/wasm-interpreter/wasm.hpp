// A WebAssembly 2.0 (without SIMD) interpreter: decode and validate binary modules, instantiate
// them in a store with typed host functions, call exports with typed values. Traps, link
// failures and refused limits are returned as values; fuel bounds the work of every store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zelvik::wasm_interp {

enum class ValType : uint8_t {
  i32 = 0x7F,
  i64 = 0x7E,
  f32 = 0x7D,
  f64 = 0x7C,
  funcref = 0x70,
  externref = 0x6F,
};
const char* to_string(ValType t);
inline bool is_ref(ValType t) { return t == ValType::funcref || t == ValType::externref; }

struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;
  bool operator==(const FuncType&) const = default;
};
// "(i32, i32) -> (i32)"
std::string to_string(const FuncType& t);

struct Limits32 {
  uint32_t min = 0;
  std::optional<uint32_t> max;
};
struct MemoryType {
  Limits32 limits;  // in 64 KiB pages
};
struct TableType {
  ValType elem = ValType::funcref;
  Limits32 limits;
};
struct GlobalType {
  ValType type = ValType::i32;
  bool mut = false;
};

enum class ExternKind : uint8_t { func = 0, table = 1, memory = 2, global = 3 };
const char* to_string(ExternKind k);

struct FuncInst;
struct TableInst;
struct MemoryInst;
struct GlobalInst;

// A value crossing the API. References are opaque: a funcref points at a function of the store,
// an externref carries a host number.
struct Value {
  ValType type = ValType::i32;
  uint64_t bits = 0;  // integers and float bit patterns; refs: 0 is null

  static Value i32(int32_t v) { return {ValType::i32, static_cast<uint32_t>(v)}; }
  static Value i64(int64_t v) { return {ValType::i64, static_cast<uint64_t>(v)}; }
  static Value f32_bits(uint32_t v) { return {ValType::f32, v}; }
  static Value f64_bits(uint64_t v) { return {ValType::f64, v}; }
  static Value f32(float v);
  static Value f64(double v);
  static Value null(ValType ref_type) { return {ref_type, 0}; }
  // An externref carrying `payload`; payload UINT64_MAX is not representable.
  static Value externref(uint64_t payload) { return {ValType::externref, payload + 1}; }
  static Value funcref(const FuncInst* f) {
    return {ValType::funcref, reinterpret_cast<uintptr_t>(f)};
  }

  int32_t as_i32() const { return static_cast<int32_t>(static_cast<uint32_t>(bits)); }
  uint32_t as_u32() const { return static_cast<uint32_t>(bits); }
  int64_t as_i64() const { return static_cast<int64_t>(bits); }
  float as_f32() const;
  double as_f64() const;
  bool is_null() const { return bits == 0; }
  uint64_t extern_payload() const { return bits - 1; }
  const FuncInst* as_func() const { return reinterpret_cast<const FuncInst*>(bits); }
  bool operator==(const Value&) const = default;
};

enum class TrapKind : uint8_t {
  unreachable,
  integer_divide_by_zero,
  integer_overflow,
  invalid_conversion,
  memory_out_of_bounds,
  table_out_of_bounds,
  undefined_element,
  uninitialized_element,
  indirect_call_type_mismatch,
  call_stack_exhausted,
  out_of_fuel,
  limit_exceeded,  // a growth refused by the store's limits
  host,            // raised by a host function
};
const char* default_message(TrapKind k);

struct Error {
  enum class Kind : uint8_t {
    malformed,  // the bytes are not a module
    invalid,    // well-formed but fails validation
    link,       // an import is missing or has the wrong type
    limit,      // instantiation refused by the store's limits
    trap,       // execution trapped (see `trap`)
    usage,      // the API was misused (wrong argument types, foreign store, ...)
  };
  Kind kind = Kind::trap;
  TrapKind trap = TrapKind::unreachable;
  std::string message;

  bool is_trap() const { return kind == Kind::trap; }
  bool out_of_fuel() const { return kind == Kind::trap && trap == TrapKind::out_of_fuel; }
};

// Either a value or an Error.
template <class T>
class Result {
 public:
  Result(T v) : v_(std::move(v)) {}
  Result(Error e) : v_(std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

struct Unit {};
using Status = Result<Unit>;

struct ImportDesc {
  std::string module;
  std::string name;
  ExternKind kind = ExternKind::func;
  FuncType func;  // kind == func
  TableType table;
  MemoryType memory;
  GlobalType global;
};

struct ExportDesc {
  std::string name;
  ExternKind kind = ExternKind::func;
  uint32_t index = 0;
};

struct ModuleData;

// A decoded, validated and translated module. Immutable; share it between threads and stores.
class Module {
 public:
  static Result<std::shared_ptr<const Module>> compile(std::span<const uint8_t> bytes);

  const std::vector<ImportDesc>& imports() const;
  const std::vector<ExportDesc>& exports() const;
  // Type of an exported function, or nothing when `name` is not a function export.
  std::optional<FuncType> export_func_type(const std::string& name) const;

  explicit Module(std::unique_ptr<ModuleData> d);
  ~Module();
  const ModuleData& data() const { return *d_; }

 private:
  std::unique_ptr<ModuleData> d_;
};

// Per-store resource limits, checked before anything is allocated.
struct Limits {
  uint64_t memory_bytes = uint64_t{1} << 32;        // largest size of any one memory
  uint64_t table_elements = 10'000'000;             // largest size of any one table
  // Elements of all tables of the store together: with many tables, the per-table limit alone
  // does not bound what a declaration may allocate.
  uint64_t total_table_elements = UINT64_MAX;
  uint32_t instances = 10'000;
  uint32_t tables = 10'000;
  uint32_t memories = 10'000;
  // When true, a memory.grow / table.grow refused by the limits above traps
  // (TrapKind::limit_exceeded) instead of returning -1.
  bool trap_on_refused_growth = false;
  uint32_t max_call_depth = 10'000;      // nested wasm calls
  uint32_t value_stack_slots = 1 << 20;  // 8 bytes each
};

class Store;
class Instance;

// What a host function sees of its caller.
class Caller {
 public:
  Caller(Store& s, Instance* i) : store_(s), instance_(i) {}
  Store& store() { return store_; }
  // The instance whose code made the call (null when called from the API directly).
  Instance* instance() { return instance_; }

 private:
  Store& store_;
  Instance* instance_;
};

// A host function returns nothing on success, or the message of the trap it raises.
using HostFunc = std::function<std::optional<std::string>(Caller&, std::span<const Value> args,
                                                          std::span<Value> results)>;

struct Extern {
  ExternKind kind = ExternKind::func;
  FuncInst* func = nullptr;
  TableInst* table = nullptr;
  MemoryInst* memory = nullptr;
  GlobalInst* global = nullptr;
};

// Names that imports resolve against: host functions (made per instantiation) and externs of a
// store.
class Linker {
 public:
  // Registers a typed host function; false when (module, name) is already taken.
  bool func(const std::string& module, const std::string& name, FuncType type, HostFunc fn);
  // Registers an extern of a store.
  bool define(const std::string& module, const std::string& name, Extern e);
  // Registers every export of an instance under `module`.
  void define_instance(const std::string& module, const Instance& inst);

  struct Host {
    FuncType type;
    std::shared_ptr<HostFunc> fn;
  };
  using Entry = std::variant<Host, Extern>;
  const Entry* find(const std::string& module, const std::string& name) const;

 private:
  std::map<std::pair<std::string, std::string>, Entry> entries_;
};

class Instance {
 public:
  std::optional<Extern> get_export(const std::string& name) const;
  FuncInst* func(const std::string& name) const;
  MemoryInst* memory(const std::string& name) const;
  GlobalInst* global(const std::string& name) const;
  TableInst* table(const std::string& name) const;
  const std::vector<std::pair<std::string, Extern>>& exports() const { return exports_; }
  const Module& module() const { return *module_; }

  // Internal state, used by the executor.
  std::shared_ptr<const Module> module_;
  std::vector<FuncInst*> funcs;
  std::vector<TableInst*> tables;
  std::vector<MemoryInst*> memories;
  std::vector<GlobalInst*> globals;
  std::vector<uint8_t> elem_dropped;
  std::vector<uint8_t> data_dropped;
  std::vector<std::pair<std::string, Extern>> exports_;
};

// Function type of a function of any store.
const FuncType& func_type(const FuncInst* f);

// Memory access for the embedder.
uint64_t memory_size_bytes(const MemoryInst* m);
uint8_t* memory_data(MemoryInst* m);
// Copies out/in; false when the range lies outside the memory.
bool memory_read(const MemoryInst* m, uint64_t offset, std::span<uint8_t> out);
bool memory_write(MemoryInst* m, uint64_t offset, std::span<const uint8_t> in);
GlobalType global_type(const GlobalInst* g);
Value global_get(const GlobalInst* g);
uint32_t table_size(const TableInst* t);

// "expected (i32) -> (i32), found (i64) -> (i64)", or nothing when the types are equal.
std::optional<std::string> describe_type_mismatch(const FuncType& expected, const FuncType& actual);

struct StoreState;

// Owns instances and everything they allocate. Not thread-safe: one thread at a time.
class Store {
 public:
  explicit Store(Limits limits = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const Limits& limits() const;

  // Fuel: a call costs the number of instructions of the callee's body that lie outside its
  // loops; one iteration of a loop costs the instructions of the loop body outside nested
  // loops; memory.copy/fill/init cost one more unit per 64 bytes and table.copy/fill/init/grow
  // one per 8 elements. A charge that does not fit traps with TrapKind::out_of_fuel before the
  // work is done and leaves 0. A new store has unlimited fuel (INT64_MAX).
  void set_fuel(uint64_t fuel);
  uint64_t fuel() const;

  // Instantiates `module`, resolving imports through `linker`, and runs its start function.
  Result<Instance*> instantiate(const std::shared_ptr<const Module>& module, const Linker& linker);

  // Calls a function with arguments of its parameter types.
  Result<std::vector<Value>> call(FuncInst* f, std::span<const Value> args);

  // Store-owned externs made by the embedder (for host modules).
  GlobalInst* new_global(GlobalType type, Value init);
  Result<MemoryInst*> new_memory(MemoryType type);
  Result<TableInst*> new_table(TableType type, Value init);

  // Free slot for the embedder's data.
  void* user_data = nullptr;

  StoreState& state() { return *s_; }

 private:
  std::unique_ptr<StoreState> s_;
};

}  // namespace zelvik::wasm_interp
