// Synchronisation of one domain from the edge content service: a check phase that only reads,
// then a commit phase that writes artifacts first and the manifest and floor last.
#include <utility>
#include <vector>

#include "zelvik/ota/store.hpp"
#include "zelvik/security/verify.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::ota {

// Success means status 200 exactly; other replies, including other 2xx codes, become errors, so
// callers receive a body only from a plain success.
OtaResult<std::string> OtaStore::fetch(std::string_view url) const {
  auto reply = http_client_.execute(http::HttpRequest::get(std::string(url)));
  if (auto* err = std::get_if<http::HttpError>(&reply)) return OtaError::http(std::move(*err));
  auto& response = std::get<http::HttpResponse>(reply);
  if (response.status != 200) return OtaError::fetch_status(std::string(url), response.status);
  return std::move(response.body);
}

OtaResult<V3Manifest> OtaStore::sync_domain(std::string_view origin, std::string_view domain, bool force) const {
  if (auto err = validate_domain_name(domain)) return *std::move(err);
  // Surrounding whitespace and trailing slashes are removed so the join below adds exactly one
  // slash: "host//" with domain "vod" becomes "host/vod/".
  std::string_view base = support::trim(origin);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return OtaError::invalid_path("empty origin URL");
  const std::string remote = std::string(base) + "/" + std::string(domain) + "/";

  auto body = fetch(remote + "manifest.json");
  if (!body) return std::move(body).error();
  auto envelope = read_envelope(*body);
  if (auto* err = std::get_if<RecordReadError>(&envelope))
    return OtaError::invalid_envelope("origin manifest: " + err->message);
  auto verified = verify_envelope(std::get<0>(envelope), pinned_keys_);
  if (!verified) return std::move(verified).error();
  V3Manifest manifest = std::move(verified).value();
  // A correctly signed manifest for a different domain must not end up in this domain's folder.
  if (manifest.domain != domain)
    return OtaError::invalid_manifest("manifest domain " + support::quoted(manifest.domain) + " != requested " +
                                      support::quoted(domain));

  const std::uint64_t floor = effective_revision_floor(domain);
  // A revision equal to the floor passes, so syncing the current manifest again works. With floor
  // 9, revision 8 is refused unless force is set.
  if (!force && manifest.manifest_revision < floor) return OtaError::anti_replay(manifest.manifest_revision, floor);

  // Holds references into manifest, which therefore has to stay unmoved and unchanged while the
  // list is in use.
  struct Work {
    const std::string& file;
    const std::string& sha256;
    std::optional<std::string_view> resolver_id;
  };
  std::vector<Work> work;
  for (const auto& [id, entry] : manifest.decoders) work.push_back({entry.file, entry.sha256, std::nullopt});
  for (const auto& [id, entry] : manifest.resolvers) work.push_back({entry.file, entry.sha256, id});

  // File names were bound to their digests by the content rules, so every path stays below the
  // domain's folder.
  const std::filesystem::path dir = cache_dir_ / domain;
  std::vector<std::pair<std::string, std::string>> pending;
  for (const auto& w : work) {
    // A cached file is reused only if its digest and its content both pass; a read failure or a
    // rejected check leads to a new download.
    if (auto cached = read_whole_file(dir / w.file);
        cached && !security::verify_sha256_hex(*cached, w.sha256) &&
        !validate_artifact_bytes(w.file, *cached, w.resolver_id))
      continue;
    auto bytes = fetch(remote + w.file);
    if (!bytes) return std::move(bytes).error();
    if (security::verify_sha256_hex(*bytes, w.sha256)) return OtaError::sha256_mismatch(w.file);
    if (auto err = validate_artifact_bytes(w.file, *bytes, w.resolver_id)) return *std::move(err);
    // Downloads stay in memory until the whole list has passed, so a failed fetch or check leaves
    // the cache untouched.
    pending.emplace_back(w.file, std::move(bytes).value());
  }

  for (const auto& [file, bytes] : pending)
    if (auto err = atomic_write(dir / file, bytes)) return *std::move(err);
  // Stores the body as received, so a later load verifies the same envelope text. Coming after the
  // artifacts, it does not replace the old manifest if one of their writes fails.
  if (auto err = atomic_write(dir / "manifest.json", *body)) return *std::move(err);
  // The maximum keeps a forced downgrade from lowering the floor: installing revision 5 over floor
  // 9 still writes 9.
  const std::uint64_t new_floor = std::max(floor, manifest.manifest_revision);
  if (auto err = atomic_write(revision_floor_path(cache_dir_, domain), std::to_string(new_floor) + "\n"))
    return *std::move(err);
  return manifest;
}

}  // namespace zelvik::ota
