// Runs the core conformance scripts (JSON command lists with binary modules) against the
// interpreter: one test per script, with the commands counted per kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "zelvik/support/json.hpp"
#include "zelvik/wasm-interpreter/wasm.hpp"

namespace fs = std::filesystem;
using namespace zelvik::wasm_interp;
using zelvik::support::Json;

namespace {

// A function-local static is built on first use, so the tests that add to it and the final printer
// share one map without depending on initialization order.
std::map<std::string, std::pair<int, int>>& totals() {  // kind -> (passed, run)
  static std::map<std::string, std::pair<int, int>> t;
  return t;
}

// Each subdirectory name becomes one test parameter. The error_code overload turns a directory
// that can't be opened into an empty range instead of an exception, and the sort is needed because
// directory iteration order is unspecified.
std::vector<std::string> scripts() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(ZELVIK_WASM_SPEC_DIR, ec))
    if (e.is_directory()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  // The placeholder yields one test that fails on its file check, so absent data shows up as a
  // failure and not as an empty suite.
  if (out.empty()) out.push_back("missing");
  return out;
}

// A file that can't be opened gives an empty vector, not an error.
std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

ValType parse_type(const std::string& t) {
  if (t == "i32") return ValType::i32;
  if (t == "i64") return ValType::i64;
  if (t == "f32") return ValType::f32;
  if (t == "f64") return ValType::f64;
  if (t == "externref") return ValType::externref;
  return ValType::funcref;
}

// Numbers arrive as the decimal text of their unsigned bit pattern, floats included: an f32 of
// "1065353216" is 0x3F800000, which is 1.0. The text must therefore never be parsed as a
// floating-point literal.
Value parse_value(const Json& j) {
  ValType t = parse_type(j.at("type").get<std::string>());
  std::string v = j.at("value").get<std::string>();
  if (is_ref(t)) {
    if (v == "null") return Value::null(t);
    return Value::externref(std::stoull(v));
  }
  return Value{t, std::stoull(v)};
}

// The type must agree before anything else is compared. An expectation without a "value" key is
// satisfied by the type alone.
bool matches(const Json& want, const Value& got) {
  ValType t = parse_type(want.at("type").get<std::string>());
  if (got.type != t) return false;
  if (!want.contains("value")) return true;
  std::string v = want.at("value").get<std::string>();
  if (t == ValType::f32) {
    uint32_t b = static_cast<uint32_t>(got.bits);
    // The mask drops the sign, so 0x7FC00000 and 0xFFC00000 both pass, while 0x7FC00001 fails
    // because of its extra payload bit.
    if (v == "nan:canonical") return (b & 0x7FFFFFFFu) == 0x7FC00000u;
    // Here the payload is free but the quiet bit must be set: 0x7FC00001 passes, 0x7F800001 does
    // not.
    if (v == "nan:arithmetic") return (b & 0x7FC00000u) == 0x7FC00000u;
    // Comparing bits and not floats keeps -0 (2147483648) distinct from +0 (0) and lets exact NaN
    // patterns be checked.
    return b == static_cast<uint32_t>(std::stoull(v));
  }
  if (t == ValType::f64) {
    if (v == "nan:canonical") return (got.bits & 0x7FFFFFFFFFFFFFFFull) == 0x7FF8000000000000ull;
    if (v == "nan:arithmetic") return (got.bits & 0x7FF8000000000000ull) == 0x7FF8000000000000ull;
    return got.bits == std::stoull(v);
  }
  if (t == ValType::i32) return static_cast<uint32_t>(got.bits) == std::stoull(v);
  if (t == ValType::i64) return got.bits == std::stoull(v);
  if (v == "null") return got.is_null();
  if (t == ValType::externref) return !got.is_null() && got.extern_payload() == std::stoull(v);
  // For a non-null funcref the script's number is not compared; being non-null is enough.
  return !got.is_null();
}

// Trap texts of the reference interpreter that our kinds answer to.
bool trap_matches(const std::string& want, const Error& e) {
  // rfind(x, 0) == 0 is a starts-with test. It is tried in both directions, so either message may
  // carry extra detail after the common wording.
  if (!e.is_trap()) return false;
  std::string ours = default_message(e.trap);
  if (want.rfind(ours, 0) == 0 || ours.rfind(want, 0) == 0) return true;
  if (e.trap == TrapKind::undefined_element &&
      want.find("out of bounds table access") != std::string::npos)
    return true;
  if (e.trap == TrapKind::uninitialized_element && want.find("uninitialized") != std::string::npos)
    return true;
  return false;
}

// Holds the state of one script. Store, linker and instances live across commands, so a later
// module can import what an earlier one registered, and the commands have to run in script order.
class Runner {
 public:
  explicit Runner(const fs::path& dir) : dir_(dir), store_(Limits{}) {
    FuncType none;
    // The callback ignores its arguments and has no results to write, which is why one lambda can
    // serve each signature below.
    auto print = [](Caller&, std::span<const Value>, std::span<Value>) -> std::optional<std::string> {
      return std::nullopt;
    };
    linker_.func("spectest", "print", none, print);
    linker_.func("spectest", "print_i32", FuncType{{ValType::i32}, {}}, print);
    linker_.func("spectest", "print_i64", FuncType{{ValType::i64}, {}}, print);
    linker_.func("spectest", "print_f32", FuncType{{ValType::f32}, {}}, print);
    linker_.func("spectest", "print_f64", FuncType{{ValType::f64}, {}}, print);
    linker_.func("spectest", "print_i32_f32", FuncType{{ValType::i32, ValType::f32}, {}}, print);
    linker_.func("spectest", "print_f64_f64", FuncType{{ValType::f64, ValType::f64}, {}}, print);
    // Globals are allocated in store_, the same store that later instantiates the modules
    // importing them.
    auto glob = [&](const char* name, GlobalType t, Value v) {
      Extern e;
      e.kind = ExternKind::global;
      e.global = store_.new_global(t, v);
      linker_.define("spectest", name, e);
    };
    glob("global_i32", {ValType::i32, false}, Value::i32(666));
    glob("global_i64", {ValType::i64, false}, Value::i64(666));
    glob("global_f32", {ValType::f32, false}, Value::f32(666.6f));
    glob("global_f64", {ValType::f64, false}, Value::f64(666.6));
    Extern t;
    t.kind = ExternKind::table;
    t.table = store_.new_table(TableType{ValType::funcref, {10, 20}}, Value::null(ValType::funcref)).value();
    linker_.define("spectest", "table", t);
    Extern m;
    m.kind = ExternKind::memory;
    m.memory = store_.new_memory(MemoryType{{1, 2}}).value();
    linker_.define("spectest", "memory", m);
  }

  // A failing command is recorded with the non-fatal ADD_FAILURE and the loop goes on, so later
  // commands still run. Commands that clear `counted` enter neither number: three assert_malformed
  // commands, one of them skipped, add two to the total.
  void run(const Json& commands) {
    for (const Json& c : commands) {
      std::string type = c.at("type").get<std::string>();
      int line = c.value("line", 0);
      std::string why;
      bool counted = true;
      bool ok = command(type, c, why, counted);
      if (!counted) continue;
      auto& [passed, total] = counts_[type];
      ++total;
      if (ok)
        ++passed;
      else
        ADD_FAILURE() << dir_.filename().string() << ":" << line << " " << type << ": " << why;
    }
  }
  const std::map<std::string, std::pair<int, int>>& counts() const { return counts_; }

 private:
  Result<std::shared_ptr<const Module>> compile(const Json& c) {
    auto bytes = read_file(dir_ / c.at("filename").get<std::string>());
    return Module::compile(bytes);
  }

  // A named lookup that finds nothing returns nullptr and does not fall back to current_; the
  // fallback applies only when the command names no module.
  Instance* find_instance(const Json& c) {
    if (c.contains("module")) {
      auto it = named_.find(c.at("module").get<std::string>());
      return it == named_.end() ? nullptr : it->second;
    }
    return current_;
  }

  // Lookup failures are returned as usage errors, with the trap kind merely filling its field. An
  // action type other than "get" is treated as a function call.
  Result<std::vector<Value>> act(const Json& a) {
    Instance* inst = find_instance(a);
    if (!inst) return Error{Error::Kind::usage, TrapKind::unreachable, "no module"};
    std::string field = a.at("field").get<std::string>();
    if (a.at("type") == "get") {
      GlobalInst* g = inst->global(field);
      if (!g) return Error{Error::Kind::usage, TrapKind::unreachable, "no global " + field};
      return std::vector<Value>{global_get(g)};
    }
    FuncInst* f = inst->func(field);
    if (!f) return Error{Error::Kind::usage, TrapKind::unreachable, "no function " + field};
    std::vector<Value> args;
    for (const Json& v : a.at("args")) args.push_back(parse_value(v));
    return store_.call(f, args);
  }

  // Returns whether the command behaved as the script demands. On failure `why` holds the text for
  // the report; `counted` is cleared for commands that are skipped.
  bool command(const std::string& type, const Json& c, std::string& why, bool& counted) {
    if (type == "module") {
      auto m = compile(c);
      if (!m) {
        why = "compile: " + m.error().message;
        return false;
      }
      auto i = store_.instantiate(m.value(), linker_);
      if (!i) {
        why = "instantiate: " + i.error().message;
        // Without this reset, later unnamed actions would run against the previous module and
        // report misleading results.
        current_ = nullptr;
        return false;
      }
      current_ = i.value();
      if (c.contains("name")) named_[c.at("name").get<std::string>()] = current_;
      return true;
    }
    if (type == "register") {
      // The register command keeps its module under "name", but find_instance reads "module", so
      // the key is rewrapped. An empty object selects current_.
      Instance* inst = find_instance(c.contains("name") ? Json{{"module", c.at("name")}} : Json::object());
      if (!inst) {
        why = "no module to register";
        return false;
      }
      linker_.define_instance(c.at("as").get<std::string>(), *inst);
      return true;
    }
    if (type == "action") {
      auto r = act(c.at("action"));
      if (!r) why = r.error().message;
      return r.ok();
    }
    if (type == "assert_return") {
      auto r = act(c.at("action"));
      if (!r) {
        why = "error: " + r.error().message;
        return false;
      }
      const Json& exp = c.at("expected");
      // Checking the sizes first keeps the indexing of r.value() below in range.
      if (exp.size() != r.value().size()) {
        why = "result count";
        return false;
      }
      for (size_t i = 0; i < exp.size(); ++i) {
        if (!matches(exp[i], r.value()[i])) {
          why = "result " + std::to_string(i) + ": got " + std::to_string(r.value()[i].bits) +
                ", want " + exp[i].dump();
          return false;
        }
      }
      return true;
    }
    if (type == "assert_trap" || type == "assert_exhaustion") {
      auto r = act(c.at("action"));
      std::string want = c.at("text").get<std::string>();
      if (r) {
        why = "no trap, expected " + want;
        return false;
      }
      // Exhaustion is judged by trap kind alone; the script's text is used only in the failure
      // message.
      if (type == "assert_exhaustion") {
        if (r.error().trap != TrapKind::call_stack_exhausted || !r.error().is_trap()) {
          why = "got " + r.error().message;
          return false;
        }
        return true;
      }
      if (!trap_matches(want, r.error())) {
        why = "got \"" + r.error().message + "\", want \"" + want + "\"";
        return false;
      }
      return true;
    }
    if (type == "assert_invalid" || type == "assert_malformed") {
      // Modules given in another form, such as text, are skipped, since compile() is handed binary
      // modules only. An absent module_type counts as binary.
      if (c.value("module_type", "binary") != "binary") {
        counted = false;
        return true;
      }
      auto m = compile(c);
      if (m) why = "compiled, expected: " + c.at("text").get<std::string>();
      return !m.ok();
    }
    // The module must compile, and the failure has to come from instantiation: a link error for
    // one kind, a trap for the other. current_ is left alone, so following actions still address
    // the last good module.
    if (type == "assert_unlinkable" || type == "assert_uninstantiable") {
      auto m = compile(c);
      if (!m) {
        why = "compile: " + m.error().message;
        return false;
      }
      auto i = store_.instantiate(m.value(), linker_);
      if (i) {
        why = "instantiated";
        return false;
      }
      bool link = i.error().kind == Error::Kind::link;
      if (type == "assert_unlinkable" && !link) {
        why = "not a link error: " + i.error().message;
        return false;
      }
      if (type == "assert_uninstantiable" && !i.error().is_trap()) {
        why = "not a trap: " + i.error().message;
        return false;
      }
      return true;
    }
    why = "unknown command";
    return false;
  }

  fs::path dir_;
  Store store_;
  Linker linker_;
  // Non-owning, like the pointers in named_: they come from store_.instantiate and are not deleted
  // here.
  Instance* current_ = nullptr;
  std::map<std::string, Instance*> named_;
  std::map<std::string, std::pair<int, int>> counts_;
};

class SpecScript : public testing::TestWithParam<std::string> {};

TEST_P(SpecScript, AllBinaryCommandsPass) {
  fs::path dir = fs::path(ZELVIK_WASM_SPEC_DIR) / GetParam();
  ASSERT_TRUE(fs::exists(dir / (GetParam() + ".json"))) << "conformance data not found in " << dir;
  std::ifstream f(dir / (GetParam() + ".json"));
  std::stringstream ss;
  ss << f.rdbuf();
  Json j = Json::parse(ss.str());
  // An empty list would otherwise pass without having tested anything.
  ASSERT_FALSE(j.at("commands").empty()) << "no commands in " << GetParam();
  Runner r(dir);
  r.run(j.at("commands"));
  std::string summary;
  for (const auto& [kind, pr] : r.counts()) {
    summary += kind + " " + std::to_string(pr.first) + "/" + std::to_string(pr.second) + "  ";
    totals()[kind].first += pr.first;
    totals()[kind].second += pr.second;
  }
  RecordProperty("counts", summary);
}

INSTANTIATE_TEST_SUITE_P(Core, SpecScript, testing::ValuesIn(scripts()),
                         [](const testing::TestParamInfo<std::string>& i) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "a-b" becomes "a_b". Names must also stay unique after the
                           // replacement. The cast matters because isalnum is undefined for
                           // negative char values.
                           std::string n = i.param;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// TearDown runs once after all tests, when totals() has gathered the counts of each script run in
// this process.
class PrintTotals : public testing::Environment {
 public:
  void TearDown() override {
    if (totals().empty()) return;
    int p = 0, t = 0;
    for (const auto& [kind, pr] : totals()) {
      std::printf("spec %-22s %6d / %6d\n", kind.c_str(), pr.first, pr.second);
      p += pr.first;
      t += pr.second;
    }
    std::printf("spec %-22s %6d / %6d\n", "all", p, t);
  }
};
// The variable exists so that registration happens during static initialization, before the tests
// run. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const g_env = testing::AddGlobalTestEnvironment(new PrintTotals);

}  // namespace
