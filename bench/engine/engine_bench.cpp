// The cost of list_sources and stats, which read and verify both domains' manifests on every
// call, against the manifest loading they are built on and against plain file reading.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "lib/calls.hpp"
#include "lib/engine_slot.hpp"
#include "zelvik/ota/manifest.hpp"
#include "zelvik/support/base64.hpp"
#include "zelvik/tools/sign_tree.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvik;

// Entries published in each of the two domains, so an unfiltered listing covers 400.
// BM_ListSources uses the same constant for its item count, which keeps the throughput right if
// the size changes.
constexpr int kResolversPerDomain = 200;

// A temporary directory holding both signed domains. The key pair is a default member initializer,
// so it exists before the constructor body calls publish, and both domains are signed with the
// same key.
struct Tree {
  fs::path root;
  tools::Ed25519KeyPair key = tools::generate_ed25519_key_pair();

  Tree() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("zelvik-engine-bench-" + std::to_string(rd()));
    for (const char* domain : {"vod", "sports"}) publish(domain);
  }
  // The error_code overload reports file system errors through ec; the throwing one could end the
  // process from a destructor.
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void publish(const std::string& domain) {
    ota::ManifestSigner s;
    s.domain = domain;
    s.key_id = "bench";
    s.published_at = "2026-12-16T00:00:00Z";
    s.manifest_revision = 1;
    for (int i = 0; i < kResolversPerDomain; ++i) {
      const std::string id = domain + "-source-" + std::to_string(i);
      ota::ResolverEntry e;
      // The remainders of i decide what a filter selects. In each domain 133 of the 200 entries
      // are "movie" and 100 list "tv"; 66 are both (even i not divisible by 3), so 132 of the 400
      // carry the pair BM_ListSourcesFiltered asks for.
      e.kind = i % 3 == 0 ? "series" : "movie";
      e.runtime = "recipe";
      e.version = "1.0." + std::to_string(i);
      e.display_name = "Source " + std::to_string(i);
      e.description = "A recipe resolver used to measure listing";
      e.media_types = i % 2 == 0 ? std::vector<std::string>{"movie", "tv"} : std::vector<std::string>{"anime"};
      e.priority = i;
      e.config = {{"region", "eu"}, {"quality", i}};
      // The JSON is joined by hand without escaping, which holds because an id has only letters,
      // digits and hyphens, as in "vod-source-3".
      const std::string recipe = R"({"schemaVersion":1,"id":")" + id +
                                 R"(","kind":"video","output":{"url":"https://cdn.example/)" + id + R"("}})";
      s.resolvers.push_back({id, e, recipe});
    }
    auto written = tools::write_signed_domain(root / "bundled", s, key.private_pem, key.public_pem);
    if (!written) {
      std::fprintf(stderr, "signing failed: %s\n", written.error().to_string().c_str());
      std::exit(1);
    }
  }

  // bundledDir must be the directory publish writes to. The cache path lies under the same root,
  // so the destructor removes it too.
  std::string config() const {
    return R"({"cacheDir":")" + (root / "cache").string() + R"(","bundledDir":")" + (root / "bundled").string() +
           "\"}";
  }
};

// Built on the first call and then shared, so key generation and signing happen once per process.
Tree& tree() {
  static Tree instance;
  return instance;
}

std::shared_ptr<ffi::EngineInner> engine() {
  // The initializer calls tree(), so the tree is finished first and destroyed last: this pointer
  // is released before the directory is removed.
  static std::shared_ptr<ffi::EngineInner> running = [] {
    ffi::EngineEnvironment env;
    // The id has to equal the key_id set in publish, since it ties the manifests' signatures to
    // this public key.
    env.pinned_keys = ota::PinnedKeys::from_raw_bytes({{"bench", tree().key.public_key}});
    auto built = ffi::build_engine(tree().config().c_str(), env);
    if (!std::holds_alternative<std::shared_ptr<ffi::EngineInner>>(built)) std::exit(1);
    auto engine = std::get<std::shared_ptr<ffi::EngineInner>>(built);
    // The list and stats calls take no engine argument and rely on the installed one, so their
    // benchmarks call engine() first, outside the timed loop.
    ffi::install_engine(engine);
    return engine;
  }();
  return running;
}

// The reply text as the C function hands it out.
void reply(benchmark::State& state, const ffi::Outcome& outcome) {
  if (std::holds_alternative<ffi::CallError>(outcome)) {
    state.SkipWithError(std::get<ffi::CallError>(outcome).message.c_str());
    return;
  }
  // The caller owns the returned text and frees it with std::free, so building and releasing the
  // reply both count in the measured time.
  char* text = ffi::envelope(outcome);
  benchmark::DoNotOptimize(text);
  std::free(text);
}

void BM_ListSources(benchmark::State& state) {
  engine();
  for (auto _ : state) reply(state, ffi::list_sources_call(nullptr));
  state.SetItemsProcessed(state.iterations() * 2 * kResolversPerDomain);
}
BENCHMARK(BM_ListSources)->Unit(benchmark::kMicrosecond);

void BM_ListSourcesFiltered(benchmark::State& state) {
  engine();
  for (auto _ : state) reply(state, ffi::list_sources_call(R"({"kind":"movie","mediaType":"tv"})"));
}
BENCHMARK(BM_ListSourcesFiltered)->Unit(benchmark::kMicrosecond);

void BM_Stats(benchmark::State& state) {
  engine();
  for (auto _ : state) reply(state, ffi::stats_call());
}
BENCHMARK(BM_Stats)->Unit(benchmark::kMicrosecond);

// Peer: reading and verifying the two manifests, which both calls do first.
void BM_LoadAndVerifyBothManifests(benchmark::State& state) {
  const auto running = engine();
  for (auto _ : state) {
    for (const char* domain : {"vod", "sports"}) {
      auto manifest = running->store.load_manifest(domain);
      if (!manifest) state.SkipWithError(manifest.error().to_string().c_str());
      benchmark::DoNotOptimize(manifest);
    }
  }
}
BENCHMARK(BM_LoadAndVerifyBothManifests)->Unit(benchmark::kMicrosecond);

// Peer: reading the two files and their records (envelope, payload), without the signature
// check and the content rules.
void BM_ReadBothManifestsUnverified(benchmark::State& state) {
  engine();
  for (auto _ : state) {
    for (const char* domain : {"vod", "sports"}) {
      std::ifstream in(tree().root / "bundled" / domain / "manifest.json", std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      auto envelope = ota::read_envelope(text.str());
      // std::get throws if the variant holds an error instead. The reference points into envelope,
      // which must outlive its use below.
      auto& env = std::get<ota::V3ManifestEnvelope>(envelope);
      auto payload = support::base64_decode(env.payload_b64, support::Base64Alphabet::Standard,
                                            support::Base64Padding::Canonical);
      // The manifest is JSON inside base64 inside the envelope's JSON, so each file is parsed
      // twice with a decode between.
      auto manifest = ota::read_manifest(std::get<std::string>(payload));
      if (!std::holds_alternative<ota::V3Manifest>(manifest)) state.SkipWithError("unreadable manifest");
      benchmark::DoNotOptimize(manifest);
    }
  }
}
BENCHMARK(BM_ReadBothManifestsUnverified)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
