// Embedding API: fuel, store limits, host functions, typed calls, traps as values.
#include <gtest/gtest.h>

#include <string>

#include "wat_util.hpp"
#include "zelvik/wasm-interpreter/wasm.hpp"

using namespace zelvik::wasm_interp;
using namespace zelvik::wasm_interp::test;

namespace {

// Runs small modules through the embedding API and checks that traps, refused limits, link
// failures and bad arguments come back as values the caller can inspect. In most tests, module
// text is compiled and instantiated in a Store, an export is looked up by name, and Store::call
// runs it with a span of Values. The outcome is tested with ok() before value() or error() is
// read. Tests that need a Store create their own, so fuel and limits do not carry over between
// tests. Within a test the order of calls matters, because memory, tables and instances keep
// counting against the same Store.
const char* kLoops = R"((module
  (func (export "forever") (loop $l (br $l)))
  ;; 2 instructions outside the loop (loop, end), 6 inside it per iteration
  (func (export "count") (param $n i32)
    (loop $l
      local.get $n i32.const 1 i32.sub local.tee $n
      br_if $l))
  (func $f (export "recurse") (param i32) (result i32)
    local.get 0 call $f))
)";

// The exported loop has no exit of its own, so only the fuel charge can end the call. The second
// half reuses the same store and instance to show that running dry does not spoil them.
TEST(Fuel, InfiniteLoopRunsOutAndStoreCanBeRefilled) {
  Store s;
  Instance* i = instantiate(s, kLoops);
  ASSERT_NE(i, nullptr);
  s.set_fuel(100'000);
  auto r = s.call(i->func("forever"), {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().out_of_fuel());
  EXPECT_EQ(r.error().message, "all fuel consumed");
  EXPECT_EQ(s.fuel(), 0u);

  s.set_fuel(1000);
  Value n = Value::i32(10);
  ASSERT_TRUE(s.call(i->func("count"), {&n, 1}).ok());
  // Ten iterations cost 2 + 10 * 6 = 62 units, which leaves 938. The exact figure matters:
  // changing what an instruction costs, or when a loop is charged, breaks this line.
  EXPECT_EQ(s.fuel(), 1000u - (2 + 10 * 6));
}

TEST(Fuel, ChargeThatDoesNotFitTrapsWithoutRunningTheIteration) {
  Store s;
  Instance* i = instantiate(s, kLoops);
  ASSERT_NE(i, nullptr);
  Value n = Value::i32(10);
  // This gives 2 + 54 + 5 = 61 units where the whole call needs 62.
  s.set_fuel(2 + 9 * 6 + 5);  // one unit short of the tenth iteration
  auto r = s.call(i->func("count"), {&n, 1});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().out_of_fuel());
}

// The recursive export calls itself with no base case, so it can only end in a trap. The later
// call to count must succeed on the same store, which requires the interpreter to unwind its call
// stack fully after the trap.
TEST(Traps, DeepRecursionIsCallStackExhaustedAndStoreStaysUsable) {
  Store s;
  Instance* i = instantiate(s, kLoops);
  ASSERT_NE(i, nullptr);
  Value a = Value::i32(0);
  auto r = s.call(i->func("recurse"), {&a, 1});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().trap, TrapKind::call_stack_exhausted);
  EXPECT_EQ(r.error().message, "call stack exhausted");
  Value n = Value::i32(3);
  EXPECT_TRUE(s.call(i->func("count"), {&n, 1}).ok());
}

const char* kGrow = R"((module
  (memory (export "memory") 1 100)
  (func (export "grow") (param i32) (result i32) local.get 0 memory.grow)
  (func (export "size") (result i32) memory.size))
)";

TEST(Limits, MemoryGrowthBeyondStoreLimit) {
  struct Case {
    bool trap_on_refused;
  };
  // Each policy gets a fresh store, since the first growth permanently changes the memory's size.
  for (Case c : {Case{false}, Case{true}}) {
    Limits lim;
    // Four pages, well under the module's own maximum of 100, so the two bounds can be hit
    // separately.
    lim.memory_bytes = 4 * 65536;
    lim.trap_on_refused_growth = c.trap_on_refused;
    Store s(lim);
    Instance* i = instantiate(s, kGrow);
    ASSERT_NE(i, nullptr);
    // The memory starts at 1 page. Growing by 2 gives 3 and returns the old size, 1. The value
    // named hundred holds 200, and 3 + 200 passes the module's maximum of 100. Growing by 10 would
    // give 13 pages, allowed by the module but not by the store's 4.
    Value two = Value::i32(2), ten = Value::i32(10), hundred = Value::i32(200);
    auto ok = s.call(i->func("grow"), {&two, 1});
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value()[0].as_i32(), 1);
    // Beyond the module's own maximum: -1 either way.
    auto past_max = s.call(i->func("grow"), {&hundred, 1});
    ASSERT_TRUE(past_max.ok());
    EXPECT_EQ(past_max.value()[0].as_i32(), -1);
    // Within the module's maximum but beyond the store's limit.
    auto r = s.call(i->func("grow"), {&ten, 1});
    if (c.trap_on_refused) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().trap, TrapKind::limit_exceeded);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value()[0].as_i32(), -1);
    }
    // Both refused requests must leave the memory at the 3 pages reached by the one growth that
    // succeeded.
    EXPECT_EQ(memory_size_bytes(i->memory("memory")), 3u * 65536);
  }
}

// Each module compiles, because limits belong to the store and are applied at instantiation. The
// first case uses default Limits, so even those must refuse a table of 4294967295 elements. In the
// last case 600 and 401 each fit under 1000, but their sum of 1001 does not, and tables of
// different reference types share that total.
TEST(Limits, InstantiationRefusedBeforeAllocating) {
  struct Case {
    const char* what;
    const char* wat;
    Limits limits;
  };
  Limits small;
  small.memory_bytes = 65536;
  small.table_elements = 1000;
  Limits one_table;
  one_table.tables = 1;
  Limits total;
  total.total_table_elements = 1000;
  std::vector<Case> cases = {
      {"huge table", "(module (table 4294967295 funcref))", Limits{}},
      {"table over limit", "(module (table 1001 funcref))", small},
      {"memory over limit", "(module (memory 2))", small},
      {"too many tables", "(module (table 1 funcref) (table 1 funcref))", one_table},
      {"tables together over limit", "(module (table 600 funcref) (table 401 externref))", total},
  };
  for (const Case& c : cases) {
    Store s(c.limits);
    auto m = compile(c.wat);
    ASSERT_TRUE(m);
    auto r = s.instantiate(m, Linker{});
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind, Error::Kind::limit) << c.what;
  }
}

// 600 + 400 lands exactly on the limit of 1000 and is allowed, returning the old size 0. One
// element more traps. Instantiating another module over the total reports an Error of kind limit,
// whereas the refused table.grow was a trap inside running code.
TEST(Limits, TableGrowthCountsAgainstStoreTotal) {
  Limits lim;
  lim.total_table_elements = 1000;
  lim.trap_on_refused_growth = true;
  Store s(lim);
  Instance* i = instantiate(s, R"(
    (module
      (table $a 600 funcref) (table $b 0 funcref)
      (func (export "grow_b") (param i32) (result i32) ref.null func local.get 0 table.grow $b))
  )");
  ASSERT_NE(i, nullptr);
  Value n400 = Value::i32(400), n1 = Value::i32(1);
  auto ok = s.call(i->func("grow_b"), {&n400, 1});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value()[0].as_i32(), 0);
  auto over = s.call(i->func("grow_b"), {&n1, 1});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().trap, TrapKind::limit_exceeded);
  // A second instance's tables count too.
  auto m = compile("(module (table 1 funcref))");
  auto r = s.instantiate(m, Linker{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Error::Kind::limit);
}

// The limit counts instances, not distinct modules: the same empty module is instantiated three
// times and the third is refused.
TEST(Limits, InstanceCount) {
  Limits lim;
  lim.instances = 2;
  Store s(lim);
  auto m = compile("(module)");
  EXPECT_TRUE(s.instantiate(m, {}).ok());
  EXPECT_TRUE(s.instantiate(m, {}).ok());
  auto r = s.instantiate(m, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Error::Kind::limit);
}

const char* kHost = R"((module
  (import "zelvik_host" "sum" (func $sum (param i32 i32) (result i32)))
  (import "zelvik_host" "fail" (func $fail))
  (memory (export "memory") 1)
  (data (i32.const 16) "hello")
  (global $g (mut i32) (i32.const 0))
  (func $start (global.set $g (i32.const 7)))
  (start $start)
  (func (export "add") (param i32 i32) (result i32)
    (call $sum (local.get 0) (local.get 1)))
  (func (export "boom") (call $fail))
  (func (export "started") (result i32) global.get $g))
)";

// The host lambda captures seen by reference, so seen must outlive every call that can reach it. A
// host function returns nullopt for success, or a string that becomes the message of a host trap.
TEST(Host, TypedFunctionsSeeCallerMemoryAndTrap) {
  Linker l;
  std::string seen;
  ASSERT_TRUE(l.func("zelvik_host", "sum", FuncType{{ValType::i32, ValType::i32}, {ValType::i32}},
                     [&](Caller& c, std::span<const Value> a, std::span<Value> r)
                         -> std::optional<std::string> {
                       uint8_t buf[5];
                       // The memory comes from the calling instance, so the host function reads
                       // the data segment of the module that imported it.
                       MemoryInst* m = c.instance()->memory("memory");
                       if (memory_read(m, 16, buf)) seen.assign(buf, buf + 5);
                       r[0] = Value::i32(a[0].as_i32() + a[1].as_i32());
                       return std::nullopt;
                     }));
  ASSERT_TRUE(l.func("zelvik_host", "fail", FuncType{},
                     [](Caller&, std::span<const Value>, std::span<Value>)
                         -> std::optional<std::string> { return "no such thing"; }));
  // A name already defined is refused and the first definition stays, as the message checked for
  // boom confirms.
  EXPECT_FALSE(l.func("zelvik_host", "fail", FuncType{}, nullptr));
  Store s;
  Instance* i = instantiate(s, kHost, l);
  ASSERT_NE(i, nullptr);

  // Nothing has called into the instance yet, so the 7 can only come from the start function run
  // during instantiation.
  auto started = s.call(i->func("started"), {});
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started.value()[0].as_i32(), 7);

  Value args[] = {Value::i32(40), Value::i32(2)};
  auto r = s.call(i->func("add"), args);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()[0].as_i32(), 42);
  EXPECT_EQ(seen, "hello");

  auto t = s.call(i->func("boom"), {});
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().trap, TrapKind::host);
  EXPECT_EQ(t.error().message, "no such thing");
}

// With an empty linker the error names the first import, sum. With the wrong linker, fail has the
// right type, so the mismatch reported is the one for sum.
TEST(Host, ImportsMustResolveWithTheirTypes) {
  auto m = compile(kHost);
  ASSERT_TRUE(m);
  Store s;
  Linker missing;
  auto r = s.instantiate(m, missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Error::Kind::link);
  EXPECT_EQ(r.error().message, "unknown import: zelvik_host::sum");

  Linker wrong;
  auto noop = [](Caller&, std::span<const Value>, std::span<Value>) -> std::optional<std::string> {
    return std::nullopt;
  };
  wrong.func("zelvik_host", "sum", FuncType{{ValType::i64}, {ValType::i64}}, noop);
  wrong.func("zelvik_host", "fail", FuncType{}, noop);
  r = s.instantiate(m, wrong);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Error::Kind::link);
  EXPECT_NE(r.error().message.find("(i64) -> (i64), expected (i32, i32) -> (i32)"),
            std::string::npos);

  ASSERT_EQ(m->imports().size(), 2u);
  EXPECT_EQ(to_string(m->imports()[0].func), "(i32, i32) -> (i32)");
  EXPECT_EQ(to_string(*m->export_func_type("add")), "(i32, i32) -> (i32)");
  // The name is exported, but as a memory, so there is no function type to return.
  EXPECT_FALSE(m->export_func_type("memory"));
}

// A wrong argument type is a usage error rather than a trap. An empty argument list for a
// one-parameter function must fail as well.
TEST(Calls, ArgumentsAreCheckedAgainstTheType) {
  Store s;
  Instance* i = instantiate(s, kLoops);
  ASSERT_NE(i, nullptr);
  Value wrong = Value::i64(1);
  auto r = s.call(i->func("count"), {&wrong, 1});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Error::Kind::usage);
  EXPECT_FALSE(s.call(i->func("count"), {}).ok());
  EXPECT_EQ(describe_type_mismatch(FuncType{{ValType::i32}, {}}, FuncType{{}, {ValType::i64}}),
            "expected (i32) -> (), found () -> (i64)");
  EXPECT_FALSE(describe_type_mismatch(FuncType{}, FuncType{}));
}

// The input has bit 32 set above a low word of 5, so wrapping must give 5. Whole Values are
// compared, not just as_i32(), and the value is checked both as a result and after passing through
// a global.
TEST(Calls, I32ResultsCarryNoStaleHighBits) {
  Store s;
  Instance* i = instantiate(s, R"((module
    (global $g (export "g") (mut i32) (i32.const 0))
    (func (export "wrap") (param i64) (result i32)
      (global.set $g (i32.wrap_i64 (local.get 0)))
      (i32.wrap_i64 (local.get 0)))))");
  ASSERT_NE(i, nullptr);
  Value big = Value::i64(0x100000005);
  auto r = s.call(i->func("wrap"), {&big, 1});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()[0], Value::i32(5));
  EXPECT_EQ(global_get(i->global("g")), Value::i32(5));
}

// The kind separates bytes that cannot be decoded (malformed) from a module that decodes but
// breaks the typing rules (invalid).
TEST(Decode, ErrorsAreValuesWithKinds) {
  struct Case {
    std::vector<uint8_t> bytes;
    Error::Kind kind;
  };
  std::vector<Case> cases = {
      {{}, Error::Kind::malformed},
      {{0, 'a', 's', 'm', 2, 0, 0, 0}, Error::Kind::malformed},
      // type section declares one type, then the section ends
      {{0, 'a', 's', 'm', 1, 0, 0, 0, 1, 1, 1}, Error::Kind::malformed},
      // a function whose body returns nothing but declares an i32 result
      {{0, 'a', 's', 'm', 1, 0, 0, 0, 1, 5, 1, 0x60, 0, 1, 0x7F, 3, 2, 1, 0, 10, 4, 1, 2, 0, 0x0B},
       Error::Kind::invalid},
  };
  for (const Case& c : cases) {
    auto m = Module::compile(c.bytes);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().kind, c.kind) << m.error().message;
  }
  // Padded LEB128 indices, as linkers write them, are accepted.
  auto padded = Module::compile(std::vector<uint8_t>{
      0, 'a', 's', 'm', 1, 0, 0, 0, 1, 4, 1, 0x60, 0, 0, 3, 6, 1, 0x80, 0x80, 0x80, 0x80, 0,
      10, 4, 1, 2, 0, 0x0B});
  EXPECT_TRUE(padded.ok()) << (padded.ok() ? "" : padded.error().message);
}

}  // namespace
