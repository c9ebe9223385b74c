/*
 * Turns WebVTT and SubRip text into captions, removes advertising cues from raw subtitle text and
 * converts WebVTT to SubRip. BlockReader splits the text at blank lines, and each of these
 * functions works block by block on what it returns. Both parsers share parseCues, which finds a
 * block's timing line, reads it and collects the lines below as plain text. stripAdCues and
 * webVttToSubRip write new text instead, so they come before a parser. Malformed input raises no
 * error: a block without a timing line is left out or, in stripAdCues, copied unchanged.
 */
#include "core/services/caption_file.hpp"

#include "core/services/ascii_text.hpp"

#include <algorithm>
#include <optional>

namespace zelvik::app {

namespace {

using std::chrono::milliseconds;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
using ascii::isSpace;
using ascii::trim;

std::string_view withoutBom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// One line of the text: where it starts and ends (without "\n"), and its content without a
// trailing "\r".
struct Line {
    // Offsets into the whole text, so that stripAdCues can copy the original bytes with their line
    // endings; content is only for reading.
    std::size_t begin = 0, end = 0;
    std::string_view content;
    // A line holding only spaces is not blank and so does not end a block.
    bool blank() const { return content.empty(); }
};

// Walks the text as blocks: maximal runs of non-blank lines.
class BlockReader {
public:
    explicit BlockReader(std::string_view text) : m_text(text) {}

    // The next block's lines; false at the end of the text.
    bool next(std::vector<Line>& lines) {
        lines.clear();
        Line line;
        while (readLine(line)) {
            if (line.blank()) {
                // Blank lines before a block are passed over; the first one after it ends it.
                if (!lines.empty()) return true;
                continue;
            }
            lines.push_back(line);
        }
        // The last block may be ended by the end of the text instead of a blank line.
        return !lines.empty();
    }

private:
    bool readLine(Line& line) {
        // A text ending in "\n" yields no extra empty line, because m_pos then equals the size.
        if (m_pos >= m_text.size()) return false;
        const std::size_t newline = m_text.find('\n', m_pos);
        line.begin = m_pos;
        line.end = newline == std::string_view::npos ? m_text.size() : newline;
        line.content = m_text.substr(line.begin, line.end - line.begin);
        if (!line.content.empty() && line.content.back() == '\r') line.content.remove_suffix(1);
        m_pos = newline == std::string_view::npos ? m_text.size() : newline + 1;
        return true;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Reads up to `max` digits at `pos`; none when there are fewer than `min`.
std::optional<std::int64_t> readDigits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max) {
    std::size_t n = 0;
    std::int64_t value = 0;
    // Digits beyond `max` stay unread for the caller to reject. The largest `max` used here is 9,
    // so the value stays below 10^9 and cannot overflow.
    while (pos < s.size() && n < max && isDigit(s[pos])) {
        value = value * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    if (n < min) return std::nullopt;
    return value;
}

// "[h+:]mm:ss.fff" with "." or ",", one to three fraction digits.
std::optional<milliseconds> readTimestamp(std::string_view s, std::size_t& pos) {
    // The first field counts as minutes until a second colon shows that it was hours, hence its
    // free width; the later fields need exactly two digits.
    auto first = readDigits(s, pos, 1, 9);
    if (!first || pos >= s.size() || s[pos] != ':') return std::nullopt;
    ++pos;
    auto second = readDigits(s, pos, 2, 2);
    if (!second) return std::nullopt;
    std::int64_t hours = 0, minutes = *first, seconds = *second;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        auto third = readDigits(s, pos, 2, 2);
        if (!third) return std::nullopt;
        hours = *first;
        minutes = *second;
        seconds = *third;
    }
    if (pos >= s.size() || (s[pos] != '.' && s[pos] != ',')) return std::nullopt;
    ++pos;
    const std::size_t fractionStart = pos;
    auto fraction = readDigits(s, pos, 1, 3);
    if (!fraction) return std::nullopt;
    // Scales the fraction to milliseconds by its digit count: ".5" becomes 500 and ".45" becomes
    // 450.
    for (std::size_t digits = pos - fractionStart; digits < 3; ++digits) *fraction *= 10;
    // For "1:02:03,45" this is ((1 * 60 + 2) * 60 + 3) * 1000 + 450 = 3723450 ms.
    return milliseconds(((hours * 60 + minutes) * 60 + seconds) * 1000 + *fraction);
}

struct Timing {
    milliseconds start, end;
};

// "start --> end", anything after the end time (cue settings) ignored.
std::optional<Timing> readTimingLine(std::string_view line) {
    std::size_t pos = 0;
    while (pos < line.size() && isSpace(line[pos])) ++pos;
    auto start = readTimestamp(line, pos);
    if (!start) return std::nullopt;
    while (pos < line.size() && isSpace(line[pos])) ++pos;
    if (line.substr(pos, 3) != "-->") return std::nullopt;
    pos += 3;
    while (pos < line.size() && isSpace(line[pos])) ++pos;
    auto end = readTimestamp(line, pos);
    if (!end) return std::nullopt;
    return Timing{*start, *end};
}

// Returns lines.size() when no line holds an arrow; callers must test for that before indexing.
// The line found may still be unreadable as a timing.
std::size_t timingLineIndex(const std::vector<Line>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].content.find("-->") != std::string_view::npos) return i;
    return lines.size();
}

void appendDecoded(std::string& out, std::string_view entity) {
    static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"},
        {"&nbsp;", "\xC2\xA0"}, {"&lrm;", "\xE2\x80\x8E"}, {"&rlm;", "\xE2\x80\x8F"}};
    for (const auto& [name, value] : kEntities) {
        if (entity == name) {
            out += value;
            return;
        }
    }
    // An entity that is not in the table stays as it was written.
    out += entity;
}

// Markup tags ("<i>", "<c.yellow>", "<00:01.000>") and ASS override blocks ("{\an8}") go;
// entities are decoded. A "<" without a closing ">" on the line stays.
void appendPlainLine(std::string& out, std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '<' || (c == '{' && i + 1 < line.size() && line[i + 1] == '\\')) {
            const std::size_t close = line.find(c == '<' ? '>' : '}', i + 1);
            // Without a closing character on this line, control falls through and the opening one
            // is copied as text.
            if (close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        } else if (c == '&') {
            const std::size_t semi = line.find(';', i + 1);
            // The distance limit keeps an ordinary "&" from pairing with a semicolon far along the
            // line; the longest names in the table need only 5.
            if (semi != std::string_view::npos && semi - i <= 7) {
                appendDecoded(out, line.substr(i, semi - i + 1));
                // Decoded text is not scanned again, so "&amp;lt;" gives "&lt;" and not "<".
                i = semi + 1;
                continue;
            }
        }
        out += c;
        ++i;
    }
}

std::vector<Caption> parseCues(std::string_view text, bool webVtt) {
    std::vector<Caption> captions;
    std::size_t arrows = 0;
    // Each caption needs a block with at least one arrow, so the count is an upper bound and the
    // vector never reallocates while filling.
    for (std::size_t at = text.find("-->"); at != std::string_view::npos; at = text.find("-->", at + 3)) ++arrows;
    captions.reserve(arrows);
    BlockReader blocks(withoutBom(text));
    std::vector<Line> lines;
    while (blocks.next(lines)) {
        if (webVtt) {
            const std::string_view head = lines.front().content;
            // The whole block is skipped, up to the next blank line. Text that gets a header put
            // before it therefore needs an empty line after that header.
            if (head.substr(0, 6) == "WEBVTT" || head.substr(0, 4) == "NOTE" || head.substr(0, 5) == "STYLE" ||
                head.substr(0, 6) == "REGION")
                continue;
        }
        const std::size_t at = timingLineIndex(lines);
        if (at == lines.size()) continue;
        const auto timing = readTimingLine(lines[at].content);
        // A cue that ends before it starts is dropped; one with equal times is kept.
        if (!timing || timing->end < timing->start) continue;
        Caption caption;
        // Numbers come from the captions kept so far, not from the file, so skipped blocks leave
        // no gaps.
        caption.number = static_cast<int>(captions.size()) + 1;
        caption.start = timing->start;
        caption.end = timing->end;
        for (std::size_t i = at + 1; i < lines.size(); ++i) {
            if (i > at + 1) caption.text += '\n';
            appendPlainLine(caption.text, lines[i].content);
        }
        captions.push_back(std::move(caption));
    }
    return captions;
}

bool containsFolded(std::string_view haystack, std::string_view needle) {
    return ascii::findFolded(haystack, needle) != std::string_view::npos;
}

bool isAdCue(const std::vector<Line>& lines) {
    // A cue's timing line is its first line, or its second after a cue number or identifier.
    const std::size_t at = timingLineIndex(lines);
    // The timing must also be readable, so prose that merely contains an arrow and a listed phrase
    // is not taken for a cue.
    if (at > 1 || at == lines.size() || !readTimingLine(lines[at].content)) return false;
    for (std::size_t i = at + 1; i < lines.size(); ++i) {
        if (containsFolded(lines[i].content, "1tube") || containsFolded(lines[i].content, "watch free movies"))
            return true;
    }
    return false;
}

}  // namespace

std::vector<Caption> parseWebVtt(std::string_view text) { return parseCues(text, true); }

std::vector<Caption> parseSubRip(std::string_view text) { return parseCues(text, false); }

std::string stripAdCues(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    BlockReader blocks(text);
    std::vector<Line> lines;
    std::size_t copied = 0;  // everything before this offset is decided
    while (blocks.next(lines)) {
        // The end excludes the last line's "\n", which goes with the following block. Dropping the
        // middle of "A", "AD", "B" thus leaves "A", one blank line and "B".
        const std::size_t blockEnd = lines.back().end;
        // A kept block brings the blank lines before it; a dropped one takes them with it.
        if (!isAdCue(lines)) out.append(text.substr(copied, blockEnd - copied));
        copied = blockEnd;
    }
    // Adds what follows the last block, such as closing blank lines.
    out.append(text.substr(copied));
    const auto first = std::find_if(out.begin(), out.end(), [](char c) { return !isSpace(c); });
    // When the first block was dropped, the blank lines before the next one now lead the text;
    // they go here.
    out.erase(out.begin(), first);
    return out;
}

std::string webVttToSubRip(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    int number = 0;
    BlockReader blocks(text);
    std::vector<Line> lines;
    while (blocks.next(lines)) {
        std::vector<std::string_view> kept;
        // Lines of spaces vanish here, since an empty line inside a cue would split it in two when
        // the result is parsed.
        for (const Line& line : lines)
            if (auto t = trim(line.content); !t.empty()) kept.push_back(t);
        auto timing = std::find_if(kept.begin(), kept.end(),
                                   [](std::string_view l) { return l.find("-->") != std::string_view::npos; });
        // The lines above the timing, such as an identifier, are not written; the new number takes
        // their place.
        if (timing == kept.end()) continue;
        // The separator comes before every cue but the first, so the result has no trailing blank
        // line.
        if (number > 0) out += "\n\n";
        out += std::to_string(++number);
        out += '\n';
        std::string times(*timing);
        // The dot of each hh:mm:ss.mmm time becomes a comma.
        for (std::size_t i = 0; i + 12 <= times.size(); ++i) {
            const char* p = times.data() + i;
            if (isDigit(p[0]) && isDigit(p[1]) && p[2] == ':' && isDigit(p[3]) && isDigit(p[4]) && p[5] == ':' &&
                isDigit(p[6]) && isDigit(p[7]) && p[8] == '.' && isDigit(p[9]) && isDigit(p[10]) && isDigit(p[11])) {
                times[i + 8] = ',';
                // Together with the loop's own step this moves past all 12 characters of the time.
                // Times without hours keep their dot, which readTimestamp accepts too.
                i += 11;
            }
        }
        out += times;
        out += '\n';
        for (auto it = timing + 1; it != kept.end(); ++it) {
            if (it != timing + 1) out += '\n';
            out += *it;
        }
    }
    return out;
}

}  // namespace zelvik::app
