// The signed manifest records of a resolver domain, their readers and writers, the canonical
// payload text that is signed, and the content rules every payload and artifact must meet.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zelvik/ota/error.hpp"
#include "zelvik/support/json.hpp"

namespace zelvik::ota {

// A decoder module; its id is its key in the manifest's "decoders".
struct ModuleEntry {
  std::string version;
  std::string file;
  std::string sha256;

  bool operator==(const ModuleEntry&) const = default;
};

// A resolver, listed to the app as a source; its id is its key in "resolvers".
struct ResolverEntry {
  std::string kind;
  std::string runtime;
  std::string version;
  std::string min_engine;
  std::string display_name;
  std::string description;
  std::vector<std::string> platforms;
  std::vector<std::string> media_types;
  std::int32_t priority = 0;
  bool enabled = true;
  bool requires_catalog_match = false;
  std::optional<std::string> catalog_resolver;
  std::optional<std::string> required_decoder;
  std::string file;
  std::string sha256;
  support::Json config = support::Json::object();

  // "config" compares by held form: 1 and 1.0 differ.
  bool operator==(const ResolverEntry& other) const;
};

struct V3Manifest {
  std::uint32_t schema_version = 0;
  std::string domain;
  std::uint64_t manifest_revision = 0;
  std::string published_at;
  std::string key_id;
  std::map<std::string, ModuleEntry> decoders;
  std::map<std::string, ResolverEntry> resolvers;

  // The exact bytes that are signed: compact, fixed key order, minimal escaping.
  OtaResult<std::string> canonical_json() const;

  // The content rules; the first failure as InvalidManifest or PublicFieldLeak.
  OtaStatus validate() const;

  bool operator==(const V3Manifest&) const = default;
};

struct V3ManifestEnvelope {
  std::uint32_t envelope_version = 0;
  std::string key_id;
  std::string signature;    // standard base64 of the 64-byte Ed25519 signature
  std::string payload_b64;  // standard base64 of the payload bytes

  bool operator==(const V3ManifestEnvelope&) const = default;
};

// Failure of a record reader: the JSON reader's text, ending with the line and column.
struct RecordReadError {
  std::string message;
};

template <class T>
using RecordRead = std::variant<T, RecordReadError>;

// Readers of the whole buffer (one JSON value, object or positional array form).
RecordRead<V3ManifestEnvelope> read_envelope(std::string_view bytes);
RecordRead<V3Manifest> read_manifest(std::string_view bytes);
RecordRead<ModuleEntry> read_module_entry(std::string_view bytes);
RecordRead<ResolverEntry> read_resolver_entry(std::string_view bytes);

// Compact writers of one entry, every field written.
void write_module_entry(const ModuleEntry& entry, std::string& out);
void write_resolver_entry(const ResolverEntry& entry, std::string& out);

// The envelope as the store keeps it: compact JSON, members in ascending order.
std::string write_envelope(const V3ManifestEnvelope& envelope);

// Equality of JSON values by held form (integers never equal reals).
bool json_equal_by_form(const support::Json& a, const support::Json& b);

// --- content rules ---------------------------------------------------------------------------

struct ArtifactForm {
  std::string_view directory;
  std::string_view extension;
};

inline constexpr ArtifactForm kDecoderForms[] = {{"decoders", "wasm"}};
inline constexpr ArtifactForm kResolverForms[] = {{"modules", "wasm"}, {"recipes", "json"}};
inline constexpr ArtifactForm kStoreForms[] = {
    {"decoders", "wasm"}, {"modules", "wasm"}, {"recipes", "json"}};

// 1 to 32 bytes of a-z, 0-9 and '-', not starting or ending with '-'.
OtaStatus validate_domain_name(std::string_view domain);

// Binds an artifact file name to its digest: "<dir>/<sha256>.<ext>" for one allowed form.
template <std::size_t N>
OtaStatus check_artifact_file(std::string_view file, std::string_view sha256,
                              const ArtifactForm (&forms)[N]) {
  return check_artifact_file(file, sha256, forms, N);
}
OtaStatus check_artifact_file(std::string_view file, std::string_view sha256,
                              const ArtifactForm* forms, std::size_t count);

OtaStatus scan_public_fields(const V3Manifest& manifest);

// The message of the first leak in one public field's text, or nothing.
std::optional<std::string> public_field_leak(std::string_view value);

// Chooses the byte rule by the file's extension.
OtaStatus validate_artifact_bytes(std::string_view file, std::string_view bytes,
                                  std::optional<std::string_view> expected_resolver_id);
OtaStatus validate_wasm_bytes(std::string_view bytes);
OtaStatus validate_recipe_bytes(std::string_view bytes,
                                std::optional<std::string_view> expected_resolver_id);

}  // namespace zelvik::ota
