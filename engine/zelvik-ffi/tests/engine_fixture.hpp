// Signed resolver trees made at test time by the signer with a test key: a wasm resolver, one
// that needs a decoder, recipe resolvers, a disabled source and an id present in both domains.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <chrono>
#include <sstream>
#include <string>

#include "zelvik/ota/signer.hpp"
#include "zelvik/ota/store.hpp"
#include "zelvik/ota/verify.hpp"
#include "zelvik/support/base64.hpp"
#include "zelvik/tools/sign_tree.hpp"

namespace zelvik::ffi::testing {

namespace fs = std::filesystem;

// A directory with a random name, deleted with its contents when the object goes out of scope.
// Copying is disabled because two owners would delete the same tree, the first while the second
// still uses it.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("zelvik-ffi-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the test process.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

// Waits until no proxy thread of this process is left. A shut-down proxy's thread ends on its
// own shortly after; a test process must not exit while one is still tearing down.
inline void wait_for_proxy_threads_to_end() {
  // 1500 rounds of 20 ms give the threads about 30 seconds before the test is marked failed.
  for (int i = 0; i < 1500; ++i) {
    bool running = false;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
      // A thread can end between the listing and this open; the name then stays empty and does not
      // count as running.
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      // Linux keeps at most 15 characters of a thread name, and this literal has exactly 15. A
      // longer one could never match, and the wait would return at once.
      if (name == "zelvik-media-pr") running = true;
    }
    if (!running) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "proxy threads still running";
}

// A status of 0 means that no complete HTTP response arrived, since the code is read only after a
// successful transfer.
struct LocalReply {
  long status = 0;
  std::string body;
};

// A plain GET with libcurl, for the proxy's loopback URLs (the engine's client refuses loopback).
inline LocalReply http_get(const std::string& url) {
  LocalReply reply;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process that
  // also runs proxy threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs. Returning fewer bytes than were offered would make libcurl abort the
  // transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  return reply;
}

// A file that cannot be opened marks the test failed but still returns, with an empty string, so
// the caller runs on. An empty file gives the same string without a failure.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) ADD_FAILURE() << "cannot read " << path;
  return text.str();
}

// The directory is a macro set by the build; guest("decoder") reads decoder.wasm from it.
inline std::string guest(const char* name) {
  return read_file(fs::path(ZELVIK_FFI_GUEST_DIR) / (std::string(name) + ".wasm"));
}

// A recipe that fetches a JSON page from the origin and plays the stream it names.
inline std::string recipe_document(const std::string& id, const std::string& page,
                                   const std::string& output_extra = "") {
  // The JSON is joined as text without escaping, so id and page must not contain quotes or
  // backslashes. output_extra lands inside the "output" object after "headers" and must therefore
  // begin with a comma, as in ,"proxy":{"decoderId":"xor"}.
  return R"({"schemaVersion":1,"id":")" + id + R"(","kind":"video",
    "steps":[{"op":"Fetch","url":"https://origin.test)" + page + R"("},
             {"op":"JsonPath","path":"stream","into":"stream"}],
    "output":{"url":"{{stream}}","headers":{"X-Source":")" + id + R"(","X-Seed":"{{params.entropySeed}}"})" +
         output_extra + "}}";
}

// Fills the fields the test sources have in common; callers set config, required_decoder or
// enabled on the returned entry before adding it to a signer.
inline ota::ResolverEntry entry(const std::string& kind, const std::string& runtime,
                                std::vector<std::string> media_types, int priority = 0) {
  ota::ResolverEntry e;
  e.kind = kind;
  e.runtime = runtime;
  e.version = "1.0.0";
  e.display_name = "Source " + kind;
  e.description = "A test source";
  e.media_types = std::move(media_types);
  e.priority = priority;
  return e;
}

// Each instance generates its own key pair, while the key id is the same for all. Two trees
// therefore differ in key bytes only, and an engine given the pinned() of one has no key that
// matches the signatures of the other.
struct SignedTree {
  static constexpr const char* kKeyId = "test-2026";

  TempDir root;
  tools::Ed25519KeyPair key = tools::generate_ed25519_key_pair();

  ota::PinnedKeys pinned() const { return ota::PinnedKeys::from_raw_bytes({{kKeyId, key.public_key}}); }
  std::string public_key_base64() const { return key.public_base64; }

  // Builds the signer in memory; nothing reaches the disk until publish. The default revision 7 is
  // what tests expect to read back, and a caller can pass another to tell two copies apart.
  ota::ManifestSigner vod(std::uint64_t revision = 7) const {
    ota::ManifestSigner s = signer("vod", revision);
    s.decoders.push_back({"xor", {"1", "", ""}, guest("decoder")});

    auto direct = entry("movie", "wasm", {"movie", "tv"}, 10);
    direct.config = {{"url", "https://origin.test/api/wasm"}};
    s.resolvers.push_back({"wasm-direct", direct, guest("resolver")});

    // Runs the same guest binary as wasm-direct; only the config URL, the media types, the
    // priority and the required decoder differ.
    auto decoded = entry("movie", "wasm", {"movie"}, 5);
    decoded.required_decoder = "xor";
    decoded.config = {{"url", "https://origin.test/api/wasm-decoded"}};
    s.resolvers.push_back({"wasm-decoded", decoded, guest("resolver")});

    auto site = entry("series", "recipe", {"tv"}, 3);
    s.resolvers.push_back({"recipe-site", site, recipe_document("recipe-site", "/api/recipe")});

    auto decoded_recipe = entry("series", "recipe", {"tv"});
    // Here the decoder is named in the recipe's output, not in the entry's required_decoder.
    s.resolvers.push_back({"recipe-decoded", decoded_recipe,
                           recipe_document("recipe-decoded", "/api/recipe-decoded",
                                           R"(,"proxy":{"decoderId":"xor"})")});

    auto disabled = entry("anime", "recipe", {"anime"});
    disabled.enabled = false;
    s.resolvers.push_back({"disabled-source", disabled, recipe_document("disabled-source", "/api/recipe")});

    // The sports domain has the same id with another page, so the page fetched shows which
    // domain's recipe ran.
    auto shared = entry("movie", "recipe", {"movie"});
    s.resolvers.push_back({"shared-id", shared, recipe_document("shared-id", "/api/vod")});
    return s;
  }

  ota::ManifestSigner sports(std::uint64_t revision = 3) const {
    ota::ManifestSigner s = signer("sports", revision);
    auto shared = entry("live", "recipe", {"live"});
    s.resolvers.push_back({"shared-id", shared, recipe_document("shared-id", "/api/sports")});
    return s;
  }

  // Signs and writes one domain below dir. A failure is recorded without stopping the test, so
  // later errors may only be a result of this one.
  void publish(const fs::path& dir, const ota::ManifestSigner& s) const {
    auto written = tools::write_signed_domain(dir, s, key.private_pem, key.public_pem);
    if (!written) ADD_FAILURE() << written.error().to_string();
  }

  // Both domains below root()/bundled, an empty cache at root()/cache.
  void publish_both() const {
    publish(bundled(), vod());
    publish(bundled(), sports());
    fs::create_directories(cache());
  }

  fs::path bundled() const { return root.path() / "bundled"; }
  fs::path cache() const { return root.path() / "cache"; }

  // extra is pasted in after "bundledDir" as raw JSON members, so it must start with a comma or be
  // empty. The paths are not escaped either.
  std::string config(const std::string& extra = "") const {
    return R"({"cacheDir":")" + cache().string() + R"(","bundledDir":")" + bundled().string() + "\"" + extra + "}";
  }

 private:
  // The publication time is a constant, so the manifest text does not depend on the clock.
  ota::ManifestSigner signer(const std::string& domain, std::uint64_t revision) const {
    ota::ManifestSigner s;
    s.domain = domain;
    s.key_id = kKeyId;
    s.published_at = "2026-12-16T00:00:00Z";
    s.manifest_revision = revision;
    return s;
  }
};

}  // namespace zelvik::ffi::testing
