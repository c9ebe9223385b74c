// Redaction of texts that leave the engine (error envelopes, proxy answers, logs): URLs,
// Authorization values and bearer tokens are replaced, so no upstream address or credential
// travels with an error.
#pragma once

#include <string>
#include <string_view>

namespace zelvik::support {

// Replaces every http(s) URL with "<url>", "Authorization: ..." values with
// "Authorization: <redacted>" and "Bearer token" with "Bearer <redacted>"; the result is UTF-8.
std::string redact_error_text(std::string_view text);

}  // namespace zelvik::support
