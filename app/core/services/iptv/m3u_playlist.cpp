// The local M3U parser, over UTF-8 bytes without copying lines.
#include "core/services/iptv/iptv_service.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zelvik::app {

namespace {

// The code point at `i` and its length, for the white-space test; stray bytes count as one.
std::pair<char32_t, std::size_t> decodeAt(std::string_view s, std::size_t i) {
    // A plain char may be signed, and bytes from 0x80 up would then compare as negative.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // A stray continuation byte or a sequence cut off by the end becomes U+FFFD with length 1.
    // That is not white space, so trimming stops there and keeps the byte.
    if (n == 1 || i + n > s.size()) return {0xFFFD, 1};
    // The mask keeps the payload bits of the lead byte. For E3 80 80, n is 3 and the mask 0x0F,
    // which leaves 3; two shifts by six bits make it 0x3000, the ideographic space.
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, n};
}

// Unicode White_Space and the byte-order mark, which is how the playlist's writers trim.
bool isTrimmed(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

// Returns a view into the same bytes, so the result is valid only as long as the input's storage.
// Text made only of white space gives an empty view.
std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        auto [c, n] = decodeAt(s, start);
        if (!isTrimmed(c)) break;
        start += n;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last code point.
        std::size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80 && end - back < 4) --back;
        auto [c, n] = decodeAt(s, back);
        // The code point must end exactly at the current end. In "a" followed by a stray 0x80 the
        // step back lands on "a", whose length of 1 does not reach the end, so the stray byte
        // stays.
        if (back + n != end || !isTrimmed(c)) break;
        end = back;
    }
    return s.substr(start, end - start);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// name="value" pairs of an #EXTINF line, a later duplicate winning.
using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

// Scans for a run of name characters directly followed by =" and takes everything up to the next
// quote as the value. From #EXTINF:-1 tvg-id="a.b" group-title="News",One it gets tvg-id and
// group-title; "EXTINF" and "-1" are runs without a value and are passed over. The results are
// views into the line.
void readAttributes(std::string_view line, Attributes& out) {
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        if (!isNameChar(line[i])) {
            ++i;
            continue;
        }
        const std::size_t nameStart = i;
        while (i < line.size() && isNameChar(line[i])) ++i;
        if (i + 1 >= line.size() || line[i] != '=' || line[i + 1] != '"') continue;
        // There is no escape for a quote inside a value, but commas, spaces and equals signs may
        // stand in it.
        const std::size_t close = line.find('"', i + 2);
        if (close == std::string_view::npos) return;  // no closing quote can follow either
        const std::string_view name = line.substr(nameStart, i - nameStart);
        const std::string_view value = line.substr(i + 2, close - i - 2);
        auto same = std::find_if(out.begin(), out.end(), [&](const auto& a) { return a.first == name; });
        if (same != out.end()) same->second = value;
        else out.emplace_back(name, value);
        // Continuing after the closing quote keeps text inside a value from being read as another
        // attribute.
        i = close + 1;
    }
}

std::optional<std::string_view> attribute(const Attributes& attributes, std::string_view name) {
    for (const auto& [key, value] : attributes)
        if (key == name) return value;
    return std::nullopt;
}

// The trimmed attribute, or nothing when absent or empty.
std::optional<std::string> nonEmpty(const Attributes& attributes, std::string_view name) {
    auto value = attribute(attributes, name);
    if (!value) return std::nullopt;
    // A value of white space alone counts as absent, so the caller moves on to its next choice.
    const std::string_view t = trim(*value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Overwrites a header that is already there, so each name occurs once and the last option wins.
// Names are compared exactly, so callers must always spell them the same way.
void putHeader(std::vector<std::pair<std::string, std::string>>& headers, const char* name, std::string_view value) {
    for (auto& [key, v] : headers)
        if (key == name) {
            v = std::string(value);
            return;
        }
    headers.emplace_back(name, std::string(value));
}

}  // namespace

// Works as a small state machine: #EXTINF opens an entry, #EXTVLCOPT lines add headers to it, and
// the first http(s) line closes it as a channel. An address with no open entry is dropped.
std::vector<IptvChannel> parseM3uPlaylist(std::string_view text) {
    std::vector<IptvChannel> channels;
    bool pending = false;
    std::string_view pendingName;  // empty: none
    // These are views into the playlist text, like the pending name; they become strings of their
    // own when a channel is built.
    Attributes attributes;
    std::vector<std::pair<std::string, std::string>> headers;

    std::size_t start = 0;
    // The "<=" gives text ending in "\n" one last empty line, which is skipped. Without a final
    // "\n", start becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string_view line = trim(raw);
        if (line.empty() || startsWith(line, "#EXTM3U")) continue;

        if (startsWith(line, "#EXTINF:")) {
            readAttributes(line, attributes);
            // Searching from the end steps over commas in quoted values: group-title="A, B",One
            // still gives "One".
            const std::size_t comma = line.rfind(',');
            pendingName = {};
            if (comma != std::string_view::npos && comma + 1 < line.size()) pendingName = trim(line.substr(comma + 1));
            // A second #EXTINF before any address replaces the first, so nothing collected for the
            // abandoned entry may remain.
            headers.clear();
            pending = true;
            continue;
        }
        if (startsWith(line, "#EXTVLCOPT:")) {
            if (!pending) continue;
            // 11 is the length of "#EXTVLCOPT:".
            const std::string_view option = trim(line.substr(11));
            const std::size_t eq = option.find('=');
            // The split is at the first "=", so the value may contain more of them; an option
            // without a key is ignored.
            if (eq == std::string_view::npos || eq == 0) continue;
            const std::string key = asciiLower(trim(option.substr(0, eq)));
            const std::string_view value = trim(option.substr(eq + 1));
            // The option is spelled "referrer" but the HTTP header "Referer". Other options are
            // ignored.
            if (key == "http-user-agent") putHeader(headers, "User-Agent", value);
            else if (key == "http-referrer") putHeader(headers, "Referer", value);
            continue;
        }
        // Other directives and comments leave the entry open, so they may stand between #EXTINF
        // and its address.
        if (line.front() == '#' || !pending) continue;
        // The test is case-sensitive. A line with another scheme is skipped without closing the
        // entry, so a later http line can still complete it.
        if (!startsWith(line, "http://") && !startsWith(line, "https://")) continue;

        IptvChannel channel;
        if (!pendingName.empty()) channel.name = std::string(pendingName);
        else if (auto name = nonEmpty(attributes, "tvg-name")) channel.name = std::move(*name);
        channel.streamUrl = std::string(line);
        if (auto id = nonEmpty(attributes, "tvg-id")) channel.id = std::move(*id);
        else if (auto cid = nonEmpty(attributes, "channel-id")) channel.id = std::move(*cid);
        else channel.id = channel.name + "|" + channel.streamUrl;
        channel.logoUrl = nonEmpty(attributes, "tvg-logo");
        channel.channelNumber = nonEmpty(attributes, "tvg-chno");
        if (auto group = nonEmpty(attributes, "group-title")) channel.group = std::move(*group);
        channel.headers = std::move(headers);
        channels.push_back(std::move(channel));

        attributes.clear();
        // The vector was moved from, so clearing it puts it back into a known state for the next
        // entry.
        headers.clear();
        pending = false;
        pendingName = {};
    }
    return channels;
}

}  // namespace zelvik::app
