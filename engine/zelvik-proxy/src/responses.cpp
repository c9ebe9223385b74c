/*
 * Builds the Response values that route handlers return. Most builders end in the full_response
 * overload taking shared bytes, so a body held elsewhere is shared, not copied; passthrough fills
 * its own Response because it carries upstream headers. A null body becomes an empty string in
 * both.
 */
#include "responses.hpp"

#include "inner.hpp"
#include "upstream.hpp"
#include "zelvik/support/redact.hpp"

namespace zelvik::proxy {

Response full_response(unsigned status, std::string_view content_type, std::string text) {
  return full_response(status, content_type, std::make_shared<const std::string>(std::move(text)),
                       "no-store");
}

Response full_response(unsigned status, std::string_view content_type,
                       std::shared_ptr<const std::string> bytes,
                       std::optional<std::string> cache_control) {
  Response r;
  r.status = status;
  r.content_type = std::string(content_type);
  r.cache_control = std::move(cache_control);
  r.body = bytes ? std::move(bytes) : std::make_shared<const std::string>();
  return r;
}

Response playlist_response(std::string text) {
  return full_response(200, kPlaylistType, std::move(text));
}

Response binary_response(std::shared_ptr<const std::string> bytes, std::string_view content_type) {
  return full_response(200, content_type, std::move(bytes), "no-store");
}

Response static_response(const StaticBody& body) {
  return full_response(200, body.content_type.empty() ? kPlaylistType : body.content_type,
                       body.bytes, "no-store");
}

Response warm_response(const WarmBody& warm, std::string_view content_type) {
  // A file-backed body travels in r.file while r.body is an empty string, not null, so a sender
  // has to look at file first.
  auto r = full_response(200, content_type, warm.file ? nullptr : warm.bytes, "no-store");
  r.file = warm.file;
  return r;
}

Response plain(unsigned status, std::string text) {
  return full_response(status, kTextPlain, std::move(text));
}

Response error_response(const ProxyError& error) {
  // Upstream texts may name URLs or credentials; neither leaves the proxy.
  return plain(error.http_status(), support::redact_error_text(error.message()));
}

Response passthrough(unsigned status, const HeaderPairs& upstream_headers,
                     std::shared_ptr<const std::string> body) {
  Response r;
  // A status outside three digits, such as 0 or 1000, becomes 502; 404 passes unchanged.
  r.status = status >= 100 && status <= 999 ? status : 502;
  r.cache_control = "no-store";
  // Only the content type and retry delay are taken over from upstream; other headers, such as
  // cookies, are dropped.
  r.content_type = header_value(upstream_headers, "content-type");
  r.retry_after = header_value(upstream_headers, "retry-after");
  r.body = body ? std::move(body) : std::make_shared<const std::string>();
  return r;
}

}  // namespace zelvik::proxy
