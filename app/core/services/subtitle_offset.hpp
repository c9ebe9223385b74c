// A caption file shown with the user's subtitle delay: every caption moved by the offset.
#pragma once

#include "core/services/caption_file.hpp"

namespace zelvik::app {

class OffsetCaptionFile : public ClosedCaptionFile {
public:
    OffsetCaptionFile(std::shared_ptr<const ClosedCaptionFile> inner, std::chrono::milliseconds offset)
        : m_inner(std::move(inner)), m_offset(offset) {}

    // The inner captions moved by the offset, recomputed on each read; a time that would fall
    // below zero is zero.
    std::vector<Caption> captions() const override;
    std::chrono::milliseconds offset() const { return m_offset; }
    const std::shared_ptr<const ClosedCaptionFile>& inner() const { return m_inner; }

private:
    std::shared_ptr<const ClosedCaptionFile> m_inner;
    std::chrono::milliseconds m_offset;
};

}  // namespace zelvik::app
