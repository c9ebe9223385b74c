// The orders of a person's filmography.
#pragma once

#include "core/models/media_item.hpp"

#include <string>
#include <vector>

namespace zelvik::app {

// A sorted copy: "newest" and "oldest" by release year (undated titles last), "rating" highest
// first, "title" case-insensitively; "default" and unknown codes keep the given order.
std::vector<MediaItem> sortCredits(std::vector<MediaItem> credits, const std::string& code);

}  // namespace zelvik::app
