#include "zelvik/testkit/e2e_world.hpp"

#include "zelvik/testkit/account_server.hpp"
#include "zelvik/testkit/anilist_stand_in.hpp"
#include "zelvik/testkit/fake_edge_service.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"
#include "zelvik/testkit/signed_sources.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"
#include "zelvik/testkit/update_feed.hpp"

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace zelvik::testkit {
namespace fs = std::filesystem;

namespace {

const char* content_type_of(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".m3u8") return "application/vnd.apple.mpegurl";
  if (ext == ".ts") return "video/mp2t";
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".json") return "application/json";
  if (ext == ".vtt") return "text/vtt; charset=utf-8";
  return "application/octet-stream";
}

// Answers each request path with the file of that relative path under `folder`, or 404.
Handler folder_handler(fs::path folder) {
  return [folder = std::move(folder)](const RecordedRequest& request) {
    // Normalising folds inner steps, so "/a/../b.ts" becomes "b.ts". A ".." still in front would
    // lead out of the folder and gets a 404, as does the bare "/".
    const fs::path relative = fs::path(request.path).relative_path().lexically_normal();
    if (relative.empty() || *relative.begin() == "..") return Reply::text("not found", 404);
    const fs::path file = folder / relative;
    if (!fs::is_regular_file(file)) return Reply::text("not found", 404);
    return Reply::file_with_ranges(file, content_type_of(file));
  };
}

// Where a request's "Range: bytes=<first>-..." starts; 0 without one.
std::size_t range_start(const RecordedRequest& request) {
  const auto range = request.header("Range");
  if (!range || range->rfind("bytes=", 0) != 0) return 0;
  // Skips the 6 characters of "bytes=" and stops at the dash: "bytes=4096-8191" gives 4096.
  return std::strtoull(range->c_str() + 6, nullptr, 10);
}

// `inner`'s media replies cut where the film stops while `cut` holds a second (-1: whole): the
// one-second HLS segments from there on before their first byte, the MP4 at the same share of
// its bytes.
Handler cut_media(Handler inner, fs::path folder, std::shared_ptr<std::atomic<int>> cut) {
  return [inner = std::move(inner), folder = std::move(folder), cut](const RecordedRequest& request) {
    Reply reply = inner(request);
    // Read at each request, so a change made by cut_media_at applies from the next request on.
    const int at = cut->load();
    // Error replies pass unchanged. That also keeps file_size below from throwing on a path with
    // no file.
    if (at < 0 || reply.status / 100 != 2) return reply;
    static const std::regex segment(R"(.*/seg(\d+)\.ts)");
    std::smatch m;
    if (std::regex_match(request.path, m, segment)) {
      // With a cut at 10, seg9.ts is sent whole and seg10.ts closes before its first byte.
      if (std::stoi(m[1].str()) >= at) reply.close_after = 0;
    } else if (fs::path(request.path).extension() == ".mp4") {
      const std::uintmax_t size = fs::file_size(folder / fs::path(request.path).relative_path());
      // Multiplies before dividing, since at / kMediaSeconds alone would be 0 in whole numbers for
      // each second before the end. A cut at a third of the film in 3,000,000 bytes gives
      // 1,000,000.
      const std::size_t end = std::size_t(size * std::uintmax_t(at) / E2eWorld::kMediaSeconds);
      const std::size_t start = range_start(request);
      // Counted from the first byte of this reply, not of the file: with the end at 1,000,000, a
      // range from 400,000 gets 600,000 bytes, and one from 1,000,000 or later gets none.
      reply.close_after = end > start ? end - start : 0;
    }
    return reply;
  };
}

// Box values are stored as JSON text, so a string goes in with its quotes and escapes.
std::string json_text(const std::string& text) { return json_quote(text); }

// Writes the given text values into the box file the program keeps its settings in.
void write_settings(const fs::path& box_file, const std::map<std::string, std::string>& values) {
  fs::create_directories(box_file.parent_path());
  sqlite3* db = nullptr;
  if (sqlite3_open(box_file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("settings box: cannot open");
  auto exec = [db](const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("settings box: ") + sqlite3_errmsg(db));
  };
  try {
    exec("CREATE TABLE IF NOT EXISTS entries(k PRIMARY KEY NOT NULL, v TEXT NOT NULL) WITHOUT ROWID");
    sqlite3_stmt* upsert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO entries(k, v) VALUES(?1, ?2)", -1, &upsert, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("settings box: ") + sqlite3_errmsg(db));
    for (const auto& [key, value] : values) {
      const std::string stored = json_text(value);
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on how
      // long these strings live.
      sqlite3_bind_text(upsert, 1, key.c_str(), int(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(upsert, 2, stored.c_str(), int(stored.size()), SQLITE_TRANSIENT);
      const int rc = sqlite3_step(upsert);
      // The reset readies the statement for the next pair; the step's result is kept in `rc`
      // beforehand.
      sqlite3_reset(upsert);
      if (rc != SQLITE_DONE) {
        sqlite3_finalize(upsert);
        throw std::runtime_error(std::string("settings box: ") + sqlite3_errmsg(db));
      }
    }
    // Finalised before the close, because sqlite3_close refuses a connection that still has open
    // statements.
    sqlite3_finalize(upsert);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

// The test kit's catalogue with the billboard's film as long as the media the world serves: the
// player refuses an HLS stream far shorter than the title's runtime.
fs::path world_catalogue(const fs::path& file) {
  std::ifstream in(TmdbStandIn::default_catalogue(), std::ios::binary);
  nlohmann::json catalogue = nlohmann::json::parse(in);
  for (auto& movie : catalogue.at("movies"))
    if (movie.at("id") == 1001) movie["runtime"] = 1;
  // The temporary stream closes at the end of this statement, so the file is complete before
  // anyone reads it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << catalogue.dump();
  return file;
}

// Overwrites, so make_copy can be run again over the same root.
void replace_file(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

// Member order matters: `trees` names the file `tmdb` is built from, `ca` signs for the origins
// below it, and `edge` refers into `edge_service`.
struct E2eWorld::Impl {
  // The process id and this object's address keep worlds apart, both between test processes and
  // within one.
  fs::path trees = fs::temp_directory_path() / ("zelvik-e2e-trees-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TestCa ca;
  // The catalogue lies beside the trees folder, not in it, so the edge does not serve it and the
  // folder need not exist yet.
  TmdbStandIn tmdb{world_catalogue(fs::path(trees.string() + "-catalogue.json"))};
  AniListStandIn anilist;
  AccountServer account;
  UpdateFeed feed;
  // One edge: the resolver trees, the drama catalogue, the sports feed and the IPTV playlist.
  FakeEdgeService edge_service{ca, kEdgeHost};
  FakeOrigin& edge = edge_service.origin();
  MediaOriginStandIn media_files{MediaOriginStandIn::Options{kMediaSeconds}};
  FakeOrigin media{ca, {kMediaHost}};
  SubtitleDatabaseStandIn subtitles{ca, kSubtitleHost};
  SignedSources signer;
  // Shared with the media handlers, which keep their own reference. It starts at -1, so the media
  // is whole until a test cuts it.
  std::shared_ptr<std::atomic<int>> media_cut = std::make_shared<std::atomic<int>>(-1);

  // Two film sources: the first by priority plays HLS, the other the MP4. `query` goes on their
  // pages' addresses (a later revision's recipes differ from the first's by it).
  std::vector<RecipeSource> film_sources(const std::string& query) const {
    const std::string pages = std::string("https://") + kMediaHost + "/pages/";
    return {{"zeus", {"movie", "tv"}, 5, pages + "zeus.json" + query},
            {"hermes", {"movie", "tv"}, 10, pages + "hermes.json" + query}};
  }

  // A wasm resolver playing the scrambled HLS through the world's segment decoder.
  static WasmSource scrambled_source() {
    auto guest = [](const char* name) {
      std::ifstream in(fs::path(ZELVIK_WORLD_GUEST_DIR) / name, std::ios::binary);
      // A guest that was not built stops the world here instead of being published as an empty
      // module.
      if (!in) throw std::runtime_error(std::string("world: no guest ") + name);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    return {"hephaestus", {"sports"}, 1, guest("page_resolver.wasm"),
            std::string("https://") + kMediaHost + "/scrambled/index.m3u8", "xor-segments",
            guest("segment_decoder.wasm")};
  }

  Impl() {
    // The trees must be on disk before a program asks the edge for them. The film and sports
    // sources are published as separate domains.
    signer.publish(trees, film_sources(""));
    const std::string media_url = std::string("https://") + kMediaHost;
    signer.publish(trees, {{"ares", {"sports"}, 5, media_url + "/pages/ares.json"}}, "sports", 1,
                   {scrambled_source()});
    edge.fallback(folder_handler(trees));
    media.route("/pages/zeus.json",
                Reply::text(R"({"stream":")" + media_url + R"(/hls/master.m3u8"})", 200, "application/json"));
    media.route("/pages/hermes.json",
                Reply::text(R"({"stream":")" + media_url + R"(/video.mp4"})", 200, "application/json"));
    media.route("/pages/ares.json",
                Reply::text(R"({"stream":")" + media_url + R"(/aes/index.m3u8"})", 200, "application/json"));
    // The MP4 comes slowly (about 1.3 Mbit/s, still four times its rate), so that the HLS wins
    // the fastest-stream measurement.
    Reply slow = Reply::file_with_ranges(media_files.folder() / "video.mp4", "video/mp4");
    // 8,192 bytes every 50 ms make 163,840 bytes a second, the rate given above.
    slow.chunk_size = 8 * 1024;
    slow.chunk_delay = std::chrono::milliseconds(50);
    // Needs a route of its own, since the fallback would send the file at full speed. Each request
    // gets a copy of `slow`, so a cut made to one reply does not stay on the next.
    media.route("/video.mp4", cut_media([slow](const RecordedRequest&) { return slow; }, media_files.folder(), media_cut));
    // Serves the rest of the media folder: playlists, segments and the encrypted streams.
    media.fallback(cut_media(folder_handler(media_files.folder()), media_files.folder(), media_cut));
    // One live match, which the sports sources resolve (the wasm one first).
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // The match starts at the moment the world is built, so it counts as live when the test runs.
    edge_service.setSportsFeed(R"([{"id":"harbour-derby","name":"Harbour Derby","category":"basketball",)"
                               R"("league":"","matchTimestamp":)" + std::to_string(now) +
                               R"(,"streamKey":"k","boards":[],"sources":[{"quality":"HD","url":")" + media_url +
                               R"(/embed/harbour-derby","live":true}]}])");
    // One channel, the AES-128 HLS, which the player opens from the media origin itself.
    edge_service.setPlaylist("#EXTM3U\n#EXTINF:-1 tvg-id=\"harbour-news\" group-title=\"News\",Harbour News\n" +
                             media_url + "/aes/index.m3u8\n");
    // One cue covers the first 30 seconds, so the caption is on screen wherever a test looks in
    // that time. The two episodes differ in format, WebVTT here and SubRip below, and in their
    // text, which shows which file was loaded.
    subtitles.add_episode(3001, 1, 1,
                          {"English", "The.Tidewater.Files.S01E01",
                           std::string("WEBVTT\n\n00:00:00.000 --> 00:00:30.000\n") + kCaption + "\n"});
    subtitles.add_episode(3001, 1, 2,
                          {"English", "The.Tidewater.Files.S01E02",
                           std::string("1\n00:00:00,000 --> 00:00:30,000\n") + kSecondCaption + "\n",
                           "application/x-subrip"});
    // The platforms object is empty, so this manifest carries no download until a test sets
    // another.
    feed.set_manifest(R"({"version":"0.1.0","buildNumber":1,"notes":"","mandatory":false,"platforms":{}})");
  }
  // Uses the error_code overloads, because an exception leaving a destructor would end the test
  // process.
  ~Impl() {
    std::error_code ec;
    fs::remove_all(trees, ec);
    fs::remove(trees.string() + "-catalogue.json", ec);
  }

  // The test library's network: each name to a public-looking address routed to its origin.
  std::string network_json() const {
    std::ostringstream out;
    out << R"({"rootsPem":)" << json_quote(ca.cert_pem()) << R"(,"hosts":{)" << json_quote(kEdgeHost)
        << R"(:["11.1.1.1"],)" << json_quote(kMediaHost) << R"(:["11.1.1.2"],)" << json_quote(kSubtitleHost)
        << R"(:["11.1.1.3"]},"routes":{"11.1.1.1":)" << edge.port() << R"(,"11.1.1.2":)" << media.port()
        << R"(,"11.1.1.3":)" << subtitles.origin().port() << R"(},"keyId":)" << json_quote(signer.key_id())
        << R"(,"publicKey":)" << json_quote(signer.public_key_base64()) << "}";
    return out.str();
  }
};

E2eWorld::E2eWorld() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
E2eWorld::~E2eWorld() = default;

// Can be repeated over the same root: binaries, network file and link are replaced, while the
// folders and any other settings stay. A file that cannot be copied throws.
ProgramCopy E2eWorld::make_copy(const fs::path& root, const ProgramFiles& files) const {
  ProgramCopy copy;
  // Made absolute because the environment and the run script must work from any current folder.
  copy.root = fs::absolute(root);
  const fs::path bin = copy.root / "bin";
  fs::create_directories(bin);
  copy.program = bin / files.program.filename();
  replace_file(files.program, copy.program);
  // Takes the engine's usual library name, whatever the test build is called, so that the program
  // loads it in place of the real one.
  replace_file(files.test_engine, bin / "libzelvik_engine.so");
  // The update's exchange tool, which the build places beside the program.
  if (const fs::path exchange = files.program.parent_path() / "zelvik-exchange"; fs::exists(exchange)) {
    replace_file(exchange, bin / "zelvik-exchange");
  }
  std::ofstream(bin / "zelvik-test-network.json", std::ios::binary | std::ios::trunc) << impl_->network_json();
  // The program finds its QML modules in qml/ beside its folder.
  const fs::path qml = copy.root / "qml";
  std::error_code ec;
  // Removes an earlier link, not the folder it points to; creating the new link would fail while
  // the old one exists. The target is absolute because a relative one would be resolved from the
  // link's own folder.
  fs::remove(qml, ec);
  fs::create_directory_symlink(fs::absolute(files.qml_modules), qml);

  // The run folder is then closed to other users, as the XDG rules require of XDG_RUNTIME_DIR.
  for (const char* dir : {"home", "data", "config", "cache", "run"}) fs::create_directories(copy.root / dir);
  ::chmod((copy.root / "run").c_str(), 0700);
  // Must stay under the folder given as XDG_DATA_HOME below, or the program would not find the
  // settings written here.
  copy.data_dir = copy.root / "data" / "ZelvikTV";
  write_settings(copy.data_dir / "rovella_settings.db",
                 {{"tmdb_api_url", impl_->tmdb.api_url()},
                  {"tmdb_image_base_url", impl_->tmdb.image_base_url()},
                  {"placeholder_image_url", impl_->tmdb.placeholder_url()},
                  {"tmdb_read_token", TmdbStandIn::kReadToken},
                  {"anilist_api_url", impl_->anilist.endpoint()},
                  {"auth_server_url", impl_->account.base_url()},
                  {"update_manifest_url", impl_->feed.manifest_url()},
                  {"edge_base_url", impl_->edge_service.baseUrl()},
                  {"subtitle_database_url", impl_->subtitles.base_url()}});
  // Keeps the program's files inside the root, away from those of the user running the tests.
  copy.environment = {{"HOME", (copy.root / "home").string()},
                      {"XDG_DATA_HOME", (copy.root / "data").string()},
                      {"XDG_CONFIG_HOME", (copy.root / "config").string()},
                      {"XDG_CACHE_HOME", (copy.root / "cache").string()},
                      {"XDG_RUNTIME_DIR", (copy.root / "run").string()},
                      {"LANG", "C.UTF-8"}};
  return copy;
}

// Replaces both domains with revision 2 and then changes one file in each, so that its bytes no
// longer fit what was published. The sports tree now has "ares" alone, without the wasm source.
void E2eWorld::serve_tampered_trees() {
  const std::string media_url = std::string("https://") + kMediaHost;
  const std::vector<std::pair<std::string, std::vector<RecipeSource>>> domains = {
      {"vod", impl_->film_sources("?revision=2")},
      {"sports", {{"ares", {"sports"}, 5, media_url + "/pages/ares.json?revision=2"}}}};
  for (const auto& [domain, sources] : domains) {
    // Clears the first revision, so that a file left from it cannot be the one altered.
    fs::remove_all(impl_->trees / domain);
    impl_->signer.publish(impl_->trees, sources, domain, 2);
    // Every recipe file is new in revision 2, so the engine fetches each; one is altered.
    bool altered = false;
    for (const auto& entry : fs::recursive_directory_iterator(impl_->trees / domain)) {
      // The manifest is left intact so that the mismatch lies in a recipe. Directory order is not
      // fixed, so which recipe is altered can vary.
      if (altered || !entry.is_regular_file() || entry.path().filename() == "manifest.json") continue;
      std::ofstream(entry.path(), std::ios::binary | std::ios::app) << ' ';
      altered = true;
    }
    // Without this, a test would go on against an intact tree and prove nothing.
    if (!altered) throw std::runtime_error("tampered tree: no recipe file in " + domain);
  }
}

// Single quotes keep spaces and dollar signs in paths as they are. exec replaces the shell, so
// signals and the exit status are the program's own, and "$@" hands on each argument unsplit.
void write_run_script(const ProgramCopy& copy, const fs::path& script) {
  {
    std::ofstream out(script, std::ios::trunc);
    out << "#!/bin/sh\n# The test copy against the running world; arguments go to the program.\n";
    for (const auto& [name, value] : copy.environment) out << "export " << name << "='" << value << "'\n";
    out << "exec '" << copy.program.string() << "' \"$@\"\n";
  }
  // Done after the block above has closed the stream, so the script is complete once it can be
  // run. The bits are added and the others kept.
  fs::permissions(script, fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
}

TmdbStandIn& E2eWorld::tmdb() { return impl_->tmdb; }
AniListStandIn& E2eWorld::anilist() { return impl_->anilist; }
AccountServer& E2eWorld::account() { return impl_->account; }
UpdateFeed& E2eWorld::update_feed() { return impl_->feed; }
FakeEdgeService& E2eWorld::edge_service() { return impl_->edge_service; }
FakeOrigin& E2eWorld::edge() { return impl_->edge; }
FakeOrigin& E2eWorld::media() { return impl_->media; }
SubtitleDatabaseStandIn& E2eWorld::subtitles() { return impl_->subtitles; }
// Nothing given stores -1, which makes the media whole again; 0 cuts from the very first segment.
void E2eWorld::cut_media_at(std::optional<int> seconds) { impl_->media_cut->store(seconds ? *seconds : -1); }
const fs::path& E2eWorld::media_folder() const { return impl_->media_files.folder(); }

// The three https names exist only in the test network, so each is listed with the local port
// behind it.
std::string E2eWorld::describe() const {
  std::ostringstream out;
  out << "TMDB           " << impl_->tmdb.api_url() << "\n"
      << "TMDB images    " << impl_->tmdb.image_base_url() << "\n"
      << "AniList        " << impl_->anilist.endpoint() << "\n"
      << "account server " << impl_->account.base_url() << "\n"
      << "update feed    " << impl_->feed.manifest_url() << "\n"
      << "edge           https://" << kEdgeHost << " -> 127.0.0.1:" << impl_->edge.port() << "\n"
      << "media origin   https://" << kMediaHost << " -> 127.0.0.1:" << impl_->media.port() << "\n"
      << "subtitles      https://" << kSubtitleHost << " -> 127.0.0.1:" << impl_->subtitles.origin().port() << "\n";
  return out.str();
}

}  // namespace zelvik::testkit
