/*
 * Cuts playlist text into lines, tests strings for a URL scheme, and turns references into
 * absolute URLs. The resolver parses its base once and also keeps the base's directory as text. A
 * reference that is a plain file name is appended to that directory, and everything else goes
 * through the URL parser. Both routes must give the same answer, so the tests for a plain name
 * accept only text the parser would leave unchanged.
 */
#include "core/services/hls_lines.hpp"

#include "zelvik/support/url.hpp"

#include <algorithm>

namespace zelvik::app::hls {

std::vector<PlaylistLine> splitLines(std::string_view playlist) {
    std::vector<PlaylistLine> lines;
    // One more than the number of "\n" is exactly the number of entries: "a\nb\n" has two and
    // gives "a", "b" and "".
    lines.reserve(static_cast<std::size_t>(std::count(playlist.begin(), playlist.end(), '\n')) + 1);
    std::size_t start = 0;
    while (true) {
        const std::size_t newline = playlist.find('\n', start);
        std::string_view line = playlist.substr(start, newline == std::string_view::npos ? std::string_view::npos
                                                                                         : newline - start);
        PlaylistLine entry{line, false};
        // Only one "\r" is taken off, so "a\r\r" keeps "a\r" as its text; the flag records the one
        // removed.
        if (!line.empty() && line.back() == '\r') {
            entry.text.remove_suffix(1);
            entry.carriageReturn = true;
        }
        lines.push_back(entry);
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    return lines;
}

std::string lowerTrimmed(std::string_view text) {
    return ascii::lower(std::string(ascii::trim(text)));
}

bool hasScheme(std::string_view value) {
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // A scheme starts with a letter, so "1a:b" has none; "seg.ts?t=1:2" also has none, because the
    // "?" ends the scan before the colon.
    if (value.empty() || !alpha(value[0])) return false;
    for (std::size_t i = 1; i < value.size(); ++i) {
        const char c = value[i];
        if (c == ':') return true;
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-') return false;
    }
    return false;
}

namespace {

bool isUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Query characters the URL parser keeps as they are in a special URL's query.
bool isPlainQueryChar(char c) {
    if (isUnreserved(c)) return true;
    switch (c) {
    case '=': case '&': case '%': case '+': case '/': case ':': case ',': case ';': case '@': case '!':
    case '$': case '(': case ')': case '*': case '?':
        return true;
    default:
        return false;
    }
}

// A file name in the base's directory, possibly with a plain query: what the parser would give
// is the directory followed by the reference unchanged.
bool isPlainName(std::string_view ref) {
    const std::size_t query = ref.find('?');
    const std::string_view name = ref.substr(0, query);
    // An empty name, as in "?x=1", refers to the base's own file, and "." and ".." are path steps;
    // appending any of them to the directory would give a wrong URL.
    if (name.empty() || name == "." || name == "..") return false;
    if (!std::all_of(name.begin(), name.end(), isUnreserved)) return false;
    if (query == std::string_view::npos) return true;
    // A "#" is not a plain query character, so a reference with a fragment goes to the parser.
    const std::string_view rest = ref.substr(query + 1);
    return std::all_of(rest.begin(), rest.end(), isPlainQueryChar);
}

}  // namespace

UriResolver::UriResolver(const std::string& base) {
    auto parsed = support::Url::parse(base);
    if (auto* url = std::get_if<support::Url>(&parsed)) {
        m_base = std::make_unique<const support::Url>(std::move(*url));
        if (m_base->is_special() && !m_base->has_opaque_path() && m_base->scheme() != "file") {
            std::string href = m_base->href_without_fragment();
            if (m_base->query()) href.resize(href.size() - m_base->query()->size() - 1);
            const std::size_t slash = href.rfind('/');
            if (slash != std::string::npos) m_directory = href.substr(0, slash + 1);
        }
    }
}

std::string UriResolver::resolve(std::string_view reference) const {
    if (!m_base) return std::string(reference);
    if (!m_directory.empty() && isPlainName(reference)) {
        std::string out;
        out.reserve(m_directory.size() + reference.size());
        out += m_directory;
        out += reference;
        return out;
    }
    return resolveByParser(reference);
}

// Defined here because destroying the unique_ptr needs the complete Url type, which the header
// only declares.
UriResolver::~UriResolver() = default;

std::string UriResolver::resolveByParser(std::string_view reference) const {
    if (!m_base) return std::string(reference);
    auto joined = m_base->join(reference);
    if (auto* url = std::get_if<support::Url>(&joined)) return url->href();
    return std::string(reference);
}

}  // namespace zelvik::app::hls
