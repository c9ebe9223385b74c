// Stand-ins of the app's outside services, each a plain-HTTP fake origin on loopback speaking the
// service's own paths and reply shapes: the intro database and AniSkip (skip times), the
// TMDB-keyed subtitle database, the anime subtitle archive (API and storage, attachments packed
// with the xz command), and a media origin serving ffmpeg-made HLS, MP4 and DASH.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelvik/testkit/fake_origin.hpp"

namespace zelvik::testkit {

// A JSON string literal of `text` (quotes included).
std::string json_quote(const std::string& text);

// GET /v2/media?tmdb_id=<id>[&season=<s>&episode=<e>]: the JSON set for that id (and episode,
// when one was set for it; else the id's own), or 404.
class IntroDbStandIn {
 public:
  IntroDbStandIn();
  std::string base_url() const;
  void set_media(std::int64_t tmdb_id, std::string json);
  void set_episode(std::int64_t tmdb_id, int season, int episode, std::string json);
  FakeOrigin& origin() { return origin_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  FakeOrigin origin_;
};

// GET /v2/skip-times/<mal id>/<episode>?types=...&episodeLength=...: the results of the asked
// types, {"found": false} with 404 when there are none, 400 without a types parameter.
class AniSkipStandIn {
 public:
  struct Result {
    std::string skip_type;  // "op", "ed", "recap", "mixed-op", "mixed-ed"
    double start_time;      // seconds
    double end_time;
  };
  AniSkipStandIn();
  std::string base_url() const;
  void set_skip_times(std::int64_t mal_id, int episode, std::vector<Result> results);
  // A raw reply body (status 200) in place of the built one.
  void set_body(std::int64_t mal_id, int episode, std::string json);
  FakeOrigin& origin() { return origin_; }

 private:
  FakeOrigin origin_;
};

// GET /v1/by-tmdb/movie/<id>?limit=n and /v1/by-tmdb/tv/<id>/season/<s>/episode/<e>?limit=n:
// {"subtitles": {"total", "items": [{"id", "language", "release_name", "download_url"}]}};
// each file is served at its download_url (under /download/).
class SubtitleDatabaseStandIn {
 public:
  struct File {
    std::string language;
    std::string release_name;
    std::string body;
    std::string content_type = "text/vtt; charset=utf-8";
  };
  SubtitleDatabaseStandIn();
  // Over TLS under `host` (a test-network name the program resolves), for the program itself.
  SubtitleDatabaseStandIn(const TestCa& ca, const std::string& host);
  std::string base_url() const;
  void add_movie(std::int64_t tmdb_id, File file);
  void add_episode(std::int64_t tmdb_id, int season, int episode, File file);
  // A raw reply in place of the built list for a path such as "/v1/by-tmdb/movie/7".
  void set_reply(const std::string& path, Reply reply);
  FakeOrigin& origin() { return origin_; }
  const FakeOrigin& origin() const { return origin_; }

 private:
  void add(const std::string& path, File file);
  std::map<std::string, std::vector<std::pair<File, std::string>>> lists_;  // path -> files and URLs
  int files_ = 0;
  FakeOrigin origin_;
  std::string host_;  // empty: plain HTTP on loopback
};

// The archive's API under /api (/v1/animes/anilist/<id>, /v1/animes/mal/<id>,
// /v1/animes/<id>/episodes/<n>?limit&offset, /v1/torrents/<id>) and its storage under /storage/
// ("attach/" or, for torrent ids from 1000000000, "tosho/attach/", then the attachment id in
// eight upper-case hex digits, the URI-encoded file base name, "_track<n>[.<lang>].<codec>.xz").
class SubtitleArchiveStandIn {
 public:
  struct Attachment {
    std::int64_t id;
    std::string lang;  // may be empty
    std::string codec = "ass";
    int track_number = 1;
    int type = 1;  // 1: subtitles
    bool forced = false;
    std::optional<bool> is_default;
    std::string content;  // the subtitle file, served packed with xz
  };
  struct File {
    std::string filename;  // may carry folders
    std::vector<Attachment> attachments;
  };
  struct Torrent {
    std::int64_t id;
    std::string name;
    std::vector<File> files;
  };
  SubtitleArchiveStandIn();
  std::string api_url() const;
  std::string storage_url() const;
  void add_anime(std::int64_t archive_id, std::optional<std::int64_t> anilist_id, std::optional<std::int64_t> mal_id);
  void add_episode(std::int64_t archive_id, int episode, std::vector<Torrent> torrents);
  // The storage path of an attachment, as the archive names it.
  static std::string attachment_path(std::int64_t torrent_id, const Attachment& attachment,
                                     const std::string& base_name);
  FakeOrigin& origin() { return origin_; }

 private:
  FakeOrigin origin_;
};

// Packs `data` with the xz command.
std::string xz_pack(const std::string& data);

// ffmpeg-made media in a folder shared by every test process of the machine (made once per set
// of options), served with their content types (video tagged
// BT.709, 25 frames a second, a key frame each second):
//   /hls/master.m3u8   two video variants (320x180, 160x90) sharing two audio renditions
//                      (eng default, jpn), relative URIs, 1 s segments
//   /video.mp4         H.264 320x180 + AAC, moov first
//   /stalled.mp4       the same, whose body stops where the samples begin (after the moov
//                      box and the mdat header) and stays silent
//   /dash/manifest.mpd and its segments
// The same files under /plain/ are served as "text/plain"; /silent accepts the request and
// never answers (until the stand-in goes).
class MediaOriginStandIn {
 public:
  struct Options {
    int seconds = 4;  // length of every medium
  };
  MediaOriginStandIn();
  explicit MediaOriginStandIn(Options options);
  ~MediaOriginStandIn();
  std::string base_url() const;
  const std::filesystem::path& folder() const;
  FakeOrigin& origin();
  // The same files, at the same paths and with their content types, on `origin` too: an origin
  // on a test-network name, which the engine's proxy reaches as it reaches outside streams.
  void serve_files_on(FakeOrigin& origin) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelvik::testkit
