/*
 * Turns a proxy error's kind into a readable text and an HTTP status. Both functions switch on the
 * same stored kind, and kinds with variable information add the detail string to a fixed prefix. A
 * new kind needs a case in each switch.
 */
#include "zelvik/proxy/error.hpp"

namespace zelvik::proxy {

std::string ProxyError::message() const {
  switch (kind_) {
    case Kind::NotStarted: return "proxy is not started";
    case Kind::InvalidConfig: return "invalid configuration: " + detail_;
    case Kind::UnknownSession: return "unknown session";
    case Kind::UnknownDecoder: return "unknown decoder";
    case Kind::BlockedUpstream: return "blocked upstream URL";
    case Kind::UpstreamFailed: return "upstream request failed: " + detail_;
    case Kind::TooManyRedirects: return "too many redirects";
    case Kind::Cancelled: return "request cancelled";
    case Kind::BindFailed: return "bind failed: " + detail_;
    case Kind::SpawnFailed: return "failed to spawn proxy runtime: " + detail_;
    case Kind::BodyTooLarge: return "response body exceeds max_response_bytes=" + detail_;
    case Kind::DecoderFailed: return "decoder failed: " + detail_;
  }
  // Reached only when the kind matches no case above; http_status falls back to 502 in the same
  // situation.
  return {};
}

unsigned ProxyError::http_status() const noexcept {
  switch (kind_) {
    case Kind::NotStarted:
    case Kind::BindFailed:
    case Kind::SpawnFailed: return 503;
    case Kind::InvalidConfig: return 400;
    case Kind::UnknownSession: return 404;
    case Kind::BlockedUpstream: return 403;
    // 499 is not a registered HTTP status; servers use it by convention for a request the client
    // gave up.
    case Kind::Cancelled: return 499;
    case Kind::UnknownDecoder:
    case Kind::UpstreamFailed:
    case Kind::TooManyRedirects:
    case Kind::BodyTooLarge:
    case Kind::DecoderFailed: return 502;
  }
  return 502;
}

}  // namespace zelvik::proxy
