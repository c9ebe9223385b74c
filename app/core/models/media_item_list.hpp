// A list of catalogue items shared between the copies of the state records that hold it, so that
// publishing a state does not copy every item.
#pragma once

#include "core/models/media_item.hpp"

#include <memory>
#include <vector>

namespace zelvik::app {

using MediaItemList = std::shared_ptr<const std::vector<MediaItem>>;

inline MediaItemList makeItemList(std::vector<MediaItem> items = {}) {
    return std::make_shared<const std::vector<MediaItem>>(std::move(items));
}

}  // namespace zelvik::app
