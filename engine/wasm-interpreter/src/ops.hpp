// Operation numbers of the translated code. Numeric operations keep the order of their wasm
// opcodes (0x45..0xC4) so that the translator maps them by offset.
#pragma once

#include <cstdint>

namespace zelvik::wasm_interp {

#define ZW_MISC_OPS(X)                                                                          \
  X(unreachable) X(br) X(br_if) X(br_unless) X(br_if64) X(br_unless64) X(br_table) X(ret)     \
  X(br_f) X(br_if_f) X(br_unless_f) X(br_if64_f) X(br_unless64_f)                              \
  X(ret1) X(fuel) X(call) X(call_direct) X(call_indirect) X(copy) X(const32) X(const64) X(select)  \
  X(global_get) X(global_set) X(table_get) X(table_set) X(table_size) X(table_grow)           \
  X(table_fill) X(table_copy) X(table_init) X(elem_drop) X(memory_size) X(memory_grow)        \
  X(memory_init) X(data_drop) X(memory_copy) X(memory_fill) X(ref_is_null) X(ref_func)        \
  X(load8s) X(load8u) X(load16s) X(load16u) X(load32s) X(load32u) X(load64) X(i32_load8s)    \
  X(i32_load16s) X(store8) X(store16) X(store32) X(store64) X(extend_u32) X(bad)             \
  ZW_ADDR_OPS(X, _rr) ZW_ADDR_OPS(X, _ri)

// Loads and stores whose address is an i32.add of two slots (_rr) or of a slot and a constant
// (_ri), folded into the access.
#define ZW_ADDR_OPS(X, sfx)                                                                    \
  X(load8s##sfx) X(load8u##sfx) X(load16s##sfx) X(load16u##sfx) X(load32s##sfx)                \
  X(load32u##sfx) X(load64##sfx) X(i32_load8s##sfx) X(i32_load16s##sfx) X(store8##sfx)         \
  X(store16##sfx) X(store32##sfx) X(store64##sfx)

enum Op : uint16_t {
#define ZW_ENUM(n) OP_##n,
  ZW_MISC_OPS(ZW_ENUM)
#undef ZW_ENUM
  OP_NUM,                        // + (opcode - 0x45), 128 entries
  OP_SAT = OP_NUM + 128,         // + (0xFC sub-opcode), 8 entries
  OP_IMM = OP_SAT + 8,           // integer binary ops with a constant right operand
  OP_BRIF = OP_IMM + 128,        // compare and branch when true
  OP_BRUNLESS = OP_BRIF + 128,   // compare and branch when false
  OP_BRIF_IMM = OP_BRUNLESS + 128,
  OP_BRUNLESS_IMM = OP_BRIF_IMM + 128,
  // The same four branching back to a loop head: they charge the loop's fuel themselves and
  // land after the loop's fuel op.
  OP_BRIF_F = OP_BRUNLESS_IMM + 128,
  OP_BRUNLESS_F = OP_BRIF_F + 128,
  OP_BRIF_IMM_F = OP_BRUNLESS_F + 128,
  OP_BRUNLESS_IMM_F = OP_BRIF_IMM_F + 128,
  // Two i32 operations in one: d = (x op1 y) op2 z, + (fuse_index(op1) * kFuseOps +
  // fuse_index(op2)) * 4 + (y immediate ? 1 : 0) + (z immediate ? 2 : 0).
  OP_FUSE = OP_BRUNLESS_IMM_F + 128,
  // An i32.add, then an i32 compare and branch: + (compare opcode - 0x46) * 16 + (b immediate ?
  // 1 : 0) + (branch when true ? 2 : 0) + (loop back-edge charging fuel ? 4 : 0) + (the add's y a
  // slot, not a constant ? 8 : 0). Fields: add's dst, x, y; compare's a, b; target; fuel.
  OP_ADDBR = OP_FUSE + 11 * 11 * 4,
  // Two f64 operations in one: d = (x op1 y) op2 z, or z op2 (x op1 y) (+1), + (ffuse_index(op1)
  // * 3 + ffuse_index(op2)) * 2.
  OP_FFUSE = OP_ADDBR + 10 * 16,
  // The i32 pairs whose first value was stored to a local (local.set or tee) that the second
  // reads: as OP_FUSE, with one more field, the local, written before the second operation.
  OP_FUSEK = OP_FFUSE + 3 * 3 * 2,
  // A run of n copies done in order, alone (+ 0), then jumping (+ 1), or then jumping back to a
  // loop head charging the loop's fuel (+ 2): + (n - 1) * 3. Fields: n (dst, src) pairs, then
  // the target and the fuel.
  OP_COPIES = OP_FUSEK + 11 * 11 * 4,
  // Chains of one operation over n slots, 4 <= n <= kMaxChain: d = s1 op s2 op ... op sn, for
  // i32 add (+ 0) and xor (+ 1): + (n - 4) * 2. Fields: d, then the n slots.
  OP_CHAIN = OP_COPIES + 8 * 3,
  // An i32 load whose value is the left operand (or either, for a commutative operation) of
  // an i32 add, and, xor, shl, shr_u or rotl: + ((load kind * 3 + address form) *
  // kLoadOps + loadop_index(op)) * 2 + (other operand immediate ? 1 : 0). Load kinds:
  // i32.load8_u, load8_s, load16_u, load; address forms: a slot, an add of two slots, of a slot
  // and a constant. Fields: dst, the address's two operands (the second unused for a slot),
  // offset, the other operand.
  OP_LOADOP = OP_CHAIN + 5 * 2,
  // An i32.load8_u, then an i32 eq or ne of its value and branch: + ((address form * 2 + (ne ?
  // 1 : 0)) * 2 + (b immediate ? 1 : 0)) * 2 + (branch when true ? 1 : 0). Fields: the
  // address's two operands, offset, b, target.
  OP_LOADBR = OP_LOADOP + 4 * 3 * 6 * 2,
  // An i32.store8 of the value the instruction before it just computed, into a slot's address
  // plus an offset: that instruction with two more fields, the address slot and the offset.
  // It writes its result as before, then stores the low byte. + 0..2: i32.load8_u by address
  // form; + 3 + form * 2 + (other operand immediate ? 1 : 0): an i32.load8_u and xor
  // (OP_LOADOP); + 9 + (n - 4): an xor chain (OP_CHAIN); + 14, 15: an i32.xor of slots, of a
  // slot and a constant.
  OP_STORE8 = OP_LOADBR + 3 * 2 * 2 * 2,
  // Xors of two or three rotations by constants: d = rotl(x2, k2) ^ rotl(x1, k1) (+ 0) and
  // d = rotl(x3, k3) ^ rotl(x2, k2) ^ rotl(x1, k1) (+ 1), the counts below 32. Fields: d, then
  // (x, k) pairs from the last rotation to the first.
  OP_ROTX = OP_STORE8 + 16,
  OP_COUNT = OP_ROTX + 2,
};

inline bool is_int_compare(uint8_t opc) {
  return (opc >= 0x46 && opc <= 0x4F) || (opc >= 0x51 && opc <= 0x5A);
}
// i32 add, sub, mul, and, or, xor, shl, shr_s, shr_u, rotl, rotr: the operations that pair.
constexpr int kFuseOps = 11;
constexpr int fuse_index(uint8_t opc) {
  return opc >= 0x6A && opc <= 0x6C ? opc - 0x6A : opc >= 0x71 && opc <= 0x78 ? opc - 0x71 + 3 : -1;
}
// The operations a load's value goes into (OP_LOADOP): the ones the kernels' profiles show
// after loads. Each one more is 24 handlers, and a few more made GCC stop keeping the memory's
// base and size in registers across the executor. A multiply is left out: the kernels ran
// slower with a load fused into it.
constexpr int kLoadOps = 6;
constexpr int loadop_index(uint8_t opc) {
  switch (opc) {
    case 0x6A: return 0;  // add
    case 0x71: return 1;  // and
    case 0x73: return 2;  // xor
    case 0x74: return 3;  // shl
    case 0x76: return 4;  // shr_u
    case 0x77: return 5;  // rotl
    default: return -1;
  }
}
// The longest chain of operands one instruction reads (OP_CHAIN).
constexpr uint32_t kMaxChain = 8;
// The longest run of copies one instruction does.
constexpr uint32_t kMaxCopies = 8;
// f64 add, sub, mul: the float operations that pair.
constexpr int ffuse_index(uint8_t opc) { return opc >= 0xA0 && opc <= 0xA2 ? opc - 0xA0 : -1; }
inline bool is_float_compare(uint8_t opc) { return opc >= 0x5B && opc <= 0x66; }
inline bool has_imm_form(uint8_t opc) {
  return is_int_compare(opc) || (opc >= 0x6A && opc <= 0x78) || (opc >= 0x7C && opc <= 0x8A);
}
inline bool is_i64_opcode(uint8_t opc) {
  return (opc >= 0x51 && opc <= 0x5A) || (opc >= 0x7C && opc <= 0x8A);
}

}  // namespace zelvik::wasm_interp
