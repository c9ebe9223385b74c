// Manifest records: readers, entry writers, canonical text and equality.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zelvik/ota/manifest.hpp"

namespace zelvik::ota {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Sixty-four characters is the length of a SHA-256 digest in hex. The readers do not insist on it:
// other cases read entries whose digest is just "abc" or "S".
const std::string kSha(64, 'a');

// Returns the record by value, so a caller's const auto& binds a temporary that lives to the end
// of the test. On a failed read it records the reader's message and hands back a default T,
// because std::get on the other alternative would throw and hide that message.
template <class T>
T ok(const RecordRead<T>& read) {
  if (const auto* err = std::get_if<RecordReadError>(&read)) {
    ADD_FAILURE() << err->message;
    return T{};
  }
  return std::get<T>(read);
}

// The mirror of ok: an unexpected success is recorded as a test failure, and the empty string
// returned then also fails the caller's match against a non-empty text.
template <class T>
std::string fails(const RecordRead<T>& read) {
  if (const auto* err = std::get_if<RecordReadError>(&read)) return err->message;
  ADD_FAILURE() << "read succeeded";
  return {};
}

// Builds an entry with just the five fields the reader demands. The extra text lands right before
// the closing brace, so it must start with a comma; it may repeat a field, which is how the
// duplicate case is made.
std::string minimal_resolver(const std::string& extra = "") {
  return R"({"kind":"movie","runtime":"recipe","version":"1","file":"recipes/)" + kSha +
         R"(.json","sha256":")" + kSha + "\"" + extra + "}";
}

TEST(ManifestRecords, ResolverDefaultsAndWriterOrder) {
  const auto& e = ok(read_resolver_entry(minimal_resolver()));
  EXPECT_EQ(e.min_engine, "");
  EXPECT_EQ(e.display_name, "");
  EXPECT_TRUE(e.platforms.empty());
  EXPECT_TRUE(e.media_types.empty());
  EXPECT_EQ(e.priority, 0);
  EXPECT_TRUE(e.enabled);
  EXPECT_FALSE(e.requires_catalog_match);
  // These two are checked for presence, not content. An empty string would count as set, and
  // manifest validation would then look it up as an id.
  EXPECT_FALSE(e.catalog_resolver);
  EXPECT_FALSE(e.required_decoder);
  // A config that is absent reads as an empty object, while an explicit null stays null, as the
  // next test shows.
  EXPECT_EQ(e.config, support::Json::object());

  std::string out;
  write_resolver_entry(e, out);
  // Comparing the whole text pins the field order: file, sha256 and config come last, although
  // file and sha256 precede the optional fields in the input. Defaults are spelled out, and unset
  // optional strings are written as null instead of being dropped.
  EXPECT_EQ(out, R"({"kind":"movie","runtime":"recipe","version":"1","minEngine":"","displayName":"",)"
                 R"("description":"","platforms":[],"mediaTypes":[],"priority":0,"enabled":true,)"
                 R"("requiresCatalogMatch":false,"catalogResolver":null,"requiredDecoder":null,"file":"recipes/)" +
                     kSha + R"(.json","sha256":")" + kSha + R"(","config":{}})");
}

TEST(ManifestRecords, NullConfigAndNullOptionalString) {
  const auto& e = ok(read_resolver_entry(minimal_resolver(R"(,"config":null,"catalogResolver":null)")));
  EXPECT_TRUE(e.config.is_null());
  EXPECT_FALSE(e.catalog_resolver);
  std::string out;
  write_resolver_entry(e, out);
  EXPECT_THAT(out, HasSubstr(R"("catalogResolver":null)"));
  // The closing brace in the needle also pins config as the last field of the entry.
  EXPECT_THAT(out, HasSubstr(R"("config":null})"));
}

TEST(ManifestRecords, UnknownKeysSkippedConfigKeptWhole) {
  // Keys match by exact case, so "Kind" is an unknown key here; its number 5 is neither a
  // duplicate of kind nor a type error. Unknown values are skipped at any depth.
  const auto& e = ok(read_resolver_entry(
      minimal_resolver(R"(,"Kind":5,"extra":{"deep":[1,{"x":null}]},"config":{"z":1,"a":{"q":[1.0,2]}})")));
  EXPECT_EQ(e.kind, "movie");
  std::string out;
  write_resolver_entry(e, out);
  EXPECT_THAT(out, Not(HasSubstr("extra")));
  // Keys inside config come out sorted, so the input order z, a becomes a, z. Numbers keep their
  // form: 1.0 does not collapse to 1, and 2 gains no fraction.
  EXPECT_THAT(out, HasSubstr(R"("config":{"a":{"q":[1.0,2]},"z":1}})"));
}

TEST(ManifestRecords, RefusalsCarryReaderTexts) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The priority case uses 2147483648, which is 2^31 and one more than an i32 can hold, so it must
  // be refused and not wrapped to a negative value. The three-element array gets as far as a
  // length complaint because an entry may also be given as an array, and the last case shows that
  // a complete object followed by more text is still an error.
  const Case cases[] = {
      {minimal_resolver(R"(,"enabled":"true")"), "invalid type: string \"true\", expected a boolean"},
      {minimal_resolver(R"(,"priority":2147483648)"), "invalid value: integer `2147483648`, expected i32"},
      {minimal_resolver(R"(,"kind":"tv")"), "duplicate field `kind`"},
      {R"({"KIND":"movie","runtime":"r","version":"1","file":"f","sha256":"s"})", "missing field `kind`"},
      {minimal_resolver(R"(,"platforms":["a",1])"), "invalid type: integer `1`, expected a string"},
      {"[\"movie\",\"recipe\",\"1\"]", "expected struct ResolverEntry with 16 elements"},
      {"\"movie\"", "invalid type: string \"movie\", expected struct ResolverEntry"},
      {minimal_resolver() + " x", "trailing characters"},
  };
  for (const auto& c : cases) {
    const auto message = fails(read_resolver_entry(c.text));
    EXPECT_THAT(message, HasSubstr(c.message)) << c.text;
    // MatchesRegex has to match the whole message, so the position must be the very end of it; the
    // expected texts above leave it out and are matched as substrings.
    EXPECT_THAT(message, MatchesRegex(".* at line [0-9]+ column [0-9]+")) << c.text;
  }
  // Negative priorities are ordinary values, so the range check above is about the width of the
  // type and not about the sign.
  EXPECT_EQ(ok(read_resolver_entry(minimal_resolver(R"(,"priority":-5)"))).priority, -5);
}

TEST(ManifestRecords, ManifestNumbersAndDuplicates) {
  // Leaves out both number fields so that each case can supply its own. It already holds keyId, so
  // naming keyId once more is enough for the duplicate case.
  const std::string head = R"("domain":"vod","publishedAt":"t","keyId":"k")";
  struct Case {
    std::string text;
    std::string message;
  };
  // Integers are judged by how they are written as well as by value: 1e0 equals 1 but is still
  // refused for a u32. A negative number is reported as a bad value, a fraction as a bad type.
  const Case cases[] = {
      {"{" + head + R"(,"schemaVersion":2,"manifestRevision":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"{" + head + R"(,"schemaVersion":-1,"manifestRevision":1})", "invalid value: integer `-1`, expected u32"},
      {"{" + head + R"(,"schemaVersion":1e0,"manifestRevision":1})", "expected u32"},
      {"{" + head + R"(,"schemaVersion":2,"manifestRevision":1,"keyId":"k"})", "duplicate field `keyId`"},
      {"{" + head + R"(,"schemaVersion":2})", "missing field `manifestRevision`"},
  };
  for (const auto& c : cases) EXPECT_THAT(fails(read_manifest(c.text)), HasSubstr(c.message)) << c.text;

  // 18446744073709551615 is 2^64 - 1, the largest u64. A double cannot hold it exactly, so any
  // detour through floating point would show up in the field or in the canonical text.
  const auto& m = ok(read_manifest("{" + head + R"(,"schemaVersion":2,"manifestRevision":18446744073709551615})"));
  EXPECT_EQ(m.manifest_revision, 18446744073709551615ULL);
  EXPECT_TRUE(m.decoders.empty());
  EXPECT_TRUE(m.resolvers.empty());
  // The order is the writer's own: head starts with domain, yet schemaVersion is written first.
  // The two maps that were absent from the input appear as empty objects.
  EXPECT_EQ(*m.canonical_json(),
            R"({"schemaVersion":2,"domain":"vod","manifestRevision":18446744073709551615,"publishedAt":"t",)"
            R"("keyId":"k","decoders":{},"resolvers":{}})");
}

// Map keys follow another rule than record fields: a repeated id is no error and the last entry
// replaces the earlier one as a whole. The first x has the default priority 0 and the second has
// 9, so one entry with 9 remains.
TEST(ManifestRecords, RepeatedEntryIdKeepsTheLaterOne) {
  const auto text = R"({"schemaVersion":2,"domain":"vod","manifestRevision":1,"publishedAt":"t","keyId":"k",)"
                    R"("resolvers":{"x":)" + minimal_resolver() + R"(,"x":)" +
                    minimal_resolver(R"(,"priority":9)") + "}}";
  const auto& m = ok(read_manifest(text));
  ASSERT_EQ(m.resolvers.size(), 1u);
  EXPECT_EQ(m.resolvers.at("x").priority, 9);
}

TEST(ManifestRecords, ArrayForms) {
  // The array form is positional: version, file, sha256.
  const auto& d = ok(read_module_entry(R"(["1","decoders/x.wasm","abc"])"));
  EXPECT_EQ(d, (ModuleEntry{"1", "decoders/x.wasm", "abc"}));
  EXPECT_THAT(fails(read_module_entry(R"(["1","f"])")),
              HasSubstr("invalid length 2, expected struct ModuleEntry with 3 elements"));
  // Too many elements is reported differently from too few: the reader stops after the third value
  // and finds text where the array should close.
  EXPECT_THAT(fails(read_module_entry(R"(["1","f","s","extra"])")), HasSubstr("trailing characters"));
  const auto& env = ok(read_envelope(R"([1,"k","sig","payload"])"));
  EXPECT_EQ(env, (V3ManifestEnvelope{1, "k", "sig", "payload"}));
  EXPECT_THAT(fails(read_envelope("[1]")),
              HasSubstr("invalid length 1, expected struct V3ManifestEnvelope with 4 elements"));
  EXPECT_THAT(fails(read_manifest("[2,\"vod\"]")),
              HasSubstr("invalid length 2, expected struct V3Manifest with 7 elements"));
  EXPECT_THAT(fails(read_envelope("null")), HasSubstr("expected struct V3ManifestEnvelope"));
  // Five elements are enough although the message above speaks of seven, because the trailing
  // decoders and resolvers may be left out, just as in the object form. The two-element array
  // fails because manifestRevision has no default.
  const auto& m = ok(read_manifest(R"([2,"vod",3,"t","k"])"));
  EXPECT_EQ(m.manifest_revision, 3u);
}

TEST(ManifestRecords, RecursionLimit) {
  // The entry object itself is the first level.
  std::string deep = minimal_resolver(R"(,"config":)" + std::string(126, '[') + std::string(126, ']'));
  // One level for the entry plus 126 arrays makes 127 levels, the deepest text still accepted.
  EXPECT_FALSE(std::holds_alternative<RecordReadError>(read_resolver_entry(deep)));
  // One more array makes 128 levels and must end in an error, not in unbounded recursion.
  deep = minimal_resolver(R"(,"config":)" + std::string(127, '[') + std::string(127, ']'));
  EXPECT_THAT(fails(read_resolver_entry(deep)), HasSubstr("recursion limit exceeded"));
}

TEST(ManifestCanonical, GoldenBytesFromPrettyText) {
  // The input lists the fields in an order unlike the writer's and mixes in whitespace, escapes
  // and an unknown key, so matching bytes can only come from real normalisation.
  const std::string pretty = R"({
    "keyId": "k",
    "resolvers": {
      "b": {"kind": "movie", "runtime": "recipe", "version": "1", "file": "recipes/S.json", "sha256": "S",
            "displayName": "Fi\"lm\n \u00e9/\u0001", "mediaTypes": ["movie", "tv"], "priority": -5,
            "enabled": false, "requiresCatalogMatch": true, "requiredDecoder": "d",
            "config": {"b": 1, "a": [1.5, -2, "x/y", 1.0, 1e21]}},
      "B": {"kind": "k", "runtime": "wasm", "version": "2", "file": "modules/S.wasm", "sha256": "S"},
      "a": {"kind": "k", "runtime": "wasm", "version": "3", "file": "modules/S.wasm", "sha256": "S",
            "platforms": ["mac"], "catalogResolver": "c", "minEngine": "1.2", "description": "d"}
    },
    "decoders": {"d": {"sha256": "S", "file": "decoders/S.wasm", "version": "1", "unknown": true}},
    "publishedAt": "2026-01-02",
    "manifestRevision": 7,
    "domain": "vod",
    "schemaVersion": 2
  })";
  const auto& m = ok(read_manifest(pretty));
  const std::string expected =
      R"({"schemaVersion":2,"domain":"vod","manifestRevision":7,"publishedAt":"2026-01-02","keyId":"k",)"
      R"("decoders":{"d":{"version":"1","file":"decoders/S.wasm","sha256":"S"}},"resolvers":{)"
      R"("B":{"kind":"k","runtime":"wasm","version":"2","minEngine":"","displayName":"","description":"",)"
      R"("platforms":[],"mediaTypes":[],"priority":0,"enabled":true,"requiresCatalogMatch":false,)"
      R"("catalogResolver":null,"requiredDecoder":null,"file":"modules/S.wasm","sha256":"S","config":{}},)"
      R"("a":{"kind":"k","runtime":"wasm","version":"3","minEngine":"1.2","displayName":"","description":"d",)"
      R"("platforms":["mac"],"mediaTypes":[],"priority":0,"enabled":true,"requiresCatalogMatch":false,)"
      R"("catalogResolver":"c","requiredDecoder":null,"file":"modules/S.wasm","sha256":"S","config":{}},)"
      R"("b":{"kind":"movie","runtime":"recipe","version":"1","minEngine":"","displayName":"Fi\"lm\n )"
      "\xC3\xA9"
      R"(/\u0001","description":"","platforms":[],"mediaTypes":["movie","tv"],"priority":-5,"enabled":false,)"
      R"("requiresCatalogMatch":true,"catalogResolver":null,"requiredDecoder":"d","file":"recipes/S.json",)"
      R"("sha256":"S","config":{"a":[1.5,-2,"x/y",1.0,1e21],"b":1}}}})";
  const auto canonical = m.canonical_json();
  ASSERT_TRUE(canonical);
  EXPECT_EQ(*canonical, expected);
  // Reading the canonical text and writing it again gives the same bytes and an equal manifest.
  const auto& again = ok(read_manifest(*canonical));
  EXPECT_EQ(*again.canonical_json(), expected);
  EXPECT_EQ(again, m);
}

// Equality of config looks at the stored number form: integer 1 and floating 1.0 differ even
// though their values are the same. This agrees with the writer, which would give them different
// bytes.
TEST(ManifestEquality, ConfigComparesByHeldForm) {
  const auto& a = ok(read_resolver_entry(minimal_resolver(R"(,"config":{"n":1})")));
  const auto& b = ok(read_resolver_entry(minimal_resolver(R"(,"config":{"n":1.0})")));
  const auto& c = ok(read_resolver_entry(minimal_resolver(R"(,"config":{"n":1})")));
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == c);
  V3Manifest m1, m2;
  // Both manifests use the same id and are otherwise default, so only the nested config can decide
  // the comparison.
  m1.resolvers["x"] = a;
  m2.resolvers["x"] = b;
  EXPECT_FALSE(m1 == m2);
  m2.resolvers["x"] = c;
  EXPECT_TRUE(m1 == m2);
  m2.published_at = "later";
  EXPECT_FALSE(m1 == m2);
}

// The initialiser gives version, key id, signature, payload, but the keys are written
// alphabetically, so payloadB64 comes before signature.
TEST(ManifestEnvelopeWriter, CompactAndSorted) {
  EXPECT_EQ(write_envelope({1, "k", "c2ln", "cGF5"}),
            R"({"envelopeVersion":1,"keyId":"k","payloadB64":"cGF5","signature":"c2ln"})");
}

}  // namespace
}  // namespace zelvik::ota
