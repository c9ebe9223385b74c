#include "zelvik/http/error.hpp"

namespace zelvik::http {

std::string HttpError::message() const {
  switch (kind_) {
    case Kind::BudgetExhausted: return "request budget exhausted";
    case Kind::PerHostLimit: return "per-host concurrency limit for " + detail_;
  }
  return detail_;
}

}  // namespace zelvik::http
