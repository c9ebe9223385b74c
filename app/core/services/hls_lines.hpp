// Helpers of the HLS playlist text functions: lines with their "\r" set aside, and
// relative-reference resolution with the engine's URL parser.
#pragma once

#include "core/services/ascii_text.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvik::support {
class Url;
}

namespace zelvik::app::hls {

struct PlaylistLine {
    std::string_view text;  // without "\n" and without a trailing "\r"
    bool carriageReturn = false;
};

// Split at "\n"; a final empty piece after a trailing "\n" is kept, as joining restores it.
std::vector<PlaylistLine> splitLines(std::string_view playlist);

// Trimmed and lower-cased.
std::string lowerTrimmed(std::string_view text);

// "^[a-zA-Z][a-zA-Z0-9+.-]*:"
bool hasScheme(std::string_view value);

// Parses a base once and resolves references against it; a base or reference that does not
// parse leaves the reference as it is.
class UriResolver {
public:
    explicit UriResolver(const std::string& base);
    ~UriResolver();
    bool valid() const { return m_base != nullptr; }
    std::string resolve(std::string_view reference) const;
    // The URL parser's answer, without the shortcut for plain names.
    std::string resolveByParser(std::string_view reference) const;

private:
    std::unique_ptr<const support::Url> m_base;
    std::string m_directory;  // the base up to its path's last "/", for the common plain names
};

}  // namespace zelvik::app::hls
