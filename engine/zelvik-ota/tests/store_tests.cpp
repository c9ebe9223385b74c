// The on-disk store over trees written by the signer.
#include <gtest/gtest.h>

#include <fstream>

#include "ota_test_support.hpp"

namespace zelvik::ota {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;
using testing::TestKey;
using testing::publish;
using testing::sample_signer;

// Creates missing parent folders, since many cases write into trees that do not exist yet, and
// replaces existing content. The stream is a temporary, so it is closed and the bytes are written
// out before the function returns.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The members depend on their order: the two paths come from root, and the store needs both paths
// and the key. Destruction runs backwards, so the folder is removed last.
class Store : public ::testing::Test {
 protected:
  TempDir root;
  TestKey key{"k1"};
  fs::path cache = root / "cache";
  fs::path bundled = root / "bundled";
  OtaStore store{cache, bundled, key.pinned()};

  // Reports which copy was chosen by its revision, or the error text, so a test can tell cache and
  // bundled apart by publishing different revisions.
  std::string load_text(const std::string& domain) {
    auto m = store.load_manifest(domain);
    return m ? "revision " + std::to_string(m->manifest_revision) : m.error().to_string();
  }
};

TEST_F(Store, ManifestSelection) {
  EXPECT_EQ(load_text("vod"),
            "invalid manifest: no verifiable manifest for domain \"vod\" in cache or bundled dir");
  // The name is refused before any lookup, so the message differs from the one for a domain that
  // is merely absent.
  EXPECT_EQ(load_text("Vod"), "invalid path: unsafe domain \"Vod\"");

  publish(bundled, sample_signer("vod", "k1", 5), key);
  EXPECT_EQ(load_text("vod"), "revision 5");

  // A cache at least as new as the shipped content wins.
  publish(cache, sample_signer("vod", "k1", 5), key);
  write_file(cache / "vod" / "marker", "");
  publish(cache, sample_signer("vod", "k1", 7), key);
  EXPECT_EQ(load_text("vod"), "revision 7");

  // A shipped manifest newer than the cache wins (the app was updated).
  publish(cache, sample_signer("vod", "k1", 3), key);
  // Writing a tree does not object to going from revision 7 back to 3; the choice is made on load,
  // where the bundled 5 beats the cached 3.
  EXPECT_EQ(load_text("vod"), "revision 5");

  // A damaged cache falls back to the shipped manifest; a damaged shipped one is the error.
  write_file(cache / "vod" / "manifest.json", "{not json");
  EXPECT_EQ(load_text("vod"), "revision 5");
  // This is valid JSON, but as the array form of an envelope it has no elements. With the cache
  // already damaged, no copy is left to fall back on.
  write_file(bundled / "vod" / "manifest.json", "[]");
  EXPECT_EQ(load_text("vod"),
            "invalid manifest envelope: bundled manifest: invalid length 0, expected struct V3ManifestEnvelope "
            "with 4 elements at line 1 column 2");
  // The cache's own error is hidden by load_manifest and is only seen by asking for the cached
  // copy directly.
  auto cached = store.cached_manifest("vod");
  ASSERT_FALSE(cached);
  EXPECT_EQ(cached.error().to_string().rfind("invalid manifest envelope: cached manifest: ", 0), 0u);
}

TEST_F(Store, ShippedErrorDoesNotHideAVerifiedCache) {
  publish(cache, sample_signer("sports", "k1", 2), key);
  // With a cache that verifies, the unreadable bundled copy must not turn the load into an error.
  write_file(bundled / "sports" / "manifest.json", "garbage");
  EXPECT_EQ(load_text("sports"), "revision 2");
}

TEST_F(Store, ArtifactsByDigest) {
  const auto signer = sample_signer("vod", "k1", 1);
  publish(bundled, signer, key);
  // Copied out of the result, so the references taken below stay valid for the rest of the test.
  const auto m = *store.load_manifest("vod");
  const auto& alpha = m.resolvers.at("alpha");
  const auto& dec = m.decoders.at("dec");

  // Resolver and decoder entries go through the same call; what comes back must be the exact bytes
  // given to the signer.
  EXPECT_EQ(*store.load_module_bytes("vod", alpha), signer.resolvers[0].bytes);
  EXPECT_EQ(*store.load_module_bytes("vod", dec), signer.decoders[0].bytes);

  // A damaged cached copy falls back to the shipped one; alone it is a digest mismatch.
  write_file(cache / "vod" / alpha.file, "damaged");
  EXPECT_EQ(*store.load_module_bytes("vod", alpha), signer.resolvers[0].bytes);
  // Now only the damaged cached copy is left. The error has to say that the digest is wrong, not
  // that the file is missing.
  fs::remove(bundled / "vod" / alpha.file);
  EXPECT_EQ(store.load_module_bytes("vod", alpha).error().to_string(), "SHA-256 mismatch for " + alpha.file);
  // With both copies gone the failure becomes an io error, and its code lets a caller recognise
  // the missing file without parsing the text.
  fs::remove(cache / "vod" / alpha.file);
  EXPECT_EQ(store.load_module_bytes("vod", alpha).error().to_string(),
            "io error: no artifact " + alpha.file + " for domain vod in cache or bundled dir");
  EXPECT_EQ(store.load_module_bytes("vod", alpha).error().io_code(), std::errc::no_such_file_or_directory);
}

TEST_F(Store, FileRuleCheckedBeforeAnyPathIsOpened) {
  publish(bundled, sample_signer("vod", "k1", 1), key);
  ModuleEntry entry = store.load_manifest("vod")->decoders.at("dec");
  // A well-formed digest, so the path looks right by itself and fails only because it does not
  // match the entry's sha256.
  const std::string other(64, 'b');
  struct Case {
    std::string file, sha, text;
  };
  const Case cases[] = {
      {"decoders/" + other + ".wasm", entry.sha256,
       "invalid path: file \"decoders/" + other + ".wasm\" is not an allowed immutable artifact path for sha " + entry.sha256},
      {"../../secret", entry.sha256,
       "invalid path: file \"../../secret\" is not an allowed immutable artifact path for sha " + entry.sha256},
      {"/etc/passwd", entry.sha256,
       "invalid path: file \"/etc/passwd\" is not an allowed immutable artifact path for sha " + entry.sha256},
      {"decoders/x.wasm", "x", "invalid path: sha256 \"x\" is not 64 lowercase hex chars"},
  };
  // The files named here do not exist, so a store that tried to open them first would report an io
  // error instead of the path rule.
  for (const auto& c : cases) {
    auto r = store.load_module_bytes("vod", ModuleEntry{"1", c.file, c.sha});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  // The entry is the good one from the manifest, which leaves the domain name as the sole reason
  // for the refusal.
  EXPECT_EQ(store.load_module_bytes("../vod", entry).error().to_string(), "invalid path: unsafe domain \"../vod\"");
}

TEST_F(Store, ArtifactBreakingByteRulesFailsEvenWithAGoodDigest) {
  const std::string bad = "not a module";
  // Path and digest both fit the bytes, so those checks pass and only the wasm header rule can
  // refuse the artifact.
  const auto sha = sha256_hex(bad);
  write_file(bundled / "vod" / ("decoders/" + sha + ".wasm"), bad);
  auto r = store.load_module_bytes("vod", ModuleEntry{"1", "decoders/" + sha + ".wasm", sha});
  EXPECT_EQ(r.error().to_string(), "invalid module bytes: missing \\0asm magic/version header");
}

TEST_F(Store, RevisionFloorFile) {
  const auto floor_path = OtaStore::revision_floor_path(cache, "vod");
  EXPECT_EQ(floor_path, cache / "vod" / "revision-floor");
  struct Case {
    std::optional<std::string> text;
    std::uint64_t floor;
  };
  // Surrounding whitespace is trimmed, including the no-break space U+00A0, and one leading plus
  // is accepted. Whatever else does not parse counts as floor 0 and not as an error.
  // 18446744073709551615 is the largest u64; one more also gives 0 and does not wrap or stick at
  // the maximum.
  const Case cases[] = {
      {std::nullopt, 0},     {"41\n", 41},  {" \t41\u00A0\n", 41}, {"+41", 41},  {"41 7", 0}, {"+", 0},
      {"", 0},               {"-1", 0},     {"++1", 0},            {"0x10", 0},  {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", 0},          {"4\xFF", 0},
  };
  for (const auto& c : cases) {
    // Starts each row without a file, so the row with no text tests a missing one. Removing a path
    // that does not exist is not an error.
    fs::remove(floor_path);
    if (c.text) write_file(floor_path, *c.text);
    // Nothing has been published yet, so the floor can only come from the file.
    EXPECT_EQ(store.effective_revision_floor("vod"), c.floor) << c.text.value_or("(none)");
  }
  // From here the floor is the largest of three sources. The file's 3 loses to the cached revision
  // 50, that loses to the bundled 60, and a file with 70 then beats both.
  write_file(floor_path, "3\n");
  publish(cache, sample_signer("vod", "k1", 50), key);
  EXPECT_EQ(store.effective_revision_floor("vod"), 50u);
  publish(bundled, sample_signer("vod", "k1", 60), key);
  EXPECT_EQ(store.effective_revision_floor("vod"), 60u);
  write_file(floor_path, "70\n");
  EXPECT_EQ(store.effective_revision_floor("vod"), 70u);
}

TEST(AtomicWrite, CreatesDirectoriesAndLeavesNoTemporary) {
  TempDir root;
  const auto target = root / "a" / "b" / "c" / "manifest.json";
  // A true status means an error, so ASSERT_FALSE asserts success. The first write has to create
  // three levels of folders, the second replaces an existing file.
  ASSERT_FALSE(atomic_write(target, "first"));
  ASSERT_FALSE(atomic_write(target, "second"));
  EXPECT_EQ(*read_whole_file(target), "second");
  // The listing covers each regular file below the root, so a leftover temporary would appear as a
  // second entry.
  EXPECT_EQ(testing::tree_listing(root.path()), (std::map<std::string, std::string>{{"a/b/c/manifest.json", "second"}}));
}

TEST(AtomicWrite, FailuresAreIoErrorsAndKeepThePreviousContent) {
  TempDir root;
  // Rename over a non-empty directory fails: the temporary is removed.
  fs::create_directories(root / "t" / "x");
  // The target is a folder that contains x, so the new content can be written to the temporary but
  // not moved into place.
  auto err = atomic_write(root / "t", "new");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind(), OtaError::Kind::Io);
  // The temporary sits beside the target, under the target's name plus ".tmp".
  EXPECT_FALSE(fs::exists(root / "t.tmp"));
  // A parent that is a file cannot be created.
  ASSERT_FALSE(atomic_write(root / "f", "old"));
  // Here the failure comes earlier: f is a regular file, so no folder can be made at that path,
  // and its content must stay as it was.
  err = atomic_write(root / "f" / "child", "new");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind(), OtaError::Kind::Io);
  EXPECT_EQ(*read_whole_file(root / "f"), "old");
}

}  // namespace
}  // namespace zelvik::ota
