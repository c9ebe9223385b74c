// The executor: direct-threaded dispatch over translated code. Every value lives in a 64-bit
// frame slot; i32 and f32 values use the low half. Wasm calls do not recurse natively: frames go
// to the store's frame array, bounded by the call-depth limit.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "internal.hpp"
#include "ops.hpp"

namespace zelvik::wasm_interp {
namespace {

// Runs translated functions inside one large function, run, whose labels are the instruction
// handlers. The operation lists are macros expanded once to register handler addresses and again
// to emit the handlers. handler_table fills the address table by calling run without a store;
// execute calls it with one. Entry, ordinary calls and indirect calls meet at do_call, while
// returns, traps and finishes share their own exits. Fuel and the memory's base and size are
// cached in locals, so they must be synchronized around host calls and whenever a memory may have
// changed.
inline float f32_of(uint64_t v) { return std::bit_cast<float>(static_cast<uint32_t>(v)); }
inline double f64_of(uint64_t v) { return std::bit_cast<double>(v); }
// Widening from uint32_t fills the upper half of the slot with zeros: 1.0f becomes
// 0x000000003F800000.
inline uint64_t of_f32(float f) { return std::bit_cast<uint32_t>(f); }
inline uint64_t of_f64(double d) { return std::bit_cast<uint64_t>(d); }

template <class F>
inline F fmin_(F a, F b) {
  // NaN is the one value unequal to itself. Adding the operands gives a quiet NaN whichever side
  // it came from; without this line the last compare would be false and simply return b.
  if (a != a || b != b) return a + b;
  // -0 and +0 compare equal, yet the minimum of the two must be -0, so the sign bit decides: for a
  // = +0 and b = -0 this returns b.
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
template <class F>
inline F fmax_(F a, F b) {
  if (a != a || b != b) return a + b;
  // The mirror case: the maximum of -0 and +0 is +0, so a negative a gives way to b.
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}
// Rounding functions may pass a signalling NaN through unchanged; wasm wants it quieted.
template <class F>
inline F qnan(F a, F r) {
  // Adding a NaN to itself makes it quiet. For any other a the rounded value r is passed on.
  return a != a ? a + a : r;
}
// nearbyint follows the current rounding mode. In the default mode ties go to the even neighbour,
// as wasm requires: 2.5 gives 2 and 3.5 gives 4.
inline float nearest32(float a) { return a != a ? a + a : std::nearbyint(a); }
inline double nearest64(double a) { return a != a ? a + a : std::nearbyint(a); }

// Saturating truncations.
template <class I, class F>
inline I trunc_sat(F x) {
  // NaN converts to 0. It has to be tested first, because the range tests below are false for NaN
  // and it would reach the cast, which is undefined for it.
  if (x != x) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // 2^bits (or 2^(bits-1) for signed) is exact in every float type.
  constexpr F hi = std::is_signed_v<I> ? -lo : static_cast<F>(std::numeric_limits<I>::max()) + 1;
  // For signed targets values below the minimum are clamped: -3e9 to int32_t gives -2147483648.
  // For unsigned targets the border is -1, since -0.5 may go on to the cast and truncate to 0.
  if (std::is_signed_v<I> ? x < lo : x <= static_cast<F>(-1)) return std::numeric_limits<I>::min();
  // hi is the first value that no longer fits, so >= is needed: for int32_t it is 2147483648.0,
  // and both that and 3e9 give 2147483647.
  if (x >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

// Checked truncations: 0 ok, 1 invalid conversion (NaN), 2 overflow.
template <class I, class F>
inline int trunc_chk(F x, I& out) {
  // NaN has its own code so that the caller can raise invalid_conversion and not integer_overflow.
  // out is written only when the result is 0.
  if (x != x) return 1;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // For uint32_t in float the maximum rounds up to 4294967296 and adding 1 changes nothing; in
  // double 4294967295 + 1 is exact. Both give the same bound.
  constexpr F hi = std::is_signed_v<I> ? -lo : static_cast<F>(std::numeric_limits<I>::max()) + 1;
  if (std::is_signed_v<I>) {
    if (!(x >= lo && x < hi)) {
      // x in (lo - 1, lo) truncates to lo; only reachable for f64 -> i32.
      if (x > lo - 1 && x < lo) {
        // Example: -2147483648.5 lies below lo but above lo - 1 and truncates to -2147483648,
        // which fits. In float, lo - 1 rounds back to lo, so no value gets here.
        out = std::numeric_limits<I>::min();
        return 0;
      }
      return 2;
    }
  } else {
    // Fractions just below zero are accepted: -0.9 truncates to 0, while -1.0 is an overflow.
    if (!(x > static_cast<F>(-1) && x < hi)) return 2;
  }
  // The range tests above make this cast defined; C++ leaves it undefined for a value that does
  // not fit.
  out = static_cast<I>(x);
  return 0;
}

// i32 binary operations on uint32_t a, b.
#define I32_BINOPS(X)                                                                   \
  X(0x46, , a == b)                                                                     \
  X(0x47, , a != b)                                                                     \
  X(0x48, , static_cast<int32_t>(a) < static_cast<int32_t>(b))                          \
  X(0x49, , a < b)                                                                      \
  X(0x4A, , static_cast<int32_t>(a) > static_cast<int32_t>(b))                          \
  X(0x4B, , a > b)                                                                      \
  X(0x4C, , static_cast<int32_t>(a) <= static_cast<int32_t>(b))                         \
  X(0x4D, , a <= b)                                                                     \
  X(0x4E, , static_cast<int32_t>(a) >= static_cast<int32_t>(b))                         \
  X(0x4F, , a >= b)                                                                     \
  X(0x6A, , a + b)                                                                      \
  X(0x6B, , a - b)                                                                      \
  X(0x6C, , a * b)                                                                      \
  X(0x6D, CHK_DIVS(int32_t), static_cast<uint32_t>(static_cast<int32_t>(a) / static_cast<int32_t>(b))) \
  X(0x6E, CHK_DIV0, a / b)                                                              \
  X(0x6F, CHK_DIV0, b == 0xFFFFFFFFu ? 0u : static_cast<uint32_t>(static_cast<int32_t>(a) % static_cast<int32_t>(b))) \
  X(0x70, CHK_DIV0, a % b)                                                              \
  X(0x71, , a & b)                                                                      \
  X(0x72, , a | b)                                                                      \
  X(0x73, , a ^ b)                                                                      \
  X(0x74, , a << (b & 31))                                                              \
  X(0x75, , static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31)))                 \
  X(0x76, , a >> (b & 31))                                                              \
  X(0x77, , std::rotl(a, static_cast<int>(b & 31)))                                     \
  X(0x78, , std::rotr(a, static_cast<int>(b & 31)))

// i64 binary operations on uint64_t a, b.
#define I64_BINOPS(X)                                                                   \
  X(0x51, , a == b)                                                                     \
  X(0x52, , a != b)                                                                     \
  X(0x53, , static_cast<int64_t>(a) < static_cast<int64_t>(b))                          \
  X(0x54, , a < b)                                                                      \
  X(0x55, , static_cast<int64_t>(a) > static_cast<int64_t>(b))                          \
  X(0x56, , a > b)                                                                      \
  X(0x57, , static_cast<int64_t>(a) <= static_cast<int64_t>(b))                         \
  X(0x58, , a <= b)                                                                     \
  X(0x59, , static_cast<int64_t>(a) >= static_cast<int64_t>(b))                         \
  X(0x5A, , a >= b)                                                                     \
  X(0x7C, , a + b)                                                                      \
  X(0x7D, , a - b)                                                                      \
  X(0x7E, , a * b)                                                                      \
  X(0x7F, CHK_DIVS(int64_t), static_cast<uint64_t>(static_cast<int64_t>(a) / static_cast<int64_t>(b))) \
  X(0x80, CHK_DIV0, a / b)                                                              \
  X(0x81, CHK_DIV0, b == ~uint64_t{0} ? 0u : static_cast<uint64_t>(static_cast<int64_t>(a) % static_cast<int64_t>(b))) \
  X(0x82, CHK_DIV0, a % b)                                                              \
  X(0x83, , a & b)                                                                      \
  X(0x84, , a | b)                                                                      \
  X(0x85, , a ^ b)                                                                      \
  X(0x86, , a << (b & 63))                                                              \
  X(0x87, , static_cast<uint64_t>(static_cast<int64_t>(a) >> (b & 63)))                 \
  X(0x88, , a >> (b & 63))                                                              \
  X(0x89, , std::rotl(a, static_cast<int>(b & 63)))                                     \
  X(0x8A, , std::rotr(a, static_cast<int>(b & 63)))

// These repeat the compare rows of I32_BINOPS without the check column, for handlers that branch
// on the outcome directly instead of storing 0 or 1. An expression changed in one list must change
// in the other.
#define I32_CMPS(X)                                                                \
  X(0x46, a == b) X(0x47, a != b) X(0x48, static_cast<int32_t>(a) < static_cast<int32_t>(b)) \
  X(0x49, a < b) X(0x4A, static_cast<int32_t>(a) > static_cast<int32_t>(b)) X(0x4B, a > b)    \
  X(0x4C, static_cast<int32_t>(a) <= static_cast<int32_t>(b)) X(0x4D, a <= b)                 \
  X(0x4E, static_cast<int32_t>(a) >= static_cast<int32_t>(b)) X(0x4F, a >= b)
// The branch forms of these take a 32-bit immediate that is sign-extended to 64 bits, so an
// operand field of 0xFFFFFFFF stands for -1. Constants outside the int32_t range cannot be
// expressed that way and have to come from a slot.
#define I64_CMPS(X)                                                                \
  X(0x51, a == b) X(0x52, a != b) X(0x53, static_cast<int64_t>(a) < static_cast<int64_t>(b)) \
  X(0x54, a < b) X(0x55, static_cast<int64_t>(a) > static_cast<int64_t>(b)) X(0x56, a > b)    \
  X(0x57, static_cast<int64_t>(a) <= static_cast<int64_t>(b)) X(0x58, a <= b)                 \
  X(0x59, static_cast<int64_t>(a) >= static_cast<int64_t>(b)) X(0x5A, a >= b)

// Float compares: (opcode, reader, expression over a, b).
#define F_CMPS(X)                                                                       \
  X(0x5B, F32, a == b) X(0x5C, F32, a != b) X(0x5D, F32, a < b) X(0x5E, F32, a > b)      \
  X(0x5F, F32, a <= b) X(0x60, F32, a >= b) X(0x61, F64, a == b) X(0x62, F64, a != b)    \
  X(0x63, F64, a < b) X(0x64, F64, a > b) X(0x65, F64, a <= b) X(0x66, F64, a >= b)

// Other numeric operations: (opcode, reader of a, writer, expression over a).
#define UNOPS(X)                                                                    \
  X(0x45, U32, W32, a == 0)                                                         \
  X(0x50, U64, W32, a == 0)                                                         \
  X(0x67, U32, W32, std::countl_zero(a))                                            \
  X(0x68, U32, W32, std::countr_zero(a))                                            \
  X(0x69, U32, W32, std::popcount(a))                                               \
  X(0x79, U64, W64, std::countl_zero(a))                                            \
  X(0x7A, U64, W64, std::countr_zero(a))                                            \
  X(0x7B, U64, W64, std::popcount(a))                                               \
  X(0x8B, U32, W32, a & 0x7FFFFFFFu)                                                \
  X(0x8C, U32, W32, a ^ 0x80000000u)                                                \
  X(0x8D, F32, WF32, qnan(a, std::ceil(a)))                                                  \
  X(0x8E, F32, WF32, qnan(a, std::floor(a)))                                                 \
  X(0x8F, F32, WF32, qnan(a, std::trunc(a)))                                                 \
  X(0x90, F32, WF32, nearest32(a))                                                  \
  X(0x91, F32, WF32, std::sqrt(a))                                                  \
  X(0x99, U64, W64, a & 0x7FFFFFFFFFFFFFFFull)                                      \
  X(0x9A, U64, W64, a ^ 0x8000000000000000ull)                                      \
  X(0x9B, F64, WF64, qnan(a, std::ceil(a)))                                                  \
  X(0x9C, F64, WF64, qnan(a, std::floor(a)))                                                 \
  X(0x9D, F64, WF64, qnan(a, std::trunc(a)))                                                 \
  X(0x9E, F64, WF64, nearest64(a))                                                  \
  X(0x9F, F64, WF64, std::sqrt(a))                                                  \
  X(0xA7, U64, W32, static_cast<uint32_t>(a))                                       \
  X(0xAC, U32, W64, static_cast<int64_t>(static_cast<int32_t>(a)))                  \
  X(0xAD, U32, W64, a)                                                              \
  X(0xB2, U32, WF32, static_cast<float>(static_cast<int32_t>(a)))                   \
  X(0xB3, U32, WF32, static_cast<float>(a))                                         \
  X(0xB4, U64, WF32, static_cast<float>(static_cast<int64_t>(a)))                   \
  X(0xB5, U64, WF32, static_cast<float>(a))                                         \
  X(0xB6, F64, WF32, static_cast<float>(a))                                         \
  X(0xB7, U32, WF64, static_cast<double>(static_cast<int32_t>(a)))                  \
  X(0xB8, U32, WF64, static_cast<double>(a))                                        \
  X(0xB9, U64, WF64, static_cast<double>(static_cast<int64_t>(a)))                  \
  X(0xBA, U64, WF64, static_cast<double>(a))                                        \
  X(0xBB, F32, WF64, static_cast<double>(a))                                        \
  X(0xBC, U32, W32, a)                                                              \
  X(0xBD, U64, W64, a)                                                              \
  X(0xBE, U32, W32, a)                                                              \
  X(0xBF, U64, W64, a)                                                              \
  X(0xC0, U32, W32, static_cast<int32_t>(static_cast<int8_t>(a)))                   \
  X(0xC1, U32, W32, static_cast<int32_t>(static_cast<int16_t>(a)))                  \
  X(0xC2, U64, W64, static_cast<int64_t>(static_cast<int8_t>(a)))                   \
  X(0xC3, U64, W64, static_cast<int64_t>(static_cast<int16_t>(a)))                  \
  X(0xC4, U64, W64, static_cast<int64_t>(static_cast<int32_t>(a)))

// Binary float operations and float compares: (opcode, reader, writer, expression over a, b).
#define FBINOPS(X)                                                                  \
  X(0x5B, F32, W32, a == b) X(0x5C, F32, W32, a != b) X(0x5D, F32, W32, a < b)      \
  X(0x5E, F32, W32, a > b) X(0x5F, F32, W32, a <= b) X(0x60, F32, W32, a >= b)      \
  X(0x61, F64, W32, a == b) X(0x62, F64, W32, a != b) X(0x63, F64, W32, a < b)      \
  X(0x64, F64, W32, a > b) X(0x65, F64, W32, a <= b) X(0x66, F64, W32, a >= b)      \
  X(0x92, F32, WF32, a + b) X(0x93, F32, WF32, a - b) X(0x94, F32, WF32, a * b)     \
  X(0x95, F32, WF32, a / b) X(0x96, F32, WF32, fmin_(a, b))                         \
  X(0x97, F32, WF32, fmax_(a, b))                                                   \
  X(0x98, U32, W32, (a & 0x7FFFFFFFu) | (b & 0x80000000u))                          \
  X(0xA0, F64, WF64, a + b) X(0xA1, F64, WF64, a - b) X(0xA2, F64, WF64, a * b)     \
  X(0xA3, F64, WF64, a / b) X(0xA4, F64, WF64, fmin_(a, b))                         \
  X(0xA5, F64, WF64, fmax_(a, b))                                                   \
  X(0xA6, U64, W64, (a & 0x7FFFFFFFFFFFFFFFull) | (b & 0x8000000000000000ull))

// Checked float-to-int truncations: (opcode, int type, reader, writer).
#define TRUNCS(X)                                                                   \
  X(0xA8, int32_t, F32, W32) X(0xA9, uint32_t, F32, W32) X(0xAA, int32_t, F64, W32) \
  X(0xAB, uint32_t, F64, W32) X(0xAE, int64_t, F32, W64) X(0xAF, uint64_t, F32, W64) \
  X(0xB0, int64_t, F64, W64) X(0xB1, uint64_t, F64, W64)
// The first column is an index from 0 to 7 added to OP_SAT, not an opcode offset as in the other
// lists. The rows match TRUNCS in order and types, but use trunc_sat, so these handlers have no
// trap path.
#define SATS(X)                                                                     \
  X(0, int32_t, F32, W32) X(1, uint32_t, F32, W32) X(2, int32_t, F64, W32)          \
  X(3, uint32_t, F64, W32) X(4, int64_t, F32, W64) X(5, uint64_t, F32, W64)         \
  X(6, int64_t, F64, W64) X(7, uint64_t, F64, W64)

// The lists name these readers and writers by macro, so one handler body serves several types. U32
// drops the upper half of a slot and U64 takes it whole.
#define U32(v) static_cast<uint32_t>(v)
#define U64(v) static_cast<uint64_t>(v)
#define F32(v) f32_of(v)
#define F64(v) f64_of(v)
// Goes through uint32_t first, so a negative int32_t is zero-extended: -1 is stored as
// 0x00000000FFFFFFFF. W64 on the same value would set the upper half as well, which is what the
// sign-extending i64 rows rely on.
#define W32(x) static_cast<uint64_t>(static_cast<uint32_t>(x))
#define W64(x) static_cast<uint64_t>(x)
#define WF32(x) of_f32(x)
#define WF64(x) of_f64(x)

// The i32 operations that pair into fused instructions (see OP_FUSE).
inline uint32_t fz_0x6A(uint32_t a, uint32_t b) { return a + b; }
// In a fused i32 pair the first result is always the left operand of the second operation. (x + y)
// - z can therefore be fused, but z - (x + y) has no form here.
inline uint32_t fz_0x6B(uint32_t a, uint32_t b) { return a - b; }
inline uint32_t fz_0x6C(uint32_t a, uint32_t b) { return a * b; }
inline uint32_t fz_0x71(uint32_t a, uint32_t b) { return a & b; }
inline uint32_t fz_0x72(uint32_t a, uint32_t b) { return a | b; }
inline uint32_t fz_0x73(uint32_t a, uint32_t b) { return a ^ b; }
// Wasm takes shift counts modulo 32, while C++ leaves a count of 32 or more undefined. The mask
// settles both: a count of 33 shifts by 1.
inline uint32_t fz_0x74(uint32_t a, uint32_t b) { return a << (b & 31); }
// The signed cast makes this the arithmetic shift, which copies the sign bit: 0x80000000 shifted
// by 4 gives 0xF8000000.
inline uint32_t fz_0x75(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31));
}
inline uint32_t fz_0x76(uint32_t a, uint32_t b) { return a >> (b & 31); }
inline uint32_t fz_0x77(uint32_t a, uint32_t b) { return std::rotl(a, static_cast<int>(b & 31)); }
inline uint32_t fz_0x78(uint32_t a, uint32_t b) { return std::rotr(a, static_cast<int>(b & 31)); }
// Eleven operations, none of which can trap. Division and remainder are left out, since the fused
// handlers have no place for their checks.
#define FUSE_LIST(X, p)                                                                    \
  X(p, 0x6A) X(p, 0x6B) X(p, 0x6C) X(p, 0x71) X(p, 0x72) X(p, 0x73) X(p, 0x74) X(p, 0x75) \
  X(p, 0x76) X(p, 0x77) X(p, 0x78)
// The sixteen forms of an add then compare and branch (see OP_ADDBR).
#define ADDBR_FORMS(X, opc, expr)                                                               \
  X(opc, expr, 0) X(opc, expr, 1) X(opc, expr, 2) X(opc, expr, 3) X(opc, expr, 4) X(opc, expr, 5) \
  X(opc, expr, 6) X(opc, expr, 7) X(opc, expr, 8) X(opc, expr, 9) X(opc, expr, 10)              \
  X(opc, expr, 11) X(opc, expr, 12) X(opc, expr, 13) X(opc, expr, 14) X(opc, expr, 15)
// Expands to all 121 ordered pairs of the eleven operations. With four operand forms per pair that
// makes 484 handlers for OP_FUSE and as many for OP_FUSEK, so adding one operation to the list is
// costly in code size.
#define FUSE_PAIRS(X)                                                                       \
  FUSE_LIST(X, 0x6A) FUSE_LIST(X, 0x6B) FUSE_LIST(X, 0x6C) FUSE_LIST(X, 0x71)               \
  FUSE_LIST(X, 0x72) FUSE_LIST(X, 0x73) FUSE_LIST(X, 0x74) FUSE_LIST(X, 0x75)               \
  FUSE_LIST(X, 0x76) FUSE_LIST(X, 0x77) FUSE_LIST(X, 0x78)

// The f64 operations that pair (see OP_FFUSE).
inline double ff_0xA0(double a, double b) { return a + b; }
// The order of operands matters for subtraction. The f64 pairs therefore come in two forms, the
// first result on the left or on the right: with t = x * y, one computes t - z and the other z -
// t.
inline double ff_0xA1(double a, double b) { return a - b; }
inline double ff_0xA2(double a, double b) { return a * b; }
#define FFUSE_PAIRS(X)                                                                    \
  X(0xA0, 0xA0) X(0xA0, 0xA1) X(0xA0, 0xA2) X(0xA1, 0xA0) X(0xA1, 0xA1) X(0xA1, 0xA2)    \
  X(0xA2, 0xA0) X(0xA2, 0xA1) X(0xA2, 0xA2)

// The table index of a run is (n - 1) * 3 plus its form, so the lengths must be exactly 1 to
// kMaxCopies without gaps. The assert below ties the list to that constant.
#define COPY_RUNS(X) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8)
static_assert(kMaxCopies == 8);
// Chains start at four operands, hence the n - 4 in their table index: length 4 takes the first
// entries and length 8 the last.
#define CHAIN_LENGTHS(X) X(4) X(5) X(6) X(7) X(8)
// The load-then-operation forms (see OP_LOADOP): X(kind, loaded type, form, address, op). An
// int8_t widens to int32_t, then to the i32's bits.
#define LOADOP_OPS(X, kind, T, form, EA)                                                    \
  X(kind, T, form, EA, 0x6A) X(kind, T, form, EA, 0x71) X(kind, T, form, EA, 0x73)          \
  X(kind, T, form, EA, 0x74) X(kind, T, form, EA, 0x76) X(kind, T, form, EA, 0x77)
// The three address forms are a single slot, the sum of two slots, and a slot plus an immediate.
// The form number also enters the table index, so the numbers 0, 1 and 2 must stay in step with
// it.
#define LOADOP_FORMS(X, kind, T) \
  LOADOP_OPS(X, kind, T, 0, EA_PLAIN) LOADOP_OPS(X, kind, T, 1, EA_RR) LOADOP_OPS(X, kind, T, 2, EA_RI)
// The byte-load-and-branch forms (see OP_LOADBR): X(form, address, compare, is ne, b immediate,
// branch when true).
#define LOADBR_SENSES(X, form, EA, cmp, neg, k) X(form, EA, cmp, neg, k, 0) X(form, EA, cmp, neg, k, 1)
#define LOADBR_IMMS(X, form, EA, cmp, neg) LOADBR_SENSES(X, form, EA, cmp, neg, 0) LOADBR_SENSES(X, form, EA, cmp, neg, 1)
#define LOADBR_CMPS(X, form, EA) LOADBR_IMMS(X, form, EA, eq, 0) LOADBR_IMMS(X, form, EA, ne, 1)
// Gives 24 handlers: three address forms, eq or ne, slot or immediate, and two branch senses. The
// table index packs these as ((form * 2 + neg) * 2 + k) * 2 + sense, so the last one, with form 2
// and the rest 1, lands on 23.
#define LOADBRS(X) LOADBR_CMPS(X, 0, EA_PLAIN) LOADBR_CMPS(X, 1, EA_RR) LOADBR_CMPS(X, 2, EA_RI)
#define LOADOPS(X) \
  LOADOP_FORMS(X, 0, uint8_t) LOADOP_FORMS(X, 1, int8_t) LOADOP_FORMS(X, 2, uint16_t) LOADOP_FORMS(X, 3, uint32_t)
static_assert(kMaxChain == 8);
// The byte load-and-xor forms a byte store takes in (see OP_STORE8): X(form, address, other
// operand immediate).
#define ST8_LOS(X) X(0, EA_PLAIN, 0) X(0, EA_PLAIN, 1) X(1, EA_RR, 0) X(1, EA_RR, 1) X(2, EA_RI, 0) X(2, EA_RI, 1)

// Handler addresses by operation number. The entries are null until handler_table has run, and
// hold the same addresses afterwards.
void* g_table[OP_COUNT];

// A call's declared locals start at 0. Stored one by one: functions have few, and the compiler
// would otherwise make the loop a call to memset, dearer than the stores and saving registers.
inline void zero_locals(uint64_t* p, uint64_t* end) {
  for (; p < end; ++p) {
    *p = 0;
    // The empty statement claims to change p, so the compiler cannot see the loop as one block
    // fill.
    asm("" : "+r"(p));
  }
}

// Calls a host function with its arguments at nfp; results replace them. False on a trap, with
// the host's message in s.host_message (empty when the value stack has no room).
__attribute__((noinline)) bool call_host(StoreState& s, FuncInst* callee, uint64_t* nfp,
                                         Instance* caller_inst) {
  const FuncType& ft = *callee->type;
  size_t np = ft.params.size(), nr = ft.results.size();
  // Arguments and results share the slots from nfp on, so the larger count is what must fit: a
  // function with two parameters and one result needs two slots, and its result replaces the first
  // argument.
  if (nfp + std::max(np, nr) > s.stack_end) {
    // An empty message is the signal for missing stack room; the code after the call turns it into
    // call_stack_exhausted.
    s.host_message.clear();
    return false;
  }
  std::vector<Value> args(np), res(nr);
  for (size_t i = 0; i < np; ++i) args[i] = slot_value(ft.params[i], nfp[i]);
  // Results start as zero with their declared types, so a host function that leaves one untouched
  // returns 0 or null.
  for (size_t i = 0; i < nr; ++i) res[i] = Value{ft.results[i], 0};
  uint64_t* saved_top = s.stack_top;
  // Raised past the slots of this call while the host runs, because the host can reach the store
  // through its Caller. It is put back before the error test, so a trap leaves it restored as
  // well.
  s.stack_top = nfp + std::max(np, nr);
  Caller caller(*s.store, caller_inst);
  std::optional<std::string> err = (*callee->host)(caller, args, res);
  s.stack_top = saved_top;
  if (err) {
    // An empty text from the host is replaced, since an empty message would be taken for a full
    // value stack.
    s.host_message = err->empty() ? std::string("host trap") : std::move(*err);
    return false;
  }
  for (size_t i = 0; i < nr; ++i) nfp[i] = res[i].bits;
  return true;
}

// Works in two modes. With a null store it only fills g_table and returns; otherwise it executes
// entry with its arguments already at fp and leaves the results there. It returns false on a trap,
// with the reason in trap_out. A host function that calls back into the store leads to a nested
// run, which starts at the depth the outer one saved.
bool run(StoreState* sp, FuncInst* entry, uint64_t* fp, TrapKind& trap_out) {
  // Registration has to live in this function because the address of a label can only be taken
  // inside the function that contains it.
  if (sp == nullptr) {
    // Every entry gets a handler first, so an operation number that no list below claims ends in
    // an unreachable trap and not in a jump to null.
    for (auto& h : g_table) h = &&L_bad;
#define REG(n) g_table[OP_##n] = &&L_##n;
    ZW_MISC_OPS(REG)
#undef REG
#define REG_IBIN(opc, chk, expr)                   \
  g_table[OP_NUM + (opc - 0x45)] = &&L_num_##opc;  \
  g_table[OP_IMM + (opc - 0x45)] = &&L_imm_##opc;
    I32_BINOPS(REG_IBIN)
    I64_BINOPS(REG_IBIN)
#undef REG_IBIN
#define REG_CMP(opc, expr)                                            \
  g_table[OP_BRIF + (opc - 0x45)] = &&L_brif_##opc;                   \
  g_table[OP_BRUNLESS + (opc - 0x45)] = &&L_brunless_##opc;           \
  g_table[OP_BRIF_IMM + (opc - 0x45)] = &&L_brifi_##opc;              \
  g_table[OP_BRUNLESS_IMM + (opc - 0x45)] = &&L_brunlessi_##opc;      \
  g_table[OP_BRIF_F + (opc - 0x45)] = &&L_brif_f_##opc;               \
  g_table[OP_BRUNLESS_F + (opc - 0x45)] = &&L_brunless_f_##opc;       \
  g_table[OP_BRIF_IMM_F + (opc - 0x45)] = &&L_brifi_f_##opc;          \
  g_table[OP_BRUNLESS_IMM_F + (opc - 0x45)] = &&L_brunlessi_f_##opc;
    I32_CMPS(REG_CMP)
    I64_CMPS(REG_CMP)
#undef REG_CMP
#define REG_FCMP(opc, rd, expr)                                  \
  g_table[OP_BRIF + (opc - 0x45)] = &&L_brif_##opc;              \
  g_table[OP_BRUNLESS + (opc - 0x45)] = &&L_brunless_##opc;      \
  g_table[OP_BRIF_F + (opc - 0x45)] = &&L_brif_f_##opc;          \
  g_table[OP_BRUNLESS_F + (opc - 0x45)] = &&L_brunless_f_##opc;
    F_CMPS(REG_FCMP)
#undef REG_FCMP
#define REG_FUSE(o1, o2)                                                              \
  g_table[OP_FUSE + (fuse_index(o1) * kFuseOps + fuse_index(o2)) * 4 + 0] = &&L_fz_##o1##_##o2##_0; \
  g_table[OP_FUSE + (fuse_index(o1) * kFuseOps + fuse_index(o2)) * 4 + 1] = &&L_fz_##o1##_##o2##_1; \
  g_table[OP_FUSE + (fuse_index(o1) * kFuseOps + fuse_index(o2)) * 4 + 2] = &&L_fz_##o1##_##o2##_2; \
  g_table[OP_FUSE + (fuse_index(o1) * kFuseOps + fuse_index(o2)) * 4 + 3] = &&L_fz_##o1##_##o2##_3; \
  g_table[OP_FUSEK + (fuse_index(o1) * kFuseOps + fuse_index(o2)) * 4 + 0] = &&L_fk_##o1##_##o2##_0; \
  g_table[OP_FUSEK + (fuse_index(o1) * kFuseOps + fuse_index(o2)) * 4 + 1] = &&L_fk_##o1##_##o2##_1; \
  g_table[OP_FUSEK + (fuse_index(o1) * kFuseOps + fuse_index(o2)) * 4 + 2] = &&L_fk_##o1##_##o2##_2; \
  g_table[OP_FUSEK + (fuse_index(o1) * kFuseOps + fuse_index(o2)) * 4 + 3] = &&L_fk_##o1##_##o2##_3;
    FUSE_PAIRS(REG_FUSE)
#undef REG_FUSE
#define REG_ADDBR_K(opc, expr, k) g_table[OP_ADDBR + (opc - 0x46) * 16 + k] = &&L_ab_##opc##_##k;
#define REG_ADDBR(opc, expr) ADDBR_FORMS(REG_ADDBR_K, opc, expr)
    I32_CMPS(REG_ADDBR)
#undef REG_ADDBR
#undef REG_ADDBR_K
#define REG_FFUSE(o1, o2)                                                                 \
  g_table[OP_FFUSE + (ffuse_index(o1) * 3 + ffuse_index(o2)) * 2 + 0] = &&L_ff_##o1##_##o2##_0; \
  g_table[OP_FFUSE + (ffuse_index(o1) * 3 + ffuse_index(o2)) * 2 + 1] = &&L_ff_##o1##_##o2##_1;
    FFUSE_PAIRS(REG_FFUSE)
#undef REG_FFUSE
#define REG_COPIES(n)                                     \
  g_table[OP_COPIES + (n - 1) * 3 + 0] = &&L_copies_##n##_0; \
  g_table[OP_COPIES + (n - 1) * 3 + 1] = &&L_copies_##n##_1; \
  g_table[OP_COPIES + (n - 1) * 3 + 2] = &&L_copies_##n##_2;
    COPY_RUNS(REG_COPIES)
#undef REG_COPIES
#define REG_CHAIN(n)                                          \
  g_table[OP_CHAIN + (n - 4) * 2 + 0] = &&L_chain_add_##n; \
  g_table[OP_CHAIN + (n - 4) * 2 + 1] = &&L_chain_xor_##n;
    CHAIN_LENGTHS(REG_CHAIN)
#undef REG_CHAIN
#define REG_LOADOP(kind, T, form, EA, o)                                                      \
  g_table[OP_LOADOP + ((kind * 3 + form) * kLoadOps + loadop_index(o)) * 2 + 0] = &&L_lo_##kind##_##form##_##o##_0; \
  g_table[OP_LOADOP + ((kind * 3 + form) * kLoadOps + loadop_index(o)) * 2 + 1] = &&L_lo_##kind##_##form##_##o##_1;
    LOADOPS(REG_LOADOP)
#undef REG_LOADOP
#define REG_LOADBR(form, EA, cmp, neg, k, sense) \
  g_table[OP_LOADBR + ((form * 2 + neg) * 2 + k) * 2 + sense] = &&L_lb_##form##_##cmp##_##k##_##sense;
    LOADBRS(REG_LOADBR)
#undef REG_LOADBR
    g_table[OP_STORE8 + 0] = &&L_st8_ld_0;
    g_table[OP_STORE8 + 1] = &&L_st8_ld_1;
    g_table[OP_STORE8 + 2] = &&L_st8_ld_2;
// OP_STORE8 holds five groups in a row: loads at 0 to 2, load-and-xor at 3 to 8, chains of 4 to 8
// slots at 9 to 13, and plain xors at 14 and 15. For form 2 with an immediate the index is 3 + 4 +
// 1 = 8, the last one before the chains.
#define REG_ST8_LO(form, EA, k) g_table[OP_STORE8 + 3 + form * 2 + k] = &&L_st8_lo_##form##_##k;
    ST8_LOS(REG_ST8_LO)
#undef REG_ST8_LO
#define REG_ST8_CHAIN(n) g_table[OP_STORE8 + 9 + (n - 4)] = &&L_st8_chain_##n;
    CHAIN_LENGTHS(REG_ST8_CHAIN)
#undef REG_ST8_CHAIN
    g_table[OP_STORE8 + 14] = &&L_st8_xor_0;
    g_table[OP_STORE8 + 15] = &&L_st8_xor_1;
    // Indexed by the number of rotations less two.
    g_table[OP_ROTX + 0] = &&L_rotx_2;
    g_table[OP_ROTX + 1] = &&L_rotx_3;
// Unary, binary and checked truncation rows all land in the same OP_NUM range, at the wasm opcode
// minus 0x45. This works because the opcodes in these lists do not overlap.
#define REG_UN(opc, rd, wr, expr) g_table[OP_NUM + (opc - 0x45)] = &&L_num_##opc;
    UNOPS(REG_UN)
#undef REG_UN
#define REG_FB(opc, rd, wr, expr) g_table[OP_NUM + (opc - 0x45)] = &&L_num_##opc;
    FBINOPS(REG_FB)
#undef REG_FB
#define REG_TR(opc, T, rd, wr) g_table[OP_NUM + (opc - 0x45)] = &&L_num_##opc;
    TRUNCS(REG_TR)
#undef REG_TR
#define REG_SAT(k, T, rd, wr) g_table[OP_SAT + k] = &&L_sat_##k;
    SATS(REG_SAT)
#undef REG_SAT
    return true;
  }

  StoreState& s = *sp;
  // Null when entry is a host function; the memory lookup below allows for that.
  Instance* inst = entry->instance;
  // Stands in when there is no memory, so mem can be dereferenced without a test.
  static MemoryInst no_memory;
  MemoryInst* mem = (inst && !inst->memories.empty()) ? inst->memories[0] : &no_memory;
  // Copies of the memory's fields, kept in locals so that loads and stores need not follow mem.
  // They go stale when the memory grows, so they are refreshed after memory.grow, after host calls
  // and after returns.
  uint8_t* mem_base = mem->data;
  uint64_t mem_size = mem->size;
  // Charged locally and written back only at host calls and on leaving; s.fuel is out of date in
  // between.
  int64_t fuel = s.fuel;
  // Greater than zero in a nested run, whose frames go above those of the outer one. Both exits
  // restore this value, which discards whatever frames are left.
  const uint32_t entry_depth = s.depth;
  Frame* fsp = s.frames.get() + entry_depth;
  Frame* const frame_base = fsp;
  // Measured from the start of the frame array and not from this run's first frame, so nested runs
  // share a single call-depth budget.
  Frame* const frame_limit = s.frames.get() + s.limits.max_call_depth;
  uint64_t* const stack_end = s.stack_end;
  TrapKind trap = TrapKind::unreachable;
  const uint8_t* pc;
  FuncInst* callee;
  uint64_t* nfp;

// Operand fields are four bytes each and follow the eight-byte handler address, so field 2 is at
// pc + 16. An instruction with n fields is 8 + 4n bytes long, which explains the steps of 16, 20
// and 24 in the handlers.
#define OPN(i) rd32(pc + 8 + 4 * (i))
// The first eight bytes of an instruction are the address of its handler, so dispatch is one load
// and one jump with no table lookup. pc must point at the next instruction before this is used.
#define NEXT() goto* reinterpret_cast<void*>(static_cast<uintptr_t>(rd64(pc)))
// Leaves through do_trap, which restores the depth and writes the fuel back. A direct return from
// a handler would skip both.
#define TRAP(k)   \
  do {            \
    trap = (k);   \
    goto do_trap; \
  } while (0)
// Needed whenever inst changes or foreign code has run. It reads inst, so inst has to be set first
// and must not be null.
#define RELOAD_MEM()                                                      \
  do {                                                                    \
    mem = inst->memories.empty() ? &no_memory : inst->memories[0];        \
    mem_base = mem->data;                                                 \
    mem_size = mem->size;                                                 \
  } while (0)
// Compares before subtracting, so fuel cannot go below zero: with 5 units left a cost of 5 passes
// and leaves 0, while a cost of 6 traps.
#define CHARGE(n)                                        \
  do {                                                   \
    int64_t cost_ = static_cast<int64_t>(n);             \
    if (fuel < cost_) TRAP(TrapKind::out_of_fuel);       \
    fuel -= cost_;                                       \
  } while (0)
// Expands in front of the handler's assignment and reads its local b, so the trap comes before the
// destination slot is written.
#define CHK_DIV0 \
  if (b == 0) TRAP(TrapKind::integer_divide_by_zero);
// Besides zero, the quotient of the minimum and -1 must be refused: -2147483648 / -1 would be
// 2147483648, which int32_t cannot hold and C++ leaves undefined. Signed remainder needs only the
// zero check, because its row yields 0 for a divisor of -1.
#define CHK_DIVS(T)                                                                  \
  if (b == 0) TRAP(TrapKind::integer_divide_by_zero);                                \
  if (static_cast<T>(a) == std::numeric_limits<T>::min() && static_cast<T>(b) == -1) \
    TRAP(TrapKind::integer_overflow);

  // The entry function takes the same path as any call. A null pc marks the outermost level: it is
  // saved in the first frame, and for a host entry it shows that there is no code to go back to.
  callee = entry;
  nfp = fp;
  pc = nullptr;
  goto do_call;

// Filler entries of g_table and the real unreachable instruction behave alike.
L_bad:
L_unreachable:
  TRAP(TrapKind::unreachable);

L_br:
  // Branch offsets are signed and count from the start of the branch instruction itself, not from
  // its end.
  pc += static_cast<int32_t>(OPN(0));
  NEXT();
L_br_if:
  // An i32 condition uses only the low half of its slot. The not-taken path steps over the 16
  // bytes of this instruction.
  if (static_cast<uint32_t>(fp[OPN(0)]) != 0) {
    pc += static_cast<int32_t>(OPN(1));
  } else {
    pc += 16;
  }
  NEXT();
L_br_unless:
  if (static_cast<uint32_t>(fp[OPN(0)]) == 0) {
    pc += static_cast<int32_t>(OPN(1));
  } else {
    pc += 16;
  }
  NEXT();
// Tests all 64 bits. A slot holding 0x100000000 counts as non-zero here, while L_br_if would see
// 0.
L_br_if64:
  if (fp[OPN(0)] != 0) {
    pc += static_cast<int32_t>(OPN(1));
  } else {
    pc += 16;
  }
  NEXT();
L_br_unless64:
  if (fp[OPN(0)] == 0) {
    pc += static_cast<int32_t>(OPN(1));
  } else {
    pc += 16;
  }
  NEXT();
// Back-edges to a loop head: the loop's fuel is charged here, after the target field.
L_br_f:
  // The charge comes before the jump, so a loop pays for an iteration before starting it, and an
  // endless loop runs out of fuel in the end.
  CHARGE(OPN(1));
  pc += static_cast<int32_t>(OPN(0));
  NEXT();
// Fuel is charged only when the branch is taken; leaving the loop costs nothing here. The label,
// the test and the 20-byte step are the same for the four conditions below.
#define BR_COND_F(label, test)              \
  label:                                    \
  if (test) {                               \
    CHARGE(OPN(2));                         \
    pc += static_cast<int32_t>(OPN(1));     \
  } else {                                  \
    pc += 20;                               \
  }                                         \
  NEXT();
  BR_COND_F(L_br_if_f, static_cast<uint32_t>(fp[OPN(0)]) != 0)
  BR_COND_F(L_br_unless_f, static_cast<uint32_t>(fp[OPN(0)]) == 0)
  BR_COND_F(L_br_if64_f, fp[OPN(0)] != 0)
  BR_COND_F(L_br_unless64_f, fp[OPN(0)] == 0)
#undef BR_COND_F
L_br_table: {
  uint32_t i = static_cast<uint32_t>(fp[OPN(0)]);
  uint32_t n = OPN(1);
  // Field 2 + n is the default target, and an index past the end is clamped to it. With n = 3, an
  // index of 7 becomes 3 and reads field 5. The index is unsigned, so -1 also ends up at the
  // default.
  if (i > n) i = n;
  pc += static_cast<int32_t>(OPN(2 + i));
  NEXT();
}
L_fuel:
  // Charges a fixed cost for straight-line code; the branch forms above carry the cost of loops.
  CHARGE(OPN(0));
  pc += 12;
  NEXT();

L_call:
  callee = inst->funcs[OPN(0)];
  nfp = fp + OPN(1);
  // Moved past the call before the jump, because do_call saves pc as the return address.
  pc += 16;
  goto do_call;
// Carries the callee's code address in the instruction, at pc + 8, followed by the frame offset.
// It neither tests for a host function nor changes inst or the cached memory, so it suits only
// wasm functions of the running instance.
L_call_direct: {
  const FuncCode* code = reinterpret_cast<const FuncCode*>(static_cast<uintptr_t>(rd64(pc + 8)));
  nfp = fp + rd32(pc + 16);
  pc += 20;
  CHARGE(code->entry_cost);
  // The whole frame of the callee is checked once here, and that is why the handlers can write to
  // their slots without a bounds test. Fuel was charged first, so a call that fails both ways
  // reports out_of_fuel.
  if (fsp >= frame_limit || nfp + code->frame_slots > stack_end) TRAP(TrapKind::call_stack_exhausted);
  *fsp++ = Frame{pc, fp, inst};
  fp = nfp;
  // The parameters are already in place, as the caller's slots at nfp become the callee's first
  // ones. num_locals includes them, so only the declared locals after them are cleared.
  zero_locals(fp + code->num_params, fp + code->num_locals);
  pc = code->code.data();
  NEXT();
}
L_call_indirect: {
  TableInst* t = inst->tables[OPN(0)];
  uint32_t i = static_cast<uint32_t>(fp[OPN(2)]);
  // The order of these tests decides which trap is reported: outside the table, then an empty
  // element, then a signature mismatch. The null test also has to precede the read of type_id.
  if (i >= t->elems.size()) TRAP(TrapKind::undefined_element);
  callee = reinterpret_cast<FuncInst*>(t->elems[i]);
  if (callee == nullptr) TRAP(TrapKind::uninitialized_element);
  if (callee->type_id != OPN(1)) TRAP(TrapKind::indirect_call_type_mismatch);
  nfp = fp + OPN(3);
  pc += 24;
  goto do_call;
}
do_call:
  // Host functions run to completion here and push no frame; wasm functions push one and continue
  // in the dispatch loop.
  if (callee->host) {
    // The host can reach the store, so it must find the current fuel and depth there. The depth
    // also tells a nested run where its frames may begin.
    s.fuel = fuel;
    s.depth = static_cast<uint32_t>(fsp - s.frames.get());
    // A null pc means the call came straight from the API, so no calling instance is passed on.
    bool ok = call_host(s, callee, nfp, pc ? inst : nullptr);
    // Read back even when the call failed, because the host may have used up or reset the fuel.
    fuel = s.fuel;
    if (!ok) TRAP(s.host_message.empty() ? TrapKind::call_stack_exhausted : TrapKind::host);
    // The entry function itself was a host function; its results already lie at nfp, which is fp.
    if (pc == nullptr) goto do_finish;
    // The host may have grown the memory, which makes the cached base and size stale.
    RELOAD_MEM();
    NEXT();
  } else {
    const FuncCode* code = callee->code;
    CHARGE(code->entry_cost);
    // As with direct calls, fuel is charged before this test and the full frame is checked at
    // once. The frame pointer is compared before the push, so the array is not written past its
    // limit.
    if (fsp >= frame_limit || nfp + code->frame_slots > stack_end)
      TRAP(TrapKind::call_stack_exhausted);
    *fsp++ = Frame{pc, fp, inst};
    fp = nfp;
    zero_locals(fp + code->num_params, fp + code->num_locals);
    // Only a call into another instance needs this. The frame pushed above holds the old instance,
    // from which the return restores it.
    if (callee->instance != inst) {
      inst = callee->instance;
      RELOAD_MEM();
    }
    pc = code->code.data();
    NEXT();
  }

L_ret1:
  // Results are left from the callee's slot 0 on, which is the caller's nfp, so they replace the
  // arguments. This form moves a single result there and falls through to the plain return.
  fp[0] = fp[OPN(0)];
L_ret: {
  --fsp;
  pc = fsp->pc;
  fp = fsp->fp;
  // The frame just popped is the first one of this run and its saved pc is null, so execution must
  // stop here before the next dispatch.
  if (fsp == frame_base) goto do_finish;
  // A different instance usually has a different memory, so mem itself has to be looked up again.
  // In the other branch mem is still right and only its fields may have changed.
  if (fsp->instance != inst) {
    inst = fsp->instance;
    RELOAD_MEM();
  } else {
    // The callee may have grown the memory.
    mem_base = mem->data;
    mem_size = mem->size;
  }
  NEXT();
}

L_copy:
  fp[OPN(0)] = fp[OPN(1)];
  pc += 16;
  NEXT();
  // Runs of copies (OP_COPIES), each n straight-line moves.
#define COPIES_H(n)                                                  \
  L_copies_##n##_0 : {                                               \
    _Pragma("GCC unroll 8") for (int i = 0; i < n; ++i) fp[OPN(2 * i)] = fp[OPN(2 * i + 1)]; \
    pc += 8 + 8 * n;                                                 \
    NEXT();                                                          \
  }                                                                  \
  L_copies_##n##_1 : {                                               \
    _Pragma("GCC unroll 8") for (int i = 0; i < n; ++i) fp[OPN(2 * i)] = fp[OPN(2 * i + 1)]; \
    pc += static_cast<int32_t>(OPN(2 * n));                          \
    NEXT();                                                          \
  }                                                                  \
  L_copies_##n##_2 : {                                               \
    _Pragma("GCC unroll 8") for (int i = 0; i < n; ++i) fp[OPN(2 * i)] = fp[OPN(2 * i + 1)]; \
    CHARGE(OPN(2 * n + 1));                                          \
    pc += static_cast<int32_t>(OPN(2 * n));                          \
    NEXT();                                                          \
  }
  // Each length has three endings: 0 steps on to the next instruction, 1 branches, and 2 charges
  // fuel and branches. The moves run in order, so a later one sees what an earlier one wrote:
  // copying 1 to 2 and then 2 to 3 puts the old slot 1 into both.
  COPY_RUNS(COPIES_H)
#undef COPIES_H
  // Chains of adds or xors over n slots (OP_CHAIN).
#define CHAIN_H(n)                                                             \
  L_chain_add_##n : {                                                          \
    uint32_t t_ = static_cast<uint32_t>(fp[OPN(1)]);                           \
    _Pragma("GCC unroll 8") for (int i = 2; i <= n; ++i) t_ += static_cast<uint32_t>(fp[OPN(i)]); \
    fp[OPN(0)] = t_;                                                           \
    pc += 12 + 4 * n;                                                          \
    NEXT();                                                                    \
  }                                                                            \
  L_chain_xor_##n : {                                                          \
    uint32_t t_ = static_cast<uint32_t>(fp[OPN(1)]);                           \
    _Pragma("GCC unroll 8") for (int i = 2; i <= n; ++i) t_ ^= static_cast<uint32_t>(fp[OPN(i)]); \
    fp[OPN(0)] = t_;                                                           \
    pc += 12 + 4 * n;                                                          \
    NEXT();                                                                    \
  }
  CHAIN_LENGTHS(CHAIN_H)
#undef CHAIN_H
L_const32:
  // Stores the field zero-extended, so it serves i32 values, f32 bit patterns and i64 constants
  // below 2^32.
  fp[OPN(0)] = OPN(1);
  pc += 16;
  NEXT();
L_const64:
  // The eight-byte constant follows the four-byte destination field directly, at offset 12.
  fp[OPN(0)] = rd64(pc + 12);
  pc += 20;
  NEXT();
L_select:
  // Fields are destination, value if true, value if false, condition. Slots are copied whole, so
  // the one handler works for all value types.
  fp[OPN(0)] = static_cast<uint32_t>(fp[OPN(3)]) ? fp[OPN(1)] : fp[OPN(2)];
  pc += 24;
  NEXT();
L_global_get:
  // Goes through a pointer to the global, so instances that share an imported global see each
  // other's writes.
  fp[OPN(0)] = inst->globals[OPN(1)]->bits;
  pc += 16;
  NEXT();
L_global_set:
  inst->globals[OPN(0)]->bits = fp[OPN(1)];
  pc += 16;
  NEXT();

L_table_get: {
  TableInst* t = inst->tables[OPN(1)];
  uint32_t i = static_cast<uint32_t>(fp[OPN(2)]);
  // The index is unsigned, so a negative i32 becomes a large number and one compare covers both
  // ends.
  if (i >= t->elems.size()) TRAP(TrapKind::table_out_of_bounds);
  fp[OPN(0)] = t->elems[i];
  pc += 20;
  NEXT();
}
L_table_set: {
  TableInst* t = inst->tables[OPN(0)];
  uint32_t i = static_cast<uint32_t>(fp[OPN(1)]);
  if (i >= t->elems.size()) TRAP(TrapKind::table_out_of_bounds);
  t->elems[i] = fp[OPN(2)];
  pc += 20;
  NEXT();
}
L_table_size:
  fp[OPN(0)] = static_cast<uint32_t>(inst->tables[OPN(1)]->elems.size());
  pc += 16;
  NEXT();
L_table_grow: {
  TableInst* t = inst->tables[OPN(1)];
  uint32_t n = static_cast<uint32_t>(fp[OPN(3)]);
  // Paid before the table grows, so a request that fuel cannot cover does no work: growing by 80
  // elements costs 10 units, and by fewer than 8 nothing.
  CHARGE(n / 8);
  int64_t r = grow_table(s, t, n, fp[OPN(2)]);
  // -2 is the refusal that traps. An ordinary refusal, -1, goes on to the next line and reaches
  // the program as 0xFFFFFFFF.
  if (r == -2) TRAP(TrapKind::limit_exceeded);
  fp[OPN(0)] = static_cast<uint32_t>(static_cast<int32_t>(r));
  pc += 24;
  NEXT();
}
L_table_fill: {
  TableInst* t = inst->tables[OPN(0)];
  uint64_t i = static_cast<uint32_t>(fp[OPN(1)]);
  uint64_t v = fp[OPN(2)];
  uint64_t n = static_cast<uint32_t>(fp[OPN(3)]);
  // The operands were widened to 64 bits, so the sum cannot wrap: 0xFFFFFFFF + 1 is 0x100000000
  // and fails. The test covers the whole range before the first write, so a trap leaves the table
  // unchanged. A length of 0 at the very end passes.
  if (i + n > t->elems.size()) TRAP(TrapKind::table_out_of_bounds);
  CHARGE(n / 8);
  for (uint64_t k = 0; k < n; ++k) t->elems[i + k] = v;
  pc += 24;
  NEXT();
}
L_table_copy: {
  TableInst* dt = inst->tables[OPN(0)];
  TableInst* st = inst->tables[OPN(1)];
  uint64_t d = static_cast<uint32_t>(fp[OPN(2)]);
  uint64_t sidx = static_cast<uint32_t>(fp[OPN(3)]);
  uint64_t n = static_cast<uint32_t>(fp[OPN(4)]);
  if (d + n > dt->elems.size() || sidx + n > st->elems.size())
    TRAP(TrapKind::table_out_of_bounds);
  CHARGE(n / 8);
  // Source and destination may be the same table with overlapping ranges, which memmove allows.
  // The test on n avoids passing the null pointer that an empty vector may return.
  if (n) std::memmove(dt->elems.data() + d, st->elems.data() + sidx, n * sizeof(uint64_t));
  pc += 28;
  NEXT();
}
L_table_init: {
  TableInst* t = inst->tables[OPN(0)];
  uint32_t seg = OPN(1);
  uint64_t d = static_cast<uint32_t>(fp[OPN(2)]);
  uint64_t sidx = static_cast<uint32_t>(fp[OPN(3)]);
  uint64_t n = static_cast<uint32_t>(fp[OPN(4)]);
  const ElemSeg& e = inst->module_->data().elems[seg];
  // A dropped segment counts as empty, so any later use with a non-zero length or start traps,
  // while length 0 at start 0 still succeeds.
  uint64_t seg_len = inst->elem_dropped[seg] ? 0 : e.items.size();
  if (sidx + n > seg_len || d + n > t->elems.size()) TRAP(TrapKind::table_out_of_bounds);
  CHARGE(n / 8);
  for (uint64_t k = 0; k < n; ++k) {
    const ConstExpr& c = e.items[sidx + k];
    // Items are turned into references at this point and not at instantiation. Whatever is neither
    // a function nor a global is a null reference and stays 0.
    uint64_t v = 0;
    if (c.kind == ConstExpr::Kind::ref_func)
      v = reinterpret_cast<uintptr_t>(inst->funcs[c.index]);
    else if (c.kind == ConstExpr::Kind::global_get)
      v = inst->globals[c.index]->bits;
    t->elems[d + k] = v;
  }
  pc += 28;
  NEXT();
}
L_elem_drop:
  // The module is immutable and shared, so dropping only sets a flag in this instance. Setting it
  // twice is harmless.
  inst->elem_dropped[OPN(0)] = 1;
  pc += 12;
  NEXT();

L_memory_size:
  fp[OPN(0)] = mem->pages;
  pc += 12;
  NEXT();
L_memory_grow: {
  // The result is read like that of table growth: -2 traps and -1 is handed to the program.
  int64_t r = grow_memory(s, mem, static_cast<uint32_t>(fp[OPN(1)]));
  if (r == -2) TRAP(TrapKind::limit_exceeded);
  fp[OPN(0)] = static_cast<uint32_t>(static_cast<int32_t>(r));
  // Growing may move the bytes, so both copies are refreshed at once; a load through the old base
  // could hit released memory.
  mem_base = mem->data;
  mem_size = mem->size;
  pc += 16;
  NEXT();
}
L_memory_init: {
  uint32_t seg = OPN(0);
  uint64_t d = static_cast<uint32_t>(fp[OPN(1)]);
  uint64_t sidx = static_cast<uint32_t>(fp[OPN(2)]);
  uint64_t n = static_cast<uint32_t>(fp[OPN(3)]);
  const DataSeg& ds = inst->module_->data().datas[seg];
  uint64_t seg_len = inst->data_dropped[seg] ? 0 : ds.bytes.size();
  // Both ranges are checked in 64 bits before the charge and the copy, so a trap writes nothing.
  // As with tables, a dropped segment has length 0.
  if (sidx + n > seg_len || d + n > mem_size) TRAP(TrapKind::memory_out_of_bounds);
  CHARGE(n / 64);
  // memcpy is enough, because segment bytes belong to the module and do not overlap the memory.
  if (n) std::memcpy(mem_base + d, ds.bytes.data() + sidx, n);
  pc += 24;
  NEXT();
}
L_data_drop:
  inst->data_dropped[OPN(0)] = 1;
  pc += 12;
  NEXT();
L_memory_copy: {
  uint64_t d = static_cast<uint32_t>(fp[OPN(0)]);
  uint64_t src = static_cast<uint32_t>(fp[OPN(1)]);
  uint64_t n = static_cast<uint32_t>(fp[OPN(2)]);
  // Source and destination are both tested before any byte moves. In a memory of 65536 bytes,
  // copying 16 bytes to 65521 fails, since 65537 is past the end.
  if (d + n > mem_size || src + n > mem_size) TRAP(TrapKind::memory_out_of_bounds);
  CHARGE(n / 64);
  // Wasm lets the two ranges overlap, so this has to be memmove.
  if (n) std::memmove(mem_base + d, mem_base + src, n);
  pc += 20;
  NEXT();
}
L_memory_fill: {
  uint64_t d = static_cast<uint32_t>(fp[OPN(0)]);
  // Only the low byte of the i32 is used: 0x1FF fills with 0xFF.
  uint8_t v = static_cast<uint8_t>(fp[OPN(1)]);
  uint64_t n = static_cast<uint32_t>(fp[OPN(2)]);
  if (d + n > mem_size) TRAP(TrapKind::memory_out_of_bounds);
  CHARGE(n / 64);
  if (n) std::memset(mem_base + d, v, n);
  pc += 20;
  NEXT();
}
L_ref_is_null:
  // References are stored as raw bits in which 0 means null, so the same test serves both
  // reference types.
  fp[OPN(0)] = fp[OPN(1)] == 0;
  pc += 16;
  NEXT();
L_ref_func:
  // A funcref is the address of the FuncInst, the same form that call_indirect reads back from a
  // table.
  fp[OPN(0)] = reinterpret_cast<uintptr_t>(inst->funcs[OPN(1)]);
  pc += 16;
  NEXT();

// Takes the second index only to match the other two forms, and ignores it.
#define EA_PLAIN(ai, bi) static_cast<uint64_t>(static_cast<uint32_t>(fp[OPN(ai)]))
// The two slots are added in 32 bits and wrap, just as a separate i32.add would, and only then is
// the sum widened. 0xFFFFFFFF + 2 gives address 1. The static offset is added later in 64 bits and
// does not wrap.
#define EA_RR(ai, bi) \
  static_cast<uint64_t>(static_cast<uint32_t>(fp[OPN(ai)]) + static_cast<uint32_t>(fp[OPN(bi)]))
// The immediate takes part in the 32-bit sum and wraps with it. It must not be merged with the
// static offset, which is added after widening.
#define EA_RI(ai, bi) static_cast<uint64_t>(static_cast<uint32_t>(fp[OPN(ai)]) + OPN(bi))
// The end of the access is compared in 64 bits, so it cannot wrap. In a memory of 65536 bytes a
// four-byte load at 65532 passes and one at 65533 traps. memcpy copes with any alignment, and the
// trap comes before the destination is written.
#define LOAD_GEN(label, EA, offi, size, N, T, conv)                              \
  label : {                                                                      \
    uint64_t ea = EA(1, 2) + OPN(offi);                                          \
    if (ea + N > mem_size) TRAP(TrapKind::memory_out_of_bounds);                 \
    T v;                                                                         \
    std::memcpy(&v, mem_base + ea, N);                                           \
    fp[OPN(0)] = conv;                                                           \
    pc += size;                                                                  \
    NEXT();                                                                      \
  }
// The plain form has three fields with the offset in field 2. The other two have a second address
// field, which moves the offset to field 3 and the size from 20 to 24 bytes.
#define LOAD(name, N, T, conv)                              \
  LOAD_GEN(L_##name, EA_PLAIN, 2, 20, N, T, conv)           \
  LOAD_GEN(L_##name##_rr, EA_RR, 3, 24, N, T, conv)         \
  LOAD_GEN(L_##name##_ri, EA_RI, 3, 24, N, T, conv)
  // The load8s to load32s forms sign-extend to 64 bits, while the i32_ forms further down stop at
  // 32 and leave the upper half clear. The byte 0x80 becomes 0xFFFFFFFFFFFFFF80 in the first case
  // and 0x00000000FFFFFF80 in the second.
  LOAD(load8s, 1, int8_t, static_cast<uint64_t>(static_cast<int64_t>(v)))
  LOAD(load8u, 1, uint8_t, static_cast<uint64_t>(v))
  LOAD(load16s, 2, int16_t, static_cast<uint64_t>(static_cast<int64_t>(v)))
  LOAD(load16u, 2, uint16_t, static_cast<uint64_t>(v))
  LOAD(load32s, 4, int32_t, static_cast<uint64_t>(static_cast<int64_t>(v)))
  LOAD(load32u, 4, uint32_t, static_cast<uint64_t>(v))
  LOAD(load64, 8, uint64_t, v)
  LOAD(i32_load8s, 1, int8_t, static_cast<uint32_t>(static_cast<int32_t>(v)))
  LOAD(i32_load16s, 2, int16_t, static_cast<uint32_t>(static_cast<int32_t>(v)))
#undef LOAD
#define STORE_GEN(label, EA, vi, offi, size, N, T)                               \
  label : {                                                                      \
    uint64_t ea = EA(0, 1) + OPN(offi);                                          \
    if (ea + N > mem_size) TRAP(TrapKind::memory_out_of_bounds);                 \
    T v = static_cast<T>(fp[OPN(vi)]);                                           \
    std::memcpy(mem_base + ea, &v, N);                                           \
    pc += size;                                                                  \
    NEXT();                                                                      \
  }
#define STORE(name, N, T)                                  \
  STORE_GEN(L_##name, EA_PLAIN, 1, 2, 20, N, T)            \
  STORE_GEN(L_##name##_rr, EA_RR, 2, 3, 24, N, T)          \
  STORE_GEN(L_##name##_ri, EA_RI, 2, 3, 24, N, T)
  STORE(store8, 1, uint8_t)
  STORE(store16, 2, uint16_t)
  STORE(store32, 4, uint32_t)
  STORE(store64, 8, uint64_t)
#undef STORE
  // An i32 load, then an operation on its value (OP_LOADOP).
#define LOADOP_H(kind, T, form, EA, o)                                              \
  L_lo_##kind##_##form##_##o##_0 : {                                                \
    const uint64_t ea = EA(1, 2) + OPN(3);                                          \
    if (ea + sizeof(T) > mem_size) TRAP(TrapKind::memory_out_of_bounds);            \
    T v;                                                                            \
    std::memcpy(&v, mem_base + ea, sizeof(T));                                      \
    fp[OPN(0)] = W32(fz_##o(static_cast<uint32_t>(v), static_cast<uint32_t>(fp[OPN(4)]))); \
    pc += 28;                                                                       \
    NEXT();                                                                         \
  }                                                                                 \
  L_lo_##kind##_##form##_##o##_1 : {                                                \
    const uint64_t ea = EA(1, 2) + OPN(3);                                          \
    if (ea + sizeof(T) > mem_size) TRAP(TrapKind::memory_out_of_bounds);            \
    T v;                                                                            \
    std::memcpy(&v, mem_base + ea, sizeof(T));                                      \
    fp[OPN(0)] = W32(fz_##o(static_cast<uint32_t>(v), OPN(4)));                    \
    pc += 28;                                                                       \
    NEXT();                                                                         \
  }
  LOADOPS(LOADOP_H)
#undef LOADOP_H
  // A byte load, then an eq or ne of it and branch (OP_LOADBR).
#define LOADBR_H(form, EA, cmp, neg, k, sense)                                     \
  L_lb_##form##_##cmp##_##k##_##sense : {                                          \
    const uint64_t ea = EA(0, 1) + OPN(2);                                         \
    if (ea + 1 > mem_size) TRAP(TrapKind::memory_out_of_bounds);                   \
    const uint32_t v = mem_base[ea];                                               \
    const uint32_t b = k ? OPN(3) : static_cast<uint32_t>(fp[OPN(3)]);           \
    if (((v == b) != (neg)) == (sense)) {                                          \
      pc += static_cast<int32_t>(OPN(4));                                          \
    } else {                                                                       \
      pc += 28;                                                                    \
    }                                                                              \
    NEXT();                                                                        \
  }
  LOADBRS(LOADBR_H)
#undef LOADBR_H
  // A byte store of the value just computed (OP_STORE8): the instruction's own work, its result
  // written as before, then the store, its address slot and offset in fields i and i + 1.
#define STORE8_TAIL(r, i, size)                                          \
  {                                                                     \
    const uint64_t sea_ = EA_PLAIN(i, 0) + OPN((i) + 1);                \
    if (sea_ + 1 > mem_size) TRAP(TrapKind::memory_out_of_bounds);      \
    mem_base[sea_] = static_cast<uint8_t>(r);                           \
    pc += size;                                                         \
    NEXT();                                                             \
  }
#define ST8_LD_H(form, EA, offi, size)                                   \
  L_st8_ld_##form : {                                                   \
    const uint64_t ea = EA(1, 2) + OPN(offi);                           \
    if (ea + 1 > mem_size) TRAP(TrapKind::memory_out_of_bounds);        \
    const uint32_t v = mem_base[ea];                                    \
    fp[OPN(0)] = v;                                                     \
    STORE8_TAIL(v, (offi) + 1, (size) + 8)                              \
  }
  ST8_LD_H(0, EA_PLAIN, 2, 20)
  ST8_LD_H(1, EA_RR, 3, 24)
  ST8_LD_H(2, EA_RI, 3, 24)
#undef ST8_LD_H
#define ST8_LO_H(form, EA, k)                                            \
  L_st8_lo_##form##_##k : {                                             \
    const uint64_t ea = EA(1, 2) + OPN(3);                              \
    if (ea + 1 > mem_size) TRAP(TrapKind::memory_out_of_bounds);        \
    const uint32_t v = mem_base[ea] ^ ((k) ? OPN(4) : static_cast<uint32_t>(fp[OPN(4)])); \
    fp[OPN(0)] = v;                                                     \
    STORE8_TAIL(v, 5, 36)                                               \
  }
  ST8_LOS(ST8_LO_H)
#undef ST8_LO_H
#define ST8_CHAIN_H(n)                                                   \
  L_st8_chain_##n : {                                                   \
    uint32_t t_ = static_cast<uint32_t>(fp[OPN(1)]);                    \
    _Pragma("GCC unroll 8") for (int i = 2; i <= n; ++i) t_ ^= static_cast<uint32_t>(fp[OPN(i)]); \
    fp[OPN(0)] = t_;                                                    \
    STORE8_TAIL(t_, n + 1, 20 + 4 * n)                                  \
  }
  CHAIN_LENGTHS(ST8_CHAIN_H)
#undef ST8_CHAIN_H
L_st8_xor_0: {
  // Fields 0 to 2 belong to the xor; field 3 is the slot of the store address and field 4 its
  // offset, 28 bytes in all. Both operands are read before the destination is written, so they may
  // share its slot.
  const uint32_t v = static_cast<uint32_t>(fp[OPN(1)]) ^ static_cast<uint32_t>(fp[OPN(2)]);
  fp[OPN(0)] = v;
  STORE8_TAIL(v, 3, 28)
}
L_st8_xor_1: {
  const uint32_t v = static_cast<uint32_t>(fp[OPN(1)]) ^ OPN(2);
  // Written before the store's address slot is read and before its bounds test, as two separate
  // instructions would do. A trapping store therefore still leaves the xor's result in its slot.
  fp[OPN(0)] = v;
  STORE8_TAIL(v, 3, 28)
}
#undef STORE8_TAIL
L_extend_u32:
  // Makes a clean 64-bit value from an i32 by clearing the upper half, whatever it held.
  fp[OPN(0)] = static_cast<uint32_t>(fp[OPN(1)]);
  pc += 16;
  NEXT();

// Both operands are read before the destination is written, so the three slots may coincide. The
// chk argument is empty or a complete check, and expands ahead of the assignment.
#define DEF_I32BIN(opc, chk, expr)                         \
  L_num_##opc : {                                          \
    uint32_t a = static_cast<uint32_t>(fp[OPN(1)]);        \
    uint32_t b = static_cast<uint32_t>(fp[OPN(2)]);        \
    chk fp[OPN(0)] = static_cast<uint32_t>(expr);          \
    pc += 20;                                              \
    NEXT();                                                \
  }                                                        \
  L_imm_##opc : {                                          \
    uint32_t a = static_cast<uint32_t>(fp[OPN(1)]);        \
    uint32_t b = OPN(2);                                   \
    chk fp[OPN(0)] = static_cast<uint32_t>(expr);          \
    pc += 20;                                              \
    NEXT();                                                \
  }
  // Every row yields a slot form and an immediate form of equal length, which differ only in how b
  // is read.
  I32_BINOPS(DEF_I32BIN)
#undef DEF_I32BIN
#define DEF_I64BIN(opc, chk, expr)                                              \
  L_num_##opc : {                                                               \
    uint64_t a = fp[OPN(1)];                                                    \
    uint64_t b = fp[OPN(2)];                                                    \
    chk fp[OPN(0)] = static_cast<uint64_t>(expr);                               \
    pc += 20;                                                                   \
    NEXT();                                                                     \
  }                                                                             \
  L_imm_##opc : {                                                               \
    uint64_t a = fp[OPN(1)];                                                    \
    uint64_t b = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(OPN(2)))); \
    chk fp[OPN(0)] = static_cast<uint64_t>(expr);                               \
    pc += 20;                                                                   \
    NEXT();                                                                     \
  }
  I64_BINOPS(DEF_I64BIN)
#undef DEF_I64BIN
// A compare and branch: operands a (slot), b (slot or immediate), the target, and for the
// loop back-edge forms the loop's fuel.
#define CMP_BR(label, a_expr, b_expr, test)                                  \
  label : {                                                                  \
    auto a = a_expr;                                                         \
    auto b = b_expr;                                                         \
    if (test) pc += static_cast<int32_t>(OPN(2)); else pc += 20;             \
    NEXT();                                                                  \
  }
#define CMP_BR_F(label, a_expr, b_expr, test)                                \
  label : {                                                                  \
    auto a = a_expr;                                                         \
    auto b = b_expr;                                                         \
    if (test) {                                                              \
      CHARGE(OPN(3));                                                        \
      pc += static_cast<int32_t>(OPN(2));                                    \
    } else {                                                                 \
      pc += 24;                                                              \
    }                                                                        \
    NEXT();                                                                  \
  }
#define DEF_CMP(opc, expr, RA, RB_REG, RB_IMM)                                      \
  CMP_BR(L_brif_##opc, RA(fp[OPN(0)]), RB_REG(fp[OPN(1)]), (expr))                  \
  CMP_BR(L_brunless_##opc, RA(fp[OPN(0)]), RB_REG(fp[OPN(1)]), !(expr))             \
  CMP_BR(L_brifi_##opc, RA(fp[OPN(0)]), RB_IMM(OPN(1)), (expr))                     \
  CMP_BR(L_brunlessi_##opc, RA(fp[OPN(0)]), RB_IMM(OPN(1)), !(expr))                \
  CMP_BR_F(L_brif_f_##opc, RA(fp[OPN(0)]), RB_REG(fp[OPN(1)]), (expr))              \
  CMP_BR_F(L_brunless_f_##opc, RA(fp[OPN(0)]), RB_REG(fp[OPN(1)]), !(expr))         \
  CMP_BR_F(L_brifi_f_##opc, RA(fp[OPN(0)]), RB_IMM(OPN(1)), (expr))                 \
  CMP_BR_F(L_brunlessi_f_##opc, RA(fp[OPN(0)]), RB_IMM(OPN(1)), !(expr))
#define IMM64(v) static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)))
#define DEF_CMP32(opc, expr) DEF_CMP(opc, expr, U32, U32, U32)
#define DEF_CMP64(opc, expr) DEF_CMP(opc, expr, U64, U64, IMM64)
  I32_CMPS(DEF_CMP32)
  I64_CMPS(DEF_CMP64)
#undef DEF_CMP32
  // Float compares branch on the compare's own result: "unless" is not the inverse compare
  // when an operand is NaN.
#define DEF_FCMP(opc, rd, expr)                                                \
  CMP_BR(L_brif_##opc, rd(fp[OPN(0)]), rd(fp[OPN(1)]), (expr))                 \
  CMP_BR(L_brunless_##opc, rd(fp[OPN(0)]), rd(fp[OPN(1)]), !(expr))            \
  CMP_BR_F(L_brif_f_##opc, rd(fp[OPN(0)]), rd(fp[OPN(1)]), (expr))             \
  CMP_BR_F(L_brunless_f_##opc, rd(fp[OPN(0)]), rd(fp[OPN(1)]), !(expr))
  F_CMPS(DEF_FCMP)
#undef DEF_FCMP
  // Fused pairs: dst, x, y (slot or immediate), z (slot or immediate).
#define FUSE_H(o1, o2, k, Y, Z)                                           \
  L_fz_##o1##_##o2##_##k : {                                              \
    const uint32_t t_ = fz_##o1(static_cast<uint32_t>(fp[OPN(1)]), Y);    \
    fp[OPN(0)] = fz_##o2(t_, Z);                                          \
    pc += 24;                                                             \
    NEXT();                                                               \
  }
  // The same, the first value also written to a local (field 4) before z is read.
#define FUSEK_H(o1, o2, k, Y, Z)                                          \
  L_fk_##o1##_##o2##_##k : {                                              \
    const uint32_t t_ = fz_##o1(static_cast<uint32_t>(fp[OPN(1)]), Y);    \
    fp[OPN(4)] = W32(t_);                                                 \
    fp[OPN(0)] = fz_##o2(t_, Z);                                          \
    pc += 28;                                                             \
    NEXT();                                                               \
  }
#define DEF_FUSE(o1, o2)                                                   \
  FUSE_H(o1, o2, 0, static_cast<uint32_t>(fp[OPN(2)]), static_cast<uint32_t>(fp[OPN(3)])) \
  FUSE_H(o1, o2, 1, OPN(2), static_cast<uint32_t>(fp[OPN(3)]))            \
  FUSE_H(o1, o2, 2, static_cast<uint32_t>(fp[OPN(2)]), OPN(3))            \
  FUSE_H(o1, o2, 3, OPN(2), OPN(3))                                       \
  FUSEK_H(o1, o2, 0, static_cast<uint32_t>(fp[OPN(2)]), static_cast<uint32_t>(fp[OPN(3)])) \
  FUSEK_H(o1, o2, 1, OPN(2), static_cast<uint32_t>(fp[OPN(3)]))           \
  FUSEK_H(o1, o2, 2, static_cast<uint32_t>(fp[OPN(2)]), OPN(3))           \
  FUSEK_H(o1, o2, 3, OPN(2), OPN(3))
  FUSE_PAIRS(DEF_FUSE)
#undef DEF_FUSE
#undef FUSE_H
#undef FUSEK_H
  // Xors of rotations (OP_ROTX).
#define ROT_(i) std::rotl(static_cast<uint32_t>(fp[OPN(i)]), static_cast<int>(OPN((i) + 1)))
L_rotx_2:
  // After the destination, the fields come in pairs of slot and rotation count, and the counts are
  // immediates. Two pairs make five fields and 28 bytes; three pairs, below, make seven fields and
  // 36.
  fp[OPN(0)] = W32(ROT_(1) ^ ROT_(3));
  pc += 28;
  NEXT();
L_rotx_3:
  fp[OPN(0)] = W32(ROT_(1) ^ ROT_(3) ^ ROT_(5));
  pc += 36;
  NEXT();
#undef ROT_
  // An add, then a compare and branch: fp[dst] = x + y is written first, so that the compare
  // reads it when it names the same slot. Form k: b immediate (1), branch when true (2), loop
  // back-edge charging fuel (4), y a slot (8).
#define ADDBR_H(opc, expr, k)                                                    \
  L_ab_##opc##_##k : {                                                           \
    fp[OPN(0)] = W32(static_cast<uint32_t>(fp[OPN(1)]) +                         \
                     ((k) & 8 ? static_cast<uint32_t>(fp[OPN(2)]) : OPN(2)));    \
    const uint32_t a = static_cast<uint32_t>(fp[OPN(3)]);                        \
    const uint32_t b = (k) & 1 ? OPN(4) : static_cast<uint32_t>(fp[OPN(4)]);     \
    if (((k) & 2) ? (expr) : !(expr)) {                                          \
      if ((k) & 4) CHARGE(OPN(6));                                               \
      pc += static_cast<int32_t>(OPN(5));                                        \
    } else {                                                                     \
      pc += (k) & 4 ? 36 : 32;                                                   \
    }                                                                            \
    NEXT();                                                                      \
  }
// One compare expands into sixteen handlers in which k is a compile-time constant, so the tests on
// its bits cost nothing at run time. Form 11, which is 8 + 2 + 1, adds two slots, compares with an
// immediate and branches when true, without a fuel charge.
#define DEF_ADDBR(opc, expr) ADDBR_FORMS(ADDBR_H, opc, expr)
  // The back-edge forms carry a seventh field with the loop's fuel, so their not-taken path steps
  // 36 bytes and not 32.
  I32_CMPS(DEF_ADDBR)
#undef DEF_ADDBR
#undef ADDBR_H
  // Fused f64 pairs: dst, x, y, z; the first result is a double like any slot's.
#define DEF_FFUSE(o1, o2)                                                     \
  L_ff_##o1##_##o2##_0 : {                                                    \
    const double t_ = ff_##o1(F64(fp[OPN(1)]), F64(fp[OPN(2)]));              \
    fp[OPN(0)] = WF64(ff_##o2(t_, F64(fp[OPN(3)])));                          \
    pc += 24;                                                                 \
    NEXT();                                                                   \
  }                                                                           \
  L_ff_##o1##_##o2##_1 : {                                                    \
    const double t_ = ff_##o1(F64(fp[OPN(1)]), F64(fp[OPN(2)]));              \
    fp[OPN(0)] = WF64(ff_##o2(F64(fp[OPN(3)]), t_));                          \
    pc += 24;                                                                 \
    NEXT();                                                                   \
  }
  FFUSE_PAIRS(DEF_FFUSE)
#undef DEF_FFUSE
#define DEF_UN(opc, rd, wr, expr)    \
  L_num_##opc : {                    \
    auto a = rd(fp[OPN(1)]);         \
    fp[OPN(0)] = wr(expr);           \
    pc += 16;                        \
    NEXT();                          \
  }
  UNOPS(DEF_UN)
#undef DEF_UN
#define DEF_FB(opc, rd, wr, expr)    \
  L_num_##opc : {                    \
    auto a = rd(fp[OPN(1)]);         \
    auto b = rd(fp[OPN(2)]);         \
    fp[OPN(0)] = wr(expr);           \
    pc += 20;                        \
    NEXT();                          \
  }
  FBINOPS(DEF_FB)
#undef DEF_FB
#define DEF_TR(opc, T, rd, wr)                                   \
  L_num_##opc : {                                                \
    T out{};                                                     \
    int r = trunc_chk<T>(rd(fp[OPN(1)]), out);                   \
    if (r == 1) TRAP(TrapKind::invalid_conversion);              \
    if (r == 2) TRAP(TrapKind::integer_overflow);                \
    fp[OPN(0)] = wr(out);                                        \
    pc += 16;                                                    \
    NEXT();                                                      \
  }
  TRUNCS(DEF_TR)
#undef DEF_TR
#define DEF_SAT(k, T, rd, wr)                     \
  L_sat_##k : {                                   \
    fp[OPN(0)] = wr(trunc_sat<T>(rd(fp[OPN(1)]))); \
    pc += 16;                                     \
    NEXT();                                       \
  }
  SATS(DEF_SAT)
#undef DEF_SAT

do_trap:
  // A charge that did not fit was not subtracted, so some fuel may remain; it is cleared to make
  // out_of_fuel always leave 0. Other traps keep what is left.
  if (trap == TrapKind::out_of_fuel) fuel = 0;
  // Drops all frames of this run at once. An outer run, if there is one, finds the depth it had
  // saved before its host call.
  s.depth = entry_depth;
  s.fuel = fuel;
  trap_out = trap;
  return false;
// Reached when the first frame returns or when the entry was a host function. The results are
// already in the slots from the entry's fp on.
do_finish:
  s.depth = entry_depth;
  s.fuel = fuel;
  return true;
}

// Guards the one-time filling of g_table when several threads ask for it.
std::once_flag g_once;

}  // namespace

// Has to be called before anything uses the handler addresses. The first call fills the table, and
// concurrent callers wait until that is done. The TrapKind passed along only satisfies the
// signature, as the filling mode does not touch it.
const void* const* handler_table() {
  std::call_once(g_once, [] {
    TrapKind t;
    run(nullptr, nullptr, nullptr, t);
  });
  return const_cast<const void* const*>(g_table);
}

// The caller places the arguments at fp beforehand and, when this returns true, finds the results
// in the same place. On false the reason is in trap, and a host function's text is in the store's
// host_message.
bool execute(StoreState& s, FuncInst* f, uint64_t* fp, TrapKind& trap) {
  return run(&s, f, fp, trap);
}

}  // namespace zelvik::wasm_interp
