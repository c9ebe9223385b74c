/*
 * Builds a HealthError's text: the kind picks a prefix, and Invalid passes its text through
 * unchanged.
 */
#include "zelvik/health/error.hpp"

namespace zelvik::health {

std::string HealthError::message() const {
  switch (kind_) {
    case Kind::MissingConfig:
      return "missing config: " + text_;
    case Kind::HttpStatus: {
      std::string out = "Turso HTTP " + std::to_string(status_);
      // Without a text just the code remains, as in "Turso HTTP 502".
      if (!text_.empty()) out += ": " + text_;
      return out;
    }
    case Kind::Statement:
    case Kind::Request:
      return "Turso request failed: " + text_;
    case Kind::Invalid:
      break;
  }
  return text_;
}

}  // namespace zelvik::health
