// Every outside service of the program at once, on loopback, and a test copy of the program that
// uses them: the TMDB stand-in with its catalogue, AniList, the account server, the update feed,
// the edge content service over TLS (its "vod" and "sports" resolver trees signed at test time by
// our signer with a fresh key, and the drama catalogue, sports feed and IPTV playlist), and a media
// origin serving ffmpeg-made HLS (plain and AES-128) and MP4 over TLS with a test CA.
//
// The test copy is the built program and app module with the test-only engine library in the
// place of the shipped one; the library reads the test network (names to loopback origins, the
// test CA, the test key) from a file beside itself. Service addresses go into the copy's
// settings box, as a user's configuration would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::testkit {

class AccountServer;
class AniListStandIn;
class FakeEdgeService;
class FakeOrigin;
class SubtitleDatabaseStandIn;
class TmdbStandIn;
class UpdateFeed;

// What a test copy is made of, all from the build tree.
struct ProgramFiles {
  std::filesystem::path program;         // the ZelvikTV executable
  std::filesystem::path test_engine;     // the test-only engine library
  std::filesystem::path qml_modules;     // the folder holding the "App" QML module
};

// A test copy made by E2eWorld::make_copy: run `program` with `environment` added.
struct ProgramCopy {
  std::filesystem::path root;
  std::filesystem::path program;
  std::filesystem::path data_dir;  // the program's own data folder (its boxes)
  std::map<std::string, std::string> environment;
};

// Writes `script`: a shell script that runs the copy with its environment, passing its arguments on.
void write_run_script(const ProgramCopy& copy, const std::filesystem::path& script);

class E2eWorld {
 public:
  // Names of the test network (the engine's; in a test copy, the whole program's).
  static constexpr const char* kEdgeHost = "edge.test";
  static constexpr const char* kMediaHost = "media.test";
  static constexpr const char* kSubtitleHost = "subtitles.test";
  // Media length in seconds.
  static constexpr int kMediaSeconds = 30;

  E2eWorld();
  ~E2eWorld();
  E2eWorld(const E2eWorld&) = delete;
  E2eWorld& operator=(const E2eWorld&) = delete;

  // Makes a test copy under `root` (created; an existing copy's data is kept, so a second
  // launch finds what the first stored).
  ProgramCopy make_copy(const std::filesystem::path& root, const ProgramFiles& files) const;

  // The edge's "vod" and "sports" trees become revision 2 (their recipes changed), each with one
  // recipe file altered after signing.
  void serve_tampered_trees();

  TmdbStandIn& tmdb();
  AniListStandIn& anilist();
  AccountServer& account();
  UpdateFeed& update_feed();
  FakeEdgeService& edge_service();
  FakeOrigin& edge();   // the resolver trees
  FakeOrigin& media();  // media files and the recipes' pages
  // Captions by TMDB id; it holds one English file for each of the series' first two episodes,
  // one cue over its whole length: WebVTT (kCaption) for the first, SubRip (kSecondCaption) for
  // the second.
  SubtitleDatabaseStandIn& subtitles();
  static constexpr const char* kCaption = "The tide turns at Harbour Point";
  static constexpr const char* kSecondCaption = "Where is the ledger?";

  // From now on the media origin serves each film only up to `seconds` into it: the connection is
  // dropped where a reply reaches that point (HLS segments from it on, the MP4 at the same share
  // of its bytes). None serves them whole again.
  void cut_media_at(std::optional<int> seconds);

  // The ffmpeg-made files the media origin serves.
  const std::filesystem::path& media_folder() const;

  // One line per service: its name and address.
  std::string describe() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvik::testkit
