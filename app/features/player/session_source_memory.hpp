// The source that last won a selection, per media category, for the running app only.
#pragma once

#include "core/storage/hive_storage/app_settings.hpp"

#include <map>
#include <optional>
#include <string>

namespace zelvik::app {

class SessionSourceMemory {
public:
    // Kept only for a known category and a non-empty key; replaces an earlier entry.
    void remember(std::optional<MediaCategory> category, const std::string& sourceKey);
    std::optional<std::string> read(MediaCategory category) const;
    void forget(MediaCategory category);

private:
    std::map<MediaCategory, std::string> m_keys;
};

}  // namespace zelvik::app
