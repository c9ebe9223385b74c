// The state behind a HranaClient handle.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "http.hpp"
#include "zelvik/health/hrana.hpp"

namespace zelvik::health {

struct HranaClient::Impl {
  std::string base_url;
  std::string origin;
  std::string auth_token;
  std::uint64_t timeout_ms = 0;
  std::unique_ptr<detail::BlockingHttp> http;
  std::function<std::int64_t()> clock;

  // One pipeline request; a roll-back call makes no roll-back of its own.
  Result<PipelineOutcome> send(std::vector<Json> requests, std::optional<Json> baton,
                               std::optional<std::string> base, bool rollback_call) const;
  // The text with the token and the base address replaced by "<redacted>".
  std::string scrub(std::string text) const;
};

}  // namespace zelvik::health
