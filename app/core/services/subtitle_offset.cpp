/*
 * Shifts the times of another caption file's entries, leaving that file unchanged.
 */
#include "core/services/subtitle_offset.hpp"

#include <algorithm>

namespace zelvik::app {

std::vector<Caption> OffsetCaptionFile::captions() const {
    std::vector<Caption> captions = m_inner->captions();
    if (m_offset.count() == 0) return captions;
    // With an offset of -500 ms, 200 ms becomes 0 and 1200 ms becomes 700.
    const auto move = [this](std::chrono::milliseconds t) { return std::max(t + m_offset, std::chrono::milliseconds(0)); };
    for (Caption& caption : captions) {
        caption.start = move(caption.start);
        caption.end = move(caption.end);
    }
    return captions;
}

}  // namespace zelvik::app
