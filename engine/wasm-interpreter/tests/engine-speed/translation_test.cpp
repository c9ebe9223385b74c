// The translator's fused forms (pairs of i32 operations, compare and branch, loop back-edges
// that charge the loop's fuel) against the same code run one operation at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "internal.hpp"
#include "ops.hpp"
#include "wat_util.hpp"

using namespace zelvik::wasm_interp;
using namespace zelvik::wasm_interp::test;

namespace {

struct I32Op {
  const char* name;
  std::function<uint32_t(uint32_t, uint32_t)> eval;
  bool commutative;
};

const std::vector<I32Op>& i32_ops() {
  static const std::vector<I32Op> ops = {
      {"add", [](uint32_t a, uint32_t b) { return a + b; }, true},
      {"sub", [](uint32_t a, uint32_t b) { return a - b; }, false},
      {"mul", [](uint32_t a, uint32_t b) { return a * b; }, true},
      {"and", [](uint32_t a, uint32_t b) { return a & b; }, true},
      {"or", [](uint32_t a, uint32_t b) { return a | b; }, true},
      {"xor", [](uint32_t a, uint32_t b) { return a ^ b; }, true},
      {"shl", [](uint32_t a, uint32_t b) { return a << (b & 31); }, false},
      {"shr_s",
       [](uint32_t a, uint32_t b) {
         return static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31));
       },
       false},
      {"shr_u", [](uint32_t a, uint32_t b) { return a >> (b & 31); }, false},
      {"rotl", [](uint32_t a, uint32_t b) { return std::rotl(a, static_cast<int>(b & 31)); }, false},
      {"rotr", [](uint32_t a, uint32_t b) { return std::rotr(a, static_cast<int>(b & 31)); }, false},
  };
  return ops;
}

// A module with one function per (op1, op2, shape), exported as "op1_op2_shape": the shape's
// body with %1 and %2 standing for the operations' names.
template <class Ops, class Shapes>
std::string pair_module(const Ops& ops, const Shapes& shapes, const std::string& signature) {
  std::string module = "(module\n";
  for (const auto& o1 : ops) {
    for (const auto& o2 : ops) {
      for (const auto& sh : shapes) {
        std::string body = sh.body;
        body.replace(body.find("%1"), 2, o1.name);
        body.replace(body.find("%2"), 2, o2.name);
        module += std::string("(func (export \"") + o1.name + "_" + o2.name + "_" + sh.name + "\") " +
                  signature + " " + body + ")\n";
      }
    }
  }
  return module + ")";
}

TEST(FusedPairs, EveryI32PairAndOperandShapeComputesLikeTwoOperations) {
  constexpr uint32_t kY = 37, kZ = 0xFFFFFFFB;  // a shift count past 31; -5
  // The shapes of (x op1 y) op2 z that the translator meets, and what each computes.
  struct Shape {
    const char* name;
    const char* body;  // %1 and %2 stand for op1 and op2
    std::function<uint32_t(const I32Op&, const I32Op&, uint32_t, uint32_t, uint32_t)> eval;
  };
  const std::vector<Shape> shapes = {
      {"rr_slot", "(i32.%2 (i32.%1 (local.get 0) (local.get 1)) (local.get 2))",
       [](auto& o1, auto& o2, uint32_t x, uint32_t y, uint32_t z) { return o2.eval(o1.eval(x, y), z); }},
      {"ri_slot", "(i32.%2 (i32.%1 (local.get 0) (i32.const 37)) (local.get 2))",
       [](auto& o1, auto& o2, uint32_t x, uint32_t, uint32_t z) { return o2.eval(o1.eval(x, kY), z); }},
      {"rr_imm", "(i32.%2 (i32.%1 (local.get 0) (local.get 1)) (i32.const -5))",
       [](auto& o1, auto& o2, uint32_t x, uint32_t y, uint32_t) { return o2.eval(o1.eval(x, y), kZ); }},
      {"ri_imm", "(i32.%2 (i32.%1 (local.get 0) (i32.const 37)) (i32.const -5))",
       [](auto& o1, auto& o2, uint32_t x, uint32_t, uint32_t) { return o2.eval(o1.eval(x, kY), kZ); }},
      // The pair's value as the right operand, the left one computed before it.
      {"right_of_temp",
       "(i32.%2 (i32.add (local.get 2) (i32.const 1)) (i32.%1 (local.get 0) (local.get 1)))",
       [](auto& o1, auto& o2, uint32_t x, uint32_t y, uint32_t z) { return o2.eval(z + 1, o1.eval(x, y)); }},
      {"right_of_const", "(i32.%2 (i32.const -5) (i32.%1 (local.get 0) (local.get 1)))",
       [](auto& o1, auto& o2, uint32_t x, uint32_t y, uint32_t) { return o2.eval(kZ, o1.eval(x, y)); }},
      // The first value also kept in a local: it must be stored.
      {"teed",
       "(i32.add (i32.%2 (local.tee 3 (i32.%1 (local.get 0) (local.get 1))) (local.get 2)) "
       "(local.get 3))",
       [](auto& o1, auto& o2, uint32_t x, uint32_t y, uint32_t z) {
         uint32_t t = o1.eval(x, y);
         return o2.eval(t, z) + t;
       }},
      {"teed_both_operands", "(i32.%2 (local.tee 3 (i32.%1 (local.get 0) (local.get 1))) (local.get 3))",
       [](auto& o1, auto& o2, uint32_t x, uint32_t y, uint32_t) {
         uint32_t t = o1.eval(x, y);
         return o2.eval(t, t);
       }},
      {"teed_right",
       "(i32.add (i32.%2 (local.get 2) (local.tee 3 (i32.%1 (local.get 0) (local.get 1)))) (local.get 3))",
       [](auto& o1, auto& o2, uint32_t x, uint32_t y, uint32_t z) {
         uint32_t t = o1.eval(x, y);
         return o2.eval(z, t) + t;
       }},
      {"teed_imms",
       "(i32.add (i32.%2 (local.tee 3 (i32.%1 (local.get 0) (i32.const 37))) (i32.const -5)) (local.get 3))",
       [](auto& o1, auto& o2, uint32_t x, uint32_t, uint32_t) {
         uint32_t t = o1.eval(x, kY);
         return o2.eval(t, kZ) + t;
       }},
      {"set_then_get",
       "(local.set 3 (i32.%1 (local.get 0) (local.get 1))) (i32.%2 (local.get 3) (local.get 2))",
       [](auto& o1, auto& o2, uint32_t x, uint32_t y, uint32_t z) { return o2.eval(o1.eval(x, y), z); }},
      // The first operation overwrites its own operand's local.
      {"into_own_operand",
       "(i32.%2 (local.tee 0 (i32.%1 (local.get 0) (local.get 1))) (local.get 0))",
       [](auto& o1, auto& o2, uint32_t x, uint32_t y, uint32_t) {
         uint32_t t = o1.eval(x, y);
         return o2.eval(t, t);
       }},
  };
  Store s;
  Instance* inst = instantiate(s, pair_module(i32_ops(), shapes, "(param i32 i32 i32) (result i32) (local i32)"));
  ASSERT_NE(inst, nullptr);
  const uint32_t inputs[][3] = {
      {0x89ABCDEF, 3, 0x12345678}, {0xFFFFFFFF, 33, 7}, {5, 0, 0x80000000}, {0x80000001, 31, 2}};
  for (const auto& o1 : i32_ops()) {
    for (const auto& o2 : i32_ops()) {
      for (const Shape& sh : shapes) {
        const std::string name = std::string(o1.name) + "_" + o2.name + "_" + sh.name;
        for (const auto& in : inputs) {
          Value args[] = {Value::i32(static_cast<int32_t>(in[0])), Value::i32(static_cast<int32_t>(in[1])),
                          Value::i32(static_cast<int32_t>(in[2]))};
          auto r = s.call(inst->func(name), args);
          ASSERT_TRUE(r.ok()) << name;
          EXPECT_EQ(r.value()[0].as_u32(), sh.eval(o1, o2, in[0], in[1], in[2]))
              << name << " on " << in[0] << ", " << in[1] << ", " << in[2];
        }
      }
    }
  }
}

TEST(FusedBranches, FloatComparesBranchLikeTheirValueWithNaN) {
  const char* ops[] = {"eq", "ne", "lt", "gt", "le", "ge"};
  auto reference = [](const std::string& op, double a, double b) {
    if (op == "eq") return a == b;
    if (op == "ne") return a != b;
    if (op == "lt") return a < b;
    if (op == "gt") return a > b;
    if (op == "le") return a <= b;
    return a >= b;
  };
  // The compare as the condition of an if, of a br_if, and under i32.eqz; each returns 1 when
  // the compare holds.
  std::string module = "(module\n";
  for (const char* t : {"f32", "f64"}) {
    for (const char* op : ops) {
      const std::string c = std::string("(") + t + "." + op + " (local.get 0) (local.get 1))";
      const std::string sig = std::string("(param ") + t + " " + t + ") (result i32)";
      const std::string name = std::string(t) + "_" + op;
      module += "(func (export \"if_" + name + "\") " + sig + " (if (result i32) " + c +
                " (then (i32.const 1)) (else (i32.const 0))))\n";
      module += "(func (export \"br_if_" + name + "\") " + sig + " (block $b (br_if $b " + c +
                ") (return (i32.const 0))) (i32.const 1))\n";
      module += "(func (export \"eqz_" + name + "\") " + sig + " (block $b (br_if $b (i32.eqz " +
                c + ")) (return (i32.const 1))) (i32.const 0))\n";
      module += "(func (export \"if_eqz_" + name + "\") " + sig + " (if (result i32) (i32.eqz " +
                c + ") (then (i32.const 0)) (else (i32.const 1))))\n";
    }
  }
  module += ")";
  Store s;
  Instance* inst = instantiate(s, module);
  ASSERT_NE(inst, nullptr);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double pairs[][2] = {{1, 2}, {2, 1}, {1, 1}, {nan, 1}, {1, nan}, {nan, nan}, {-0.0, 0.0}};
  for (const char* t : {"f32", "f64"}) {
    for (const char* op : ops) {
      for (const auto& p : pairs) {
        const bool f32 = std::string(t) == "f32";
        Value args[] = {f32 ? Value::f32(static_cast<float>(p[0])) : Value::f64(p[0]),
                        f32 ? Value::f32(static_cast<float>(p[1])) : Value::f64(p[1])};
        for (const char* form : {"if_", "br_if_", "eqz_", "if_eqz_"}) {
          const std::string name = std::string(form) + t + "_" + op;
          auto r = s.call(inst->func(name), args);
          ASSERT_TRUE(r.ok()) << name;
          EXPECT_EQ(r.value()[0].as_i32(), reference(op, p[0], p[1]) ? 1 : 0)
              << name << " on " << p[0] << ", " << p[1];
        }
      }
    }
  }
}

TEST(LoopFuel, EveryKindOfBackEdgeChargesTheLoopOncePerIteration) {
  // Each function runs its loop n times; `inside` counts the loop's instructions (its own end
  // included) and `outside` the function's other ones (the loop instruction included).
  struct Case {
    const char* name;
    const char* func;
    uint64_t outside, inside;
  };
  const Case cases[] = {
      {"compare_imm",
       "(func (export \"compare_imm\") (param $n i32) (local $i i32)"
       " (loop $l (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1)))"
       " (local.get $n)))))",
       2, 8},
      {"plain_br",
       "(func (export \"plain_br\") (param $n i32) (local $i i32)"
       " (block $out (loop $l (br_if $out (i32.ge_u (local.get $i) (local.get $n)))"
       " (local.set $i (i32.add (local.get $i) (i32.const 1))) (br $l))))",
       4, 10},
      // Moves between locals just before the back-edge, done by the branch itself.
      {"copies_br",
       "(func (export \"copies_br\") (param $n i32) (local $i i32) (local $a i32) (local $b i32)"
       " (block $out (loop $l (br_if $out (i32.ge_u (local.get $i) (local.get $n)))"
       " (local.set $i (i32.add (local.get $i) (i32.const 1)))"
       " (local.set $a (local.get $b)) (local.set $b (local.get $i)) (br $l))))",
       4, 14},
      {"float_compare",
       "(func (export \"float_compare\") (param $n i32) (local $x f64)"
       " (loop $l (br_if $l (f64.lt (local.tee $x (f64.add (local.get $x) (f64.const 1)))"
       " (f64.convert_i32_u (local.get $n))))))",
       2, 9},
      // The value the back-edge carries is a constant, moved into the loop's slot first.
      {"with_values",
       "(func (export \"with_values\") (param $n i32) (result i32)"
       " i32.const 0 loop $l (param i32) (result i32) drop i32.const 7"
       " local.get $n i32.const 1 i32.sub local.tee $n br_if $l end)",
       3, 8},
      {"table",
       "(func (export \"table\") (param $n i32) (block $out (loop $l"
       " (local.tee $n (i32.sub (local.get $n) (i32.const 1))) (br_table $out $l))))",
       4, 6},
  };
  std::string module = "(module\n";
  for (const Case& c : cases) module += std::string(c.func) + "\n";
  module += ")";
  Store s;
  Instance* inst = instantiate(s, module);
  ASSERT_NE(inst, nullptr);
  for (const Case& c : cases) {
    for (int32_t n : {1, 5}) {
      const uint64_t before = 1'000'000;
      s.set_fuel(before);
      Value arg = Value::i32(n);
      ASSERT_TRUE(s.call(inst->func(c.name), {&arg, 1}).ok()) << c.name;
      const bool test_at_top = std::string(c.name) == "plain_br" || std::string(c.name) == "copies_br";
      const uint64_t iterations = test_at_top ? n + 1 : n;
      EXPECT_EQ(before - s.fuel(), c.outside + iterations * c.inside) << c.name << " n=" << n;
    }
  }
}

}  // namespace

namespace {

TEST(LoopConstants, FloatConstantsOfLoopsSurviveCallsAndRecursion) {
  // Float constants in loops live in slots filled once per call: a call inside the loop, into a
  // function with a pool of its own (itself, recursively), must not disturb them; past the
  // pool's size the rest are written as before.
  std::string many;
  double many_sum = 0;
  for (int k = 1; k <= 40; ++k) {
    many += "(local.set $s (f64.add (local.get $s) (f64.const " + std::to_string(k) + ".25)))";
    many_sum += k + 0.25;
  }
  const std::string module = R"((module
    (func $f (export "f") (param $n i32) (result f64) (local $acc f64) (local $i i32)
      (loop $l
        (local.set $acc (f64.add (f64.mul (local.get $acc) (f64.const 1.5)) (f64.const 0.25)))
        (if (i32.gt_u (local.get $n) (i32.const 1))
          (then (local.set $acc (f64.add (local.get $acc)
                  (f64.mul (call $f (i32.sub (local.get $n) (i32.const 1))) (f64.const 0.125))))))
        (local.set $acc (f64.sub (local.get $acc) (f64.const 0.25)))
        (local.set $acc (f64.add (local.get $acc) (f64.convert_i32_u
          (i32.trunc_f32_s (f32.mul (f32.const 2.5) (f32.convert_i32_u (local.get $i)))))))
        (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 3))))
      (local.get $acc))
    (func (export "many") (param $n i32) (result f64) (local $s f64)
      (loop $l )" + many + R"(
        (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $s)))
  )";
  Store s;
  Instance* inst = instantiate(s, module);
  ASSERT_NE(inst, nullptr);
  std::function<double(uint32_t)> f = [&](uint32_t n) {
    double acc = 0;
    for (uint32_t i = 0; i < 3; ++i) {
      acc = acc * 1.5 + 0.25;
      if (n > 1) acc = acc + f(n - 1) * 0.125;
      acc = acc - 0.25;
      acc += static_cast<double>(static_cast<int32_t>(2.5f * static_cast<float>(i)));
    }
    return acc;
  };
  for (int32_t n : {1, 2, 4}) {
    Value arg = Value::i32(n);
    auto r = s.call(inst->func("f"), {&arg, 1});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()[0].as_f64(), f(static_cast<uint32_t>(n))) << n;
  }
  Value three = Value::i32(3);
  auto r = s.call(inst->func("many"), {&three, 1});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()[0].as_f64(), 3 * many_sum);
}

}  // namespace

namespace {

TEST(FusedBranches, IntegerCompareOfAnAddJustMadeBranchesLikeItsValue) {
  struct Cmp {
    const char* name;
    bool (*eval)(uint32_t, uint32_t);
  };
  static const Cmp cmps[] = {
      {"eq", [](uint32_t a, uint32_t b) { return a == b; }},
      {"ne", [](uint32_t a, uint32_t b) { return a != b; }},
      {"lt_s", [](uint32_t a, uint32_t b) { return static_cast<int32_t>(a) < static_cast<int32_t>(b); }},
      {"lt_u", [](uint32_t a, uint32_t b) { return a < b; }},
      {"gt_s", [](uint32_t a, uint32_t b) { return static_cast<int32_t>(a) > static_cast<int32_t>(b); }},
      {"gt_u", [](uint32_t a, uint32_t b) { return a > b; }},
      {"le_s", [](uint32_t a, uint32_t b) { return static_cast<int32_t>(a) <= static_cast<int32_t>(b); }},
      {"le_u", [](uint32_t a, uint32_t b) { return a <= b; }},
      {"ge_s", [](uint32_t a, uint32_t b) { return static_cast<int32_t>(a) >= static_cast<int32_t>(b); }},
      {"ge_u", [](uint32_t a, uint32_t b) { return a >= b; }},
  };
  // Each returns the sum when the compare holds, else its negation; %c is the compare.
  struct Shape {
    const char* name;
    const char* cond;
    uint32_t (*b)(uint32_t sum, uint32_t z);  // what the sum is compared with
    bool add_imm;
  };
  const Shape shapes[] = {
      {"slots", "(i32.%c (local.tee 3 (i32.add (local.get 0) (local.get 1))) (local.get 2))",
       [](uint32_t, uint32_t z) { return z; }, false},
      {"imms", "(i32.%c (local.tee 3 (i32.add (local.get 0) (i32.const 7))) (i32.const -3))",
       [](uint32_t, uint32_t) { return 0xFFFFFFFDu; }, true},
      {"same_slot", "(i32.%c (local.tee 3 (i32.add (local.get 0) (local.get 1))) (local.get 3))",
       [](uint32_t sum, uint32_t) { return sum; }, false},
      // The add's destination is also its right operand, and the compare's right operand.
      {"dst_is_y", "(i32.%c (local.get 2) (local.tee 3 (i32.add (local.get 0) (local.tee 3 (local.get 1)))))",
       [](uint32_t, uint32_t z) { return z; }, false},
  };
  std::string module = "(module\n";
  for (const Cmp& c : cmps) {
    for (const Shape& sh : shapes) {
      std::string cond = sh.cond;
      cond.replace(cond.find("%c"), 2, c.name);
      const std::string name = std::string(c.name) + "_" + sh.name;
      const std::string sig = "(param i32 i32 i32) (result i32) (local i32)";
      module += "(func (export \"br_if_" + name + "\") " + sig + " (block $b (br_if $b " + cond +
                ") (return (i32.sub (i32.const 0) (local.get 3)))) (local.get 3))\n";
      module += "(func (export \"if_" + name + "\") " + sig + " (if (result i32) " + cond +
                " (then (local.get 3)) (else (i32.sub (i32.const 0) (local.get 3)))))\n";
      module += "(func (export \"eqz_" + name + "\") " + sig + " (block $b (br_if $b (i32.eqz " +
                cond + ")) (return (local.get 3))) (i32.sub (i32.const 0) (local.get 3)))\n";
      // A loop's back-edge: the head runs a second time only when the compare holds.
      module += "(func (export \"loop_" + name + "\") " + sig + " (local i32)" +
                " (block $done (loop $l (local.set 4 (i32.add (local.get 4) (i32.const 1)))" +
                " (br_if $done (i32.ge_u (local.get 4) (i32.const 2))) (br_if $l " + cond + ")))" +
                " (if (result i32) (i32.eq (local.get 4) (i32.const 2)) (then (local.get 3))" +
                " (else (i32.sub (i32.const 0) (local.get 3)))))\n";
    }
  }
  module += ")";
  Store s;
  Instance* inst = instantiate(s, module);
  ASSERT_NE(inst, nullptr);
  const uint32_t inputs[][3] = {{5, 3, 8},           {0x7FFFFFFF, 1, 0}, {0xFFFFFFFF, 1, 0},
                                {0xFFFFFFFB, 2, 0xFFFFFFFD}, {10, 0xFFFFFFEC, 0xFFFFFFF6}, {0xFFFFFFF6, 0, 1}};
  for (const Cmp& c : cmps) {
    for (const Shape& sh : shapes) {
      for (const auto& in : inputs) {
        const uint32_t sum = in[0] + (sh.add_imm ? 7u : in[1]);
        const bool flipped = std::string(sh.name) == "dst_is_y";  // compares z with the sum
        const uint32_t want = (flipped ? c.eval(in[2], sum) : c.eval(sum, sh.b(sum, in[2]))) ? sum : 0u - sum;
        Value args[] = {Value::i32(static_cast<int32_t>(in[0])), Value::i32(static_cast<int32_t>(in[1])),
                        Value::i32(static_cast<int32_t>(in[2]))};
        for (const char* form : {"br_if_", "if_", "eqz_", "loop_"}) {
          const std::string name = std::string(form) + c.name + "_" + sh.name;
          auto r = s.call(inst->func(name), args);
          ASSERT_TRUE(r.ok()) << name;
          EXPECT_EQ(r.value()[0].as_u32(), want) << name << " on " << in[0] << ", " << in[1] << ", " << in[2];
        }
      }
    }
  }
}

}  // namespace

namespace {

TEST(ZeroStores, AStoreOfZeroIsLeftOutOnlyWhereEveryPathLeavesZero) {
  // Each function stores 0 into $x where some path reaching the store has left another value
  // there; the store must run. Result for $c = 0 and $c = 1.
  struct Case {
    const char* name;
    const char* body;
    int32_t want0, want1;
  };
  const Case cases[] = {
      // The else arm starts from the state before the if, not from the then arm's end.
      {"else_arm",
       "(local.set $x (i32.const 5)) (if (local.get $c) (then (local.set $x (i32.const 0))) "
       "(else (local.set $x (i32.const 0)))) (local.get $x)",
       0, 0},
      // A branch out of a block with $x = 0, and the fallthrough with $x = 9.
      {"block_join",
       "(block $b (local.set $x (i32.const 0)) (br_if $b (local.get $c)) (local.set $x (i32.const 9))) "
       "(local.set $x (i32.const 0)) (local.get $x)",
       0, 0},
      {"br_table_join",
       "(block $b (block $a (local.set $x (i32.const 3)) (br_table $a $b (local.get $c))) "
       "(local.set $x (i32.const 0))) (i32.add (local.get $x) (local.get $c))",
       0, 4},
      // The loop's head is reached again after the body stored 1.
      {"loop_head",
       "(loop $l (local.set $x (i32.const 0)) (local.set $i (i32.add (local.get $i) (i32.const 1))) "
       "(local.set $x (i32.const 1)) (br_if $l (i32.lt_u (local.get $i) (i32.const 2)))) "
       "(local.set $x (i32.const 0)) (i32.add (local.get $x) (local.get $i))",
       2, 2},
      // A param is not a fresh local.
      {"param", "(local.set $c (i32.const 0)) (local.get $c)", 0, 0},
      // An if without else: its end joins the then arm's $x = 4 with the path around it.
      {"if_join",
       "(if (local.get $c) (then (local.set $x (i32.const 4)))) (local.set $x (i32.const 0)) "
       "(local.get $x)",
       0, 0},
  };
  for (const Case& c : cases) {
    const std::string module = std::string("(module (func $f (export \"f\") (param $c i32) (result i32) ") +
                               "(local $x i32) (local $i i32) " + c.body + "))";
    Store s;
    Instance* inst = instantiate(s, module);
    ASSERT_NE(inst, nullptr) << c.name;
    for (int32_t arg : {0, 1}) {
      Value v = Value::i32(arg);
      auto r = s.call(inst->func("f"), {&v, 1});
      ASSERT_TRUE(r.ok()) << c.name;
      EXPECT_EQ(r.value()[0].as_i32(), arg ? c.want1 : c.want0) << c.name << " with " << arg;
    }
  }
}

}  // namespace

namespace {

TEST(FusedPairs, EveryF64PairComputesLikeTwoRoundedOperations) {
  struct FOp {
    const char* name;
    double (*eval)(double, double);
  };
  static const FOp ops[] = {{"add", [](double a, double b) { return a + b; }},
                            {"sub", [](double a, double b) { return a - b; }},
                            {"mul", [](double a, double b) { return a * b; }}};
  // The first result as the left or the right operand of the second; the other operand a local,
  // a value computed before, a loop's pooled constant, or a constant outside any loop.
  struct Shape {
    const char* name;
    const char* body;  // %1 and %2 stand for op1 and op2
    bool right;
    int z;  // 0: the third argument, 1: its negation, 2: the constant 0.1
  };
  const Shape shapes[] = {
      {"left_local", "(f64.%2 (f64.%1 (local.get 0) (local.get 1)) (local.get 2))", false, 0},
      {"right_local", "(f64.%2 (local.get 2) (f64.%1 (local.get 0) (local.get 1)))", true, 0},
      {"right_value", "(f64.%2 (f64.neg (local.get 2)) (f64.%1 (local.get 0) (local.get 1)))", true, 1},
      {"left_pooled", "(loop (result f64) (f64.%2 (f64.%1 (local.get 0) (local.get 1)) (f64.const 0.1)))", false, 2},
      {"right_pooled", "(loop (result f64) (f64.%2 (f64.const 0.1) (f64.%1 (local.get 0) (local.get 1))))", true, 2},
      {"left_const", "(f64.%2 (f64.%1 (local.get 0) (local.get 1)) (f64.const 0.1))", false, 2},
  };
  Store s;
  Instance* inst = instantiate(s, pair_module(ops, shapes, "(param f64 f64 f64) (result f64)"));
  ASSERT_NE(inst, nullptr);
  const double inf = std::numeric_limits<double>::infinity();
  const double inputs[][3] = {{1.5, 2.25, -3.0}, {1e308, 10, 1e308}, {inf, 0, 1}, {0.1, 0.2, 0.3}, {-0.0, 0.0, -0.0}};
  for (const FOp& o1 : ops) {
    for (const FOp& o2 : ops) {
      for (const Shape& sh : shapes) {
        for (const auto& in : inputs) {
          const double t = o1.eval(in[0], in[1]);
          const double z = sh.z == 0 ? in[2] : sh.z == 1 ? -in[2] : 0.1;
          const double want = sh.right ? o2.eval(z, t) : o2.eval(t, z);
          Value args[] = {Value::f64(in[0]), Value::f64(in[1]), Value::f64(in[2])};
          const std::string name = std::string(o1.name) + "_" + o2.name + "_" + sh.name;
          auto r = s.call(inst->func(name), args);
          ASSERT_TRUE(r.ok()) << name;
          const double got = r.value()[0].as_f64();
          if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got)) << name << " on " << in[0] << ", " << in[1] << ", " << in[2];
          } else {
            EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
                << name << " on " << in[0] << ", " << in[1] << ", " << in[2] << ": " << got << " for " << want;
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

TEST(DirectCalls, ChargeAndComputeLikeCallsThroughTheTable) {
  // The same recursion by call (a function of the module: its code named in the instruction)
  // and by call_indirect. Each frame sets its local $x before two calls whose frames start at
  // the same slot: the second must find its own $x zeroed again.
  const char* body =
      "(param $n i32) (result i32) (local $x i32)"
      " (if (result i32) (i32.lt_u (local.get $n) (i32.const 2))"
      " (then (i32.add (local.get $n) (local.get $x)))"
      " (else (local.set $x (i32.const 1000)) (i32.add (CALL (i32.sub (local.get $n) (i32.const 1)) INDEX)"
      " (CALL (i32.sub (local.get $n) (i32.const 2)) INDEX))))";
  auto with = [&](const std::string& call, const std::string& index) {
    std::string b = body;
    for (size_t at; (at = b.find("CALL")) != std::string::npos;) b.replace(at, 4, call);
    for (size_t at; (at = b.find("INDEX")) != std::string::npos;) b.replace(at, 5, index);
    return b;
  };
  const std::string module = "(module (type $t (func (param i32) (result i32))) (table 1 funcref)"
                             " (elem (i32.const 0) $ind)"
                             " (func $dir (export \"dir\") " + with("call $dir", "") + ")"
                             " (func $ind (export \"ind\") " + with("call_indirect (type $t)", "(i32.const 0)") + "))";
  Store s;
  Instance* inst = instantiate(s, module);
  ASSERT_NE(inst, nullptr);
  std::function<uint32_t(uint32_t)> fib = [&](uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); };
  std::function<uint64_t(uint32_t)> calls = [&](uint32_t n) -> uint64_t {
    return n < 2 ? 0 : 2 + calls(n - 1) + calls(n - 2);
  };
  for (uint32_t n : {1u, 2u, 10u}) {
    uint64_t used[2];
    for (int k = 0; k < 2; ++k) {
      const uint64_t before = 100'000'000;
      s.set_fuel(before);
      Value arg = Value::i32(static_cast<int32_t>(n));
      auto r = s.call(inst->func(k ? "ind" : "dir"), {&arg, 1});
      ASSERT_TRUE(r.ok()) << n;
      EXPECT_EQ(r.value()[0].as_u32(), fib(n)) << (k ? "ind " : "dir ") << n;
      used[k] = before - s.fuel();
    }
    // Each frame charges its body on entry, whose two table indexes are two more instructions.
    EXPECT_EQ(used[1] - used[0], 2 * (1 + calls(n))) << n;
  }
}

}  // namespace

namespace {

TEST(CopyRuns, RunsOfMovesBetweenLocalsRunInOrderWhereverTheyEnd) {
  // Each function rotates the first k of eleven locals n times (a0 <- a1 <- ... <- a(k-1) <- a0,
  // through a temporary): a run of k + 1 copies, past the longest one instruction does for the
  // larger k. The run ends the loop with a plain branch back (loop_br_), falls through to the
  // loop's test (fall_), or is followed by a branch out of a block carrying two locals, moved
  // into its result slots by the branch (block_values_). Result: a hash of the locals.
  constexpr int kLocals = 11;
  auto rotation = [](int k) {
    std::string r = "(local.set $t (local.get $a0))";
    for (int i = 0; i + 1 < k; ++i)
      r += "(local.set $a" + std::to_string(i) + " (local.get $a" + std::to_string(i + 1) + "))";
    return r + "(local.set $a" + std::to_string(k - 1) + " (local.get $t))";
  };
  std::string decls = "(param $n i32) (result i32) (local $i i32) (local $t i32) (local $h i32)";
  std::string init, hash;
  for (int i = 0; i < kLocals; ++i) {
    const std::string a = "$a" + std::to_string(i);
    decls += " (local " + a + " i32)";
    init += "(local.set " + a + " (i32.const " + std::to_string(100 + i) + "))";
    hash += "(local.set $h (i32.add (i32.mul (local.get $h) (i32.const 31)) (local.get " + a + ")))";
  }
  const std::string test_top = "(br_if $out (i32.ge_u (local.get $i) (local.get $n)))"
                               "(local.set $i (i32.add (local.get $i) (i32.const 1)))";
  std::string module = "(module\n";
  for (int k = 1; k <= 10; ++k) {
    const std::string ks = std::to_string(k);
    const std::string loop = "(block $out (loop $l " + test_top + rotation(k);
    module += "(func (export \"loop_br_" + ks + "\") " + decls + init + loop + "(br $l)))" + hash +
              "(local.get $h))\n";
    module += "(func (export \"fall_" + ks + "\") " + decls + init + loop + "(br_if $l (i32.const 1))))" +
              hash + "(local.get $h))\n";
    // When n is 0 the branch is not taken and the block's values are zeros.
    module += "(func (export \"block_values_" + ks + "\") " + decls + init + loop + "(br $l)))" +
              "(block $v (result i32 i32) (br_if $v (local.get $a9) (local.get $a10) (local.get $n))"
              " (drop) (drop) (i32.const 0) (i32.const 0))"
              "(local.set $a10) (local.set $a9)" + hash + "(local.get $h))\n";
  }
  module += ")";
  Store s;
  Instance* inst = instantiate(s, module);
  ASSERT_NE(inst, nullptr);
  for (int k = 1; k <= 10; ++k) {
    for (uint32_t n : {0u, 1u, 3u, 12u}) {
      uint32_t a[kLocals];
      for (int i = 0; i < kLocals; ++i) a[i] = 100 + i;
      for (uint32_t it = 0; it < n; ++it) std::rotate(a, a + 1, a + k);
      Value arg = Value::i32(static_cast<int32_t>(n));
      for (const std::string form : {"loop_br_", "fall_", "block_values_"}) {
        uint32_t h = 0;
        for (int i = 0; i < kLocals; ++i) h = h * 31 + (form == "block_values_" && n == 0 && i >= 9 ? 0 : a[i]);
        const std::string name = form + std::to_string(k);
        auto r = s.call(inst->func(name), {&arg, 1});
        ASSERT_TRUE(r.ok()) << name;
        EXPECT_EQ(r.value()[0].as_u32(), h) << name << " n=" << n;
      }
    }
  }
  // A run that jumps back charges the loop like a branch: fuel for one instruction less than
  // the whole call runs out.
  for (int k : {1, 8, 9}) {
    const std::string name = "loop_br_" + std::to_string(k);
    Value arg = Value::i32(5);
    s.set_fuel(1'000'000);
    ASSERT_TRUE(s.call(inst->func(name), {&arg, 1}).ok());
    const uint64_t used = 1'000'000 - s.fuel();
    s.set_fuel(used);
    EXPECT_TRUE(s.call(inst->func(name), {&arg, 1}).ok()) << name;
    s.set_fuel(used - 1);
    auto r = s.call(inst->func(name), {&arg, 1});
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_TRUE(r.error().out_of_fuel()) << name;
  }
}

}  // namespace

namespace {

TEST(Chains, AddAndXorChainsOfEveryLengthAndShapeComputeLikeSingleOperations) {
  // Each function folds its ten parameters p0..p9 with add, xor, or a mix, in one of these
  // shapes; the chains that one instruction runs are at most eight slots long, so the longer
  // ones split.
  struct Shape {
    const char* name;
    // The body for operation names op(i) between the first k parameters.
    std::function<std::string(int k, const std::function<std::string(int)>& op)> body;
    std::function<uint32_t(int k, const std::function<uint32_t(int, uint32_t, uint32_t)>& op,
                           const uint32_t* p)>
        eval;
  };
  auto p = [](int i) { return "(local.get " + std::to_string(i) + ")"; };
  const std::vector<Shape> shapes = {
      {"left",  // ((p0 op p1) op p2) op ...
       [&](int k, auto& op) {
         std::string e = p(0);
         for (int i = 1; i < k; ++i) e = "(i32." + op(i) + " " + e + " " + p(i) + ")";
         return e;
       },
       [](int k, auto& op, const uint32_t* v) {
         uint32_t t = v[0];
         for (int i = 1; i < k; ++i) t = op(i, t, v[i]);
         return t;
       }},
      {"right",  // p0 op (p1 op (... op p(k-1)))
       [&](int k, auto& op) {
         std::string e = p(k - 1);
         for (int i = k - 2; i >= 0; --i) e = "(i32." + op(i + 1) + " " + p(i) + " " + e + ")";
         return e;
       },
       [](int k, auto& op, const uint32_t* v) {
         uint32_t t = v[k - 1];
         for (int i = k - 2; i >= 0; --i) t = op(i + 1, v[i], t);
         return t;
       }},
      // Values computed between the links: each right operand is p(i) * 3.
      {"computed",
       [&](int k, auto& op) {
         std::string e = p(0);
         for (int i = 1; i < k; ++i) e = "(i32." + op(i) + " " + e + " (i32.mul " + p(i) + " (i32.const 3)))";
         return e;
       },
       [](int k, auto& op, const uint32_t* v) {
         uint32_t t = v[0];
         for (int i = 1; i < k; ++i) t = op(i, t, v[i] * 3);
         return t;
       }},
      // The value after the third link also kept in a local and added at the end.
      {"teed",
       [&](int k, auto& op) {
         std::string e = p(0);
         for (int i = 1; i < k; ++i) {
           e = "(i32." + op(i) + " " + e + " " + p(i) + ")";
           if (i == 3) e = "(local.tee 10 " + e + ")";
         }
         return "(i32.add " + e + " (local.get 10))";
       },
       [](int k, auto& op, const uint32_t* v) {
         uint32_t t = v[0], kept = 0;
         for (int i = 1; i < k; ++i) {
           t = op(i, t, v[i]);
           if (i == 3) kept = t;
         }
         return t + kept;
       }},
      // A constant as the fourth right operand.
      {"constant",
       [&](int k, auto& op) {
         std::string e = p(0);
         for (int i = 1; i < k; ++i) e = "(i32." + op(i) + " " + e + " " + (i == 4 ? "(i32.const -7)" : p(i)) + ")";
         return e;
       },
       [](int k, auto& op, const uint32_t* v) {
         uint32_t t = v[0];
         for (int i = 1; i < k; ++i) t = op(i, t, i == 4 ? 0xFFFFFFF9u : v[i]);
         return t;
       }},
      // The first three links inside a block that a branch may leave with their value (when p9 is
      // odd, the value is p9 instead): the rest start after a place a jump lands.
      {"branch_target",
       [&](int k, auto& op) {
         std::string e = p(0);
         for (int i = 1; i < k && i <= 3; ++i) e = "(i32." + op(i) + " " + e + " " + p(i) + ")";
         e = "(block $b (result i32) (drop (br_if $b " + p(9) + " (i32.and " + p(9) + " (i32.const 1)))) " + e + ")";
         for (int i = 4; i < k; ++i) e = "(i32." + op(i) + " " + e + " " + p(i) + ")";
         return e;
       },
       [](int k, auto& op, const uint32_t* v) {
         uint32_t t = v[0];
         for (int i = 1; i < k && i <= 3; ++i) t = op(i, t, v[i]);
         if (v[9] & 1) t = v[9];
         for (int i = 4; i < k; ++i) t = op(i, t, v[i]);
         return t;
       }},
  };
  // Operation patterns: all adds, all xors, and xors with an add as the fifth link.
  struct Ops {
    const char* name;
    std::function<std::string(int)> wat;
    std::function<uint32_t(int, uint32_t, uint32_t)> eval;
  };
  const Ops patterns[] = {
      {"add", [](int) { return std::string("add"); }, [](int, uint32_t a, uint32_t b) { return a + b; }},
      {"xor", [](int) { return std::string("xor"); }, [](int, uint32_t a, uint32_t b) { return a ^ b; }},
      {"mixed", [](int i) { return std::string(i == 5 ? "add" : "xor"); },
       [](int i, uint32_t a, uint32_t b) { return i == 5 ? a + b : a ^ b; }},
  };
  std::string module = "(module\n";
  const std::string sig = "(param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32) (result i32) (local i32)";
  for (const Shape& sh : shapes)
    for (const Ops& ops : patterns)
      for (int k = 3; k <= 10; ++k)
        module += std::string("(func (export \"") + sh.name + "_" + ops.name + "_" + std::to_string(k) + "\") " +
                  sig + " " + sh.body(k, ops.wat) + ")\n";
  module += ")";
  Store s;
  Instance* inst = instantiate(s, module);
  ASSERT_NE(inst, nullptr);
  const uint32_t inputs[][10] = {
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
      {0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x12345678, 0x9ABCDEF0, 3, 0xF0F0F0F0, 0x0F0F0F0F, 0xDEADBEEF, 0x11}};
  for (const Shape& sh : shapes) {
    for (const Ops& ops : patterns) {
      for (int k = 3; k <= 10; ++k) {
        for (const auto& in : inputs) {
          Value args[10];
          for (int i = 0; i < 10; ++i) args[i] = Value::i32(static_cast<int32_t>(in[i]));
          const std::string name = std::string(sh.name) + "_" + ops.name + "_" + std::to_string(k);
          auto r = s.call(inst->func(name), args);
          ASSERT_TRUE(r.ok()) << name;
          EXPECT_EQ(r.value()[0].as_u32(), sh.eval(k, ops.eval, in)) << name << " on input " << in[0];
        }
      }
    }
  }
}

}  // namespace

namespace {

TEST(LoadOps, EveryI32LoadAddressFormAndPairingOperationComputesLikeTwoInstructions) {
  // The load reads memory at 16 + offset 16 (+ local 1, or + 3); its value is the operation's
  // left or right operand, or is also kept in a local; an address past the memory traps.
  struct Load {
    const char* name;
    int size;
    bool sign;
  };
  const Load loads[] = {{"load8_u", 1, false}, {"load8_s", 1, true}, {"load16_u", 2, false}, {"load", 4, false}};
  const char* forms[] = {"slot", "rr", "ri"};
  const char* addrs[] = {"(local.get 0)", "(i32.add (local.get 0) (local.get 1))",
                         "(i32.add (local.get 0) (i32.const 3))"};
  struct Shape {
    const char* name;
    const char* body;  // %l: the load, %o: the operation
  };
  const Shape shapes[] = {
      {"left_slot", "(i32.%o %l (local.get 2))"},
      {"left_imm", "(i32.%o %l (i32.const 37))"},
      {"right", "(i32.%o (local.get 2) %l)"},
      {"teed", "(i32.add (i32.%o (local.tee 3 %l) (local.get 2)) (local.get 3))"},
  };
  const uint8_t bytes[] = {0x80, 0xFF, 0x01, 0x7F, 0x34, 0x12, 0xCD, 0xAB, 0x05, 0x00, 0x00, 0x90};
  std::string data;
  for (uint8_t b : bytes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\%02x", b);
    data += hex;
  }
  std::string module = "(module (memory 1) (data (i32.const 32) \"" + data + "\")\n";
  for (const Load& l : loads) {
    for (int f = 0; f < 3; ++f) {
      const std::string load = std::string("(i32.") + l.name + " offset=16 " + addrs[f] + ")";
      for (const auto& o : i32_ops()) {
        for (const Shape& sh : shapes) {
          std::string body = sh.body;
          body.replace(body.find("%o"), 2, o.name);
          body.replace(body.find("%l"), 2, load);
          module += std::string("(func (export \"") + l.name + "_" + forms[f] + "_" + o.name + "_" + sh.name +
                    "\") (param i32 i32 i32) (result i32) (local i32) " + body + ")\n";
        }
      }
    }
  }
  module += ")";
  Store s;
  Instance* inst = instantiate(s, module);
  ASSERT_NE(inst, nullptr);
  auto read = [&](const Load& l, uint32_t at) {
    uint32_t v = 0;
    for (int i = 0; i < l.size; ++i) v |= uint32_t{bytes[at - 32 + i]} << (8 * i);
    if (l.sign && (v & 0x80)) v |= 0xFFFFFF00u;
    return v;
  };
  const uint32_t kOut = 0xFFFFFFF0;  // + 16 is past 4 GiB
  for (const Load& l : loads) {
    for (int f = 0; f < 3; ++f) {
      for (uint32_t base : {16u, 20u, kOut}) {
        const uint32_t one = 1;
        const uint32_t at = base + 16 + (f == 1 ? one : f == 2 ? 3u : 0u);
        for (const auto& o : i32_ops()) {
          for (const Shape& sh : shapes) {
            const std::string name = std::string(l.name) + "_" + forms[f] + "_" + o.name + "_" + sh.name;
            const uint32_t z = 0x9E3779B9;
            Value args[] = {Value::i32(static_cast<int32_t>(base)), Value::i32(1), Value::i32(static_cast<int32_t>(z))};
            auto r = s.call(inst->func(name), args);
            if (base == kOut) {
              ASSERT_FALSE(r.ok()) << name;
              EXPECT_EQ(r.error().trap, TrapKind::memory_out_of_bounds) << name;
              continue;
            }
            ASSERT_TRUE(r.ok()) << name;
            const uint32_t v = read(l, at);
            const std::string shape = sh.name;
            const uint32_t want = shape == "left_slot" ? o.eval(v, z)
                                  : shape == "left_imm" ? o.eval(v, 37)
                                  : shape == "right"    ? o.eval(z, v)
                                                        : o.eval(v, z) + v;
            EXPECT_EQ(r.value()[0].as_u32(), want) << name << " at " << at;
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

TEST(LoadBranches, ABranchOnAByteJustLoadedBranchesLikeItsCompare) {
  // The byte at 16 + offset 16 (+ local 1, or + 3) compared (eq, ne) with local 2 or a
  // constant, as the condition of a br_if, an if, a br_if under i32.eqz and a loop's back-edge;
  // each returns 1 when the compare holds. Bytes past 0x7F read unsigned; an address past the
  // memory traps.
  const char* forms[] = {"slot", "rr", "ri"};
  const char* addrs[] = {"(local.get 0)", "(i32.add (local.get 0) (local.get 1))",
                         "(i32.add (local.get 0) (i32.const 3))"};
  const char* bs[] = {"(local.get 2)", "(i32.const 128)"};
  std::string module = "(module (memory 1) (data (i32.const 32) \"\\80\\07\\ff\\80\\07\\00\")\n";
  for (int f = 0; f < 3; ++f) {
    for (const char* op : {"eq", "ne"}) {
      for (int k = 0; k < 2; ++k) {
        const std::string c = std::string("(i32.") + op + " (i32.load8_u offset=16 " + addrs[f] + ") " + bs[k] + ")";
        const std::string name = std::string(forms[f]) + "_" + op + "_" + std::to_string(k);
        const std::string sig = "(param i32 i32 i32) (result i32)";
        module += "(func (export \"br_if_" + name + "\") " + sig + " (block $b (br_if $b " + c +
                  ") (return (i32.const 0))) (i32.const 1))\n";
        module += "(func (export \"if_" + name + "\") " + sig + " (if (result i32) " + c +
                  " (then (i32.const 1)) (else (i32.const 0))))\n";
        module += "(func (export \"eqz_" + name + "\") " + sig + " (block $b (br_if $b (i32.eqz " + c +
                  ")) (return (i32.const 1))) (i32.const 0))\n";
        // The loop runs its head a second time only when the compare holds.
        module += "(func (export \"loop_" + name + "\") " + sig + " (local i32)" +
                  " (block $done (loop $l (local.set 3 (i32.add (local.get 3) (i32.const 1)))" +
                  " (br_if $done (i32.ge_u (local.get 3) (i32.const 2))) (br_if $l " + c + ")))" +
                  " (i32.eq (local.get 3) (i32.const 2)))\n";
      }
    }
  }
  module += ")";
  Store s;
  Instance* inst = instantiate(s, module);
  ASSERT_NE(inst, nullptr);
  const uint8_t bytes[] = {0x80, 0x07, 0xFF, 0x80, 0x07, 0x00};
  const uint32_t kOut = 0xFFFFFFF0;  // + 16 is past 4 GiB
  for (int f = 0; f < 3; ++f) {
    for (const std::string op : {"eq", "ne"}) {
      for (int k = 0; k < 2; ++k) {
        for (uint32_t base : {16u, 17u, kOut}) {
          for (uint32_t z : {0x80u, 0x07u, 0xFFFFFF80u}) {
            Value args[] = {Value::i32(static_cast<int32_t>(base)), Value::i32(1), Value::i32(static_cast<int32_t>(z))};
            const std::string name = std::string(forms[f]) + "_" + op + "_" + std::to_string(k);
            for (const char* form : {"br_if_", "if_", "eqz_", "loop_"}) {
              auto r = s.call(inst->func(form + name), args);
              if (base == kOut) {
                ASSERT_FALSE(r.ok()) << form << name;
                EXPECT_EQ(r.error().trap, TrapKind::memory_out_of_bounds) << form << name;
                continue;
              }
              ASSERT_TRUE(r.ok()) << form << name;
              const uint32_t v = bytes[base + 16 + (f == 1 ? 1 : f == 2 ? 3 : 0) - 32];
              const uint32_t b = k ? 128u : z;
              const bool holds = op == "eq" ? v == b : v != b;
              EXPECT_EQ(r.value()[0].as_i32(), holds ? 1 : 0) << form << name << " base " << base << " z " << z;
            }
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// Whether the translated code of defined function `func` has an instruction of operation `op`.
bool uses_op(const Module& m, uint32_t func, uint32_t op) {
  const std::vector<uint8_t>& code = m.data().codes[func].code;
  const uint64_t h = reinterpret_cast<uintptr_t>(handler_table()[op]);
  for (size_t at = 0; at + 8 <= code.size(); ++at)
    if (rd64(code.data() + at) == h) return true;
  return false;
}

// Compiles and instantiates a module, keeping the module for uses_op.
std::pair<std::shared_ptr<const Module>, Instance*> compile_instance(Store& s, const std::string& text) {
  auto m = compile(text);
  if (!m) return {};
  auto made = s.instantiate(m, {});
  EXPECT_TRUE(made.ok());
  return {m, made.ok() ? made.value() : nullptr};
}

TEST(ByteStores, AByteStoreOfTheValueJustComputedStoresLikeTwoInstructions) {
  // Each value the store takes in (a byte load by address form, a byte load xored with a slot or
  // a constant, an xor of slots or with a constant, xor chains of every length) stored at the
  // address in local 0 or in a slot an add just wrote, straight from the stack or also kept in
  // a local (tee). Each returns the word at the store's place and the value. Local 1 is the
  // load's address, locals 2..9 the values.
  struct Producer {
    const char* name;
    std::string wat;
    uint32_t k;  // its OP_STORE8 form
  };
  const char* laddrs[] = {"(local.get 1)", "(i32.add (local.get 1) (local.get 1))",
                          "(i32.add (local.get 1) (i32.const 3))"};
  std::vector<Producer> producers;
  for (uint32_t f = 0; f < 3; ++f) {
    const std::string ld = std::string("(i32.load8_u offset=16 ") + laddrs[f] + ")";
    producers.push_back({"load", ld, f});
    producers.push_back({"load_xor_slot", "(i32.xor " + ld + " (local.get 3))", 3 + f * 2});
    producers.push_back({"load_xor_imm", "(i32.xor " + ld + " (i32.const 0x1b5))", 4 + f * 2});
  }
  producers.push_back({"xor_slot", "(i32.xor (local.get 2) (local.get 3))", 14});
  producers.push_back({"xor_imm", "(i32.xor (local.get 2) (i32.const 0x1b5))", 15});
  for (uint32_t n = 4; n <= kMaxChain; ++n) {
    std::string chain = "(local.get 2)";
    for (uint32_t i = 1; i < n; ++i) chain = "(i32.xor " + chain + " (local.get " + std::to_string(2 + i) + "))";
    producers.push_back({"chain", chain, 9 + n - 4});
  }
  const char* saddrs[] = {"(local.get 0)", "(i32.add (local.get 0) (i32.const 1))"};
  const char* soffs[] = {"offset=8", "offset=7"};
  const std::string sig = "(param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32) (result i32 i32) (local $t i32)";
  // Bytes 0..63 of the memory: (i * 37 + 0x80) mod 256.
  auto byte_at = [](uint32_t i) { return (i * 37 + 0x80) & 0xFF; };
  std::string data;
  for (uint32_t i = 0; i < 64; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\%02x", byte_at(i));
    data += hex;
  }
  std::string module = "(module (memory 1) (data (i32.const 0) \"" + data + "\")\n";
  std::vector<std::string> names;  // in function order
  auto name = [](size_t p, int a, int sh, const char* store) {
    return std::to_string(p) + "_" + std::to_string(a) + "_" + std::to_string(sh) + "_" + store;
  };
  for (size_t p = 0; p < producers.size(); ++p) {
    for (int a = 0; a < 2; ++a) {
      for (int sh = 0; sh < 2; ++sh) {
        // The same with a store16, which nothing takes in: it must charge the same fuel.
        for (const char* store : {"store8", "store16"}) {
          const std::string v = sh ? "(local.tee $t " + producers[p].wat + ")" : producers[p].wat;
          module += "(func (export \"" + name(p, a, sh, store) + "\") " + sig + " (i32." + store + " " +
                    soffs[a] + " " + saddrs[a] + " " + v + ") (i32.load offset=8 (local.get 0))" +
                    " (i32.store offset=8 (local.get 0) (i32.const 0))" +
                    (sh ? " (local.get $t))\n" : " (i32.const 0))\n");
          names.push_back(name(p, a, sh, store));
        }
      }
    }
  }
  module += ")";
  Store s;
  const auto [m, inst] = compile_instance(s, module);
  ASSERT_NE(inst, nullptr);
  const uint32_t vals[] = {0x9E3779B9, 2, 0x12345680, 0xFFFFFFFF, 0x7F, 0xA5A5A5A5, 0x100, 0x80000001};
  const uint32_t kOut = 0xFFFFFFF0;  // + 8 is past the memory
  const uint32_t kLoadAt = 5;
  for (size_t p = 0; p < producers.size(); ++p) {
    const Producer& pr = producers[p];
    uint32_t value = 0;
    const std::string pn = pr.name;
    const uint32_t f = pn == "chain" || pn.starts_with("xor") ? 0 : (pr.k < 3 ? pr.k : (pr.k - 3) / 2);
    const uint32_t byte = byte_at(kLoadAt + 16 + (f == 1 ? kLoadAt : f == 2 ? 3 : 0));
    if (pn == "load") value = byte;
    if (pn == "load_xor_slot") value = byte ^ vals[1];
    if (pn == "load_xor_imm") value = byte ^ 0x1b5;
    if (pn == "xor_slot") value = vals[0] ^ vals[1];
    if (pn == "xor_imm") value = vals[0] ^ 0x1b5;
    if (pn == "chain")
      for (uint32_t i = 0; i < pr.k - 9 + 4; ++i) value ^= vals[i];
    for (int a = 0; a < 2; ++a) {
      for (int sh = 0; sh < 2; ++sh) {
        for (uint32_t at : {100u, kOut}) {
          std::vector<Value> args = {Value::i32(static_cast<int32_t>(at)), Value::i32(kLoadAt)};
          for (uint32_t v : vals) args.push_back(Value::i32(static_cast<int32_t>(v)));
          uint64_t used[2];
          for (int st = 0; st < 2; ++st) {
            const std::string n = name(p, a, sh, st ? "store16" : "store8");
            const uint32_t index = static_cast<uint32_t>(std::find(names.begin(), names.end(), n) - names.begin());
            EXPECT_EQ(uses_op(*m, index, OP_STORE8 + pr.k), st == 0) << n;
            s.set_fuel(1'000'000);
            auto r = s.call(inst->func(n), args);
            used[st] = 1'000'000 - s.fuel();
            if (at == kOut) {
              ASSERT_FALSE(r.ok()) << n;
              EXPECT_EQ(r.error().trap, TrapKind::memory_out_of_bounds) << n;
              continue;
            }
            ASSERT_TRUE(r.ok()) << n;
            EXPECT_EQ(r.value()[0].as_u32(), st ? value & 0xFFFF : value & 0xFF) << n;
            EXPECT_EQ(r.value()[1].as_u32(), sh ? value : 0) << n;
          }
          EXPECT_EQ(used[0], used[1]) << name(p, a, sh, "store8");
        }
      }
    }
  }
}

TEST(RotationXors, XorsOfRotationsByConstantsComputeLikeSeparateOperations) {
  // Two and three rotations of locals by constants xored (one instruction), a fourth xored on
  // after three, a rotation also kept in a local, and one by a slot's count: each with i32.rotl
  // (what the translator joins) and i32.rotr (which it does not; the same fuel). %r: the
  // rotation; K1..K3 the counts.
  struct Shape {
    const char* name;
    const char* body;
    int joined;  // the OP_ROTX form it becomes with rotl, -1 for none
    std::function<uint32_t(std::function<uint32_t(uint32_t, uint32_t)>, const uint32_t*, const uint32_t*)> eval;
  };
  using Rot = std::function<uint32_t(uint32_t, uint32_t)>;
  const Shape shapes[] = {
      {"two", "(i32.xor (i32.%r (local.get 0) (i32.const K1)) (i32.%r (local.get 1) (i32.const K2)))", 0,
       [](Rot r, const uint32_t* x, const uint32_t* k) { return r(x[0], k[0]) ^ r(x[1], k[1]); }},
      {"three",
       "(i32.xor (i32.xor (i32.%r (local.get 0) (i32.const K1)) (i32.%r (local.get 0) (i32.const K2)))"
       " (i32.%r (local.get 2) (i32.const K3)))",
       1, [](Rot r, const uint32_t* x, const uint32_t* k) { return r(x[0], k[0]) ^ r(x[0], k[1]) ^ r(x[2], k[2]); }},
      {"four",
       "(i32.xor (i32.xor (i32.xor (i32.%r (local.get 0) (i32.const K1)) (i32.%r (local.get 1) (i32.const K2)))"
       " (i32.%r (local.get 2) (i32.const K3))) (i32.%r (local.get 3) (i32.const K1)))",
       1, [](Rot r, const uint32_t* x, const uint32_t* k) {
         return r(x[0], k[0]) ^ r(x[1], k[1]) ^ r(x[2], k[2]) ^ r(x[3], k[0]);
       }},
      {"teed",
       "(i32.add (i32.xor (local.tee 4 (i32.%r (local.get 0) (i32.const K1))) (i32.%r (local.get 1) (i32.const K2)))"
       " (local.get 4))",
       -1, [](Rot r, const uint32_t* x, const uint32_t* k) { return (r(x[0], k[0]) ^ r(x[1], k[1])) + r(x[0], k[0]); }},
      {"slot_count", "(i32.xor (i32.%r (local.get 0) (local.get 3)) (i32.%r (local.get 1) (i32.const K2)))", -1,
       [](Rot r, const uint32_t* x, const uint32_t* k) { return r(x[0], x[3]) ^ r(x[1], k[1]); }},
  };
  const uint32_t counts[][3] = {{0, 7, 31}, {32, 45, -1u}, {25, 11, 6}};
  const Rot rotl = [](uint32_t a, uint32_t b) { return std::rotl(a, static_cast<int>(b & 31)); };
  const Rot rotr = [](uint32_t a, uint32_t b) { return std::rotr(a, static_cast<int>(b & 31)); };
  std::string module = "(module\n";
  std::vector<std::string> names;
  for (size_t c = 0; c < std::size(counts); ++c) {
    for (const Shape& sh : shapes) {
      for (const char* r : {"rotl", "rotr"}) {
        std::string body = sh.body;
        for (size_t at; (at = body.find("%r")) != std::string::npos;) body.replace(at, 2, r);
        for (int i = 0; i < 3; ++i) {
          const std::string key = "K" + std::to_string(i + 1);
          for (size_t at; (at = body.find(key)) != std::string::npos;)
            body.replace(at, 2, std::to_string(static_cast<int32_t>(counts[c][i])));
        }
        names.push_back(std::string(sh.name) + "_" + r + "_" + std::to_string(c));
        module += "(func (export \"" + names.back() + "\") (param i32 i32 i32 i32) (result i32) (local i32) " +
                  body + ")\n";
      }
    }
  }
  module += ")";
  Store s;
  const auto [m, inst] = compile_instance(s, module);
  ASSERT_NE(inst, nullptr);
  const uint32_t x[] = {0x6A09E667, 0x80000001, 0xBB67AE85, 37};
  Value args[] = {Value::i32(static_cast<int32_t>(x[0])), Value::i32(static_cast<int32_t>(x[1])),
                  Value::i32(static_cast<int32_t>(x[2])), Value::i32(static_cast<int32_t>(x[3]))};
  for (size_t c = 0; c < std::size(counts); ++c) {
    for (const Shape& sh : shapes) {
      uint64_t used[2];
      for (int rr = 0; rr < 2; ++rr) {
        const std::string n = std::string(sh.name) + "_" + (rr ? "rotr" : "rotl") + "_" + std::to_string(c);
        const uint32_t index = static_cast<uint32_t>(std::find(names.begin(), names.end(), n) - names.begin());
        for (int form = 0; form < 2; ++form)
          EXPECT_EQ(uses_op(*m, index, OP_ROTX + form), rr == 0 && sh.joined == form) << n << " form " << form;
        s.set_fuel(1'000'000);
        auto r = s.call(inst->func(n), args);
        used[rr] = 1'000'000 - s.fuel();
        ASSERT_TRUE(r.ok()) << n;
        EXPECT_EQ(r.value()[0].as_u32(), sh.eval(rr ? rotr : rotl, x, counts[c])) << n;
      }
      EXPECT_EQ(used[0], used[1]) << sh.name << " " << c;
    }
  }
}

}  // namespace
