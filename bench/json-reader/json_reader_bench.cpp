// Reading a pretty-printed manifest-like document (300 entries of 16 members, ~230 KB):
//   Record/*  typed entries: the strict reader vs nlohmann DOM + field extraction
//   Dom/*     whole document kept as a value: the strict reader vs nlohmann vs Boost.JSON
//   Check/*   syntax check only: the strict reader passing over vs nlohmann accept
#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zelvik/support/json.hpp"
#include "zelvik/support/json_reader.hpp"

using namespace zelvik::support;

namespace {

std::string make_document() {
  std::string s = "{\n  \"schemaVersion\": 2,\n  \"domain\": \"video\",\n  \"resolvers\": {\n";
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    // The comma goes in front of every entry except the first, so none trails after the last,
    // which strict JSON forbids.
    s += i ? ",\n" : "";
    s += "    \"resolver-" + n + "\": {\n";
    s += "      \"kind\": \"video\", \"runtime\": \"recipe\", \"version\": \"1.2." + n + "\",\n";
    s += "      \"minEngine\": \"0.1.0\", \"displayName\": \"Caf\\u00e9 \xE2\x98\x85 " + n + "\",\n";
    s += "      \"description\": \"A source that \\\"resolves\\\" streams\\nfrom pages with several lines of "
         "text, long enough to matter.\",\n";
    s += "      \"platforms\": [\"tv\", \"desktop\"], \"mediaTypes\": [\"movie\", \"series\", \"live\"],\n";
    // Entry 5 gets priority -5, so reading the field also covers the minus sign.
    s += "      \"priority\": -" + n + ", \"enabled\": true, \"requiresCatalogMatch\": false,\n";
    s += "      \"catalogResolver\": null, \"requiredDecoder\": \"decoder-" + n + "\",\n";
    s += "      \"file\": \"recipes/0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab.json\",\n";
    s += "      \"sha256\": \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\",\n";
    s += "      \"config\": {\"base\": \"https://example.invalid/api/v2\", \"n\": [1, 2.5, -3e2], "
         "\"nested\": {\"a\": true, \"b\": null}}\n    }";
  }
  s += "\n  }\n}\n";
  return s;
}

// Built on the first call and kept until the program ends, so views into it stay valid.
const std::string& document() {
  static const std::string doc = make_document();
  return doc;
}

// The common result of both record readers, so they do the same work of filling it. The initial
// values stand for members that the document leaves out.
struct Entry {
  std::string kind, runtime, version, min_engine, display_name, description;
  std::vector<std::string> platforms, media_types;
  std::int32_t priority = 0;
  bool enabled = true, requires_catalog_match = false;
  std::optional<std::string> catalog_resolver, required_decoder;
  std::string file, sha256;
  Json config = Json::object();
};

using Entries = std::map<std::string, Entry>;

Entry read_entry(JsonReader& r) {
  // The order of this table is what the case numbers below refer to: "version" is third, so it
  // arrives as 2. Inserting a name in the middle means renumbering every case after it.
  static constexpr JsonField kFields[] = {
      {"kind", true}, {"runtime", true}, {"version", true}, {"minEngine"}, {"displayName"},
      {"description"}, {"platforms"}, {"mediaTypes"}, {"priority"}, {"enabled"},
      {"requiresCatalogMatch"}, {"catalogResolver"}, {"requiredDecoder"}, {"file", true},
      {"sha256", true}, {"config"}};
  Entry e;
  JsonRecordReader rec(r, "ResolverEntry", kFields);
  // The record reader finds the next member and the matching case takes its value from the same
  // underlying reader. Each case must consume exactly one value, or the next key would be looked
  // for in the wrong place.
  while (auto f = rec.next()) {
    switch (*f) {
      case 0: e.kind = r.read_string(); break;
      case 1: e.runtime = r.read_string(); break;
      case 2: e.version = r.read_string(); break;
      case 3: e.min_engine = r.read_string(); break;
      case 4: e.display_name = r.read_string(); break;
      case 5: e.description = r.read_string(); break;
      case 6: e.platforms = r.read_string_array(); break;
      case 7: e.media_types = r.read_string_array(); break;
      case 8: e.priority = r.read_integer<std::int32_t>(); break;
      case 9: e.enabled = r.read_bool(); break;
      case 10: e.requires_catalog_match = r.read_bool(); break;
      // An optional read, since the document has null here; a plain string read would not fit.
      case 11: e.catalog_resolver = r.read_optional_string(); break;
      case 12: e.required_decoder = r.read_optional_string(); break;
      case 13: e.file = r.read_string(); break;
      case 14: e.sha256 = r.read_string(); break;
      case 15: e.config = r.read_value(); break;
    }
  }
  rec.finish();
  return e;
}

// Fills the entries straight from the text in one pass, with no document tree in between. Only the
// free-form config of each entry is kept as a JSON value.
Entries read_strict(std::string_view text) {
  static constexpr JsonField kFields[] = {{"schemaVersion", true}, {"domain", true}, {"resolvers"}};
  auto result = read_json_text(text, [](JsonReader& r) {
    Entries entries;
    JsonRecordReader rec(r, "Manifest", kFields);
    std::string id;
    while (auto f = rec.next()) {
      switch (*f) {
        // The value is not kept, but it still has to be read to move past it; the same goes for
        // the domain.
        case 0: r.read_integer<std::uint32_t>(); break;
        case 1: r.read_string(); break;
        case 2:
          r.begin_object();
          while (r.next_key(id)) entries.insert_or_assign(id, read_entry(r));
          r.end_object();
          break;
      }
    }
    rec.finish();
    return entries;
  });
  // Throws if the read ended in an error instead of entries, so a failed parse cannot pass for a
  // fast one.
  return std::get<Entries>(std::move(result));
}

std::vector<std::string> strings_of(const Json& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(s.get<std::string>());
  return out;
}

// A missing key and an explicit null both give no value. In the test document, catalogResolver
// takes the null path and requiredDecoder the string path.
std::optional<std::string> optional_string(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// The two-step way: the whole text becomes a tree first, then each field is looked up by name and
// copied out. The tree is a named local because the loop refers into it.
Entries read_nlohmann(std::string_view text) {
  const Json doc = *parse_json(text);
  Entries entries;
  for (const auto& [id, v] : doc.at("resolvers").items()) {
    Entry e;
    e.kind = v.at("kind").get<std::string>();
    e.runtime = v.at("runtime").get<std::string>();
    e.version = v.at("version").get<std::string>();
    // value() falls back to an empty string when the member is absent, while at() throws, so only
    // these three members may be missing here.
    e.min_engine = v.value("minEngine", std::string());
    e.display_name = v.value("displayName", std::string());
    e.description = v.value("description", std::string());
    e.platforms = strings_of(v.at("platforms"));
    e.media_types = strings_of(v.at("mediaTypes"));
    e.priority = v.at("priority").get<std::int32_t>();
    e.enabled = v.at("enabled").get<bool>();
    e.requires_catalog_match = v.at("requiresCatalogMatch").get<bool>();
    e.catalog_resolver = optional_string(v, "catalogResolver");
    e.required_decoder = optional_string(v, "requiredDecoder");
    e.file = v.at("file").get<std::string>();
    e.sha256 = v.at("sha256").get<std::string>();
    // Copies the whole subtree, as the source tree is const and cannot be moved from.
    e.config = v.at("config");
    entries.insert_or_assign(id, std::move(e));
  }
  return entries;
}

// Takes any callable that accepts the text. The document is fetched before the loop, so building
// it is not timed. Each result is destroyed within its iteration, so freeing the memory counts as
// part of the cost.
void run(benchmark::State& state, auto read) {
  const std::string& doc = document();
  for (auto _ : state) benchmark::DoNotOptimize(read(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void Record_Strict(benchmark::State& s) { run(s, read_strict); }
void Record_Nlohmann(benchmark::State& s) { run(s, read_nlohmann); }
void Dom_Strict(benchmark::State& s) {
  // read_value takes the whole document as one value, and std::get throws if reading failed.
  run(s, [](std::string_view t) { return std::get<Json>(read_json_text(t, [](JsonReader& r) { return r.read_value(); })); });
}
void Dom_Nlohmann(benchmark::State& s) { run(s, [](std::string_view t) { return *parse_json(t); }); }
void Dom_BoostJson(benchmark::State& s) { run(s, [](std::string_view t) { return boost::json::parse(t); }); }
void Check_Strict(benchmark::State& s) {
  // Nothing is built. The 0 only gives the callback a result type, and index() tells which
  // alternative came back, success or error.
  run(s, [](std::string_view t) { return read_json_text(t, [](JsonReader& r) { r.skip_value(); return 0; }).index(); });
}
// accept returns a bool and builds no tree, which makes it the fair counterpart to skipping.
void Check_Nlohmann(benchmark::State& s) { run(s, [](std::string_view t) { return Json::accept(t); }); }

}  // namespace

// Benchmarks run in the order they are registered, so those to be compared are printed next to
// each other.
BENCHMARK(Record_Strict);
BENCHMARK(Record_Nlohmann);
BENCHMARK(Dom_Strict);
BENCHMARK(Dom_Nlohmann);
BENCHMARK(Dom_BoostJson);
BENCHMARK(Check_Strict);
BENCHMARK(Check_Nlohmann);
BENCHMARK_MAIN();
