// Module decoding and module-level validation; function bodies go to the translator.
#include <map>
#include <mutex>
#include <set>

#include "internal.hpp"
#include "reader.hpp"

namespace zelvik::wasm_interp {

// Turns a module's bytes into a ModuleData in one forward pass. Decoder.run cuts the input into
// sections and hands each to its own method, which checks indices against what earlier sections
// already put into the shared ModuleData, so section order matters. Function references met in
// globals, exports and element segments gather in one set, which the code section passes to the
// translator. Errors leave the decoder as exceptions, and Module::compile turns them into Result
// errors.
uint32_t intern_type(const FuncType& t) {
  // Both statics live as long as the process and are shared by every compile, which may run on
  // several threads.
  static std::mutex mu;
  static std::map<std::string, uint32_t> ids;
  std::string key;
  for (ValType v : t.params) key.push_back(static_cast<char>(v));
  key.push_back('|');
  for (ValType v : t.results) key.push_back(static_cast<char>(v));
  // The key is built before the lock is taken, so only the map access is serialized.
  std::lock_guard<std::mutex> lock(mu);
  // A key already in the map keeps its old id. A new one gets the current size plus one, so ids
  // run 1, 2, 3 and so on, and 0 is not handed out.
  auto [it, inserted] = ids.emplace(std::move(key), static_cast<uint32_t>(ids.size() + 1));
  return it->second;
}

namespace {

bool is_valtype(uint8_t t) {
  return t == 0x7F || t == 0x7E || t == 0x7D || t == 0x7C || t == 0x70 || t == 0x6F;
}

ValType read_valtype(Reader& r) {
  uint8_t t = r.u8();
  if (!is_valtype(t)) malformed("malformed value type");
  return static_cast<ValType>(t);
}
ValType read_reftype(Reader& r) {
  uint8_t t = r.u8();
  if (t != 0x70 && t != 0x6F) malformed("malformed reference type");
  return static_cast<ValType>(t);
}

// Reads the pair without comparing min and max; the table and memory callers do that, as they add
// limits of their own.
Limits32 read_limits(Reader& r, bool memory) {
  uint8_t flag = r.u8();
  if (flag > 1) malformed(memory ? "integer too large" : "integer too large");
  Limits32 l;
  l.min = r.u32();
  if (flag == 1) l.max = r.u32();
  return l;
}

TableType read_tabletype(Reader& r) {
  TableType t;
  t.elem = read_reftype(r);
  t.limits = read_limits(r, false);
  if (t.limits.max && *t.limits.max < t.limits.min)
    invalid("size minimum must not be greater than maximum");
  return t;
}

MemoryType read_memtype(Reader& r) {
  MemoryType m;
  m.limits = read_limits(r, true);
  // The page count is capped so that byte offsets stay in bounds of a 32-bit address space: 65536
  // pages of 64 KiB are exactly 2^32 bytes.
  if (m.limits.min > 65536) invalid("memory size must be at most 65536 pages (4GiB)");
  if (m.limits.max && *m.limits.max > 65536)
    invalid("memory size must be at most 65536 pages (4GiB)");
  if (m.limits.max && *m.limits.max < m.limits.min)
    invalid("size minimum must not be greater than maximum");
  return m;
}

GlobalType read_globaltype(Reader& r) {
  GlobalType g;
  g.type = read_valtype(r);
  uint8_t m = r.u8();
  if (m > 1) malformed("malformed mutability");
  g.mut = m == 1;
  return g;
}

// One decoder handles one module: run moves the finished ModuleData out, so it cannot be called a
// second time.
class Decoder {
 public:
  explicit Decoder(std::span<const uint8_t> bytes) : r_(bytes.data(), bytes.size()) {}

  std::unique_ptr<ModuleData> run() {
    // The length is tested first so that a short input reports the missing header. The constant is
    // the bytes 00 61 73 6D read as a little-endian number.
    if (r_.left() < 4 || r_.fixed32() != 0x6D736100u) malformed("magic header not detected");
    if (r_.left() < 4 || r_.fixed32() != 1u) malformed("unknown binary version");
    int last_rank = 0;
    while (!r_.eof()) {
      uint8_t id = r_.u8();
      uint32_t size = r_.u32();
      if (size > r_.left()) malformed("unexpected end of section or function");
      // The section gets a reader of its own, limited to its declared size, while the outer reader
      // jumps past it at once. The check after the switch then catches sections that leave bytes
      // unread.
      Reader s(r_.pos(), size);
      r_.skip(size);
      // Custom sections may stand anywhere and repeat, so they bypass the order check. Only the
      // name is decoded; the rest of the payload is ignored.
      if (id == 0) {
        s.name();
        continue;
      }
      // Maps a section id to its place in the file. Data count has id 12 but must come before
      // code, so it ranks 10, code ranks 11 and data 12.
      static const int rank[13] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10};
      if (id > 12) malformed("malformed section id");
      // Using <= rejects a repeated section as well as one out of order.
      if (rank[id] <= last_rank) malformed("unexpected content after last section");
      last_rank = rank[id];
      switch (id) {
        case 1: types(s); break;
        case 2: imports(s); break;
        case 3: functions(s); break;
        case 4: tables(s); break;
        case 5: memories(s); break;
        case 6: globals(s); break;
        case 7: exports(s); break;
        case 8: start(s); break;
        case 9: elems(s); break;
        case 10: code(s); break;
        case 11: datas(s); break;
        case 12:
          data_count_ = s.u32();
          has_data_count_ = true;
          break;
      }
      if (!s.eof()) malformed("section size mismatch");
    }
    // Catches a function section with no code section at all, where code() never runs: two
    // declared functions and no bodies give 2 against 0.
    if (m_->func_types.size() != m_->num_imported_funcs + m_->codes.size())
      malformed("function and code section have inconsistent lengths");
    if (has_data_count_ && data_count_ != m_->datas.size())
      malformed("data count and data section have inconsistent lengths");
    return std::move(m_);
  }

 private:
  void types(Reader& s) {
    uint32_t n = s.count();
    for (uint32_t i = 0; i < n; ++i) {
      if (s.u8() != 0x60) malformed("integer representation too long");
      FuncType t;
      uint32_t np = s.count();
      for (uint32_t k = 0; k < np; ++k) t.params.push_back(read_valtype(s));
      uint32_t nr = s.count();
      for (uint32_t k = 0; k < nr; ++k) t.results.push_back(read_valtype(s));
      // Interned before the move below empties t. type_ids and types stay parallel, one entry per
      // type index.
      m_->type_ids.push_back(intern_type(t));
      m_->types.push_back(std::move(t));
    }
  }
  void imports(Reader& s) {
    uint32_t n = s.count();
    for (uint32_t i = 0; i < n; ++i) {
      ImportDesc d;
      d.module = s.name();
      d.name = s.name();
      uint8_t kind = s.u8();
      switch (kind) {
        case 0: {
          uint32_t t = s.u32();
          if (t >= m_->types.size()) invalid("unknown type");
          d.kind = ExternKind::func;
          d.func = m_->types[t];
          // Imports come before definitions in each index space. Pushing them here, in an earlier
          // section, gives them the lowest indices, and the num_imported counters mark where the
          // module's own entries begin.
          m_->func_types.push_back(t);
          m_->num_imported_funcs++;
          break;
        }
        case 1:
          d.kind = ExternKind::table;
          d.table = read_tabletype(s);
          m_->tables.push_back(d.table);
          m_->num_imported_tables++;
          break;
        case 2:
          d.kind = ExternKind::memory;
          d.memory = read_memtype(s);
          m_->memories.push_back(d.memory);
          m_->num_imported_memories++;
          break;
        case 3:
          d.kind = ExternKind::global;
          d.global = read_globaltype(s);
          m_->globals.push_back(d.global);
          m_->num_imported_globals++;
          break;
        default:
          malformed("malformed import kind");
      }
      m_->imports.push_back(std::move(d));
    }
    if (m_->memories.size() > 1) invalid("multiple memories");
  }
  void functions(Reader& s) {
    uint32_t n = s.count();
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t t = s.u32();
      if (t >= m_->types.size()) invalid("unknown type");
      m_->func_types.push_back(t);
    }
  }
  void tables(Reader& s) {
    uint32_t n = s.count();
    for (uint32_t i = 0; i < n; ++i) m_->tables.push_back(read_tabletype(s));
  }
  void memories(Reader& s) {
    uint32_t n = s.count();
    for (uint32_t i = 0; i < n; ++i) m_->memories.push_back(read_memtype(s));
    // Counts an imported memory too, so one import plus one definition is refused.
    if (m_->memories.size() > 1) invalid("multiple memories");
  }
  // Accepts exactly one constant instruction followed by the end opcode, and checks that its type
  // is the expected one.
  ConstExpr const_expr(Reader& s, ValType expect) {
    ConstExpr c;
    uint8_t op = s.u8();
    switch (op) {
      // The cast to uint32_t keeps the upper half clear: -1 is stored as 0xFFFFFFFF and not as
      // sixty-four one bits.
      case 0x41: c.type = ValType::i32; c.bits = static_cast<uint32_t>(s.s32()); break;
      case 0x42: c.type = ValType::i64; c.bits = static_cast<uint64_t>(s.s64()); break;
      case 0x43: c.type = ValType::f32; c.bits = s.fixed32(); break;
      case 0x44: c.type = ValType::f64; c.bits = s.fixed64(); break;
      case 0xD0:
        c.kind = ConstExpr::Kind::ref_null;
        c.type = read_reftype(s);
        break;
      case 0xD2:
        c.kind = ConstExpr::Kind::ref_func;
        c.type = ValType::funcref;
        c.index = s.u32();
        if (c.index >= m_->func_types.size()) invalid("unknown function");
        refs_.insert(c.index);
        break;
      case 0x23:
        c.kind = ConstExpr::Kind::global_get;
        c.index = s.u32();
        // Only imported globals may be read, and the next check demands an immutable one, so the
        // value is known before the module's own globals are initialized.
        if (c.index >= m_->num_imported_globals) invalid("unknown global");
        if (m_->globals[c.index].mut) invalid("constant expression required");
        c.type = m_->globals[c.index].type;
        break;
      case 0x0B:
        invalid("type mismatch");
      default:
        // Any other instruction is not constant; an unknown opcode is still malformed.
        if ((op >= 0x45 && op <= 0xC4) || op == 0x20 || op == 0x24 || op == 0x01 || op == 0x00)
          invalid("constant expression required");
        malformed("illegal opcode");
    }
    // A second real instruction where the end should be would leave an extra value, hence a type
    // error; other bytes count as malformed.
    uint8_t end = s.u8();
    if (end != 0x0B) {
      if ((end >= 0x41 && end <= 0xC4) || end == 0x23 || end == 0x20 || end == 0xD0 ||
          end == 0xD2 || end == 0x1A || end == 0x01)
        invalid("type mismatch");
      malformed("illegal opcode");
    }
    if (c.type != expect) invalid("type mismatch");
    return c;
  }
  void globals(Reader& s) {
    uint32_t n = s.count();
    for (uint32_t i = 0; i < n; ++i) {
      GlobalType g = read_globaltype(s);
      ConstExpr init = const_expr(s, g.type);
      m_->globals.push_back(g);
      // Holds entries for defined globals only: entry i belongs to global num_imported_globals +
      // i.
      m_->global_inits.push_back(init);
    }
  }
  void exports(Reader& s) {
    uint32_t n = s.count();
    std::set<std::string> names;
    for (uint32_t i = 0; i < n; ++i) {
      ExportDesc e;
      e.name = s.name();
      uint8_t k = s.u8();
      e.index = s.u32();
      switch (k) {
        case 0:
          if (e.index >= m_->func_types.size()) invalid("unknown function");
          // Exporting a function also makes it a legal target for ref.func inside bodies.
          refs_.insert(e.index);
          break;
        case 1:
          if (e.index >= m_->tables.size()) invalid("unknown table");
          break;
        case 2:
          if (e.index >= m_->memories.size()) invalid("unknown memory");
          break;
        case 3:
          if (e.index >= m_->globals.size()) invalid("unknown global");
          break;
        default:
          malformed("malformed export kind");
      }
      // The cast is valid because the switch has refused kinds above 3 and the enum uses the
      // binary format's numbers.
      e.kind = static_cast<ExternKind>(k);
      if (!names.insert(e.name).second) invalid("duplicate export name");
      m_->exports.push_back(std::move(e));
    }
  }
  void start(Reader& s) {
    uint32_t f = s.u32();
    if (f >= m_->func_types.size()) invalid("unknown function");
    const FuncType& t = m_->types[m_->func_types[f]];
    if (!t.params.empty() || !t.results.empty()) invalid("start function");
    m_->has_start = true;
    m_->start = f;
  }
  void elems(Reader& s) {
    uint32_t n = s.count();
    for (uint32_t i = 0; i < n; ++i) {
      ElemSeg e;
      uint32_t flags = s.u32();
      if (flags > 7) malformed("malformed elements segment kind");
      // Bit 0 separates active segments from the others. Bit 1 then means an explicit table index
      // or, for a non-active segment, declarative. Bit 2 selects expressions over plain function
      // indices. Flags 5 is thus a passive segment of expressions, and 3 a declarative one of
      // indices.
      bool passive_or_decl = flags & 1;
      bool explicit_table = flags & 2;
      bool exprs = flags & 4;
      if (!passive_or_decl) {
        e.mode = SegMode::active;
        if (explicit_table) e.table = s.u32();
        if (e.table >= m_->tables.size()) invalid("unknown table");
        e.offset = const_expr(s, ValType::i32);
      } else {
        e.mode = explicit_table ? SegMode::declarative : SegMode::passive;
      }
      if (passive_or_decl || explicit_table) {
        if (exprs) {
          e.type = read_reftype(s);
        } else {
          if (s.u8() != 0x00) malformed("malformed element kind");
          e.type = ValType::funcref;
        }
      }
      uint32_t count = s.count();
      for (uint32_t k = 0; k < count; ++k) {
        if (exprs) {
          e.items.push_back(const_expr(s, e.type));
        } else {
          // A plain index is stored as a ref_func expression, so users of the segment see a single
          // item form.
          ConstExpr c;
          c.kind = ConstExpr::Kind::ref_func;
          c.type = ValType::funcref;
          c.index = s.u32();
          if (c.index >= m_->func_types.size()) invalid("unknown function");
          refs_.insert(c.index);
          e.items.push_back(c);
        }
      }
      if (e.mode == SegMode::active && m_->tables[e.table].elem != e.type)
        invalid("type mismatch");
      m_->elems.push_back(std::move(e));
    }
  }
  void code(Reader& s) {
    uint32_t n = s.count();
    if (n != m_->func_types.size() - m_->num_imported_funcs)
      malformed("function and code section have inconsistent lengths");
    // A flat byte per function replaces the set for quick lookup. The set is complete here, as
    // globals, exports and elements precede code, and its indices were range-checked on insertion.
    std::vector<uint8_t> refs(m_->func_types.size(), 0);
    for (uint32_t f : refs_) refs[f] = 1;
    // Data segments are decoded after the code; the translator checks indices against the
    // data count, which must then be present.
    if (has_data_count_) m_->datas.resize(data_count_);
    // Sized once before translation, so the address of a FuncCode stays the same while later
    // bodies are translated. The executor's direct calls hold such addresses.
    m_->codes.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t size = s.u32();
      if (size > s.left()) malformed("unexpected end of section or function");
      const uint8_t* body = s.pos();
      s.skip(size);
      translate_function(*m_, m_->num_imported_funcs + i, body, size, refs, has_data_count_,
                         m_->codes[i]);
    }
    // Drops the placeholders, so that datas() appends from index 0 and the final count check sees
    // real segments.
    if (has_data_count_) m_->datas.clear();
  }
  void datas(Reader& s) {
    uint32_t n = s.count();
    for (uint32_t i = 0; i < n; ++i) {
      DataSeg d;
      uint32_t flags = s.u32();
      if (flags > 2) malformed("malformed data segment kind");
      if (flags == 1) {
        d.mode = SegMode::passive;
      } else {
        d.mode = SegMode::active;
        // Flags 0 means memory 0 without naming it; the check below still fails if the module has
        // no memory.
        uint32_t mem = flags == 2 ? s.u32() : 0;
        if (mem >= m_->memories.size()) invalid("unknown memory");
        d.offset = const_expr(s, ValType::i32);
      }
      uint32_t len = s.u32();
      // The length is compared with what is left before any byte is copied.
      if (len > s.left()) malformed("unexpected end of section or function");
      d.bytes.assign(s.pos(), s.pos() + len);
      s.skip(len);
      m_->datas.push_back(std::move(d));
    }
  }

  Reader r_;
  std::unique_ptr<ModuleData> m_ = std::make_unique<ModuleData>();
  std::set<uint32_t> refs_;
  bool has_data_count_ = false;
  uint32_t data_count_ = 0;
};

}  // namespace

Module::Module(std::unique_ptr<ModuleData> d) : d_(std::move(d)) {}
// Defined here because the header only forward-declares ModuleData, and unique_ptr needs the
// complete type to delete it.
Module::~Module() = default;

Result<std::shared_ptr<const Module>> Module::compile(std::span<const uint8_t> bytes) {
  try {
    Decoder d(bytes);
    auto data = d.run();
    return std::shared_ptr<const Module>(std::make_shared<Module>(std::move(data)));
  } catch (const CompileError& e) {
    return Error{e.malformed ? Error::Kind::malformed : Error::Kind::invalid,
                 TrapKind::unreachable, e.message};
  } catch (const std::bad_alloc&) {
    return Error{Error::Kind::invalid, TrapKind::unreachable, "module too large"};
  }
}

const std::vector<ImportDesc>& Module::imports() const { return d_->imports; }
const std::vector<ExportDesc>& Module::exports() const { return d_->exports; }

// Export names are unique, so a match is the only one. The index also covers imported functions
// that are exported again.
std::optional<FuncType> Module::export_func_type(const std::string& name) const {
  for (const ExportDesc& e : d_->exports)
    if (e.name == name && e.kind == ExternKind::func)
      return d_->types[d_->func_types[e.index]];
  return std::nullopt;
}

}  // namespace zelvik::wasm_interp
