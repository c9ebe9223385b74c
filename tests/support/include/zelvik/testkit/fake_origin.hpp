// A scriptable HTTP(S) origin on a loopback port for integration tests: fixed bodies and files,
// Range and ETag/304, throttled bodies, delayed heads, redirect chains, challenge pages, scripted
// status sequences, and a log of every request with its headers.
//
// Each connection is served on its own thread, so a handler may block (for example on a latch
// that holds requests in flight) without stalling other connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvik::testkit {

class TestCa;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target without the query
  HeaderList headers;  // as received, in order, names as sent
  std::string body;

  // First value of the header, names compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // Every value of the header, in order.
  std::vector<std::string> header_values(std::string_view name) const;
};

struct Reply {
  unsigned status = 200;
  // Sent as given, after the Content-Length or Transfer-Encoding line the server adds.
  HeaderList headers;
  std::string body;
  // When set, the body is this file's content (read at request time).
  std::optional<std::filesystem::path> file;
  // Answer a single "Range: bytes=..." with 206 or 416, and If-None-Match with 304, under a
  // strong ETag computed from the content.
  bool ranges = false;
  // Wait before sending the head.
  std::chrono::milliseconds head_delay{0};
  // When > 0, send the body in pieces of this size, the n-th due n × chunk_delay after the headers
  // (at least half a chunk_delay after the one before).
  std::size_t chunk_size = 0;
  std::chrono::milliseconds chunk_delay{0};
  // Transfer-Encoding: chunked instead of Content-Length.
  bool chunked = false;
  // Close the connection after this many body bytes, before the body is complete.
  std::optional<std::size_t> close_after;
  // Send the content up to this offset, then hold the connection open, silent, until the origin
  // stops. An offset of the whole content: a range that starts at or past it gets nothing, so a
  // client reconnecting where the bytes stopped finds the same stall.
  std::optional<std::size_t> stall_after;
  // Close the connection once the whole reply is sent, without saying so in the head (a server
  // ending a keep-alive connection).
  bool close_when_sent = false;
  // Close the connection without answering.
  bool drop = false;
  // Send the body again and again (chunked) until the client or the origin goes.
  bool endless = false;

  static Reply text(std::string body, unsigned status = 200,
                    std::string content_type = "text/plain");
  static Reply redirect(unsigned status, std::string location);
  // A body of `size` bytes with a repeating pattern.
  static Reply sized(std::size_t size);
  // A body that never ends: 1 MiB pieces of a pattern, chunked.
  static Reply endless_body(std::string content_type);
  // A file with Range and ETag support.
  static Reply file_with_ranges(std::filesystem::path path, std::string content_type);
  // A 403 "Just a moment..." interstitial page with the challenge scripts' path in it.
  static Reply challenge_page();
  // A 403 carrying the "cf-mitigated: challenge" header.
  static Reply cf_mitigated();
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeOrigin {
 public:
  // HTTPS with a certificate from `ca` for `names` (DNS names or IP literals).
  FakeOrigin(const TestCa& ca, const std::vector<std::string>& names);
  // Plain HTTP.
  FakeOrigin();
  ~FakeOrigin();
  FakeOrigin(const FakeOrigin&) = delete;
  FakeOrigin& operator=(const FakeOrigin&) = delete;

  // The loopback port (on 127.0.0.1).
  std::uint16_t port() const;
  bool is_tls() const;

  // Routes match the request path exactly (the query is ignored); registering a path again
  // replaces its route. Unrouted paths answer 404 "not found".
  void route(std::string path, Handler handler);
  void route(std::string path, Reply reply);
  // Answers every path that has no route of its own (a service stand-in routes by itself).
  void fallback(Handler handler);
  // The n-th request to the path gets the n-th reply; the last one repeats.
  void script(std::string path, std::vector<Reply> replies);
  // `prefix`/0 redirects to `prefix`/1 ... and `prefix`/`hops` answers 200 "end of chain".
  // Locations are relative ("1"), or absolute ("https://<Host header>/prefix/1") when asked.
  void redirect_chain(const std::string& prefix, int hops, unsigned status = 302,
                      bool absolute = false);

  // The request log, oldest first.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view path) const;
  // Waits until at least n requests (to `path`, when given) have been logged.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout,
                         std::optional<std::string> path = std::nullopt) const;
  void clear_log();
  // Paths of the replies whose body the client stopped taking (the connection closed or reset
  // while the body was being sent), oldest first.
  std::vector<std::string> cut_short_replies() const;
  // Connections accepted so far (TLS handshakes that failed included).
  std::size_t connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvik::testkit
