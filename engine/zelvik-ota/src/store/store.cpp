/*
 * Serves manifests and artifacts from two directory trees, a writable cache and a bundled copy,
 * laid out as one folder per domain. Manifests read from disk go through envelope parsing and
 * signature verification again, and artifact bytes are rehashed on load, so being on disk is not
 * taken as proof of validity. The cache is preferred, with the bundled tree as fallback or as the
 * newer source. The revision floor computed here is what sync_domain compares an incoming manifest
 * against.
 */
#include <sys/stat.h>

#include <charconv>

#include "zelvik/ota/store.hpp"
#include "zelvik/security/verify.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::ota {
namespace {

namespace fs = std::filesystem;

// Any stat failure counts as absent, including a denied directory, not just a missing file.
bool exists_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The verifier returns a value on mismatch, so the result is inverted here.
bool digest_matches(std::string_view bytes, std::string_view sha256) {
  return !security::verify_sha256_hex(bytes, sha256).has_value();
}

// "+"? digits, nothing else, within 64 bits.
std::optional<std::uint64_t> parse_floor(std::string_view text) {
  // from_chars does not accept a leading plus sign, so one is removed first. "+12" gives 12,
  // "++12" fails the digit check, and 18446744073709551616 is one past the 64-bit range and gives
  // no value.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

OtaStore::OtaStore(fs::path cache_dir, fs::path bundled_dir, PinnedKeys pinned_keys, http::ZelvikHttpClient http_client)
    : cache_dir_(std::move(cache_dir)),
      bundled_dir_(std::move(bundled_dir)),
      pinned_keys_(std::move(pinned_keys)),
      http_client_(std::move(http_client)) {}

OtaStore OtaStore::with_http_client(fs::path cache_dir, fs::path bundled_dir, PinnedKeys pinned_keys,
                                    http::ZelvikHttpClient http_client) {
  return OtaStore(std::move(cache_dir), std::move(bundled_dir), std::move(pinned_keys), std::move(http_client));
}

// Has three outcomes: an empty optional when no manifest exists, an error when one exists but
// cannot be read, parsed or verified, and otherwise the manifest. Callers rely on the difference
// between absent and broken. The what text is used for the parse error message.
OtaResult<std::optional<V3Manifest>> OtaStore::manifest_under(const fs::path& root, std::string_view domain,
                                                              std::string_view what) const {
  const fs::path path = root / domain / "manifest.json";
  if (!exists_at(path)) return std::optional<V3Manifest>();
  auto bytes = read_whole_file(path);
  if (!bytes) return std::move(bytes).error();
  auto envelope = read_envelope(*bytes);
  if (auto* err = std::get_if<RecordReadError>(&envelope))
    return OtaError::invalid_envelope(std::string(what) + " manifest: " + err->message);
  auto manifest = verify_envelope(std::get<0>(envelope), pinned_keys_);
  if (!manifest) return std::move(manifest).error();
  return std::optional<V3Manifest>(std::move(manifest).value());
}

OtaResult<std::optional<V3Manifest>> OtaStore::cached_manifest(std::string_view domain) const {
  if (auto err = validate_domain_name(domain)) return *std::move(err);
  return manifest_under(cache_dir_, domain, "cached");
}

OtaResult<std::optional<V3Manifest>> OtaStore::bundled_manifest(std::string_view domain) const {
  return manifest_under(bundled_dir_, domain, "bundled");
}

// Picks between the verified cached and bundled manifests by revision. With cached 5 and bundled 6
// the bundled one is returned; with both at 6 the cached one is.
OtaResult<V3Manifest> OtaStore::load_manifest(std::string_view domain) const {
  if (auto err = validate_domain_name(domain)) return *std::move(err);
  auto cached = cached_manifest(domain);
  std::optional<V3Manifest> usable_cached;
  // A broken cached manifest is treated like a missing one, so its error is dropped and the
  // bundled copy gets its chance.
  if (cached && *cached) usable_cached = std::move(**cached);
  auto bundled = bundled_manifest(domain);
  if (usable_cached) {
    // The cache wins unless the shipped manifest is newer.
    if (bundled && *bundled && (*bundled)->manifest_revision > usable_cached->manifest_revision)
      return std::move(**bundled);
    return std::move(*usable_cached);
  }
  // With no usable cached manifest, a bundled error is reported as it is, while plain absence
  // leads to the message below.
  if (!bundled) return std::move(bundled).error();
  if (*bundled) return std::move(**bundled);
  return OtaError::invalid_manifest("no verifiable manifest for domain " + support::quoted(domain) +
                                    " in cache or bundled dir");
}

OtaResult<std::string> OtaStore::load_module_bytes(std::string_view domain, const ModuleEntry& entry) const {
  return load_artifact(domain, entry.file, entry.sha256);
}

OtaResult<std::string> OtaStore::load_module_bytes(std::string_view domain, const ResolverEntry& entry) const {
  return load_artifact(domain, entry.file, entry.sha256);
}

// Returns bytes that match the requested digest, taking the cached copy first. A cached copy with
// the wrong digest is passed over for the shipped one, whereas a read error on the cached file is
// returned at once.
OtaResult<std::string> OtaStore::load_artifact(std::string_view domain, std::string_view file,
                                               std::string_view sha256) const {
  if (auto err = validate_domain_name(domain)) return *std::move(err);
  // The name is checked against its digest before it is joined to a directory path.
  if (auto err = check_artifact_file(file, sha256, kStoreForms)) return *std::move(err);
  const fs::path cached = cache_dir_ / domain / file;
  const fs::path shipped = bundled_dir_ / domain / file;
  const bool from_cache = exists_at(cached);
  if (!from_cache && !exists_at(shipped))
    return OtaError::io(std::make_error_code(std::errc::no_such_file_or_directory),
                        "no artifact " + std::string(file) + " for domain " + std::string(domain) +
                            " in cache or bundled dir");
  auto bytes = read_whole_file(from_cache ? cached : shipped);
  if (!bytes) return std::move(bytes).error();
  if (!digest_matches(*bytes, sha256)) {
    // Without a cached copy the bytes just checked were the shipped ones, so there is nothing else
    // to try.
    if (!from_cache || !exists_at(shipped)) return OtaError::sha256_mismatch(std::string(file));
    bytes = read_whole_file(shipped);
    if (!bytes) return std::move(bytes).error();
    if (!digest_matches(*bytes, sha256)) return OtaError::sha256_mismatch(std::string(file));
  }
  if (auto err = validate_artifact_bytes(file, *bytes, std::nullopt)) return *std::move(err);
  return std::move(bytes).value();
}

fs::path OtaStore::revision_floor_path(const fs::path& cache_dir, std::string_view domain) {
  return cache_dir / domain / "revision-floor";
}

// Takes the highest of three sources: the stored floor file and the revisions of the cached and
// bundled manifests. A file holding 7 with cached 9 and bundled 8 gives 9. Sources that are
// missing or unverifiable are skipped, so with none of them usable the floor is 0.
std::uint64_t OtaStore::effective_revision_floor(std::string_view domain) const {
  std::uint64_t floor = 0;
  if (auto text = read_whole_file(revision_floor_path(cache_dir_, domain));
      text && support::is_valid_utf8(*text)) {
    // Unparsable text counts as 0, leaving the two manifests to raise the floor.
    floor = parse_floor(support::trim(*text)).value_or(0);
  }
  if (auto cached = manifest_under(cache_dir_, domain, "cached"); cached && *cached)
    floor = std::max(floor, (*cached)->manifest_revision);
  if (auto bundled = bundled_manifest(domain); bundled && *bundled)
    floor = std::max(floor, (*bundled)->manifest_revision);
  return floor;
}

}  // namespace zelvik::ota
