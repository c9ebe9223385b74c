// Caption files as the video player shows them: our WebVTT and SubRip parsers, the subtitle
// text helpers the subtitle service applies before parsing, and the offset wrapper.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelvik::app {

struct Caption {
    int number = 0;  // 1-based position among the file's captions
    std::chrono::milliseconds start{0};
    std::chrono::milliseconds end{0};
    std::string text;  // plain text: markup tags removed, entities decoded, lines joined by "\n"

    bool operator==(const Caption&) const = default;
};

class ClosedCaptionFile {
public:
    virtual ~ClosedCaptionFile() = default;
    virtual std::vector<Caption> captions() const = 0;
};

// A parsed file; immutable, so players may share it.
class ParsedCaptionFile : public ClosedCaptionFile {
public:
    explicit ParsedCaptionFile(std::vector<Caption> captions) : m_captions(std::move(captions)) {}
    std::vector<Caption> captions() const override { return m_captions; }
    const std::vector<Caption>& list() const { return m_captions; }

private:
    std::vector<Caption> m_captions;
};

// Cues with a timing line; headers, NOTE, STYLE and REGION blocks and unreadable cues are skipped.
std::vector<Caption> parseWebVtt(std::string_view text);
// Numbered cues; a block without a readable timing line is skipped.
std::vector<Caption> parseSubRip(std::string_view text);

// Drops every whole cue whose text holds "1tube" or "watch free movies" (any letter case), with
// its number line, then leading white space. One pass over the text.
std::string stripAdCues(std::string_view text);

// Renumbers the cues from 1 and writes their times with commas; blocks without a timing line
// (the header, NOTE blocks) are dropped.
std::string webVttToSubRip(std::string_view text);

}  // namespace zelvik::app
