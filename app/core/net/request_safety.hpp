// Checks every app-side HTTP request passes before it is sent: header fields Qt would send
// verbatim, and the redirect hops a request may follow.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class QUrl;

namespace zelvik::app {

// An HTTP token: one or more of the characters a header name may hold.
bool isHttpToken(std::string_view text);

// What is wrong with a header field, or nothing when it may be sent. Qt passes CR, LF and NUL
// on unchanged, which would split the field into a second one. The text names the header, never
// its value (which may be a secret).
std::optional<std::string> headerFieldProblem(std::string_view name, std::string_view value);

// Whether a header carries a credential that must stay with its origin.
bool isCredentialHeader(std::string_view name);

// Scheme, host and port (the scheme's default when absent) are equal.
bool sameOrigin(const QUrl& a, const QUrl& b);

// The statuses whose Location is followed (each hop checked by the follower).
inline bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

enum class RedirectVerdict {
    follow,        // go on to the target
    keepResponse,  // the redirect itself is the answer: credentials would leave their origin
    refuse,        // fail the request: https to http, or a target that is not http(s)
};

// Decides one redirect hop from `from` to the resolved target `to`.
RedirectVerdict judgeRedirect(const QUrl& from, const QUrl& to, bool carriesCredentials);

}  // namespace zelvik::app
