/*
 * Writes a signed tree of test video sources to disk, under a key pair made for this object.
 * `publish` collects the sources and their decoders in a ManifestSigner and has them written and
 * signed as one domain. A test passes `key_id` and `public_key_base64` to whatever verifies the
 * tree. Publishing changes nothing in the object, so several domains or revisions can share its
 * key.
 */
#include "zelvik/testkit/signed_sources.hpp"

#include <stdexcept>

#include "zelvik/ota/signer.hpp"
#include "zelvik/tools/sign_tree.hpp"

namespace zelvik::testkit {

struct SignedSources::Impl {
  std::string key_id = "test-recipes";
  // Generated anew per object, so what one object signs does not verify under another's public
  // key.
  tools::Ed25519KeyPair key = tools::generate_ed25519_key_pair();
};

SignedSources::SignedSources() : impl_(std::make_unique<Impl>()) {}
SignedSources::~SignedSources() = default;

void SignedSources::publish(const std::filesystem::path& tree_dir, const std::vector<RecipeSource>& sources,
                            const std::string& domain, std::uint64_t revision,
                            const std::vector<WasmSource>& wasm_sources) const {
  ota::ManifestSigner signer;
  signer.domain = domain;
  signer.key_id = impl_->key_id;
  signer.published_at = "2026-12-16T00:00:00Z";
  signer.manifest_revision = revision;
  // The fields every test source's entry shares.
  const auto entry_for = [](const auto& source, const char* runtime, const char* description) {
    ota::ResolverEntry entry;
    entry.kind = "video";
    entry.runtime = runtime;
    entry.version = "1.0.0";
    entry.display_name = source.id;
    entry.description = description;
    entry.media_types = source.media_types;
    entry.priority = source.priority;
    return entry;
  };
  for (const auto& source : sources) {
    const ota::ResolverEntry entry = entry_for(source, "recipe", "A test recipe");
    // The recipe fetches the page, takes "stream" from its JSON and gives that as the output URL.
    // The id and page URL are pasted in unescaped, so they must not contain quotes or backslashes.
    const std::string recipe = R"({"schemaVersion":1,"id":")" + source.id + R"(","kind":"video",)" +
                               R"("steps":[{"op":"Fetch","url":")" + source.page_url + R"("},)" +
                               R"({"op":"JsonPath","path":"stream","into":"stream"}],)" +
                               R"("output":{"url":"{{stream}}"}})";
    signer.resolvers.push_back({source.id, entry, recipe});
  }
  for (const auto& source : wasm_sources) {
    ota::ResolverEntry entry = entry_for(source, "wasm", "A test wasm resolver");
    entry.config = {{"url", source.stream_url}};
    // The decoder's id ties three places together: the resolver's config, its `required_decoder`
    // and the decoder entry itself. An empty id means the stream needs none.
    if (!source.decoder_id.empty()) {
      entry.config["decoderId"] = source.decoder_id;
      entry.required_decoder = source.decoder_id;
      signer.decoders.push_back({source.decoder_id, {"1.0.0", "", ""}, source.decoder_module});
    }
    signer.resolvers.push_back({source.id, entry, source.module});
  }
  std::filesystem::create_directories(tree_dir);
  auto written = tools::write_signed_domain(tree_dir, signer, impl_->key.private_pem, impl_->key.public_pem);
  if (!written) throw std::runtime_error("signed sources: " + written.error().to_string());
}

const std::string& SignedSources::key_id() const { return impl_->key_id; }
const std::string& SignedSources::public_key_base64() const { return impl_->key.public_base64; }

}  // namespace zelvik::testkit
