// Fixtures of the store's tests: temporary folders, artifacts, keys and signed domain trees.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "zelvik/ota/signer.hpp"
#include "zelvik/ota/store.hpp"
#include "zelvik/ota/verify.hpp"
#include "zelvik/tools/sign_tree.hpp"

namespace zelvik::ota::testing {

namespace fs = std::filesystem;

// Owns one uniquely named folder for the life of a test and deletes it with everything inside on
// destruction, including when a fatal assertion leaves the test early.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("zelvik-ota-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The filesystem calls below take this error code, so a failed cleanup is ignored and does not
    // throw out of the destructor.
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // Folders a test left without owner rights could not be listed or emptied. Each folder gets
    // its rights back while it is the current entry, before the increment descends into it; the
    // root was handled above because the iterator opens it at once.
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& sub) const { return path_ / sub; }

 private:
  fs::path path_;
};

// The smallest module the header rule accepts, made distinct by a trailing tag.
inline std::string wasm_bytes(const std::string& tag = "") {
  // The explicit length 8 is needed because the literal starts with a NUL; without it the string
  // would end up empty.
  return std::string("\0asm\1\0\0\0", 8) + tag;
}

// The id is pasted in without escaping, so it must not contain quotes or backslashes. As with
// other extras, the extra text begins with a comma.
inline std::string recipe_bytes(const std::string& id, const std::string& extra = "") {
  return R"({"schemaVersion":1,"id":")" + id + "\"" + extra + "}";
}

// The file and sha256 stay empty; signing derives them from the artifact bytes, and tests that
// skip signing set them by hand.
inline ResolverEntry resolver_entry(const std::string& runtime = "recipe") {
  ResolverEntry e;
  e.kind = "movie";
  e.runtime = runtime;
  e.version = "1.0.0";
  e.display_name = "Test source";
  e.media_types = {"movie"};
  return e;
}

// A domain with one decoder, one recipe resolver and one module resolver.
inline ManifestSigner sample_signer(const std::string& domain, const std::string& key_id,
                                    std::uint64_t revision) {
  ManifestSigner s;
  s.domain = domain;
  s.key_id = key_id;
  s.published_at = "2026-12-16T00:00:00Z";
  s.manifest_revision = revision;
  s.decoders.push_back({"dec", {"1", "", ""}, wasm_bytes("decoder")});
  auto recipe = resolver_entry("recipe");
  // Ties alpha to the decoder added above, so a test that clears the decoders has to clear the
  // resolvers too.
  recipe.required_decoder = "dec";
  s.resolvers.push_back({"alpha", recipe, recipe_bytes("alpha")});
  s.resolvers.push_back({"beta", resolver_entry("wasm"), wasm_bytes("beta")});
  return s;
}

// The default initialiser generates a new pair for each object, so two keys built with the same id
// still differ. Only the public half goes into the pinned set.
struct TestKey {
  std::string key_id;
  tools::Ed25519KeyPair pair = tools::generate_ed25519_key_pair();

  PinnedKeys pinned() const { return PinnedKeys::from_raw_bytes({{key_id, pair.public_key}}); }
};

// Signs the domain and writes its tree under root; the envelope.
inline V3ManifestEnvelope publish(const fs::path& root, const ManifestSigner& signer, const TestKey& key) {
  auto env = tools::write_signed_domain(root, signer, key.pair.private_pem, key.pair.public_pem);
  // A non-fatal failure: the caller carries on with an empty envelope.
  if (!env) ADD_FAILURE() << env.error().to_string();
  return env ? *env : V3ManifestEnvelope{};
}

// Every file below root, relative, with its content.
inline std::map<std::string, std::string> tree_listing(const fs::path& root) {
  std::map<std::string, std::string> files;
  // A missing root counts as an empty tree; the iterator would throw on it.
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = *read_whole_file(e.path());
  return files;
}

}  // namespace zelvik::ota::testing
