// A stand-in of TMDB's REST API version 3 and its image host, on a plain-HTTP fake origin.
//
// It answers from a small catalogue read from a data file (films, a series with seasons and
// episodes, an anime-like series, people, genres): lists, discover, multi search, details with
// appended parts, recommendation pages, seasons, people with combined credits and genre lists,
// in TMDB's own JSON shapes, localised by the "language" parameter where the data has a
// translation. API requests must carry "Authorization: Bearer <kReadToken>", else 401 with
// status_code 7; unknown paths and ids answer 404 with status_code 34.
//
// Artwork is generated: "/t/p/<size>/<file>.png" answers a PNG whose colours follow the file
// name (posters and profiles 2:3, backdrops and stills 16:9), and the placeholder service's
// "/placeholder/<W>x<H>/<bg>/<fg>" a PNG of that size and background.
//
// Tests script failures and delays per API path and read the origin's request log.
#pragma once

#include "zelvik/testkit/fake_origin.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zelvik::testkit {

class TmdbStandIn {
 public:
  // A read token of TMDB's shape (three base64url parts) that the stand-in accepts.
  static constexpr const char* kReadToken =
      "eyJhbGciOiJIUzI1NiJ9.eyJhdWQiOiJ6ZWx2aWstdGVzdCIsInNjb3BlcyI6WyJhcGlfcmVhZCJdfQ."
      "c3RhbmQtaW4tc2lnbmF0dXJl";

  // The catalogue shipped with the test kit.
  static std::filesystem::path default_catalogue();

  explicit TmdbStandIn(const std::filesystem::path& catalogue = default_catalogue());
  ~TmdbStandIn();
  TmdbStandIn(const TmdbStandIn&) = delete;
  TmdbStandIn& operator=(const TmdbStandIn&) = delete;

  // "http://127.0.0.1:<port>/3", the image host and the placeholder service.
  std::string api_url() const;
  std::string image_base_url() const;
  std::string placeholder_url() const;

  // The origin underneath: its request log, and routes of its own that take precedence (full
  // request paths, "/3/movie/7").
  FakeOrigin& origin();

  // One scripted answer of an API path: `status` 0 answers normally; others answer that status
  // with TMDB's error body. Either waits `delay` first.
  struct Fault {
    unsigned status = 0;
    std::chrono::milliseconds delay{0};
  };
  // The next requests to `api_path` ("/movie/1001", without "/3") take these answers in turn;
  // later ones are answered normally.
  void script(const std::string& api_path, std::vector<Fault> faults);
  // The next `times` requests to `api_path` fail with `status`.
  void fail(const std::string& api_path, unsigned status, int times = 1);

  // While `status` is not 0, every API request answers it (the service down); 0 ends the outage.
  void set_outage(unsigned status);

  // API requests to `api_path` so far (all of them when empty), oldest first.
  std::vector<RecordedRequest> requests(const std::string& api_path = {}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A PNG (8-bit RGB) of `width` x `height`: a vertical blend from `top` to `bottom` (0xRRGGBB).
std::string make_png(int width, int height, std::uint32_t top, std::uint32_t bottom);

}  // namespace zelvik::testkit
