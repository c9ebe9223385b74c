/*
 * Splits an HLS master playlist into one candidate per rendition and provides the small
 * conversions of a candidate. The parser walks the lines, pairs each stream tag with the URI that
 * follows it, and lets two text scanners read height and bandwidth from the tag. A missing or
 * malformed attribute leaves its field empty and does not drop the entry.
 */
#include "core/services/stream_variant.hpp"

#include "core/services/hls_lines.hpp"

#include <stdexcept>

namespace zelvik::app {

namespace {

// Compares with ASCII digits directly, so the result depends neither on the locale nor on the sign
// of char.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A run of digits at `pos` as a whole number; none when empty or too large.
std::optional<std::int64_t> readNumber(std::string_view s, std::size_t& pos) {
    const std::size_t start = pos;
    std::int64_t value = 0;
    bool overflow = false;
    while (pos < s.size() && isDigit(s[pos])) {
        // Tests before multiplying, since signed overflow is undefined. INT64_MAX ends in 7: after
        // its first 18 digits a 7 still fits, while an 8 sets the flag. The loop goes on so that
        // pos ends after the whole run.
        if (value > (INT64_MAX - (s[pos] - '0')) / 10) overflow = true;
        else value = value * 10 + (s[pos] - '0');
        ++pos;
    }
    if (pos == start || overflow) return std::nullopt;
    return value;
}

// "RESOLUTION=\d+x(\d+)": the first match's height.
std::optional<std::int64_t> resolutionHeight(std::string_view tag) {
    static constexpr std::string_view kKey = "RESOLUTION=";
    for (std::size_t at = tag.find(kKey); at != std::string_view::npos; at = tag.find(kKey, at + 1)) {
        std::size_t pos = at + kKey.size();
        const std::size_t widthStart = pos;
        while (pos < tag.size() && isDigit(tag[pos])) ++pos;
        // An incomplete match moves on to the next occurrence: "RESOLUTION=x720" has no width and
        // is skipped, while "RESOLUTION=1280x720" gives 720.
        if (pos == widthStart || pos >= tag.size() || tag[pos] != 'x' || pos + 1 >= tag.size() || !isDigit(tag[pos + 1]))
            continue;
        ++pos;
        return readNumber(tag, pos);
    }
    return std::nullopt;
}

// "(?:^|[,:\s])BANDWIDTH=(\d+)": AVERAGE-BANDWIDTH is not taken.
std::optional<std::int64_t> declaredBandwidth(std::string_view tag) {
    static constexpr std::string_view kKey = "BANDWIDTH=";
    for (std::size_t at = tag.find(kKey); at != std::string_view::npos; at = tag.find(kKey, at + 1)) {
        if (at > 0) {
            const char before = tag[at - 1];
            // In "AVERAGE-BANDWIDTH=900,BANDWIDTH=1200" the first hit follows a hyphen and is
            // passed over; the second follows a comma and gives 1200.
            if (before != ',' && before != ':' && !ascii::isSpace(before)) continue;
        }
        std::size_t pos = at + kKey.size();
        if (pos >= tag.size() || !isDigit(tag[pos])) continue;
        return readNumber(tag, pos);
    }
    return std::nullopt;
}

}  // namespace

StreamRecordWithSubtitles StreamVariant::toStreamRecord() const {
    StreamRecordWithSubtitles record;
    record.url = url;
    record.headers = headers;
    record.sessionId = sessionId;
    record.malId = malId;
    record.subtitlesUrl = subtitlesUrl;
    record.subtitles = subtitles;
    return record;
}

StreamVariant StreamVariant::copyWith(std::string newUrl, std::optional<std::string> newSessionId) const {
    StreamVariant copy = *this;
    copy.url = std::move(newUrl);
    // Without a new id the copy keeps the old one, so this function cannot clear a session.
    if (newSessionId) copy.sessionId = std::move(newSessionId);
    return copy;
}

std::string StreamVariant::toString() const {
    return sourceId + " " + (height ? std::to_string(*height) : std::string("?")) + "p " + url;
}

std::vector<StreamVariant> parseMasterVariants(const std::string& playlistUrl, std::string_view body,
                                               const engine_binding::Headers& headers) {
    const hls::UriResolver resolver(playlistUrl);
    if (!resolver.valid()) throw std::invalid_argument("playlist URL is not a URL");
    const std::vector<hls::PlaylistLine> lines = hls::splitLines(body);
    std::vector<StreamVariant> variants;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view tag = ascii::trim(lines[i].text);
        // 18 is the length of the tag including its colon. A shorter line yields a shorter view
        // and simply does not match.
        if (tag.substr(0, 18) != "#EXT-X-STREAM-INF:") continue;
        std::string_view uri;
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            uri = ascii::trim(lines[j].text);
            if (!uri.empty()) break;
        }
        // The next line that is not blank must be the URI. If it is another tag, this entry has
        // none and is dropped; the outer loop still visits that tag, as i was not moved.
        if (uri.empty() || uri.front() == '#') continue;
        StreamVariant variant;
        variant.url = resolver.resolve(uri);
        variant.headers = headers;
        variant.height = resolutionHeight(tag);
        variant.declaredBandwidthBps = declaredBandwidth(tag);
        variants.push_back(std::move(variant));
    }
    return variants;
}

}  // namespace zelvik::app
