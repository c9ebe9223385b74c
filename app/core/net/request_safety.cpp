/*
 * Holds stateless checks on header fields and redirects; they return a verdict and leave acting on
 * it to the caller. headerFieldProblem builds on isHttpToken for the name and then scans the
 * value. judgeRedirect tests the target and the https downgrade before it looks at credentials, so
 * a hop that must be refused is never answered with keepResponse.
 */
#include "core/net/request_safety.hpp"

#include <QUrl>

namespace zelvik::app {

namespace {

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Bit 0x20 turns an upper-case ASCII letter into its lower-case one: 'A' 0x41 becomes 'a'
    // 0x61. Bytes from 0x80 up keep their high bit and fail.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Only A to Z are folded; setting the bit on other characters would make '@' equal to '`'.
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x | 0x20);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y | 0x20);
        if (x != y) return false;
    }
    return true;
}

bool isHttpScheme(const QUrl& url) {
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace

bool isHttpToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!isTokenChar(static_cast<unsigned char>(c))) return false;
    return true;
}

std::optional<std::string> headerFieldProblem(std::string_view name, std::string_view value) {
    // Checked first, so the message below quotes a name only once it is known to be a token.
    if (!isHttpToken(name)) return std::string("header name is not an HTTP token");
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0')
            return "header " + std::string(name) + " holds CR, LF or NUL";
    }
    return std::nullopt;
}

bool isCredentialHeader(std::string_view name) {
    return equalsIgnoringCase(name, "authorization") || equalsIgnoringCase(name, "cookie") ||
           equalsIgnoringCase(name, "proxy-authorization");
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    // Taken from a alone, which is enough because the ports are compared only after the schemes
    // proved equal.
    const int defaultPort = a.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort) == b.port(defaultPort);
}

RedirectVerdict judgeRedirect(const QUrl& from, const QUrl& to, bool carriesCredentials) {
    // The target must already be resolved: a relative one has no scheme and is refused.
    if (!to.isValid() || !isHttpScheme(to) || to.host().isEmpty()) return RedirectVerdict::refuse;
    if (from.scheme() == QLatin1String("https") && to.scheme() == QLatin1String("http"))
        return RedirectVerdict::refuse;
    // A move from http to https on the same host also changes the origin, so with credentials it
    // stops here.
    if (carriesCredentials && !sameOrigin(from, to)) return RedirectVerdict::keepResponse;
    return RedirectVerdict::follow;
}

}  // namespace zelvik::app
