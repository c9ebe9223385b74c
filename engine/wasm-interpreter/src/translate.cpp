// Validates one function body and translates it into slot-addressed threaded code in the same
// pass. Every operand-stack position has a fixed frame slot (locals first, then the stack), so
// values flow between instructions without pushes and pops. Reads of locals and constants stay
// lazy until a consumer needs a slot; a result that is stored straight into a local is written
// there by its producer; a compare feeding a branch becomes one compare-and-branch.
#include <algorithm>
#include <optional>

#include "internal.hpp"
#include "ops.hpp"
#include "reader.hpp"

namespace zelvik::wasm_interp {
namespace {

constexpr uint8_t kUnknown = 0;
constexpr size_t npos = static_cast<size_t>(-1);
constexpr uint32_t kMaxLocals = 50'000;
constexpr size_t kFuelOpSize = 12;  // handler and amount

enum Kind : uint8_t { TEMP, LOCAL, CONST };

struct Entry {
  uint8_t type = kUnknown;
  Kind kind = TEMP;
  uint32_t idx = 0;  // LOCAL: local index
  uint64_t imm = 0;  // CONST
  uint32_t pos = 0;  // stack position (set when popped)
};

enum CtrlOp : uint8_t { C_FUNC, C_BLOCK, C_LOOP, C_IF, C_ELSE };

struct Patch {
  size_t instr;
  size_t field;
};

struct Ctrl {
  CtrlOp op = C_BLOCK;
  std::vector<uint8_t> params, results;
  uint32_t height = 0;
  bool unreachable = false;
  bool live = true;
  size_t owner = 0;  // index of the ctrl whose fuel counter this level's instructions feed
  size_t start = 0;  // loop: offset of the loop head
  std::vector<Patch> patches;
  std::optional<Patch> else_patch;
  uint32_t spill = UINT32_MAX;
  uint32_t fuel_count = 0;
  size_t fuel_instr = npos;
  std::vector<size_t> fuel_fields;  // back-edges that charge this loop's fuel themselves
};

bool is_num(uint8_t t) { return t == 0x7F || t == 0x7E || t == 0x7D || t == 0x7C; }
bool is_reftype(uint8_t t) { return t == 0x70 || t == 0x6F; }
bool is_valtype(uint8_t t) { return is_num(t) || is_reftype(t); }

uint8_t mirror_cmp(uint8_t opc) {
  switch (opc) {
    case 0x48: return 0x4A;
    case 0x4A: return 0x48;
    case 0x49: return 0x4B;
    case 0x4B: return 0x49;
    case 0x4C: return 0x4E;
    case 0x4E: return 0x4C;
    case 0x4D: return 0x4F;
    case 0x4F: return 0x4D;
    case 0x53: return 0x55;
    case 0x55: return 0x53;
    case 0x54: return 0x56;
    case 0x56: return 0x54;
    case 0x57: return 0x59;
    case 0x59: return 0x57;
    case 0x58: return 0x5A;
    case 0x5A: return 0x58;
    case 0x46: case 0x47: case 0x6A: case 0x6C: case 0x71: case 0x72: case 0x73:
    case 0x51: case 0x52: case 0x7C: case 0x7E: case 0x83: case 0x84: case 0x85:
      return opc;
    default:
      return 0;
  }
}

// Operand and result types of the numeric opcodes 0x45..0xC4.
struct NumSig {
  uint8_t a, b, r;  // b == 0: unary
};
NumSig num_sig(uint8_t op) {
  constexpr uint8_t I = 0x7F, L = 0x7E, F = 0x7D, D = 0x7C;
  if (op == 0x45) return {I, 0, I};
  if (op <= 0x4F) return {I, I, I};
  if (op == 0x50) return {L, 0, I};
  if (op <= 0x5A) return {L, L, I};
  if (op <= 0x60) return {F, F, I};
  if (op <= 0x66) return {D, D, I};
  if (op <= 0x69) return {I, 0, I};
  if (op <= 0x78) return {I, I, I};
  if (op <= 0x7B) return {L, 0, L};
  if (op <= 0x8A) return {L, L, L};
  if (op <= 0x91) return {F, 0, F};
  if (op <= 0x98) return {F, F, F};
  if (op <= 0x9F) return {D, 0, D};
  if (op <= 0xA6) return {D, D, D};
  switch (op) {
    case 0xA7: return {L, 0, I};
    case 0xA8: case 0xA9: return {F, 0, I};
    case 0xAA: case 0xAB: return {D, 0, I};
    case 0xAC: case 0xAD: return {I, 0, L};
    case 0xAE: case 0xAF: return {F, 0, L};
    case 0xB0: case 0xB1: return {D, 0, L};
    case 0xB2: case 0xB3: return {I, 0, F};
    case 0xB4: case 0xB5: return {L, 0, F};
    case 0xB6: return {D, 0, F};
    case 0xB7: case 0xB8: return {I, 0, D};
    case 0xB9: case 0xBA: return {L, 0, D};
    case 0xBB: return {F, 0, D};
    case 0xBC: return {F, 0, I};
    case 0xBD: return {D, 0, L};
    case 0xBE: return {I, 0, F};
    case 0xBF: return {L, 0, D};
    case 0xC0: case 0xC1: return {I, 0, I};
    default: return {L, 0, L};  // 0xC2..0xC4
  }
}

class Translator {
 public:
  // `pool`: the float constants that loops read from slots of their own (floats have no
  // immediate forms), found by a first pass. Their slots follow the locals: a call takes the
  // frame above the operand stack's height.
  Translator(const ModuleData& m, uint32_t func_index, const uint8_t* body, size_t len,
             const std::vector<uint8_t>& refs, bool has_data_count, FuncCode& out,
             const std::vector<uint64_t>* pool = nullptr)
      : m_(m), r_(body, len), refs_(refs), has_data_count_(has_data_count), out_(out),
        code_(out.code), H_(handler_table()), pool_(pool),
        npool_(pool ? static_cast<uint32_t>(pool->size()) : 0) {
    const FuncType& ft = m.types[m.func_types[func_index]];
    type_ = &ft;
    out.type_index = m.func_types[func_index];
    for (ValType t : ft.params) locals_.push_back(static_cast<uint8_t>(t));
  }

  void run() {
    uint32_t groups = r_.u32();
    uint64_t total = locals_.size();
    for (uint32_t g = 0; g < groups; ++g) {
      uint32_t n = r_.u32();
      uint8_t t = r_.u8();
      total += n;
      if (total > kMaxLocals) malformed("too many locals");
      if (!is_valtype(t)) malformed("malformed value type");
      locals_.insert(locals_.end(), n, t);
    }
    nlocals_ = static_cast<uint32_t>(locals_.size());
    zero_gen_.assign(nlocals_, gen_);  // a call starts with its declared locals zeroed
    std::fill_n(zero_gen_.begin(), type_->params.size(), kNotZero);
    out_.num_params = static_cast<uint32_t>(type_->params.size());
    out_.num_results = static_cast<uint32_t>(type_->results.size());
    out_.num_locals = nlocals_;
    // Every call fills the pool's slots first.
    for (uint32_t k = 0; k < npool_; ++k) emit_const(nlocals_ + k, 0x7E, (*pool_)[k]);

    Ctrl f;
    f.op = C_FUNC;
    for (ValType t : type_->results) f.results.push_back(static_cast<uint8_t>(t));
    f.owner = 0;
    ctrls_.push_back(std::move(f));

    while (!ctrls_.empty()) {
      if (r_.eof()) malformed("unexpected end of section or function");
      uint8_t op = r_.u8();
      ctrls_[ctrls_.back().owner].fuel_count++;
      dead_ = !(ctrls_.back().live && !ctrls_.back().unreachable);
      step(op);
    }
    if (!r_.eof()) malformed("section size mismatch");
    for (auto& [field, spill] : spill_fixups_)
      put32_at(field, temp(max_height_ + spill));
    uint64_t slots = uint64_t{nlocals_} + npool_ + max_height_ + num_spills_ + 1;
    if (slots > (1u << 24)) invalid("function frame too large");
    out_.frame_slots = static_cast<uint32_t>(slots);
  }

 private:
  // ---- emission ----
  void put32(uint32_t v) {
    size_t n = code_.size();
    code_.resize(n + 4);
    std::memcpy(code_.data() + n, &v, 4);
  }
  void put64(uint64_t v) {
    size_t n = code_.size();
    code_.resize(n + 8);
    std::memcpy(code_.data() + n, &v, 8);
  }
  void put32_at(size_t at, uint32_t v) { std::memcpy(code_.data() + at, &v, 4); }
  // What the last instruction offers to the next one to fuse with: nothing, once another
  // begins or a jump may land.
  void forget_last() {
    last_ = Last{};
    cmp_load_ = Load{};
    load_ = Load{};
    pair_ = Pairable{};
    fpair_ = Pairable{};
    chain_ = Chain{};
    copy_at_ = npos;
  }
  size_t begin(uint32_t op) {
    forget_last();
    size_t at = code_.size();
    prev_start_ = cur_start_;
    prev_op_ = cur_op_;
    cur_start_ = at;
    cur_op_ = op;
    put64(reinterpret_cast<uintptr_t>(H_[op]));
    return at;
  }
  // Takes back the code from `at` on; the instruction before it stays known when `at` was the
  // start of the last one.
  void truncate_to(size_t at) {
    code_.resize(at);
    if (at == cur_start_) {
      cur_start_ = prev_start_;
      cur_op_ = prev_op_;
    } else {
      cur_start_ = npos;
    }
    prev_start_ = npos;
  }
  // A place other code may jump to: nothing known about the code before it holds there.
  void barrier() {
    forget_last();
    cur_start_ = prev_start_ = npos;
    ++gen_;
  }

  uint32_t temp(uint32_t pos) const { return nlocals_ + npool_ + pos; }

  void emit_const(uint32_t dst, uint8_t type, uint64_t v) {
    if (type == 0x7E || type == 0x7C || is_reftype(type)) {
      if (v >> 32) {
        begin(OP_const64);
        put32(dst);
        put64(v);
        return;
      }
    }
    begin(OP_const32);
    put32(dst);
    put32(static_cast<uint32_t>(v));
  }
  // Copies in a row (the moves of values between locals that compilers leave at loop ends)
  // become one instruction doing them in order.
  bool in_copy_run() const {
    return copy_at_ != npos && copy_at_ + 8 + 8 * copy_n_ == code_.size();
  }
  void emit_copy(uint32_t dst, uint32_t src) {
    if (dst == src) return;
    if (in_copy_run() && copy_n_ < kMaxCopies) {
      ++copy_n_;
      set_handler(copy_at_, OP_COPIES + (copy_n_ - 1) * 3);
      put32(dst);
      put32(src);
      return;
    }
    copy_at_ = begin(OP_copy);
    copy_n_ = 1;
    put32(dst);
    put32(src);
  }
  void set_handler(size_t at, uint32_t op) {
    const uintptr_t h = reinterpret_cast<uintptr_t>(H_[op]);
    std::memcpy(code_.data() + at, &h, 8);
    if (at == cur_start_) cur_op_ = op;
  }
  // Slot holding the value of a popped entry, materialising constants into its own slot; in a
  // loop, a float constant of the pool is read from its pool slot.
  uint32_t src(const Entry& e) {
    switch (e.kind) {
      case LOCAL: return e.idx;
      case CONST:
        if (loop_depth_ > 0 && (e.type == 0x7D || e.type == 0x7C)) {
          if (pool_) {
            auto it = std::find(pool_->begin(), pool_->end(), e.imm);
            if (it != pool_->end()) return nlocals_ + static_cast<uint32_t>(it - pool_->begin());
          } else if (pool_found_.size() < kMaxPool &&
                     std::find(pool_found_.begin(), pool_found_.end(), e.imm) == pool_found_.end()) {
            pool_found_.push_back(e.imm);
          }
        }
        emit_const(temp(e.pos), e.type, e.imm);
        return temp(e.pos);
      default: return temp(e.pos);
    }
  }

 public:
  const std::vector<uint64_t>& pool_found() const { return pool_found_; }

 private:
  void move_to(uint32_t dst, const Entry& e) {
    if (e.kind == CONST)
      emit_const(dst, e.type, e.imm);
    else
      emit_copy(dst, e.kind == LOCAL ? e.idx : temp(e.pos));
  }
  void materialize(size_t i) {
    Entry& e = stack_[i];
    if (e.kind == TEMP) return;
    if (!dead_) {
      Entry c = e;
      c.pos = static_cast<uint32_t>(i);
      move_to(temp(c.pos), c);
    }
    e.kind = TEMP;
  }
  void materialize_all() {
    for (size_t i = 0; i < stack_.size(); ++i) materialize(i);
  }

  // ---- operand stack ----
  void push(uint8_t t) {
    stack_.push_back(Entry{t, TEMP, 0, 0, 0});
    max_height_ = std::max<uint32_t>(max_height_, static_cast<uint32_t>(stack_.size()));
  }
  void push_entry(Entry e) {
    stack_.push_back(e);
    max_height_ = std::max<uint32_t>(max_height_, static_cast<uint32_t>(stack_.size()));
  }
  Entry pop() {
    Ctrl& c = ctrls_.back();
    if (stack_.size() == c.height) {
      if (c.unreachable) {
        Entry e;
        e.pos = static_cast<uint32_t>(stack_.size());
        return e;
      }
      invalid("type mismatch");
    }
    Entry e = stack_.back();
    stack_.pop_back();
    e.pos = static_cast<uint32_t>(stack_.size());
    return e;
  }
  Entry pop(uint8_t expect) {
    Entry e = pop();
    if (e.type != kUnknown && expect != kUnknown && e.type != expect) invalid("type mismatch");
    return e;
  }
  std::vector<Entry> pop_vals(const std::vector<uint8_t>& types) {
    std::vector<Entry> v(types.size());
    for (size_t i = types.size(); i-- > 0;) v[i] = pop(types[i]);
    return v;
  }
  void set_unreachable() {
    Ctrl& c = ctrls_.back();
    stack_.resize(c.height);
    c.unreachable = true;
  }

  // ---- control ----
  const std::vector<uint8_t>& label_types(const Ctrl& c) const {
    return c.op == C_LOOP ? c.params : c.results;
  }
  Ctrl& label(uint32_t depth) {
    if (depth >= ctrls_.size()) invalid("unknown label");
    return ctrls_[ctrls_.size() - 1 - depth];
  }
  // Whether a branch to `c` is a back-edge that charges the loop's fuel itself and lands
  // after the loop's fuel op, which then runs only when the loop is entered from above.
  static bool charges_loop_fuel(const Ctrl& c) { return c.op == C_LOOP && c.fuel_instr != npos; }
  // Emits a jump field targeting `c`: backward targets are known, forward ones patched at end.
  // A back-edge of the charging kind is followed by the loop's fuel, written at the loop's end.
  void target_field(Ctrl& c, size_t instr, bool charging = false) {
    size_t field = code_.size();
    put32(0);
    if (c.op == C_LOOP) {
      const size_t dest = charging ? c.fuel_instr + kFuelOpSize : c.start;
      put32_at(field, static_cast<uint32_t>(static_cast<int32_t>(dest) -
                                            static_cast<int32_t>(instr)));
      if (charging) {
        c.fuel_fields.push_back(code_.size());
        put32(0);
      }
    } else {
      c.patches.push_back({instr, field});
    }
  }
  void bind(const Patch& p) {
    cur_start_ = prev_start_ = npos;  // a jump lands here: no instruction may reach over it
    copy_at_ = npos;
    put32_at(p.field, static_cast<uint32_t>(static_cast<int32_t>(code_.size()) -
                                            static_cast<int32_t>(p.instr)));
  }
  // Values at stack positions [from, from + n) (given as entries) go to the label slots of c.
  bool needs_moves(const Ctrl& c, const std::vector<Entry>& vals) const {
    for (size_t i = 0; i < vals.size(); ++i)
      if (vals[i].kind != TEMP || vals[i].pos != c.height + i) return true;
    return false;
  }
  void emit_moves(const Ctrl& c, const std::vector<Entry>& vals) {
    for (size_t i = 0; i < vals.size(); ++i) move_to(temp(c.height + static_cast<uint32_t>(i)), vals[i]);
  }
  void emit_br(Ctrl& c) {
    const bool charging = charges_loop_fuel(c);
    if (in_copy_run()) {
      // The copies just before jump themselves.
      const size_t at = copy_at_;
      set_handler(at, OP_COPIES + (copy_n_ - 1) * 3 + (charging ? 2 : 1));
      copy_at_ = npos;
      target_field(c, at, charging);
      return;
    }
    size_t at = begin(charging ? OP_br_f : OP_br);
    target_field(c, at, charging);
  }
  void emit_return(std::vector<Entry> vals) {
    size_t n = vals.size();
    if (n == 0) {
      begin(OP_ret);
    } else if (n == 1) {
      if (vals[0].kind == TEMP && last_.dst_field != npos && last_.pos == vals[0].pos) {
        put32_at(last_.dst_field, 0);
        begin(OP_ret);
        return;
      }
      uint32_t s = src(vals[0]);
      if (s == 0) {
        begin(OP_ret);
      } else {
        begin(OP_ret1);
        put32(s);
      }
    } else {
      for (auto& v : vals) {
        if (v.kind != TEMP) move_to(temp(v.pos), v);
        v.kind = TEMP;
      }
      for (size_t i = 0; i < n; ++i) emit_copy(static_cast<uint32_t>(i), temp(vals[i].pos));
      begin(OP_ret);
    }
  }

  uint8_t read_blocktype(std::vector<uint8_t>& params, std::vector<uint8_t>& results) {
    int64_t bt = r_.s33();
    if (bt == -64) return 0;  // 0x40: empty
    if (bt < 0) {
      uint8_t t = static_cast<uint8_t>(bt & 0x7F);
      if (!is_valtype(t)) malformed("malformed value type");
      results.push_back(t);
      return 0;
    }
    if (static_cast<uint64_t>(bt) >= m_.types.size()) invalid("unknown type");
    const FuncType& ft = m_.types[bt];
    for (ValType t : ft.params) params.push_back(static_cast<uint8_t>(t));
    for (ValType t : ft.results) results.push_back(static_cast<uint8_t>(t));
    return 0;
  }

  void push_ctrl(CtrlOp op, std::vector<uint8_t> params, std::vector<uint8_t> results) {
    Ctrl c;
    c.op = op;
    c.live = !dead_;
    c.height = static_cast<uint32_t>(stack_.size() - params.size());
    c.params = std::move(params);
    c.results = std::move(results);
    c.owner = op == C_LOOP ? ctrls_.size() : ctrls_.back().owner;
    if (op == C_LOOP) ++loop_depth_;
    ctrls_.push_back(std::move(c));
  }

  void check_memory() {
    if (m_.memories.empty()) invalid("unknown memory");
  }
  void check_table(uint32_t t) {
    if (t >= m_.tables.size()) invalid("unknown table");
  }
  uint8_t local_type(uint32_t x) {
    if (x >= nlocals_) invalid("unknown local");
    return locals_[x];
  }
  bool has_local_refs(uint32_t x) const {
    for (const Entry& e : stack_)
      if (e.kind == LOCAL && e.idx == x) return true;
    return false;
  }

  // Stores a popped value into local x.
  void store_local(uint32_t x, const Entry& v) {
    if (dead_) return;
    const bool zero = v.kind == CONST && v.imm == 0;
    if (zero && zero_gen_[x] == gen_) return;  // it holds 0 already
    zero_gen_[x] = zero ? gen_ : kNotZero;
    if (has_local_refs(x)) {
      for (size_t i = 0; i < stack_.size(); ++i)
        if (stack_[i].kind == LOCAL && stack_[i].idx == x) materialize(i);
    }
    if (v.kind == TEMP && last_.dst_field != npos && last_.pos == v.pos) {
      put32_at(last_.dst_field, x);
      // The value now lives in the local: nothing may take it back. An i32 operation may still
      // pair with a next one that reads the local, writing the local as well.
      const bool keep = pair_.start != npos && pair_.pos == v.pos && pair_.keep == kNoKeep &&
                        last_.dst_field == pair_.start + 8;
      last_ = Last{};
      chain_ = Chain{};
      load_ = Load{};
      if (keep) {
        pair_.keep = x;
      } else {
        pair_ = Pairable{};
      }
      fpair_ = Pairable{};
      return;
    }
    move_to(x, v);
  }

  void set_dst(size_t field, uint32_t pos) {
    last_.dst_field = field;
    last_.pos = pos;
  }

  // Unary op writing position e.pos.
  size_t emit_unary(uint32_t op, const Entry& a) {
    uint32_t sa = src(a);
    size_t at = begin(op);
    set_dst(code_.size(), a.pos);
    put32(temp(a.pos));
    put32(sa);
    return at;
  }

  void numeric(uint8_t opc) {
    NumSig sig = num_sig(opc);
    if (sig.b == 0) {
      Entry a = pop(sig.a);
      if (dead_) return push(sig.r);
      // Reinterpretations and wrapping keep the bits where they are.
      if (opc == 0xA7 || (opc >= 0xBC && opc <= 0xBF)) {
        a.type = sig.r;
        if (a.kind == CONST && opc == 0xA7) a.imm &= 0xFFFFFFFFu;
        push_entry(a);
        return;
      }
      if (opc == 0xAD) {
        emit_unary(OP_extend_u32, a);
      } else {
        const Last prev = last_;
        size_t at = emit_unary(OP_NUM + (opc - 0x45), a);
        if (opc == 0x45 && a.kind == TEMP && prev.pos == a.pos && prev.start != npos &&
            prev.cmp && prev.cmp != 0x45 && prev.cmp != 0x50 && prev.cmp != 0x6A) {
          // i32.eqz of a compare just made: a branch on it branches on the compare, negated.
          last_.cmp = prev.cmp;
          last_.a = prev.a;
          last_.b = prev.b;
          last_.b_imm = prev.b_imm;
          last_.negate = !prev.negate;
          last_.start = prev.start;
        } else if (opc == 0x45 || opc == 0x50) {
          last_.cmp = opc;
          last_.a = rd32(code_.data() + at + 12);
          last_.start = at;
        }
      }
      push(sig.r);
      return;
    }
    Entry b = pop(sig.b);
    Entry a = pop(sig.a);
    if (dead_) return push(sig.r);
    bool i64 = is_i64_opcode(opc);
    auto imm_ok = [&](const Entry& e) {
      if (e.kind != CONST) return false;
      if (!i64) return true;
      int64_t v = static_cast<int64_t>(e.imm);
      return v >= INT32_MIN && v <= INT32_MAX;
    };
    uint8_t op = opc;
    const uint32_t rpos = a.pos;  // the result takes the lower position
    if (has_imm_form(opc) && !imm_ok(b) && imm_ok(a) && mirror_cmp(opc)) {
      op = mirror_cmp(opc);
      std::swap(a, b);
    }
    uint32_t dst = temp(rpos);
    if ((op == 0x6A || op == 0x73) && chain_.start != npos && try_chain(op, a, b, rpos)) {
      push(sig.r);
      return;
    }
    if (!i64 && fuse_index(op) >= 0 && pair_.start != npos && try_pair(op, a, b, rpos)) {
      push(sig.r);
      return;
    }
    if (!i64 && loadop_index(op) >= 0 && load_.start != npos && try_load_op(op, a, b, rpos)) {
      push(sig.r);
      return;
    }
    if (ffuse_index(op) >= 0 && fpair_.start != npos && try_fpair(op, a, b, rpos)) {
      push(sig.r);
      return;
    }
    // An eq or ne of a byte just loaded: the branch on it may take the load in.
    const Load ld = load_;
    const bool byte_cmp = (op == 0x46 || op == 0x47) && ld.start != npos && ld.kind == 0 &&
                          a.kind == TEMP && a.pos == ld.pos;
    if (has_imm_form(op) && imm_ok(b)) {
      uint32_t sa = src(a);
      size_t at = begin(OP_IMM + (op - 0x45));
      cmp_load_ = byte_cmp ? ld : Load{};
      set_dst(code_.size(), rpos);
      put32(dst);
      put32(sa);
      put32(static_cast<uint32_t>(b.imm));
      if (is_int_compare(op) || op == 0x6A) {
        last_.cmp = op;
        last_.a = sa;
        last_.b = static_cast<uint32_t>(b.imm);
        last_.b_imm = true;
        last_.start = at;
      }
      if (!i64 && fuse_index(op) >= 0)
        pair_ = Pairable{op, sa, static_cast<uint32_t>(b.imm), true, at, rpos};
    } else {
      uint32_t sa = src(a);
      uint32_t sb = src(b);
      size_t at = begin(OP_NUM + (op - 0x45));
      cmp_load_ = byte_cmp ? ld : Load{};
      set_dst(code_.size(), rpos);
      put32(dst);
      put32(sa);
      put32(sb);
      if (is_int_compare(op) || is_float_compare(op) || op == 0x6A) {
        last_.cmp = op;
        last_.a = sa;
        last_.b = sb;
        last_.b_imm = false;
        last_.start = at;
      }
      if (!i64 && fuse_index(op) >= 0) pair_ = Pairable{op, sa, sb, false, at, rpos};
      if (ffuse_index(op) >= 0) fpair_ = Pairable{op, sa, sb, false, at, rpos};
    }
    push(sig.r);
  }

  // An i32 operation on the value that the instruction just emitted (pair_) computed becomes
  // one fused instruction with it, when that value is its left operand or, for a commutative
  // operation, either one; the intermediate value is never stored.
  bool try_pair(uint8_t op, const Entry& a, const Entry& b, uint32_t rpos) {
    const bool commutative = op == 0x6A || op == 0x6C || (op >= 0x71 && op <= 0x73);
    const Entry* other = nullptr;
    // The first value: on the stack, or in the local it was stored to.
    auto first = [&](const Entry& e) {
      return pair_.keep == kNoKeep ? e.kind == TEMP && e.pos == pair_.pos
                                   : e.kind == LOCAL && e.idx == pair_.keep;
    };
    if (first(a)) {
      other = &b;
    } else if (commutative && first(b)) {
      other = &a;
    } else {
      return false;
    }
    // The other operand must need no code of its own: a constant goes in as an immediate.
    uint32_t z;
    bool z_imm = other->kind == CONST;
    if (z_imm) {
      z = static_cast<uint32_t>(other->imm);
    } else {
      z = src(*other);
    }
    const Pairable p = pair_;
    truncate_to(p.start);
    const bool keep = p.keep != kNoKeep;
    if (!keep && try_rotx(p.op, p.x, p.y, p.y_imm, op, *other, z, rpos)) return true;
    const size_t at = begin((keep ? OP_FUSEK : OP_FUSE) + (fuse_index(p.op) * kFuseOps + fuse_index(op)) * 4 +
                            (p.y_imm ? 1 : 0) + (z_imm ? 2 : 0));
    set_dst(code_.size(), rpos);
    put32(temp(rpos));
    put32(p.x);
    put32(p.y);
    put32(z);
    if (keep) put32(p.keep);
    // Two adds or two xors over slots: a chain that more of the same can join.
    if (!keep && p.op == op && (op == 0x6A || op == 0x73) && !p.y_imm && !z_imm)
      chain_ = Chain{op, at, 3, rpos};
    return true;
  }

  // A rotation by a constant xored with the value of the instruction before it, when that is a
  // rotation by a constant or an xor of two (OP_ROTX): one xor of the rotations. The earlier
  // value was on the stack only: nothing else reads its slot.
  bool try_rotx(uint8_t op1, uint32_t x, uint32_t k, bool k_imm, uint8_t op, const Entry& other, uint32_t z,
                uint32_t rpos) {
    constexpr uint32_t kRotlImm = OP_IMM + (0x77 - 0x45);
    if (op1 != 0x77 || op != 0x73 || !k_imm || other.kind != TEMP || cur_start_ == npos) return false;
    const size_t at = cur_start_;
    const size_t size = cur_op_ == kRotlImm ? 20 : cur_op_ == OP_ROTX ? 28 : 0;
    if (size == 0 || at + size != code_.size() || rd32(code_.data() + at + 8) != z) return false;
    std::vector<uint32_t> earlier;  // the (x, k) pairs of the instruction before, last first
    for (size_t f = at + 12; f < at + size; f += 4) earlier.push_back(rd32(code_.data() + f));
    if (cur_op_ == kRotlImm) earlier[1] &= 31;
    const uint32_t form = cur_op_ == kRotlImm ? 0 : 1;
    truncate_to(at);
    begin(OP_ROTX + form);
    set_dst(code_.size(), rpos);
    put32(temp(rpos));
    put32(x);
    put32(k & 31);
    for (uint32_t v : earlier) put32(v);
    return true;
  }

  // An add or xor whose operand is the value the chain of the same operation just emitted
  // computed (chain_), the other one in a slot, joins the chain: by associativity and
  // commutativity the sum or xor of all the slots is the same, the intermediate value unused.
  bool try_chain(uint8_t op, const Entry& a, const Entry& b, uint32_t rpos) {
    const Chain c = chain_;
    if (c.op != op || c.n >= kMaxChain || c.start != cur_start_ || code_.size() != c.start + 12 + 4 * c.n)
      return false;
    const Entry* other = nullptr;
    if (a.kind == TEMP && a.pos == c.pos) {
      other = &b;
    } else if (b.kind == TEMP && b.pos == c.pos) {
      other = &a;
    } else {
      return false;
    }
    if (other->kind == CONST) return false;
    const uint32_t z = src(*other);  // a slot already: no code
    set_handler(c.start, OP_CHAIN + (c.n + 1 - 4) * 2 + (op == 0x73 ? 1 : 0));
    put32_at(c.start + 8, temp(rpos));
    put32(z);
    // As a new instruction: the result may still go straight into a local, or be a chain's.
    last_ = Last{};
    pair_ = Pairable{};
    fpair_ = Pairable{};
    set_dst(c.start + 8, rpos);
    chain_ = Chain{op, c.start, c.n + 1, rpos};
    return true;
  }

  // The same for f64 add, sub and mul (fpair_): the intermediate stays in a register, rounded
  // to a double as before. The other operand must already be in a slot: a local, a value on
  // the stack, or a loop's pooled constant.
  bool try_fpair(uint8_t op, const Entry& a, const Entry& b, uint32_t rpos) {
    const Entry* other = nullptr;
    bool right = false;
    if (a.kind == TEMP && a.pos == fpair_.pos) {
      other = &b;
    } else if (b.kind == TEMP && b.pos == fpair_.pos) {
      other = &a;
      right = true;
    } else {
      return false;
    }
    if (other->kind == CONST && !pooled(*other)) return false;
    const uint32_t z = src(*other);
    const Pairable p = fpair_;
    truncate_to(p.start);
    begin(OP_FFUSE + (ffuse_index(p.op) * 3 + ffuse_index(op)) * 2 + (right ? 1 : 0));
    set_dst(code_.size(), rpos);
    put32(temp(rpos));
    put32(p.x);
    put32(p.y);
    put32(z);
    return true;
  }
  bool pooled(const Entry& e) const {
    return pool_ && loop_depth_ > 0 && (e.type == 0x7D || e.type == 0x7C) &&
           std::find(pool_->begin(), pool_->end(), e.imm) != pool_->end();
  }

  // The last instruction, when it is an i32 load that an operation on its value can take in.
  struct Load {
    size_t start = npos;
    int kind = 0;  // load8_u, load8_s, load16_u, load (see OP_LOADOP)
    int form = 0;  // address: a slot, two slots added, a slot and a constant added
    uint32_t a = 0, b = 0, off = 0;
    uint32_t pos = 0;  // stack position of its value
  };
  // A branch condition: a slot, or a compare whose instruction was just taken back so that
  // the branch can do the compare itself.
  struct Cond {
    uint8_t cmp = 0;
    uint32_t a = 0, b = 0;
    bool b_imm = false;
    bool negate = false;
    Load load;  // an i32.load8_u just before whose value a is (eq and ne)
  };
  Cond take_cond(const Entry& cond) {
    Cond c;
    if (cond.kind == TEMP && last_.cmp && last_.cmp != 0x6A && last_.pos == cond.pos && last_.start != npos &&
        last_.start < code_.size()) {
      c.cmp = last_.cmp;
      c.a = last_.a;
      c.b = last_.b;
      c.b_imm = last_.b_imm;
      c.negate = last_.negate;
      c.load = cmp_load_;
      truncate_to(last_.start);
      last_ = Last{};
      return c;
    }
    c.a = src(cond);
    return c;
  }
  // Emits the branch instruction without its target field; `charging`: the form of a loop
  // back-edge that charges the loop's fuel.
  size_t emit_branch(const Cond& c, bool when_true, bool charging = false) {
    if (c.negate) when_true = !when_true;
    if (c.cmp == 0) {
      size_t at = charging ? begin(when_true ? OP_br_if_f : OP_br_unless_f)
                           : begin(when_true ? OP_br_if : OP_br_unless);
      put32(c.a);
      return at;
    }
    if (c.cmp == 0x45 || c.cmp == 0x50) {
      bool is64 = c.cmp == 0x50;
      uint32_t op = charging ? (when_true ? (is64 ? OP_br_unless64_f : OP_br_unless_f)
                                          : (is64 ? OP_br_if64_f : OP_br_if_f))
                             : (when_true ? (is64 ? OP_br_unless64 : OP_br_unless)
                                          : (is64 ? OP_br_if64 : OP_br_if));
      size_t at = begin(op);
      put32(c.a);
      return at;
    }
    uint32_t base = charging ? (when_true ? (c.b_imm ? OP_BRIF_IMM_F : OP_BRIF_F)
                                          : (c.b_imm ? OP_BRUNLESS_IMM_F : OP_BRUNLESS_F))
                             : (when_true ? (c.b_imm ? OP_BRIF_IMM : OP_BRIF)
                                          : (c.b_imm ? OP_BRUNLESS_IMM : OP_BRUNLESS));
    if ((c.cmp == 0x46 || c.cmp == 0x47) && !charging && c.load.start != npos && c.load.start == cur_start_ &&
        code_.size() == c.load.start + (c.load.form == 0 ? 20 : 24)) {
      // The byte load just before becomes part of the branch, which compares what it read.
      const Load l = c.load;
      truncate_to(l.start);
      const size_t at = begin(OP_LOADBR + ((l.form * 2 + (c.cmp == 0x47 ? 1 : 0)) * 2 + (c.b_imm ? 1 : 0)) * 2 +
                              (when_true ? 1 : 0));
      put32(l.a);
      put32(l.b);
      put32(l.off);
      put32(c.b);
      return at;
    }
    constexpr uint32_t kAddImm = OP_IMM + (0x6A - 0x45), kAdd = OP_NUM + (0x6A - 0x45);
    if (c.cmp >= 0x46 && c.cmp <= 0x4F && (cur_op_ == kAddImm || cur_op_ == kAdd) && cur_start_ != npos &&
        cur_start_ + 20 == code_.size()) {
      // A loop counter's step and test: the i32.add just before becomes part of the branch,
      // which does the add (to the same destination) and then the compare.
      const size_t at = cur_start_;
      const bool y_slot = cur_op_ == kAdd;
      const uint32_t dst = rd32(code_.data() + at + 8), x = rd32(code_.data() + at + 12),
                     y = rd32(code_.data() + at + 16);
      truncate_to(at);
      begin(OP_ADDBR + (c.cmp - 0x46) * 16 + (c.b_imm ? 1 : 0) + (when_true ? 2 : 0) + (charging ? 4 : 0) +
            (y_slot ? 8 : 0));
      put32(dst);
      put32(x);
      put32(y);
      put32(c.a);
      put32(c.b);
      return at;
    }
    size_t at = begin(base + (c.cmp - 0x45));
    put32(c.a);
    put32(c.b);
    return at;
  }
  void materialize_results(const Ctrl& c) {
    if (dead_) return;
    size_t n = c.results.size();
    if (stack_.size() >= c.height + n)
      for (size_t i = stack_.size() - n; i < stack_.size(); ++i) materialize(i);
  }
  template <class F>
  void call_common(const FuncType& ft, F emit) {
    std::vector<uint8_t> ps;
    for (ValType t : ft.params) ps.push_back(static_cast<uint8_t>(t));
    auto vals = pop_vals(ps);
    if (!dead_) {
      for (auto& v : vals)
        if (v.kind != TEMP) move_to(temp(v.pos), v);
      emit(temp(static_cast<uint32_t>(stack_.size())));
    }
    for (ValType t : ft.results) push(static_cast<uint8_t>(t));
  }

  struct Last {
    size_t dst_field = npos;
    uint32_t pos = 0;
    uint8_t cmp = 0;
    uint32_t a = 0, b = 0;
    bool b_imm = false;
    bool negate = false;  // the value is the compare's result inverted (i32.eqz after it)
    size_t start = npos;
    bool start_valid() const { return start != npos; }
  };

  // The last instruction, when it is a chain of adds or xors over n slots (a fused pair of them
  // counts, n = 3) whose result (at stack position pos) more of the same can join.
  struct Chain {
    uint8_t op = 0;
    size_t start = npos;
    uint32_t n = 0;
    uint32_t pos = 0;
  };
  Chain chain_;

  Load load_;
  Load cmp_load_;  // with last_: the load the compare's left operand is the value of

  // The last instruction, when it is an i32 operation that can pair with the next one.
  struct Pairable {
    uint8_t op = 0;
    uint32_t x = 0, y = 0;
    bool y_imm = false;
    size_t start = npos;
    uint32_t pos = 0;  // stack position of its result
    uint32_t keep = kNoKeep;  // the local its result was stored to instead
  };
  static constexpr uint32_t kNoKeep = UINT32_MAX;

  void memarg(uint32_t natural_log2, uint32_t& offset) {
    uint32_t align = r_.u32();
    offset = r_.u32();
    check_memory();
    if (align > natural_log2) invalid("alignment must not be larger than natural");
  }

  // The i32.add that just produced the address at `pos`, taken back to be folded into the
  // access; false when there is none.
  bool take_address_add(uint32_t pos, Last& add) {
    if (last_.cmp != 0x6A || last_.pos != pos || last_.start == npos) return false;
    add = last_;
    truncate_to(last_.start);
    last_ = Last{};
    return true;
  }
  void load(uint8_t type, uint32_t natural, uint32_t op) {
    uint32_t off;
    memarg(natural, off);
    Entry a = pop(0x7F);
    if (dead_) return push(type);
    Last add;
    const int kind = op == OP_load8u ? 0 : op == OP_i32_load8s ? 1 : op == OP_load16u ? 2 : op == OP_load32u ? 3 : -1;
    if (a.kind == TEMP && take_address_add(a.pos, add)) {
      size_t k = op - OP_load8s;
      const size_t at = begin((add.b_imm ? OP_load8s_ri : OP_load8s_rr) + k);
      set_dst(code_.size(), a.pos);
      put32(temp(a.pos));
      put32(add.a);
      put32(add.b);
      put32(off);
      if (kind >= 0) load_ = Load{at, kind, add.b_imm ? 2 : 1, add.a, add.b, off, a.pos};
      push(type);
      return;
    }
    uint32_t sa = src(a);
    const size_t at = begin(op);
    set_dst(code_.size(), a.pos);
    put32(temp(a.pos));
    put32(sa);
    put32(off);
    if (kind >= 0) load_ = Load{at, kind, 0, sa, 0, off, a.pos};
    push(type);
  }
  // An i32 operation of OP_LOADOP's whose left operand (or either, when it commutes) is the value
  // the load just emitted (load_) read, the other one a slot or a constant, becomes one
  // instruction with it.
  bool try_load_op(uint8_t op, const Entry& a, const Entry& b, uint32_t rpos) {
    const Load l = load_;
    const size_t size = l.form == 0 ? 20 : 24;
    if (l.start != cur_start_ || code_.size() != l.start + size) return false;
    const bool commutative = op == 0x6A || op == 0x6C || (op >= 0x71 && op <= 0x73);
    const Entry* other = nullptr;
    if (a.kind == TEMP && a.pos == l.pos) {
      other = &b;
    } else if (commutative && b.kind == TEMP && b.pos == l.pos) {
      other = &a;
    } else {
      return false;
    }
    const bool y_imm = other->kind == CONST;
    const uint32_t y = y_imm ? static_cast<uint32_t>(other->imm) : src(*other);
    truncate_to(l.start);
    begin(OP_LOADOP + ((l.kind * 3 + l.form) * kLoadOps + loadop_index(op)) * 2 + (y_imm ? 1 : 0));
    set_dst(code_.size(), rpos);
    put32(temp(rpos));
    put32(l.a);
    put32(l.b);
    put32(l.off);
    put32(y);
    return true;
  }
  // An i32.store8 of the value that the instruction just emitted wrote (on the stack, or in
  // the local it was stored to), at an address already in a slot, becomes part of that
  // instruction when it is one of OP_STORE8's: it keeps its result, then stores the byte.
  bool try_store8_after(const Entry& v, const Entry& a, uint32_t off) {
    if (v.kind == CONST || a.kind == CONST || cur_start_ == npos) return false;
    int k = -1;
    size_t size = 0;
    const uint32_t lo_xor = OP_LOADOP + loadop_index(0x73) * 2;  // kind 0: i32.load8_u
    if (cur_op_ == OP_load8u || cur_op_ == OP_load8u_rr || cur_op_ == OP_load8u_ri) {
      k = cur_op_ == OP_load8u ? 0 : cur_op_ == OP_load8u_rr ? 1 : 2;
      size = k == 0 ? 20 : 24;
    } else if (cur_op_ >= lo_xor && cur_op_ < lo_xor + 3 * kLoadOps * 2 &&
               (cur_op_ - lo_xor) % (kLoadOps * 2) < 2) {
      const uint32_t form = (cur_op_ - lo_xor) / (kLoadOps * 2), imm = (cur_op_ - lo_xor) % 2;
      k = static_cast<int>(3 + form * 2 + imm);
      size = 28;
    } else if (cur_op_ >= OP_CHAIN && cur_op_ < OP_CHAIN + (kMaxChain - 3) * 2 && (cur_op_ - OP_CHAIN) % 2 == 1) {
      const uint32_t n = (cur_op_ - OP_CHAIN) / 2 + 4;
      k = static_cast<int>(9 + n - 4);
      size = 12 + 4 * n;
    } else if (cur_op_ == OP_NUM + (0x73 - 0x45) || cur_op_ == OP_IMM + (0x73 - 0x45)) {
      k = cur_op_ == OP_NUM + (0x73 - 0x45) ? 14 : 15;
      size = 20;
    } else {
      return false;
    }
    const uint32_t sv = v.kind == LOCAL ? v.idx : temp(v.pos);
    if (cur_start_ + size != code_.size() || rd32(code_.data() + cur_start_ + 8) != sv) return false;
    const size_t at = cur_start_;
    forget_last();
    set_handler(at, OP_STORE8 + static_cast<uint32_t>(k));
    put32(src(a));  // a slot already: no code
    put32(off);
    return true;
  }
  void store(uint8_t type, uint32_t natural, uint32_t op) {
    uint32_t off;
    memarg(natural, off);
    Entry v = pop(type);
    Entry a = pop(0x7F);
    if (dead_) return;
    if (op == OP_store8 && try_store8_after(v, a, off)) return;
    Last add;
    // The value must not need a slot that the folded add still reads.
    if (a.kind == TEMP && v.kind != TEMP && last_.cmp == 0x6A && last_.pos == a.pos &&
        (v.kind == LOCAL ||
         (last_.a != temp(v.pos) && (last_.b_imm || last_.b != temp(v.pos)))) &&
        take_address_add(a.pos, add)) {
      uint32_t sv = src(v);
      size_t k = op - OP_store8;
      begin((add.b_imm ? OP_store8_ri : OP_store8_rr) + k);
      put32(add.a);
      put32(add.b);
      put32(sv);
      put32(off);
      return;
    }
    uint32_t sa = src(a);
    uint32_t sv = src(v);
    begin(op);
    put32(sa);
    put32(sv);
    put32(off);
  }

  void step(uint8_t op);
  void step_fc();

  const ModuleData& m_;
  Reader r_;
  const std::vector<uint8_t>& refs_;
  bool has_data_count_;
  FuncCode& out_;
  std::vector<uint8_t>& code_;
  const void* const* H_;
  const FuncType* type_;
  std::vector<uint8_t> locals_;
  uint32_t nlocals_ = 0;
  std::vector<Entry> stack_;
  std::vector<Ctrl> ctrls_;
  uint32_t max_height_ = 0;
  uint32_t num_spills_ = 0;
  std::vector<std::pair<size_t, uint32_t>> spill_fixups_;
  bool dead_ = false;
  Last last_;
  Pairable pair_;
  Pairable fpair_;  // the same for an f64 add, sub or mul
  // Float constants that loops need in a slot: read from slots filled once per call, not
  // written again on every iteration.
  static constexpr size_t kMaxPool = 32;
  const std::vector<uint64_t>* pool_;
  uint32_t npool_;  // slots
  std::vector<uint64_t> pool_found_;
  uint32_t loop_depth_ = 0;
  size_t copy_at_ = npos;  // the last instruction, when it is a run of copies that a next one can join
  uint32_t copy_n_ = 0;    // the copies in that run
  // The last instruction and the one before it (start and op), npos when unknown or when a jump
  // may land after them.
  size_t cur_start_ = npos, prev_start_ = npos;
  uint32_t cur_op_ = 0, prev_op_ = 0;
  // Locals known to hold 0 since the last place code may jump to: zero_gen_[x] == gen_. A
  // store of 0 to such a local needs no code.
  static constexpr uint32_t kNotZero = UINT32_MAX;
  std::vector<uint32_t> zero_gen_;
  uint32_t gen_ = 0;
};

void Translator::step(uint8_t op) {
  switch (op) {
    case 0x00:  // unreachable
      if (!dead_) begin(OP_unreachable);
      set_unreachable();
      return;
    case 0x01:
      return;
    case 0x02:
    case 0x03:
    case 0x04: {
      std::vector<uint8_t> params, results;
      read_blocktype(params, results);
      std::optional<Entry> cond;
      if (op == 0x04) cond = pop(0x7F);
      auto vals = pop_vals(params);
      for (size_t i = 0; i < vals.size(); ++i) {
        vals[i].type = params[i];
        push_entry(vals[i]);
      }
      if (op == 0x04) {
        std::optional<size_t> at;
        uint32_t spill = UINT32_MAX;
        if (!dead_) {
          Cond cd = take_cond(*cond);
          materialize_all();
          if (!params.empty()) {
            // The else arm needs the params again: save them before the then arm overwrites.
            spill = num_spills_;
            num_spills_ += static_cast<uint32_t>(params.size());
            uint32_t h = static_cast<uint32_t>(stack_.size() - params.size());
            for (size_t i = 0; i < params.size(); ++i) {
              begin(OP_copy);
              spill_fixups_.push_back({code_.size(), spill + static_cast<uint32_t>(i)});
              put32(0);
              put32(temp(h + static_cast<uint32_t>(i)));
            }
          }
          at = emit_branch(cd, false);
        } else {
          materialize_all();
        }
        push_ctrl(C_IF, std::move(params), std::move(results));
        Ctrl& c = ctrls_.back();
        c.spill = spill;
        if (at) {
          c.else_patch = Patch{*at, code_.size()};
          put32(0);
        }
        return;
      }
      materialize_all();
      push_ctrl(op == 0x02 ? C_BLOCK : C_LOOP, std::move(params), std::move(results));
      if (op == 0x03) {
        Ctrl& c = ctrls_.back();
        barrier();
        c.start = code_.size();
        if (c.live) {
          c.fuel_instr = begin(OP_fuel);
          put32(0);
        }
        barrier();
      }
      return;
    }
    case 0x05: {  // else
      Ctrl& c = ctrls_.back();
      if (c.op != C_IF) malformed("else without if");
      materialize_results(c);
      pop_vals(c.results);
      if (stack_.size() != c.height) invalid("type mismatch");
      if (!dead_) emit_br(c);
      if (c.else_patch) {
        bind(*c.else_patch);
        c.else_patch.reset();
      }
      barrier();
      c.op = C_ELSE;
      c.unreachable = false;
      dead_ = !c.live;
      for (size_t i = 0; i < c.params.size(); ++i) {
        push(c.params[i]);
        if (!dead_ && c.spill != UINT32_MAX) {
          begin(OP_copy);
          put32(temp(c.height + static_cast<uint32_t>(i)));
          spill_fixups_.push_back({code_.size(), c.spill + static_cast<uint32_t>(i)});
          put32(0);
        }
      }
      barrier();
      return;
    }
    case 0x0B: {  // end
      Ctrl& c = ctrls_.back();
      materialize_results(c);
      pop_vals(c.results);
      if (stack_.size() != c.height) invalid("type mismatch");
      if (c.op == C_IF && c.params != c.results) invalid("type mismatch");
      if (c.live && (!c.patches.empty() || c.else_patch)) {
        for (const Patch& p : c.patches) bind(p);
        if (c.else_patch) bind(*c.else_patch);
        barrier();
      }
      if (c.op == C_LOOP && c.fuel_instr != npos) {
        const uint32_t cost = std::max<uint32_t>(1, c.fuel_count);
        put32_at(c.fuel_instr + 8, cost);
        for (size_t field : c.fuel_fields) put32_at(field, cost);
      }
      Ctrl done = std::move(ctrls_.back());
      ctrls_.pop_back();
      if (done.op == C_LOOP) --loop_depth_;
      if (ctrls_.empty()) {
        out_.entry_cost = std::max<uint32_t>(1, done.fuel_count);
        if (done.live) {
          dead_ = false;
          std::vector<Entry> vals(done.results.size());
          for (size_t i = 0; i < vals.size(); ++i) {
            vals[i].type = done.results[i];
            vals[i].pos = static_cast<uint32_t>(i);
          }
          emit_return(vals);
        }
        return;
      }
      for (uint8_t t : done.results) push(t);
      return;
    }
    case 0x0C: {  // br
      Ctrl& t = label(r_.u32());
      auto vals = pop_vals(label_types(t));
      if (!dead_) {
        emit_moves(t, vals);
        emit_br(t);
      }
      set_unreachable();
      return;
    }
    case 0x0D: {  // br_if
      Ctrl& t = label(r_.u32());
      Entry cond = pop(0x7F);
      const auto& types = label_types(t);
      auto vals = pop_vals(types);
      for (size_t i = 0; i < vals.size(); ++i) {
        Entry e = vals[i];
        e.type = types[i];
        push_entry(e);
      }
      if (dead_) return;
      Cond cd = take_cond(cond);
      if (needs_moves(t, vals)) {
        size_t at = emit_branch(cd, false);
        size_t field = code_.size();
        put32(0);
        emit_moves(t, vals);
        emit_br(t);
        bind(Patch{at, field});
        barrier();
      } else {
        const bool charging = charges_loop_fuel(t);
        size_t at = emit_branch(cd, true, charging);
        target_field(t, at, charging);
      }
      return;
    }
    case 0x0E: {  // br_table
      uint32_t n = r_.count();
      std::vector<uint32_t> depths(n + 1);
      for (uint32_t i = 0; i <= n; ++i) depths[i] = r_.u32();
      Entry idx = pop(0x7F);
      size_t arity = label_types(label(depths[n])).size();
      for (uint32_t i = 0; i <= n; ++i) {
        Ctrl& t = label(depths[i]);
        if (label_types(t).size() != arity) invalid("type mismatch");
        auto vals = pop_vals(label_types(t));
        for (size_t k = 0; k < vals.size(); ++k) push_entry(vals[k]);
      }
      auto vals = pop_vals(label_types(label(depths[n])));
      if (!dead_) {
        uint32_t si = src(idx);
        size_t at = begin(OP_br_table);
        put32(si);
        put32(n);
        std::vector<size_t> stubs;
        for (uint32_t i = 0; i <= n; ++i) {
          Ctrl& t = label(depths[i]);
          if (needs_moves(t, vals)) {
            stubs.push_back(code_.size());
            put32(0);
          } else {
            target_field(t, at);
            stubs.push_back(npos);
          }
        }
        for (uint32_t i = 0; i <= n; ++i) {
          if (stubs[i] == npos) continue;
          bind(Patch{at, stubs[i]});
          Ctrl& t = label(depths[i]);
          emit_moves(t, vals);
          emit_br(t);
        }
      }
      set_unreachable();
      return;
    }
    case 0x0F: {  // return
      std::vector<uint8_t> results;
      for (ValType t : type_->results) results.push_back(static_cast<uint8_t>(t));
      auto vals = pop_vals(results);
      if (!dead_) emit_return(vals);
      set_unreachable();
      return;
    }
    case 0x10: {  // call
      uint32_t f = r_.u32();
      if (f >= m_.func_types.size()) invalid("unknown function");
      const FuncType& ft = m_.types[m_.func_types[f]];
      call_common(ft, [&](uint32_t base) {
        if (f < m_.num_imported_funcs) {
          begin(OP_call);
          put32(f);
          put32(base);
        } else {
          // A function of this module runs in the caller's instance: the call names its code.
          begin(OP_call_direct);
          put64(reinterpret_cast<uintptr_t>(&m_.codes[f - m_.num_imported_funcs]));
          put32(base);
        }
      });
      return;
    }
    case 0x11: {  // call_indirect
      uint32_t ti = r_.u32();
      uint32_t table = r_.u32();
      if (ti >= m_.types.size()) invalid("unknown type");
      check_table(table);
      if (m_.tables[table].elem != ValType::funcref) invalid("type mismatch");
      Entry idx = pop(0x7F);
      const FuncType& ft = m_.types[ti];
      call_common(ft, [&](uint32_t base) {
        uint32_t si = src(idx);
        begin(OP_call_indirect);
        put32(table);
        put32(m_.type_ids[ti]);
        put32(si);
        put32(base);
      });
      return;
    }
    case 0x1A:
      pop();
      return;
    case 0x1B:
    case 0x1C: {  // select
      uint8_t t = kUnknown;
      if (op == 0x1C) {
        uint32_t n = r_.u32();
        if (n != 1) invalid("invalid result arity");
        t = r_.u8();
        if (!is_valtype(t)) malformed("malformed value type");
      }
      Entry c = pop(0x7F);
      Entry b = pop(t);
      Entry a = pop(t);
      if (op == 0x1B) {
        if ((a.type != kUnknown && !is_num(a.type)) || (b.type != kUnknown && !is_num(b.type)))
          invalid("type mismatch");
        if (a.type != kUnknown && b.type != kUnknown && a.type != b.type) invalid("type mismatch");
        t = a.type != kUnknown ? a.type : b.type;
      }
      if (!dead_) {
        uint32_t sc = src(c), sb = src(b), sa = src(a);
        begin(OP_select);
        set_dst(code_.size(), a.pos);
        put32(temp(a.pos));
        put32(sa);
        put32(sb);
        put32(sc);
      }
      push(t);
      return;
    }
    case 0x20: {
      uint32_t x = r_.u32();
      uint8_t t = local_type(x);
      Entry e{t, dead_ ? TEMP : LOCAL, x, 0, 0};
      push_entry(e);
      return;
    }
    case 0x21:
    case 0x22: {
      uint32_t x = r_.u32();
      uint8_t t = local_type(x);
      Entry v = pop(t);
      store_local(x, v);
      if (op == 0x22) push_entry(Entry{t, dead_ ? TEMP : LOCAL, x, 0, 0});
      return;
    }
    case 0x23: {
      uint32_t g = r_.u32();
      if (g >= m_.globals.size()) invalid("unknown global");
      if (!dead_) {
        begin(OP_global_get);
        set_dst(code_.size(), static_cast<uint32_t>(stack_.size()));
        put32(temp(static_cast<uint32_t>(stack_.size())));
        put32(g);
      }
      push(static_cast<uint8_t>(m_.globals[g].type));
      return;
    }
    case 0x24: {
      uint32_t g = r_.u32();
      if (g >= m_.globals.size()) invalid("unknown global");
      if (!m_.globals[g].mut) invalid("global is immutable");
      Entry v = pop(static_cast<uint8_t>(m_.globals[g].type));
      if (!dead_) {
        uint32_t s = src(v);
        begin(OP_global_set);
        put32(g);
        put32(s);
      }
      return;
    }
    case 0x25: {
      uint32_t t = r_.u32();
      check_table(t);
      Entry i = pop(0x7F);
      if (!dead_) {
        uint32_t si = src(i);
        begin(OP_table_get);
        put32(temp(i.pos));
        put32(t);
        put32(si);
      }
      push(static_cast<uint8_t>(m_.tables[t].elem));
      return;
    }
    case 0x26: {
      uint32_t t = r_.u32();
      check_table(t);
      Entry v = pop(static_cast<uint8_t>(m_.tables[t].elem));
      Entry i = pop(0x7F);
      if (!dead_) {
        uint32_t si = src(i), sv = src(v);
        begin(OP_table_set);
        put32(t);
        put32(si);
        put32(sv);
      }
      return;
    }
    case 0x28: return load(0x7F, 2, OP_load32u);
    case 0x29: return load(0x7E, 3, OP_load64);
    case 0x2A: return load(0x7D, 2, OP_load32u);
    case 0x2B: return load(0x7C, 3, OP_load64);
    case 0x2C: return load(0x7F, 0, OP_i32_load8s);
    case 0x2D: return load(0x7F, 0, OP_load8u);
    case 0x2E: return load(0x7F, 1, OP_i32_load16s);
    case 0x2F: return load(0x7F, 1, OP_load16u);
    case 0x30: return load(0x7E, 0, OP_load8s);
    case 0x31: return load(0x7E, 0, OP_load8u);
    case 0x32: return load(0x7E, 1, OP_load16s);
    case 0x33: return load(0x7E, 1, OP_load16u);
    case 0x34: return load(0x7E, 2, OP_load32s);
    case 0x35: return load(0x7E, 2, OP_load32u);
    case 0x36: return store(0x7F, 2, OP_store32);
    case 0x37: return store(0x7E, 3, OP_store64);
    case 0x38: return store(0x7D, 2, OP_store32);
    case 0x39: return store(0x7C, 3, OP_store64);
    case 0x3A: return store(0x7F, 0, OP_store8);
    case 0x3B: return store(0x7F, 1, OP_store16);
    case 0x3C: return store(0x7E, 0, OP_store8);
    case 0x3D: return store(0x7E, 1, OP_store16);
    case 0x3E: return store(0x7E, 2, OP_store32);
    case 0x3F: {
      if (r_.u8() != 0) malformed("zero byte expected");
      check_memory();
      if (!dead_) {
        begin(OP_memory_size);
        set_dst(code_.size(), static_cast<uint32_t>(stack_.size()));
        put32(temp(static_cast<uint32_t>(stack_.size())));
      }
      push(0x7F);
      return;
    }
    case 0x40: {
      if (r_.u8() != 0) malformed("zero byte expected");
      check_memory();
      Entry n = pop(0x7F);
      if (!dead_) {
        uint32_t sn = src(n);
        begin(OP_memory_grow);
        put32(temp(n.pos));
        put32(sn);
      }
      push(0x7F);
      return;
    }
    case 0x41: {
      uint32_t v = static_cast<uint32_t>(r_.s32());
      push_entry(Entry{0x7F, dead_ ? TEMP : CONST, 0, v, 0});
      max_height_ = std::max<uint32_t>(max_height_, static_cast<uint32_t>(stack_.size()));
      return;
    }
    case 0x42: {
      uint64_t v = static_cast<uint64_t>(r_.s64());
      push_entry(Entry{0x7E, dead_ ? TEMP : CONST, 0, v, 0});
      return;
    }
    case 0x43: {
      uint64_t v = r_.fixed32();
      push_entry(Entry{0x7D, dead_ ? TEMP : CONST, 0, v, 0});
      return;
    }
    case 0x44: {
      uint64_t v = r_.fixed64();
      push_entry(Entry{0x7C, dead_ ? TEMP : CONST, 0, v, 0});
      return;
    }
    case 0xD0: {
      uint8_t t = r_.u8();
      if (!is_reftype(t)) malformed("malformed reference type");
      push_entry(Entry{t, dead_ ? TEMP : CONST, 0, 0, 0});
      return;
    }
    case 0xD1: {
      Entry a = pop();
      if (a.type != kUnknown && !is_reftype(a.type)) invalid("type mismatch");
      if (!dead_) emit_unary(OP_ref_is_null, a);
      push(0x7F);
      return;
    }
    case 0xD2: {
      uint32_t f = r_.u32();
      if (f >= m_.func_types.size()) invalid("unknown function");
      if (!refs_[f]) invalid("undeclared function reference");
      if (!dead_) {
        begin(OP_ref_func);
        put32(temp(static_cast<uint32_t>(stack_.size())));
        put32(f);
      }
      push(0x70);
      return;
    }
    case 0xFC:
      step_fc();
      return;
    default:
      if (op >= 0x45 && op <= 0xC4) return numeric(op);
      malformed("illegal opcode");
  }
}

void Translator::step_fc() {
  uint32_t sub = r_.u32();
  if (sub <= 7) {
    constexpr uint8_t I = 0x7F, L = 0x7E, F = 0x7D, D = 0x7C;
    static const uint8_t in[8] = {F, F, D, D, F, F, D, D};
    static const uint8_t outt[8] = {I, I, I, I, L, L, L, L};
    Entry a = pop(in[sub]);
    if (!dead_) emit_unary(OP_SAT + sub, a);
    push(outt[sub]);
    return;
  }
  auto pop3 = [&](uint8_t t0, uint8_t t1, uint8_t t2, uint32_t s[3]) {
    Entry c = pop(t2), b = pop(t1), a = pop(t0);
    if (!dead_) {
      s[0] = src(a);
      s[1] = src(b);
      s[2] = src(c);
    }
  };
  uint32_t s[3];
  switch (sub) {
    case 8: {  // memory.init
      uint32_t seg = r_.u32();
      if (r_.u8() != 0) malformed("zero byte expected");
      check_memory();
      if (!has_data_count_) malformed("data count section required");
      if (seg >= m_.datas.size()) invalid("unknown data segment");
      pop3(0x7F, 0x7F, 0x7F, s);
      if (dead_) return;
      begin(OP_memory_init);
      put32(seg);
      put32(s[0]);
      put32(s[1]);
      put32(s[2]);
      return;
    }
    case 9: {
      uint32_t seg = r_.u32();
      if (!has_data_count_) malformed("data count section required");
      if (seg >= m_.datas.size()) invalid("unknown data segment");
      if (dead_) return;
      begin(OP_data_drop);
      put32(seg);
      return;
    }
    case 10: {
      if (r_.u8() != 0 || r_.u8() != 0) malformed("zero byte expected");
      check_memory();
      pop3(0x7F, 0x7F, 0x7F, s);
      if (dead_) return;
      begin(OP_memory_copy);
      put32(s[0]);
      put32(s[1]);
      put32(s[2]);
      return;
    }
    case 11: {
      if (r_.u8() != 0) malformed("zero byte expected");
      check_memory();
      pop3(0x7F, 0x7F, 0x7F, s);
      if (dead_) return;
      begin(OP_memory_fill);
      put32(s[0]);
      put32(s[1]);
      put32(s[2]);
      return;
    }
    case 12: {  // table.init
      uint32_t seg = r_.u32();
      uint32_t t = r_.u32();
      check_table(t);
      if (seg >= m_.elems.size()) invalid("unknown elem segment");
      if (m_.elems[seg].type != m_.tables[t].elem) invalid("type mismatch");
      pop3(0x7F, 0x7F, 0x7F, s);
      if (dead_) return;
      begin(OP_table_init);
      put32(t);
      put32(seg);
      put32(s[0]);
      put32(s[1]);
      put32(s[2]);
      return;
    }
    case 13: {
      uint32_t seg = r_.u32();
      if (seg >= m_.elems.size()) invalid("unknown elem segment");
      if (dead_) return;
      begin(OP_elem_drop);
      put32(seg);
      return;
    }
    case 14: {  // table.copy
      uint32_t dt = r_.u32();
      uint32_t st = r_.u32();
      check_table(dt);
      check_table(st);
      if (m_.tables[dt].elem != m_.tables[st].elem) invalid("type mismatch");
      pop3(0x7F, 0x7F, 0x7F, s);
      if (dead_) return;
      begin(OP_table_copy);
      put32(dt);
      put32(st);
      put32(s[0]);
      put32(s[1]);
      put32(s[2]);
      return;
    }
    case 15: {  // table.grow
      uint32_t t = r_.u32();
      check_table(t);
      Entry n = pop(0x7F);
      Entry init = pop(static_cast<uint8_t>(m_.tables[t].elem));
      if (!dead_) {
        uint32_t sn = src(n), si = src(init);
        begin(OP_table_grow);
        put32(temp(init.pos));
        put32(t);
        put32(si);
        put32(sn);
      }
      push(0x7F);
      return;
    }
    case 16: {
      uint32_t t = r_.u32();
      check_table(t);
      if (!dead_) {
        begin(OP_table_size);
        put32(temp(static_cast<uint32_t>(stack_.size())));
        put32(t);
      }
      push(0x7F);
      return;
    }
    case 17: {  // table.fill
      uint32_t t = r_.u32();
      check_table(t);
      Entry n = pop(0x7F);
      Entry v = pop(static_cast<uint8_t>(m_.tables[t].elem));
      Entry i = pop(0x7F);
      if (dead_) return;
      uint32_t si = src(i), sv = src(v), sn = src(n);
      begin(OP_table_fill);
      put32(t);
      put32(si);
      put32(sv);
      put32(sn);
      return;
    }
    default:
      malformed("illegal opcode");
  }
}

}  // namespace

std::optional<std::string> translate_function(const ModuleData& m, uint32_t func_index,
                                              const uint8_t* body, size_t len,
                                              const std::vector<uint8_t>& declared_refs,
                                              bool has_data_count, FuncCode& out) {
  Translator t(m, func_index, body, len, declared_refs, has_data_count, out);
  t.run();
  if (!t.pool_found().empty()) {
    // Again, with the loops' constants in slots of their own.
    const std::vector<uint64_t> pool = t.pool_found();
    out = FuncCode{};
    Translator again(m, func_index, body, len, declared_refs, has_data_count, out, &pool);
    again.run();
  }
  return std::nullopt;
}

}  // namespace zelvik::wasm_interp
