// Synchronisation against a fake edge content service reached through the test network.
#include <gtest/gtest.h>
#include <unistd.h>

#include "ota_test_support.hpp"
#include "zelvik/http/client.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"

namespace zelvik::ota {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestKey;
using testing::sample_signer;
using testing::tree_listing;
using testkit::Reply;

constexpr const char* kOrigin = "https://origin.test";

// Each test runs a real OtaStore against a local origin and then looks at the files left in the
// cache. The members build on one another in declaration order: the origin and the network need
// the certificate authority, the network needs the origin's port, and the store needs the paths,
// the pinned key and the network's policy. Moving one above what it uses would read an object that
// is not yet constructed. Neither the cache nor the bundled directory is created here, so a test
// can assert that a refused sync left no cache at all.
class Sync : public ::testing::Test {
 protected:
  testkit::TestCa ca;
  testkit::FakeOrigin origin{ca, {"origin.test"}};
  testkit::TestNetwork network{ca, origin.port()};
  TempDir root;
  TestKey key{"k1"};
  fs::path cache = root / "cache";
  fs::path bundled = root / "bundled";
  OtaStore store{cache, bundled, key.pinned(),
                 http::ZelvikHttpClient(http::HttpClientOptions{}, network.policy())};

  // Publishes the domain and serves its tree from the origin; the served files.
  std::map<std::string, std::string> serve(const ManifestSigner& signer) {
    // A new directory per call, counted from remote-1, keeps files of an earlier publication out
    // of the returned map. RefusalsBeforeTheCommit reads remote-1 by name, so the numbering
    // matters.
    const fs::path remote = root / ("remote-" + std::to_string(++published_));
    testing::publish(remote, signer, key);
    auto files = tree_listing(remote);
    for (const auto& [path, bytes] : files) origin.route("/" + path, Reply::text(bytes));
    return files;
  }

  // Folds success and failure into one string, so a single comparison checks both the outcome and
  // the exact error text.
  std::string sync_text(const std::string& domain, bool force = false, const std::string& base = kOrigin) {
    auto r = store.sync_domain(base, domain, force);
    return r ? "revision " + std::to_string(r->manifest_revision) : r.error().to_string();
  }

  // The floor is read from disk rather than through the store, which also pins its format: the
  // decimal revision and a line feed, such as "10\n".
  std::string floor_file(const std::string& domain) {
    auto text = read_whole_file(OtaStore::revision_floor_path(cache, domain));
    return text ? *text : "(none)";
  }

  int published_ = 0;
};

// The base URL carries outer spaces and extra slashes, which must not reach the request paths.
// Four requests are the manifest plus one decoder and two resolvers.
TEST_F(Sync, FreshDomainThenNothingNew) {
  const auto served = serve(sample_signer("vod", "k1", 4));
  EXPECT_EQ(sync_text("vod", false, "  https://origin.test///  "), "revision 4");
  auto cached = tree_listing(cache);
  EXPECT_EQ(cached.at("vod/revision-floor"), "4\n");
  // The floor is the store's own record and is not served by the origin, so it has to go before
  // the two trees can be compared.
  cached.erase("vod/revision-floor");
  EXPECT_EQ(cached, served);  // manifest.json byte-identical, every artifact, no ".tmp"
  EXPECT_EQ(origin.requests().size(), 4u);
  EXPECT_EQ(store.load_manifest("vod")->manifest_revision, 4u);

  // The same revision again: accepted, only the manifest is downloaded.
  origin.clear_log();
  EXPECT_EQ(sync_text("vod"), "revision 4");
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(origin.requests()[0].path, "/vod/manifest.json");
}

// Forcing installs an older revision without lowering the floor. After revision 10, a forced 9
// replaces the cached manifest but the floor stays 10, so the next unforced sync of the same 9 is
// refused again.
TEST_F(Sync, ReplayRefusedUnlessForced) {
  serve(sample_signer("vod", "k1", 10));
  ASSERT_EQ(sync_text("vod"), "revision 10");
  serve(sample_signer("vod", "k1", 9));
  const auto before = tree_listing(cache);
  EXPECT_EQ(sync_text("vod"), "anti-replay rejection: incoming revision 9 < stored 10");
  EXPECT_EQ(tree_listing(cache), before);
  EXPECT_EQ(sync_text("vod", true), "revision 9");
  EXPECT_EQ(floor_file("vod"), "10\n");
  EXPECT_EQ(sync_text("vod"), "anti-replay rejection: incoming revision 9 < stored 10");
}

// With an empty cache the floor comes from the bundled manifest: 11 is below the shipped 12. The
// refusal comes before the cache directory is created.
TEST_F(Sync, ShippedRevisionIsAFloorToo) {
  testing::publish(bundled, sample_signer("sports", "k1", 12), key);
  serve(sample_signer("sports", "k1", 11));
  EXPECT_EQ(sync_text("sports"), "anti-replay rejection: incoming revision 11 < stored 12");
  EXPECT_FALSE(fs::exists(cache));
}

// Artifacts are all checked before the first one is written. The new decoder downloads correctly
// ahead of the bad recipe, yet it must not appear in the cache either.
TEST_F(Sync, WrongDigestInSecondArtifactWritesNothing) {
  serve(sample_signer("vod", "k1", 1));
  ASSERT_EQ(sync_text("vod"), "revision 1");
  const auto before = tree_listing(cache);

  // All three artifacts change, so none can be reused from revision 1 and the work order below
  // really reaches alpha second.
  auto signer = sample_signer("vod", "k1", 2);
  signer.decoders[0].bytes = testing::wasm_bytes("decoder v2");
  signer.resolvers[0].bytes = testing::recipe_bytes("alpha", R"(,"v":2)");
  signer.resolvers[1].bytes = testing::wasm_bytes("beta v2");
  serve(signer);
  // Work order: decoders, then resolvers by id; the second is alpha's recipe.
  const auto alpha_file = "recipes/" + sha256_hex(signer.resolvers[0].bytes) + ".json";
  // Must follow serve(), which routes the genuine bytes to this same path.
  origin.route("/vod/" + alpha_file, Reply::text("tampered"));
  EXPECT_EQ(sync_text("vod"), "SHA-256 mismatch for " + alpha_file);
  EXPECT_EQ(tree_listing(cache), before);
}

// Here the downloads are good and the write to disk is what fails. Only beta's module changes, so
// the commit has to create a file in the blocked modules directory.
TEST_F(Sync, CommitFailureLeavesThePreviousStateUsable) {
  serve(sample_signer("vod", "k1", 1));
  ASSERT_EQ(sync_text("vod"), "revision 1");
  auto signer = sample_signer("vod", "k1", 2);
  signer.resolvers[1].bytes = testing::wasm_bytes("beta v2");
  serve(signer);

  const fs::path modules = cache / "vod" / "modules";
  if (::geteuid() != 0) {
    // Without the write bit no file can be created in the directory, while the existing modules
    // stay readable.
    fs::permissions(modules, fs::perms::owner_read | fs::perms::owner_exec);
  } else {
    // Permission bits do not bind root: block the new module's temporary file instead.
    fs::create_directories(modules / (sha256_hex(signer.resolvers[1].bytes) + ".wasm.tmp") / "x");
  }
  auto r = store.sync_domain(kOrigin, "vod", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), OtaError::Kind::Io);
  // Gives the owner back the write permission that deleting the directory's contents needs.
  fs::permissions(modules, fs::perms::owner_all, fs::perm_options::add);

  const auto m = store.load_manifest("vod");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->manifest_revision, 1u);
  // Loading every resolver shows that the old manifest still matches the files beside it, not
  // merely that it parses.
  for (const auto& [id, entry] : m->resolvers) EXPECT_TRUE(store.load_module_bytes("vod", entry)) << id;
  EXPECT_EQ(floor_file("vod"), "1\n");
}

// A cached file is reused by its content, not because it exists. The revision is unchanged, so the
// two requests are the manifest and beta alone; the intact artifacts are not fetched again.
TEST_F(Sync, DamagedCachedArtifactIsDownloadedAgain) {
  const auto served = serve(sample_signer("vod", "k1", 1));
  ASSERT_EQ(sync_text("vod"), "revision 1");
  const auto m = *store.load_manifest("vod");
  const auto beta = "vod/" + m.resolvers.at("beta").file;
  ASSERT_FALSE(atomic_write(cache / beta, "damaged"));
  origin.clear_log();
  EXPECT_EQ(sync_text("vod"), "revision 1");
  EXPECT_EQ(origin.requests().size(), 2u);
  EXPECT_EQ(*read_whole_file(cache / beta), served.at(beta));
}

// Every case must stop before anything is written, so they can share one store and one check of
// the cache at the end.
TEST_F(Sync, RefusalsBeforeTheCommit) {
  serve(sample_signer("sports", "k1", 3));
  // A correctly signed manifest served under another domain's path: the signature holds, so only
  // the comparison with the requested domain can refuse it.
  origin.route("/vod/manifest.json", Reply::text(*read_whole_file(root / "remote-1" / "sports" / "manifest.json")));
  origin.route("/empty/manifest.json", Reply::text("", 204));
  origin.route("/stale/manifest.json", Reply::text("", 304));
  origin.route("/junk/manifest.json", Reply::text("{\"envelopeVersion\":1}"));
  struct Case {
    std::string domain, base, text;
  };
  // A 204 is refused although it is a success status, since it brings no manifest. In the junk
  // case column 21 is the closing brace, where the parser finds keyId absent. The base " /// " is
  // empty once spaces and slashes are trimmed.
  const Case cases[] = {
      {"vod", kOrigin, "invalid manifest: manifest domain \"sports\" != requested \"vod\""},
      {"empty", kOrigin, "fetch of https://origin.test/empty/manifest.json failed with HTTP 204"},
      {"stale", kOrigin, "fetch of https://origin.test/stale/manifest.json failed with HTTP 304"},
      {"junk", kOrigin, "invalid manifest envelope: origin manifest: missing field `keyId` at line 1 column 21"},
      {"vod", " /// ", "invalid path: empty origin URL"},
      {"Vod", kOrigin, "invalid path: unsafe domain \"Vod\""},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_text(c.domain, false, c.base), c.text) << c.domain;
  EXPECT_FALSE(fs::exists(cache));
  // Only the start of the message is compared; rfind with position 0 returns 0 exactly when the
  // text begins with the prefix.
  EXPECT_EQ(sync_text("vod", false, "http://origin.test").rfind("http error: ", 0), 0u);
}

// A manifest without artifacts is valid and still raises the floor, so an empty publication counts
// for replay protection like any other.
TEST_F(Sync, EmptyManifestCommitsOnlyManifestAndFloor) {
  auto signer = sample_signer("vod", "k1", 6);
  signer.decoders.clear();
  signer.resolvers.clear();
  serve(signer);
  EXPECT_EQ(sync_text("vod"), "revision 6");
  auto files = tree_listing(cache);
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files.count("vod/manifest.json"), 1u);
  EXPECT_EQ(files.at("vod/revision-floor"), "6\n");
}

}  // namespace
}  // namespace zelvik::ota
