// The proxy's own request and response shapes, so that routing stays free of Beast, and the
// response builders every route uses.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zelvik/proxy/proxy.hpp"

namespace zelvik::proxy {

struct Request {
  std::string method;
  std::string target;
  std::optional<std::string> host;
  std::optional<std::string> range;  // raw header value
};

struct BodyStream;  // a body that arrives while it is sent (body_stream.hpp)
class BodyFile;     // `body`'s bytes in a sealed file, sent without copying (body_file.hpp)
struct WarmBody;    // inner.hpp

struct Response {
  unsigned status = 200;
  std::optional<std::string> content_type;
  std::optional<std::string> cache_control;
  std::optional<std::string> retry_after;
  std::optional<std::string> content_range;
  std::optional<std::string> accept_ranges;
  std::shared_ptr<const std::string> body;
  // A body held in a sealed file, sent in place of `body` (then empty).
  std::shared_ptr<const BodyFile> file;
  // A streamed body, sent in place of `body`; its length is announced when known.
  std::shared_ptr<BodyStream> stream;
  std::optional<std::string> stream_length;
};

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kPlaylistType = "application/vnd.apple.mpegurl";

Response full_response(unsigned status, std::string_view content_type, std::string text);
Response full_response(unsigned status, std::string_view content_type,
                       std::shared_ptr<const std::string> bytes,
                       std::optional<std::string> cache_control);
Response playlist_response(std::string text);
Response binary_response(std::shared_ptr<const std::string> bytes, std::string_view content_type);
Response static_response(const StaticBody& body);
// 200 with a warm body; its file, when it has one, is what the connection sends.
Response warm_response(const WarmBody& warm, std::string_view content_type);
Response plain(unsigned status, std::string text);
// The error's display text, redacted, with the error's status.
Response error_response(const ProxyError& error);
Response passthrough(unsigned status, const HeaderPairs& upstream_headers,
                     std::shared_ptr<const std::string> body);

}  // namespace zelvik::proxy
