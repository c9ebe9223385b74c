/*
 * Builds the readable text of an HttpError from its kind and detail. A security error shows the
 * message of the SecurityError it holds, or the plain detail when it holds none.
 */
#include "zelvik/http/error.hpp"

namespace zelvik::http {

std::string HttpError::message() const {
  switch (kind_) {
    case Kind::Security: return "SSRF/security rejection: " + (security_ ? security_->message() : detail_);
    case Kind::TooManyRedirects: return "too many redirects (max " + detail_ + ")";
    case Kind::ResponseTooLarge: return "response body exceeds max_response_bytes=" + detail_;
    case Kind::Network: return "network error: " + detail_;
    case Kind::InvalidRequest: return "invalid request: " + detail_;
    case Kind::BudgetExhausted: return "request budget exhausted";
    case Kind::PerHostLimit: return "per-host concurrency limit for " + detail_;
  }
  // Reached only if the kind matches no case above.
  return detail_;
}

}  // namespace zelvik::http
