// Content rules of manifests and artifact bytes.
#include <gtest/gtest.h>

#include "ota_test_support.hpp"
#include "zelvik/ota/manifest.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::ota {
namespace {

// A well-formed lowercase digest that belongs to no artifact; these rules look at names and forms,
// so no bytes have to match it. It contains letters, which lets a case change it to upper case.
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A status converts to true when it holds an error, the reverse of the result types, so "ok" is
// the empty case.
std::string text_of(const OtaStatus& status) { return status ? status->to_string() : "ok"; }

// The baseline passes validation, and each case then breaks one thing. The digest appears twice
// per entry, in the field and inside the file name, and both must agree, so a case that changes
// one without the other trips the path rule.
V3Manifest valid_manifest() {
  V3Manifest m;
  m.schema_version = 2;
  m.domain = "vod";
  m.manifest_revision = 1;
  m.published_at = "2026-01-01";
  m.key_id = "k";
  m.decoders["dec"] = {"1", "decoders/" + kSha + ".wasm", kSha};
  ResolverEntry r = testing::resolver_entry();
  r.file = "recipes/" + kSha + ".json";
  r.sha256 = kSha;
  // Must name a key of the decoders map; the lookup is part of validation.
  r.required_decoder = "dec";
  m.resolvers["src"] = r;
  return m;
}

TEST(ContentRules, DomainNames) {
  // The limits are included: 32 characters is the longest accepted name, and a single digit is
  // enough.
  for (const std::string& ok : std::vector<std::string>{"vod", "sports-2", std::string(32, 'a'), "0"})
    EXPECT_FALSE(validate_domain_name(ok)) << ok;
  // One character over the limit, a hyphen at either end, upper case, and anything outside
  // lowercase letters, digits and inner hyphens are refused. The slash and the dot matter because
  // the domain becomes a folder name in the store.
  for (const std::string& bad : std::vector<std::string>{"", std::string(33, 'a'), "-vod", "vod-", "Vod", "v_od", "v.od", "v/od", "v\xC3\xA9"})
    EXPECT_EQ(text_of(validate_domain_name(bad)), "invalid path: unsafe domain " + support::quoted(bad)) << bad;
}

TEST(ContentRules, ManifestValidation) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture; they use the file-level digest or
    // build what they need inside.
    void (*mutate)(V3Manifest&);
    std::string text;
  };
  // The modules folder is right for a resolver's wasm file but not for a decoder, so the same path
  // can be good in one map and refused in the other.
  const std::string file_err = "invalid path: file \"modules/" + kSha +
                               ".wasm\" is not an allowed immutable artifact path for sha " + kSha;
  // Values made only of spaces or tabs count as empty. A requiredDecoder set to "" is not the same
  // as none: it is looked up as an id and fails. Errors from the path rule are wrapped with the
  // map and id they came from, while a leak keeps its own error kind.
  const Case cases[] = {
      {"valid", [](V3Manifest&) {}, "ok"},
      {"schema", [](V3Manifest& m) { m.schema_version = 3; }, "invalid manifest: schemaVersion 3 != 2"},
      {"domain", [](V3Manifest& m) { m.domain = "Vod"; }, "invalid manifest: bad domain \"Vod\""},
      {"keyId", [](V3Manifest& m) { m.key_id = "   "; }, "invalid manifest: empty keyId"},
      {"publishedAt", [](V3Manifest& m) { m.published_at = "\t"; }, "invalid manifest: empty publishedAt"},
      {"decoder id", [](V3Manifest& m) { m.decoders[" "] = m.decoders["dec"]; }, "invalid manifest: empty decoder id"},
      {"decoder version", [](V3Manifest& m) { m.decoders["dec"].version = ""; },
       "invalid manifest: decoder dec: empty version"},
      {"decoder dir", [](V3Manifest& m) { m.decoders["dec"].file = "modules/" + kSha + ".wasm"; },
       "invalid manifest: decoder dec: " + file_err},
      {"upper sha", [](V3Manifest& m) {
         // Field and file name use the same upper-case digest, so they agree with each other and
         // only the letter case can be at fault.
         std::string up = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
         m.decoders["dec"] = {"1", "decoders/" + up + ".wasm", up};
       },
       "invalid manifest: decoder dec: invalid path: sha256 "
       "\"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF\" is not 64 lowercase hex chars"},
      {"resolver id", [](V3Manifest& m) { m.resolvers[""] = m.resolvers["src"]; }, "invalid manifest: empty resolver id"},
      {"kind", [](V3Manifest& m) { m.resolvers["src"].kind = " "; }, "invalid manifest: resolver src: empty kind/runtime"},
      {"runtime", [](V3Manifest& m) { m.resolvers["src"].runtime = ""; }, "invalid manifest: resolver src: empty kind/runtime"},
      {"version", [](V3Manifest& m) { m.resolvers["src"].version = ""; }, "invalid manifest: resolver src: empty version"},
      {"resolver under decoders", [](V3Manifest& m) { m.resolvers["src"].file = "decoders/" + kSha + ".wasm"; },
       "invalid manifest: resolver src: invalid path: file \"decoders/" + kSha +
           ".wasm\" is not an allowed immutable artifact path for sha " + kSha},
      {"parent path", [](V3Manifest& m) { m.resolvers["src"].file = "../recipes/" + kSha + ".json"; },
       "invalid manifest: resolver src: invalid path: file \"../recipes/" + kSha +
           ".json\" is not an allowed immutable artifact path for sha " + kSha},
      {"required decoder", [](V3Manifest& m) { m.resolvers["src"].required_decoder = ""; },
       "invalid manifest: resolver src: requiredDecoder \"\" not in decoders"},
      {"leak", [](V3Manifest& m) { m.resolvers["src"].description = "from vidsrc"; },
       "public field leak: resolver src description: \"from vidsrc\" contains real provider name \"vidsrc\""},
      {"empty maps", [](V3Manifest& m) { m.decoders.clear(); m.resolvers.clear(); }, "ok"},
  };
  for (const auto& c : cases) {
    // A fresh manifest for each case keeps one mutation from leaking into the next.
    auto m = valid_manifest();
    c.mutate(m);
    EXPECT_EQ(text_of(m.validate()), c.text) << c.name;
  }
}

TEST(ContentRules, PublicFieldLeaks) {
  struct Case {
    std::string value;
    std::string leak;  // empty: no leak
  };
  // Hyphens around a host name do not hide it, but an empty label does prevent a match, as in
  // ".com" and "a..com". Provider names are found regardless of case, spaces and hyphens, so "Vid
  // Src" and "file-moon" both match. "vidsrc.com" fits both rules and is reported as a URL, which
  // shows that the URL rule comes first. The message quotes the value as it was given.
  const Case cases[] = {
      {"Plain Title", ""},
      {"see https://x", "\"see https://x\" looks like a URL/domain"},
      {"WWW.Example", "\"WWW.Example\" looks like a URL/domain"},
      {"host EXAMPLE.COM here", "\"host EXAMPLE.COM here\" looks like a URL/domain"},
      {"--site.tv--", "\"--site.tv--\" looks like a URL/domain"},
      {"a.b.online", "\"a.b.online\" looks like a URL/domain"},
      {".com", ""},
      {"a..com", ""},
      {"x.cz", ""},
      {"version 1.2", ""},
      {"lookmovie extra", "\"lookmovie extra\" contains real provider name \"lookmovie\""},
      {"Vid Src", "\"Vid Src\" contains real provider name \"vidsrc\""},
      {"file-moon", "\"file-moon\" contains real provider name \"filemoon\""},
      {"vidsrc.com", "\"vidsrc.com\" looks like a URL/domain"},
  };
  for (const auto& c : cases) {
    const auto leak = public_field_leak(c.value);
    // No leak is an absent optional, which becomes the empty string used in the table.
    EXPECT_EQ(leak.value_or(""), c.leak) << c.value;
  }
  V3Manifest m = valid_manifest();
  // Ids are scanned as well as descriptive texts. The entry is a copy of a clean one, so only its
  // new id can be reported.
  m.decoders["streamwish"] = m.decoders["dec"];
  EXPECT_EQ(text_of(scan_public_fields(m)),
            "public field leak: decoder id \"streamwish\": \"streamwish\" contains real provider name \"streamwish\"");
}

TEST(ContentRules, ArtifactBytes) {
  using testing::wasm_bytes;
  const std::string header = "invalid module bytes: missing \\0asm magic/version header";
  // Guards the escape in the expected text: the backslash and the zero are two printed characters,
  // giving 34. Had the literal held one NUL instead, the count would be 33.
  EXPECT_EQ(header.size(), std::string("invalid module bytes: ").size() + 34);
  struct Case {
    std::string file;
    std::string bytes;
    // Without an id the recipe's own id only has to be non-blank; with one it must be equal,
    // character for character.
    std::optional<std::string> id;
    std::string text;
  };
  // The wasm header needs all eight bytes: seven fail, exactly eight pass with no body after them,
  // and a version byte of 2 fails. The extension is matched by case, so "r.JSON" is unknown. In
  // the trailing text case the object takes 28 columns and the space one more, so the x sits at
  // column 30. The id " a" is not blank and passes alone, but it is not trimmed when compared with
  // "a".
  const Case cases[] = {
      {"m.wasm", std::string("\0asm\1\0\0", 7), {}, header},
      {"m.wasm", wasm_bytes(), {}, "ok"},
      {"m.wasm", std::string("\0asm\2\0\0\0", 8), {}, header},
      {"r.json", R"( {"schemaVersion":1,"id":"a"} )", "a", "ok"},
      {"r.JSON", R"({"schemaVersion":1,"id":"a"})", {}, "invalid module bytes: unexpected artifact extension in \"r.JSON\""},
      {"r.json", R"({"schemaVersion":1,"id":"a"} x)", {}, "invalid module bytes: recipe is not valid JSON: trailing characters at line 1 column 30"},
      {"r.json", "[]", {}, "invalid module bytes: recipe must be a JSON object"},
      {"r.json", R"({"schemaVersion":1.0,"id":"a"})", {}, "invalid module bytes: recipe schemaVersion must be 1"},
      {"r.json", R"({"schemaVersion":"1","id":"a"})", {}, "invalid module bytes: recipe schemaVersion must be 1"},
      {"r.json", R"({"id":"a"})", {}, "invalid module bytes: recipe schemaVersion must be 1"},
      {"r.json", R"({"schemaVersion":1,"id":" "})", {}, "invalid module bytes: recipe missing non-empty string id"},
      {"r.json", R"({"schemaVersion":1,"id":" a"})", {}, "ok"},
      {"r.json", R"({"schemaVersion":1,"id":" a"})", "a", "invalid module bytes: recipe id \" a\" != resolver id \"a\""},
  };
  for (const auto& c : cases) {
    // Turns the optional string into an optional view; the view points into the case, which
    // outlives the call.
    const auto id = c.id ? std::optional<std::string_view>(*c.id) : std::nullopt;
    EXPECT_EQ(text_of(validate_artifact_bytes(c.file, c.bytes, id)), c.text) << c.file << " " << c.bytes;
  }
}

}  // namespace
}  // namespace zelvik::ota
