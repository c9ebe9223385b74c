// Resolver sources signed at test time: recipe sources of a domain ("vod", "sports", ...), written
// as the tree the engine reads or synchronises, under a fresh key that only the test-only engine library can be
// told to trust. Each recipe fetches a JSON page and plays the address its "stream" member names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zelvik::testkit {

struct RecipeSource {
  std::string id;
  std::vector<std::string> media_types;  // "movie", "tv", ...
  int priority = 0;
  std::string page_url;  // https; its JSON body's "stream" is the stream's address
};

// A wasm resolver source: `module` is given {"url": stream_url, "decoderId": decoder_id} as its
// config; with a decoder id the domain also carries `decoder_module` under that id, and the
// source requires it.
struct WasmSource {
  std::string id;
  std::vector<std::string> media_types;
  int priority = 0;
  std::string module;
  std::string stream_url;
  std::string decoder_id;
  std::string decoder_module;
};

class SignedSources {
 public:
  SignedSources();
  ~SignedSources();
  SignedSources(const SignedSources&) = delete;
  SignedSources& operator=(const SignedSources&) = delete;

  // Writes the signed `domain` at `revision` holding `sources` (all of kind "video") under
  // `tree_dir` (as `tree_dir`/`domain`/...).
  void publish(const std::filesystem::path& tree_dir, const std::vector<RecipeSource>& sources,
               const std::string& domain = "vod", std::uint64_t revision = 1,
               const std::vector<WasmSource>& wasm_sources = {}) const;

  const std::string& key_id() const;
  // The public key, standard base64 of its 32 bytes.
  const std::string& public_key_base64() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvik::testkit
