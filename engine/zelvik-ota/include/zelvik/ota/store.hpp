// The on-disk resolver store: verified manifests and digest-checked artifacts per domain, from
// a writable cache that synchronisation fills, falling back to the shipped content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zelvik/http/client.hpp"
#include "zelvik/ota/error.hpp"
#include "zelvik/ota/manifest.hpp"
#include "zelvik/ota/verify.hpp"

namespace zelvik::ota {

// Layout below cache_dir/<domain> and bundled_dir/<domain>: "manifest.json" (the signed
// envelope), "revision-floor" (cache only), and artifacts at their manifest "file" paths.
class OtaStore {
 public:
  // `http_client` is the store's own, used only by synchronisation.
  OtaStore(std::filesystem::path cache_dir, std::filesystem::path bundled_dir, PinnedKeys pinned_keys,
           http::ZelvikHttpClient http_client = http::ZelvikHttpClient());
  static OtaStore with_http_client(std::filesystem::path cache_dir, std::filesystem::path bundled_dir,
                                   PinnedKeys pinned_keys, http::ZelvikHttpClient http_client);

  const std::filesystem::path& cache_dir() const noexcept { return cache_dir_; }
  const std::filesystem::path& bundled_dir() const noexcept { return bundled_dir_; }
  const PinnedKeys& pinned_keys() const noexcept { return pinned_keys_; }

  // The verified manifest of a domain: the cached one, unless the shipped one verifies with a
  // higher revision (an app update ships newer resolvers than an old cache holds).
  OtaResult<V3Manifest> load_manifest(std::string_view domain) const;
  OtaResult<std::optional<V3Manifest>> cached_manifest(std::string_view domain) const;
  // The caller has applied the domain rule.
  OtaResult<std::optional<V3Manifest>> bundled_manifest(std::string_view domain) const;

  // Artifact bytes of a manifest entry, checked against its digest and byte rules. The file
  // rule is applied before any path is opened, so only the domain's own folder is read.
  OtaResult<std::string> load_module_bytes(std::string_view domain, const ModuleEntry& entry) const;
  OtaResult<std::string> load_module_bytes(std::string_view domain, const ResolverEntry& entry) const;

  static std::filesystem::path revision_floor_path(const std::filesystem::path& cache_dir,
                                                   std::string_view domain);
  // The largest of the floor file, the cached and the shipped manifest's revisions; 0 where
  // absent or unusable. Never fails.
  std::uint64_t effective_revision_floor(std::string_view domain) const;

  // Refreshes a domain from <origin>/<domain>/: downloads and verifies the manifest, refuses a
  // revision below the floor unless forced, downloads the artifacts the cache lacks, and only
  // then writes them, the manifest and the new floor. Two syncs of one domain must not overlap.
  OtaResult<V3Manifest> sync_domain(std::string_view origin, std::string_view domain, bool force) const;
  // A plain GET; only status 200 gives the body.
  OtaResult<std::string> fetch(std::string_view url) const;

 private:
  OtaResult<std::optional<V3Manifest>> manifest_under(const std::filesystem::path& root,
                                                      std::string_view domain,
                                                      std::string_view what) const;
  OtaResult<std::string> load_artifact(std::string_view domain, std::string_view file,
                                       std::string_view sha256) const;

  std::filesystem::path cache_dir_;
  std::filesystem::path bundled_dir_;
  PinnedKeys pinned_keys_;
  http::ZelvikHttpClient http_client_;
};

// Writes "<path>.tmp" (creating missing directories first), syncs it and renames it over the
// path, so a reader sees the old or the new content, never a part.
OtaStatus atomic_write(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file; an I/O error becomes OtaError::Io.
OtaResult<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace zelvik::ota
