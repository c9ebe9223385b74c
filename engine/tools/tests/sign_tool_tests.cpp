// zelvik-sign end to end: its tree is what the store loads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "zelvik/ota/store.hpp"
#include "zelvik/tools/sign_tree.hpp"

namespace zelvik::tools {
namespace {

namespace fs = std::filesystem;

// A temporary directory that lasts as long as the object. The random number in the name keeps test
// runs from sharing files, and the destructor removes the whole tree, also when an assertion has
// ended the test early.
struct Dir {
  fs::path path = fs::temp_directory_path() / ("zelvik-sign-" + std::to_string(std::random_device{}()));
  Dir() { fs::create_directories(path); }
  ~Dir() { fs::remove_all(path); }
};

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the tool is started.
  std::ofstream(p, std::ios::binary) << bytes;
}

struct Run {
  int status;
  std::string output;
};

// Runs the built executable through the shell and collects stdout and stderr together, so a
// message is found whichever stream it went to. The arguments are not quoted, so paths must hold
// no spaces or shell characters.
Run run(const std::string& args) {
  const std::string cmd = std::string(ZELVIK_SIGN_EXECUTABLE) + " " + args + " 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  const int status = ::pclose(pipe);
  // pclose returns a wait status and not the exit code. A process ended by a signal gives -1,
  // which matches no expected status.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Each test gets its own directory and a fresh key pair. SetUp lays out "in" with the description
// and artifacts and "keys" with the PEM files; "out" is left for the tool to create, which lets a
// test tell whether anything was written.
class SignTool : public ::testing::Test {
 protected:
  Dir dir;
  Ed25519KeyPair key = generate_ed25519_key_pair();

  void SetUp() override {
    // The explicit length keeps the NUL bytes: 8 bytes of wasm header and 3 letters make 11. The
    // letters differ between the two modules, so their digests differ too.
    write(dir.path / "in" / "dec.wasm", std::string("\0asm\1\0\0\0dec", 11));
    write(dir.path / "in" / "mod.wasm", std::string("\0asm\1\0\0\0mod", 11));
    write(dir.path / "in" / "recipe.json", R"({"schemaVersion":1,"id":"films","steps":[]})");
    write(dir.path / "keys" / "private.pem", key.private_pem);
    write(dir.path / "keys" / "public.pem", key.public_pem);
    // Artifact names are relative to this file's folder. "films" sets optional entry fields and
    // "shows" is disabled, so the test can see both come through signing and loading.
    write(dir.path / "in" / "domain.json", R"({
      "domain": "vod", "keyId": "test-2026", "publishedAt": "2026-12-16T00:00:00Z", "manifestRevision": 9,
      "decoders": [{"id": "dec", "version": "1.0", "artifact": "dec.wasm"}],
      "resolvers": [
        {"id": "films", "kind": "movie", "runtime": "recipe", "version": "2", "artifact": "recipe.json",
         "requiredDecoder": "dec", "mediaTypes": ["movie"], "config": {"page": 1}},
        {"id": "shows", "kind": "series", "runtime": "wasm", "version": "3", "artifact": "mod.wasm",
         "enabled": false}
      ]})");
  }

  // Only the input file varies; keys and output directory are the same for every call.
  std::string args(const std::string& input = "in/domain.json") {
    return "--input " + (dir.path / input).string() + " --private-key " + (dir.path / "keys/private.pem").string() +
           " --public-key " + (dir.path / "keys/public.pem").string() + " --out " + (dir.path / "out").string();
  }
};

TEST_F(SignTool, WritesATreeTheStoreLoads) {
  const auto r = run(args());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("signed vod revision 9"), std::string::npos) << r.output;

  // The store reads the tool's output directory and pins the public key under the keyId that
  // domain.json names.
  ota::OtaStore store(dir.path / "cache", dir.path / "out",
                      ota::PinnedKeys::from_raw_bytes({{"test-2026", key.public_key}}));
  auto m = store.load_manifest("vod");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->manifest_revision, 9u);
  EXPECT_EQ(m->resolvers.at("films").config, support::Json({{"page", 1}}));
  EXPECT_FALSE(m->resolvers.at("shows").enabled);
  // Loading the modules compares their bytes with the files from SetUp, which shows that the
  // manifest's paths and digests fit what was written.
  EXPECT_EQ(*store.load_module_bytes("vod", m->resolvers.at("films")),
            R"({"schemaVersion":1,"id":"films","steps":[]})");
  EXPECT_EQ(*store.load_module_bytes("vod", m->resolvers.at("shows")), std::string("\0asm\1\0\0\0mod", 11));
  EXPECT_EQ(*store.load_module_bytes("vod", m->decoders.at("dec")), std::string("\0asm\1\0\0\0dec", 11));
  // Atomic writes must not leave their temporary files in the published tree.
  for (const auto& e : fs::recursive_directory_iterator(dir.path / "out"))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(SignTool, RefusalsWriteNothing) {
  // Well-formed input with a display name that looks like a domain, so it gets past the input
  // reader and is refused when the manifest is built.
  write(dir.path / "in" / "leak.json",
        R"({"domain": "vod", "keyId": "k", "publishedAt": "t", "manifestRevision": 1,
            "resolvers": [{"id": "films", "kind": "movie", "runtime": "recipe", "version": "2",
                           "artifact": "recipe.json", "displayName": "watch at films.tv"}]})");
  // Here "version" is a number, which the entry reader refuses before any signing.
  write(dir.path / "in" / "typed.json",
        R"({"domain": "vod", "keyId": "k", "publishedAt": "t", "manifestRevision": 1,
            "resolvers": [{"id": "films", "kind": "movie", "runtime": "recipe", "version": 2,
                           "artifact": "recipe.json"}]})");
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  // The cases stop at different stages: no arguments, an unknown option, an unreadable input, a
  // refused manifest and a refused entry. Usage errors give 2 and the others 1.
  const Case cases[] = {
      {"", 2, "usage: zelvik-sign"},
      {"--bogus x", 2, "unexpected argument --bogus"},
      {args("in/missing.json"), 1, "No such file or directory"},
      {args("in/leak.json"), 1,
       "public field leak: resolver films displayName: \"watch at films.tv\" looks like a URL/domain"},
      {args("in/typed.json"), 1, "resolver films: invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // Checked after all the runs, since a single write in one of them would have created the
  // directory.
  EXPECT_FALSE(fs::exists(dir.path / "out"));
}

}  // namespace
}  // namespace zelvik::tools
