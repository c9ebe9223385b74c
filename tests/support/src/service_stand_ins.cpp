#include "zelvik/testkit/service_stand_ins.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zelvik::testkit {

namespace fs = std::filesystem;

namespace {

std::string origin_url(const FakeOrigin& origin) {
  return "http://127.0.0.1:" + std::to_string(origin.port());
}

// A multimap keeps repeated keys apart: "?types=op&types=ed&x" gives "types" twice and "x" with an
// empty value. Values are left as they came, without percent-decoding.
std::multimap<std::string, std::string> query_of(const RecordedRequest& request) {
  std::multimap<std::string, std::string> query;
  const std::size_t at = request.target.find('?');
  if (at == std::string::npos) return query;
  std::istringstream parts(request.target.substr(at + 1));
  for (std::string part; std::getline(parts, part, '&');) {
    const std::size_t eq = part.find('=');
    // The split is at the first '=', so "a=b=c" gives "a" and "b=c". With no '=' the npos length
    // makes the whole part the key.
    query.emplace(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
  }
  return query;
}

// Meant for keys sent once: with a repeated key, find may return whichever of its values it likes.
// AniSkip's "types" is therefore read with equal_range instead.
std::optional<std::string> query_value(const std::multimap<std::string, std::string>& query, const std::string& key) {
  auto it = query.find(key);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

Reply json_reply(std::string body, unsigned status = 200) {
  return Reply::text(std::move(body), status, "application/json; charset=utf-8");
}

std::string number_text(double value) {
  std::ostringstream out;
  // Seventeen significant digits are enough to bring a double back unchanged; the default of six
  // would turn 1234.5678 into 1234.57.
  out.precision(17);
  out << value;
  return out.str();
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The command goes through the shell, which is what lets callers use cd, && and wildcards. A
// status other than zero becomes an exception carrying the command.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("stand-in command failed: " + command);
}

// Letters, digits and -_.!~*'() stay; the rest is percent-encoded.
std::string encode_component(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes matter here: isalnum must not be given a negative value, and the shifts must
  // give 0 to 15. UTF-8 text is encoded byte by byte, so 0xE3 becomes "%E3".
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

fs::path temporary_folder(const std::string& stem, const fs::path& parent = fs::temp_directory_path()) {
  // mkdtemp writes the chosen name over the six X's, so it needs a string it may change. The
  // folder is created with access for its owner, and removing it is up to the caller.
  std::string pattern = (parent / (stem + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

std::string json_quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string xz_pack(const std::string& data) {
  const fs::path folder = temporary_folder("zelvik-xz-");
  const fs::path plain = folder / "data";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before xz reads it.
  std::ofstream(plain, std::ios::binary) << data;
  run("xz -z -q " + plain.string());
  // xz replaces "data" with "data.xz", hence the other name. The bytes must be read before the
  // folder is removed.
  std::string packed = read_all(folder / "data.xz");
  fs::remove_all(folder);
  return packed;
}

// --- intro database ------------------------------------------------------------------------

struct IntroDbStandIn::State {
  // Guards `bodies`, which the setters write while the route handler may be reading.
  std::mutex mu;
  std::map<std::string, std::string> bodies;  // "id" or "id/s/e"
};

IntroDbStandIn::IntroDbStandIn() : state_(std::make_shared<State>()) {
  // The handler holds its own shared_ptr to the state rather than `this`, so the map lives for as
  // long as the route does.
  origin_.route("/v2/media", [state = state_](const RecordedRequest& request) {
    const auto query = query_of(request);
    const auto id = query_value(query, "tmdb_id");
    if (!id) return json_reply(R"({"error":"tmdb_id is required"})", 400);
    const auto season = query_value(query, "season");
    const auto episode = query_value(query, "episode");
    std::lock_guard lock(state->mu);
    // The narrower key is tried first, then the bare id. With id 5, season 1 and episode 2 the
    // lookups are "5/1/2" and then "5", so an episode without its own body gets the title's, and
    // 404 needs both to be missing. Keys compare as text, so season "01" does not find "1".
    if (season && episode) {
      if (auto it = state->bodies.find(*id + "/" + *season + "/" + *episode); it != state->bodies.end())
        return json_reply(it->second);
    }
    if (auto it = state->bodies.find(*id); it != state->bodies.end()) return json_reply(it->second);
    return json_reply(R"({"error":"not found"})", 404);
  });
}

std::string IntroDbStandIn::base_url() const { return origin_url(origin_); }

// A second call for the same id replaces the body, and requests see the change at once because the
// handler reads the map anew.
void IntroDbStandIn::set_media(std::int64_t tmdb_id, std::string json) {
  std::lock_guard lock(state_->mu);
  state_->bodies[std::to_string(tmdb_id)] = std::move(json);
}

void IntroDbStandIn::set_episode(std::int64_t tmdb_id, int season, int episode, std::string json) {
  std::lock_guard lock(state_->mu);
  state_->bodies[std::to_string(tmdb_id) + "/" + std::to_string(season) + "/" + std::to_string(episode)] =
      std::move(json);
}

// --- AniSkip -------------------------------------------------------------------------------

AniSkipStandIn::AniSkipStandIn() = default;

std::string AniSkipStandIn::base_url() const { return origin_url(origin_); }

// The results move into the handler, which filters them per request by the "types" values in the
// query. With "op" and "ed" stored, "?types=ed&episodeLength=0" returns just the "ed" entry; the
// length has to be present but its value is not used.
void AniSkipStandIn::set_skip_times(std::int64_t mal_id, int episode, std::vector<Result> results) {
  origin_.route("/v2/skip-times/" + std::to_string(mal_id) + "/" + std::to_string(episode),
                [results = std::move(results)](const RecordedRequest& request) {
                  const auto query = query_of(request);
                  if (query.count("types") == 0 || query.count("episodeLength") == 0)
                    return json_reply(R"({"statusCode":400,"message":"types and episodeLength are required"})", 400);
                  std::string items;
                  int n = 0;
                  for (const Result& r : results) {
                    bool asked = false;
                    for (auto [it, end] = query.equal_range("types"); it != end; ++it) asked |= it->second == r.skip_type;
                    if (!asked) continue;
                    if (!items.empty()) items += ',';
                    // The counter rises for entries that are sent, so ids depend on the filter:
                    // "ed" stored after "op" is "skip-2" when both are asked for and "skip-1" when
                    // asked for alone.
                    items += R"({"interval":{"startTime":)" + number_text(r.start_time) + R"(,"endTime":)" +
                             number_text(r.end_time) + R"(},"skipType":)" + json_quote(r.skip_type) +
                             R"(,"skipId":"skip-)" + std::to_string(++n) + R"(","episodeLength":1420.5})";
                  }
                  // An empty result list and a list with none of the asked types end the same way,
                  // as a 404 with "found" false.
                  if (items.empty())
                    return json_reply(R"({"found":false,"results":[],"message":"No skip times found","statusCode":404})",
                                      404);
                  return json_reply(R"({"found":true,"results":[)" + items +
                                    R"(],"message":"Successfully found skip times","statusCode":200})");
                });
}

// Takes the same path as set_skip_times but sends the text as it is, valid JSON or not, and
// without looking at the query.
void AniSkipStandIn::set_body(std::int64_t mal_id, int episode, std::string json) {
  origin_.route("/v2/skip-times/" + std::to_string(mal_id) + "/" + std::to_string(episode), json_reply(std::move(json)));
}

// --- subtitle database ---------------------------------------------------------------------

SubtitleDatabaseStandIn::SubtitleDatabaseStandIn() = default;

// Serves over TLS with a certificate from the given CA. `host_` being set is also what switches
// base_url to https.
SubtitleDatabaseStandIn::SubtitleDatabaseStandIn(const TestCa& ca, const std::string& host)
    : origin_(ca, {host}), host_(host) {}

std::string SubtitleDatabaseStandIn::base_url() const {
  // The https form carries no port, so the code under test has to be given another way to get from
  // that host to the origin.
  return host_.empty() ? origin_url(origin_) : "https://" + host_;
}

void SubtitleDatabaseStandIn::add_movie(std::int64_t tmdb_id, File file) {
  add("/v1/by-tmdb/movie/" + std::to_string(tmdb_id), std::move(file));
}

void SubtitleDatabaseStandIn::add_episode(std::int64_t tmdb_id, int season, int episode, File file) {
  add("/v1/by-tmdb/tv/" + std::to_string(tmdb_id) + "/season/" + std::to_string(season) + "/episode/" +
          std::to_string(episode),
      std::move(file));
}

void SubtitleDatabaseStandIn::set_reply(const std::string& path, Reply reply) { origin_.route(path, std::move(reply)); }

// Registers the file's own download route, then rebuilds the listing for `path` from the files
// added to it so far and routes it again. This relies on a later route for a path taking the place
// of the earlier one.
void SubtitleDatabaseStandIn::add(const std::string& path, File file) {
  const std::string download = "/download/" + std::to_string(++files_);
  // The body and type are copied here because `file` is moved into the list further down.
  origin_.route(download, [body = file.body, type = file.content_type](const RecordedRequest& request) {
    // The files are asked for in a format; this one only has WebVTT.
    const auto format = query_value(query_of(request), "format");
    // A request without a format is accepted; one naming something other than "vtt" gets a 400.
    if (format && *format != "vtt") return Reply::text("unsupported format", 400);
    return Reply::text(body, 200, type);
  });
  auto& list = lists_[path];
  // `files_` counts across all paths, so two listings cannot share a download route. Its current
  // value also goes into the token, which the download handler does not check.
  list.emplace_back(std::move(file), base_url() + download + "?token=t" + std::to_string(files_));
  std::string items;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) items += ',';
    // Ids follow the position in this listing, so the first file of a path is 100 and the second
    // 101, and another path starts at 100 again.
    items += R"({"id":)" + std::to_string(i + 100) + R"(,"language":)" + json_quote(list[i].first.language) +
             R"(,"release_name":)" + json_quote(list[i].first.release_name) + R"(,"download_url":)" +
             json_quote(list[i].second) + "}";
  }
  const std::string body = R"({"subtitles":{"total":)" + std::to_string(list.size()) + R"(,"items":[)" + items + "]}}";
  // The handler keeps a copy of the listing as it stands now. "limit" must be present, but its
  // value does not shorten the list.
  origin_.route(path, [body](const RecordedRequest& request) {
    if (!query_value(query_of(request), "limit")) return json_reply(R"({"error":"limit is required"})", 400);
    return json_reply(body);
  });
}

// --- anime subtitle archive ----------------------------------------------------------------

SubtitleArchiveStandIn::SubtitleArchiveStandIn() = default;

std::string SubtitleArchiveStandIn::api_url() const { return origin_url(origin_) + "/api"; }

std::string SubtitleArchiveStandIn::storage_url() const { return origin_url(origin_) + "/storage/"; }

void SubtitleArchiveStandIn::add_anime(std::int64_t archive_id, std::optional<std::int64_t> anilist_id,
                                       std::optional<std::int64_t> mal_id) {
  // An id that is not given appears as null in the body and gets no route, so with neither id the
  // anime cannot be looked up at all.
  const std::string body = R"({"id":)" + std::to_string(archive_id) + R"(,"anilist_id":)" +
                           (anilist_id ? std::to_string(*anilist_id) : "null") + R"(,"mal_id":)" +
                           (mal_id ? std::to_string(*mal_id) : "null") + "}";
  if (anilist_id) origin_.route("/api/v1/animes/anilist/" + std::to_string(*anilist_id), json_reply(body));
  if (mal_id) origin_.route("/api/v1/animes/mal/" + std::to_string(*mal_id), json_reply(body));
}

// For torrent 7, attachment 255, base name "Show 01", track 3, language "eng" and codec "ass" this
// gives "attach/000000FF/Show%2001_track3.eng.ass.xz". Eight hex digits are the minimum, and a
// larger id simply gets longer. The language part disappears when empty.
std::string SubtitleArchiveStandIn::attachment_path(std::int64_t torrent_id, const Attachment& attachment,
                                                    const std::string& base_name) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(attachment.id));
  // The first folder depends on the torrent id: 999999999 still lies under "attach", 1000000000
  // under "tosho/attach".
  std::string path = std::string(torrent_id < 1000000000 ? "attach" : "tosho/attach") + "/" + hex + "/" +
                     encode_component(base_name) + "_track" + std::to_string(attachment.track_number);
  if (!attachment.lang.empty()) path += "." + attachment.lang;
  return path + "." + attachment.codec + ".xz";
}

// Builds from the inside out: attachments get storage routes, their descriptions go into the
// torrent's route, and the torrents' ids and names into the episode's list. A client walks the
// same chain the other way, working out the storage path for itself.
void SubtitleArchiveStandIn::add_episode(std::int64_t archive_id, int episode, std::vector<Torrent> torrents) {
  std::string results;
  for (const Torrent& torrent : torrents) {
    if (!results.empty()) results += ',';
    results += R"({"id":)" + std::to_string(torrent.id) + R"(,"name":)" + json_quote(torrent.name) + "}";
    std::string files;
    for (const File& file : torrent.files) {
      // The storage name comes from the file name, or from the torrent name when there is none.
      // Folders and the last extension are cut, so "Season 1/Show.01.mkv" gives "Show.01"; a
      // leading dot does not count as an extension, so ".hidden" stays whole.
      std::string base = file.filename.empty() ? torrent.name : file.filename;
      base = base.substr(base.find_last_of("/\\") == std::string::npos ? 0 : base.find_last_of("/\\") + 1);
      if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
      std::string attachments;
      for (const Attachment& a : file.attachments) {
        if (!attachments.empty()) attachments += ',';
        // "default" stands beside "info", not within it, and has three states: true, false, or
        // left out when `is_default` is unset. "forced" is written as 1 or 0.
        attachments += R"({"id":)" + std::to_string(a.id) + R"(,"type":)" + std::to_string(a.type) +
                       R"(,"info":{"codec":)" + json_quote(a.codec) + R"(,"lang":)" + json_quote(a.lang) +
                       R"(,"tracknum":)" + std::to_string(a.track_number) + R"(,"forced":)" + (a.forced ? "1" : "0") +
                       "}" + (a.is_default ? std::string(R"(,"default":)") + (*a.is_default ? "true" : "false") : "") +
                       "}";
        // The path passes through attachment_path so that the route and the paths handed to tests
        // agree. The content is packed now, by running xz once per attachment.
        origin_.route("/storage/" + attachment_path(torrent.id, a, base),
                      Reply::text(xz_pack(a.content), 200, "application/x-xz"));
      }
      if (!files.empty()) files += ',';
      // A missing file name is sent as null, although the storage path above was built from the
      // torrent name.
      files += R"({"filename":)" + (file.filename.empty() ? std::string("null") : json_quote(file.filename)) +
               R"(,"attachments":[)" + attachments + "]}";
    }
    origin_.route("/api/v1/torrents/" + std::to_string(torrent.id),
                  json_reply(R"({"id":)" + std::to_string(torrent.id) + R"(,"files":[)" + files + "]}"));
  }
  origin_.route("/api/v1/animes/" + std::to_string(archive_id) + "/episodes/" + std::to_string(episode),
                json_reply(R"({"count":)" + std::to_string(torrents.size()) + R"(,"results":[)" + results + "]}"));
}

// --- media origin --------------------------------------------------------------------------

struct MediaOriginStandIn::State {
  fs::path folder;
  std::mutex mu;
  // Wakes the handlers waiting in "/silent" once `stopping` is set under `mu`.
  std::condition_variable released;
  bool stopping = false;
  // Held by pointer so that the destructor can take the origin down while the mutex and condition
  // its handler uses still exist.
  std::unique_ptr<FakeOrigin> origin = std::make_unique<FakeOrigin>();
};

namespace {

const char* content_type_of(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".m3u8") return "application/vnd.apple.mpegurl";
  if (ext == ".ts") return "video/mp2t";
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".mpd") return "application/dash+xml";
  if (ext == ".m4s") return "video/iso.segment";
  // Files such as the AES key end up here. The extensions are compared with case, so ".MP4" would
  // too.
  return "application/octet-stream";
}

// Where the samples of an MP4 file begin: past its boxes up to the header of "mdat"; 0 when
// there is no such box.
std::size_t media_data_start(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::uint64_t offset = 0;
  unsigned char head[8];
  while (in.read(reinterpret_cast<char*>(head), 8)) {
    const std::uint64_t size = (std::uint64_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    // A box's size includes its 8-byte header, so a smaller number cannot be stepped over, and a 0
    // would keep the loop in place. MP4 uses 0 for "to the end of the file" and 1 for a 64-bit
    // size; both end the search with 0 here.
    if (size < 8) return 0;
    // With a box of 32 bytes and one of 1000 bytes in front, "mdat" is found at 1032 and the
    // result is 1040, just past its header.
    if (std::string(reinterpret_cast<char*>(head) + 4, 4) == "mdat") return std::size_t(offset + 8);
    offset += size;
    in.seekg(std::streamoff(offset));
  }
  return 0;
}

// The commands that make the media in the folder `dir`.
std::vector<std::string> media_commands(const std::string& dir, const MediaOriginStandIn::Options& options) {
  const std::string seconds = std::to_string(options.seconds);
  // The inputs are numbered by order: 0 is the 25 frames per second picture, 1 the 440 Hz tone and
  // 2 the 660 Hz tone. The -map options below rely on that, and "-g 25" puts a key frame at least
  // once a second, where one-second segments can be cut.
  const std::string sources =
      "-f lavfi -i testsrc=size=320x180:rate=25:duration=" + seconds + " -f lavfi -i sine=frequency=440:duration=" +
      seconds + " -f lavfi -i sine=frequency=660:duration=" + seconds + " ";
  const std::string bt709 = "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv ";
  const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y ";
  // The order matters: the last command copies from hls/0, which the first one makes. They run
  // through the shell, and `dir` is pasted in without quotes, so it must not contain spaces.
  return {
      "mkdir -p " + dir + "/hls " + dir + "/dash && cd " + dir + " && " + ffmpeg + sources +
          "-map 0:v -map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast -g 25 " + bt709 +
          "-b:v:0 300k -s:v:0 320x180 "
          "-b:v:1 150k -s:v:1 160x90 -c:a aac -b:a 64k -f hls -hls_time 1 -hls_playlist_type vod "
          "-hls_segment_filename 'hls/%v/seg%d.ts' -master_pl_name master.m3u8 "
          "-var_stream_map 'v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud,language:eng,name:English,default:yes "
          "a:1,agroup:aud,language:jpn,name:Japanese' hls/%v/index.m3u8",
      "cd " + dir + " && " + ffmpeg + sources + "-map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 25 " + bt709 +
          "-c:a aac -b:a 64k -movflags +faststart video.mp4",
      "cd " + dir + "/dash && " + ffmpeg + sources +
          "-map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 64k -f dash -seg_duration 1 "
          "manifest.mpd",
      // AES-128 HLS: every segment encrypted with the key "key.bin" beside the playlist.
      "mkdir -p " + dir + "/aes && cd " + dir + "/aes && printf 0123456789abcdef > key.bin && "
          "printf 'key.bin\\nkey.bin\\n' > key.info && " + ffmpeg + sources +
          "-map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 25 " + bt709 +
          "-c:a aac -b:a 64k -f hls -hls_time 1 -hls_playlist_type vod -hls_key_info_file key.info "
          "-hls_segment_filename 'seg%d.ts' index.m3u8 && rm key.info",
      // The first variant with every segment byte XOR 0x5A, which only a decoder undoes.
      "cd " + dir + " && mkdir -p scrambled && cp hls/0/index.m3u8 scrambled/index.m3u8 && "
          "for f in hls/0/seg*.ts; do perl -0777 -pe '$_ ^= chr(0x5A) x length' \"$f\" > scrambled/${f##*/}; done",
  };
}

// ffmpeg takes seconds per set, and every test process wants the same files: each set is made
// once per build tree (not in the temporary directory, which nothing would ever clear of it)
// under a name derived from its commands (in a private folder beside it, then renamed into
// place) and shared read-only.
fs::path shared_media_folder(const MediaOriginStandIn::Options& options) {
  std::string key;
  // "@" takes the place of the folder so that the key depends on the commands and not on where
  // they run. A changed option or command thus gives another folder name instead of picking up old
  // files.
  for (const std::string& command : media_commands("@", options)) key += command + "\n";
  char name[64];
  std::snprintf(name, sizeof name, "media-%016zx", std::hash<std::string>{}(key));
  const fs::path cache = ZELVIK_TESTKIT_MEDIA_CACHE_DIR;
  const fs::path shared = cache / name;
  // The marker is written after the last command has succeeded, so a folder that has it holds the
  // whole set.
  if (fs::exists(shared / ".complete")) return shared;
  fs::create_directories(cache);
  // Made inside the cache so that the rename below stays within one file system, which it has to.
  const fs::path fresh = temporary_folder(".making-", cache);
  for (const std::string& command : media_commands(fresh.string(), options)) run(command);
  std::ofstream(fresh / ".complete") << "done\n";
  std::error_code ec;
  // Renaming onto a folder that has files in it fails, so when two processes finish together the
  // second keeps the first one's set. The error_code form turns that into a value instead of an
  // exception.
  fs::rename(fresh, shared, ec);
  if (ec) fs::remove_all(fresh, ec);  // another process put its copy in place first
  return shared;
}

// The media's files: each one's path on an origin ("/hls/master.m3u8") and where it lies.
std::vector<std::pair<std::string, fs::path>> media_files(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The marker is bookkeeping and gets no route.
    if (!entry.is_regular_file() || entry.path().filename() == ".complete") continue;
    files.emplace_back("/" + fs::relative(entry.path(), folder).generic_string(), entry.path());
  }
  return files;
}

}  // namespace

MediaOriginStandIn::MediaOriginStandIn() : MediaOriginStandIn(Options{}) {}

MediaOriginStandIn::MediaOriginStandIn(Options options) : state_(std::make_unique<State>()) {
  // Comes first because serve_files_on and the lines below read `folder`. The first use of a set
  // of options waits here for ffmpeg, and a failed command throws out of the constructor.
  state_->folder = shared_media_folder(options);
  serve_files_on(*state_->origin);
  for (const auto& [path, file] : media_files(state_->folder)) {
    // The same files again under "/plain", such as "/plain/hls/master.m3u8", with a content type
    // that does not give the format away.
    state_->origin->route("/plain" + path, Reply::file_with_ranges(file, "text/plain"));
  }
  Reply stalled = Reply::file_with_ranges(state_->folder / "video.mp4", "video/mp4");
  // The reply stalls right after the "mdat" header. Since video.mp4 is made with +faststart, its
  // index comes before that point, so a player learns the layout but receives no samples.
  stalled.stall_after = media_data_start(state_->folder / "video.mp4");
  state_->origin->route("/stalled.mp4", stalled);
  // A plain pointer is enough because the destructor takes the origin down before the state goes.
  state_->origin->route("/silent", [state = state_.get()](const RecordedRequest&) {
    std::unique_lock lock(state->mu);
    // The predicate covers wake-ups without cause, and also a request that arrives after
    // `stopping` was set, which returns without waiting.
    state->released.wait(lock, [state] { return state->stopping; });
    return Reply::text("late", 200);
  });
}

MediaOriginStandIn::~MediaOriginStandIn() {
  {
    // The flag is set under the lock so that a handler cannot check it, miss the notify and then
    // go to sleep.
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  // This has to come before the origin goes, since a handler parked in "/silent" cannot finish by
  // itself.
  state_->released.notify_all();
  state_->origin.reset();  // the shared media stay for the next process
}

// Puts the media on another origin too, under the same paths. The "/plain", "/stalled.mp4" and
// "/silent" routes are not part of it.
void MediaOriginStandIn::serve_files_on(FakeOrigin& origin) const {
  for (const auto& [path, file] : media_files(state_->folder)) {
    origin.route(path, Reply::file_with_ranges(file, content_type_of(file)));
  }
}

std::string MediaOriginStandIn::base_url() const { return origin_url(*state_->origin); }

const fs::path& MediaOriginStandIn::folder() const { return state_->folder; }

FakeOrigin& MediaOriginStandIn::origin() { return *state_->origin; }

}  // namespace zelvik::testkit
