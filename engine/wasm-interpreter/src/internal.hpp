// Internal representation shared by the decoder, the translator, the executor and the store.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "zelvik/wasm-interpreter/wasm.hpp"

namespace zelvik::wasm_interp {

// A single-instruction constant expression (initialisers and segment offsets).
struct ConstExpr {
  enum class Kind : uint8_t { value, ref_null, ref_func, global_get };
  Kind kind = Kind::value;
  ValType type = ValType::i32;
  uint64_t bits = 0;
  uint32_t index = 0;
};

enum class SegMode : uint8_t { passive, active, declarative };

struct ElemSeg {
  ValType type = ValType::funcref;
  SegMode mode = SegMode::passive;
  uint32_t table = 0;
  ConstExpr offset;
  std::vector<ConstExpr> items;
};

struct DataSeg {
  SegMode mode = SegMode::passive;
  ConstExpr offset;
  std::vector<uint8_t> bytes;
};

// Translated body of one function. Code is a stream of instructions: an 8-byte handler address
// followed by 4-byte operands (frame slot numbers, immediates, relative branch offsets).
struct FuncCode {
  uint32_t type_index = 0;
  uint32_t num_params = 0;
  uint32_t num_results = 0;
  uint32_t num_locals = 0;   // parameters included
  uint32_t frame_slots = 0;  // locals + operand slots + spill slots
  uint32_t entry_cost = 0;   // fuel charged per call
  std::vector<uint8_t> code;
};

struct ModuleData {
  std::vector<FuncType> types;
  std::vector<uint32_t> type_ids;  // process-wide id per type, for call_indirect checks
  std::vector<ImportDesc> imports;
  std::vector<uint32_t> func_types;  // type index of every function, imports first
  uint32_t num_imported_funcs = 0;
  uint32_t num_imported_tables = 0;
  uint32_t num_imported_memories = 0;
  uint32_t num_imported_globals = 0;
  std::vector<TableType> tables;     // imports first
  std::vector<MemoryType> memories;  // imports first
  std::vector<GlobalType> globals;   // imports first
  std::vector<ConstExpr> global_inits;  // defined globals only
  std::vector<ExportDesc> exports;
  bool has_start = false;
  uint32_t start = 0;
  std::vector<ElemSeg> elems;
  std::vector<DataSeg> datas;
  std::vector<FuncCode> codes;  // defined functions only
};

// Process-wide id of a function type: equal types get equal ids.
uint32_t intern_type(const FuncType& t);

struct FuncInst {
  const FuncType* type = nullptr;
  uint32_t type_id = 0;
  Instance* instance = nullptr;  // wasm functions
  const FuncCode* code = nullptr;
  std::shared_ptr<HostFunc> host;  // host functions
  FuncType own_type;                 // host functions keep their type here
};

struct MemoryInst {
  uint8_t* data = nullptr;
  uint64_t size = 0;  // bytes
  uint32_t pages = 0;
  std::optional<uint32_t> max;
  ~MemoryInst() { std::free(data); }
};

struct TableInst {
  ValType elem = ValType::funcref;
  std::vector<uint64_t> elems;
  std::optional<uint32_t> max;
};

struct GlobalInst {
  GlobalType type;
  uint64_t bits = 0;
};

struct Frame {
  const uint8_t* pc;
  uint64_t* fp;
  Instance* instance;
};

struct StoreState {
  Store* store = nullptr;
  Limits limits;
  int64_t fuel = INT64_MAX;
  uint32_t num_instances = 0, num_tables = 0, num_memories = 0;
  uint64_t table_elements = 0;  // summed over every table of the store
  std::deque<std::unique_ptr<Instance>> instances;
  std::deque<std::unique_ptr<FuncInst>> funcs;
  std::deque<std::unique_ptr<TableInst>> tables;
  std::deque<std::unique_ptr<MemoryInst>> memories;
  std::deque<std::unique_ptr<GlobalInst>> globals;
  std::unique_ptr<uint64_t[]> stack;  // value stack, allocated on first call
  uint64_t* stack_end = nullptr;
  uint64_t* stack_top = nullptr;  // first free slot while a host function runs
  std::unique_ptr<Frame[]> frames;
  uint32_t depth = 0;         // frames in use
  uint32_t native_depth = 0;  // nested executor runs (host functions calling back in)
  std::string host_message;   // message of the last host trap
};

// Grows a memory by `delta` pages. Returns the old size in pages, -1 when refused, or -2 when a
// store limit refused it and the store traps on refused growth.
int64_t grow_memory(StoreState& s, MemoryInst* m, uint64_t delta);
int64_t grow_table(StoreState& s, TableInst* t, uint64_t delta, uint64_t init);

// Runs `f` with its arguments in fp[0..]; results replace them. Returns true on success, else
// sets `trap`.
bool execute(StoreState& s, FuncInst* f, uint64_t* fp, TrapKind& trap);

// Handler addresses of the executor, indexed by Op.
const void* const* handler_table();

// Translates one function body (validating it). Returns an error text on failure.
std::optional<std::string> translate_function(const ModuleData& m, uint32_t func_index,
                                              const uint8_t* body, size_t len,
                                              const std::vector<uint8_t>& declared_refs,
                                              bool has_data_count, FuncCode& out);

// i32 and f32 values may carry stale high bits in a slot; values leaving the executor get clean.
inline Value slot_value(ValType t, uint64_t bits) {
  if (t == ValType::i32 || t == ValType::f32) bits = static_cast<uint32_t>(bits);
  return Value{t, bits};
}

inline uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t rd64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace zelvik::wasm_interp
