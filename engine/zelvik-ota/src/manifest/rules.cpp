// Content rules of manifests and the byte rules of artifacts. Pure functions: no I/O, no state.
#include <algorithm>
#include <array>

#include "zelvik/ota/manifest.hpp"
#include "zelvik/support/json_reader.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::ota {
namespace {


// Compared with the last label of a token after the text has been lower-cased, so entries must be
// lower case and carry no dot.
constexpr std::array<std::string_view, 14> kTopLevelDomains = {
    "io", "tv", "gg", "co", "me", "com", "net", "org", "xyz", "app", "dev", "site", "info", "online"};

// Searched for in text reduced to lower-case letters and digits, so an entry with a capital, space
// or dash could never match.
constexpr std::array<std::string_view, 10> kRefusedProviders = {
    "vidmoly", "zumivids", "corvane", "vidfast", "vidlink",
    "vidsrc",  "fmovies",  "streamwish", "filemoon", "lookmovie"};

// The doubled backslash prints a visible \0 instead of putting a NUL byte into the message.
constexpr std::string_view kWasmHeaderMessage = "missing \\0asm magic/version header";

// Capitals are refused so that a digest has just one spelling and therefore one file name.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
// Plain ranges keep the result independent of the locale, and bytes outside ASCII simply count as
// separators or are dropped.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool ends_with_extension(std::string_view file, std::string_view ext) {
  return file.size() >= 5 && file.ends_with(ext);
}

// A token of letters, digits, dots and dashes that names a host under one of the listed TLDs.
bool is_domain_token(std::string_view token) {
  while (!token.empty() && token.front() == '-') token.remove_prefix(1);
  while (!token.empty() && token.back() == '-') token.remove_suffix(1);
  // The last dot splits off the TLD. A token with no dot, or whose only dot is in front, such as
  // ".com", names no host.
  const auto dot = token.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto tld = token.substr(dot + 1);
  if (std::find(kTopLevelDomains.begin(), kTopLevelDomains.end(), tld) == kTopLevelDomains.end())
    return false;
  // Every label must be non-empty: "a.b.com" passes, while "a..com" fails on its middle label.
  std::size_t start = 0;
  while (true) {
    const auto next = token.find('.', start);
    const auto part = token.substr(start, next == std::string_view::npos ? token.npos : next - start);
    if (part.empty()) return false;
    if (next == std::string_view::npos) return true;
    start = next + 1;
  }
}

// Expects lower-case text. After the two quick substring tests it cuts the text at each character
// that is not a letter, digit, dot or dash. In "v1.5 at foo.com", "v1.5" fails because "5" is not
// a listed TLD, "at" has no dot, and "foo.com" is a hit. A missing space after a full stop can
// also trigger it, as in "ready.info".
bool looks_like_address(std::string_view lowered) {
  if (lowered.find("://") != std::string_view::npos || lowered.find("www.") != std::string_view::npos)
    return true;
  std::size_t start = 0;
  // Runs one step past the end so that the last token is tested too; the size comparison in cut
  // comes first, so lowered[i] is not read there.
  for (std::size_t i = 0; i <= lowered.size(); ++i) {
    const bool cut = i == lowered.size() || !(is_ascii_alnum(lowered[i]) || lowered[i] == '.' ||
                                              lowered[i] == '-');
    if (!cut) continue;
    if (is_domain_token(lowered.substr(start, i - start))) return true;
    start = i + 1;
  }
  return false;
}

// Needs at least eight bytes: the magic, then version 1 in little-endian order. The literals are
// given an explicit length because they contain NUL bytes, which would otherwise end the string
// early.
OtaStatus check_wasm_header(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.substr(0, 4) == std::string_view("\0asm", 4) &&
      bytes.substr(4, 4) == std::string_view("\1\0\0\0", 4))
    return std::nullopt;
  return OtaError::invalid_module_bytes(std::string(kWasmHeaderMessage));
}

}  // namespace

// With no dots or slashes allowed, the name stays a single folder when it is joined to a path:
// "a-b" passes, ".." and "a/b" do not. The empty test comes first because front() and back() need
// a character.
OtaStatus validate_domain_name(std::string_view domain) {
  bool ok = !domain.empty() && domain.size() <= 32 && domain.front() != '-' && domain.back() != '-';
  for (char c : domain) {
    if (!ok) break;
    ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  }
  if (ok) return std::nullopt;
  return OtaError::invalid_path("unsafe domain " + support::quoted(domain));
}

// The digest is checked first, then used to build each allowed name, and the file must equal one
// of them exactly. With the form decoders/wasm, only "decoders/<sha256>.wasm" passes, so extra
// folders or ".." cannot match.
OtaStatus check_artifact_file(std::string_view file, std::string_view sha256,
                              const ArtifactForm* forms, std::size_t count) {
  if (sha256.size() != 64 || !std::all_of(sha256.begin(), sha256.end(), is_lower_hex))
    return OtaError::invalid_path("sha256 " + support::quoted(sha256) + " is not 64 lowercase hex chars");
  for (std::size_t i = 0; i < count; ++i) {
    std::string expected;
    expected.append(forms[i].directory).append("/").append(sha256).append(".").append(forms[i].extension);
    if (file == expected) return std::nullopt;
  }
  return OtaError::invalid_path("file " + support::quoted(file) +
                                " is not an allowed immutable artifact path for sha " + std::string(sha256));
}

// Addresses are tested on the text with its punctuation, because dots matter there. Provider names
// are tested after everything but letters and digits is removed, so "My-Name 1" is searched as
// "myname1" and a name split by spaces or dashes is still found, even inside a longer word.
std::optional<std::string> public_field_leak(std::string_view value) {
  if (looks_like_address(support::to_lower(value)))
    return support::quoted(value) + " looks like a URL/domain";
  std::string normalised;
  for (char c : value)
    if (is_ascii_alnum(c)) normalised.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  for (auto name : kRefusedProviders)
    if (normalised.find(name) != std::string::npos)
      return support::quoted(value) + " contains real provider name " + support::quoted(name);
  return std::nullopt;
}

// Covers the decoder ids and each resolver's id, displayName and description, and stops at the
// first leak. The label tells the publisher which field to change.
OtaStatus scan_public_fields(const V3Manifest& manifest) {
  auto check = [](const std::string& label, std::string_view value) -> OtaStatus {
    if (auto leak = public_field_leak(value)) return OtaError::public_field_leak(label + ": " + *leak);
    return std::nullopt;
  };
  for (const auto& [id, entry] : manifest.decoders)
    if (auto e = check("decoder id " + support::quoted(id), id)) return e;
  for (const auto& [id, entry] : manifest.resolvers) {
    if (auto e = check("resolver id " + support::quoted(id), id)) return e;
    if (auto e = check("resolver " + id + " displayName", entry.display_name)) return e;
    if (auto e = check("resolver " + id + " description", entry.description)) return e;
  }
  return std::nullopt;
}

// A set OtaStatus is a failure, so each "if" returns on a broken rule. Path failures are rewrapped
// as InvalidManifest with the entry's id in front, giving "decoder d1: invalid path: ..." as the
// text.
OtaStatus V3Manifest::validate() const {
  using support::is_blank;
  if (schema_version != 2)
    return OtaError::invalid_manifest("schemaVersion " + std::to_string(schema_version) + " != 2");
  if (validate_domain_name(domain)) return OtaError::invalid_manifest("bad domain " + support::quoted(domain));
  if (is_blank(key_id)) return OtaError::invalid_manifest("empty keyId");
  if (is_blank(published_at)) return OtaError::invalid_manifest("empty publishedAt");
  for (const auto& [id, entry] : decoders) {
    if (is_blank(id)) return OtaError::invalid_manifest("empty decoder id");
    if (is_blank(entry.version)) return OtaError::invalid_manifest("decoder " + id + ": empty version");
    if (auto e = check_artifact_file(entry.file, entry.sha256, kDecoderForms))
      return OtaError::invalid_manifest("decoder " + id + ": " + e->to_string());
  }
  for (const auto& [id, entry] : resolvers) {
    if (is_blank(id)) return OtaError::invalid_manifest("empty resolver id");
    if (is_blank(entry.kind) || is_blank(entry.runtime))
      return OtaError::invalid_manifest("resolver " + id + ": empty kind/runtime");
    if (is_blank(entry.version)) return OtaError::invalid_manifest("resolver " + id + ": empty version");
    if (auto e = check_artifact_file(entry.file, entry.sha256, kResolverForms))
      return OtaError::invalid_manifest("resolver " + id + ": " + e->to_string());
    // Looks in the complete decoder map, whose ids were checked above. An unset requirement
    // passes, but a present empty string fails, since blank decoder ids have already been refused.
    if (entry.required_decoder && !decoders.contains(*entry.required_decoder))
      return OtaError::invalid_manifest("resolver " + id + ": requiredDecoder " +
                                        support::quoted(*entry.required_decoder) + " not in decoders");
  }
  return scan_public_fields(*this);
}

OtaStatus validate_wasm_bytes(std::string_view bytes) { return check_wasm_header(bytes); }

// Without an expected id the recipe still needs a non-blank id of its own, but it is not compared
// with anything.
OtaStatus validate_recipe_bytes(std::string_view bytes,
                                std::optional<std::string_view> expected_resolver_id) {
  auto read = support::read_json_text(bytes, [](support::JsonReader& r) { return r.read_value(); });
  if (auto* err = std::get_if<support::JsonReadError>(&read))
    return OtaError::invalid_module_bytes("recipe is not valid JSON: " + err->text());
  const auto& doc = std::get<0>(read);
  if (!doc.is_object()) return OtaError::invalid_module_bytes("recipe must be a JSON object");
  const auto version = doc.find("schemaVersion");
  // The type is tested before the value is read. The JSON number 1 is held as unsigned, so 1.0, -1
  // and "1" are all refused.
  if (version == doc.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1)
    return OtaError::invalid_module_bytes("recipe schemaVersion must be 1");
  const auto id = doc.find("id");
  if (id == doc.end() || !id->is_string() || support::is_blank(id->get_ref<const std::string&>()))
    return OtaError::invalid_module_bytes("recipe missing non-empty string id");
  const auto& id_text = id->get_ref<const std::string&>();
  if (expected_resolver_id && id_text != *expected_resolver_id)
    return OtaError::invalid_module_bytes("recipe id " + support::quoted(id_text) + " != resolver id " +
                                          support::quoted(*expected_resolver_id));
  return std::nullopt;
}

// The expected id matters only for recipes and is ignored for wasm. The extension match is
// case-sensitive, so a name ending in ".WASM" falls through to the error.
OtaStatus validate_artifact_bytes(std::string_view file, std::string_view bytes,
                                  std::optional<std::string_view> expected_resolver_id) {
  if (ends_with_extension(file, ".wasm")) return check_wasm_header(bytes);
  if (ends_with_extension(file, ".json")) return validate_recipe_bytes(bytes, expected_resolver_id);
  return OtaError::invalid_module_bytes("unexpected artifact extension in " + support::quoted(file));
}

}  // namespace zelvik::ota
