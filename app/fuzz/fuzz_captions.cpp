// Caption parsers and the subtitle text helpers on arbitrary text.
#include "core/services/caption_file.hpp"

#include <cstdlib>

using namespace zelvik::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& captions : {parseWebVtt(text), parseSubRip(text)}) {
        int number = 0;
        for (const Caption& c : captions) {
            // Numbers have to run 1, 2, 3 without a gap, and a caption may neither start below
            // zero nor end before it starts.
            if (c.number != ++number || c.end < c.start || c.start.count() < 0) std::abort();
        }
    }
    const std::string stripped = stripAdCues(text);
    if (stripped.size() > text.size()) std::abort();
    const std::string srt = webVttToSubRip(text);
    // Only feeds the converter's output back through the parser; the captions are not compared.
    parseSubRip(srt);
    return 0;
}
