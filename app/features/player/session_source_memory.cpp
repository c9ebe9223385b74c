/*
 * Stores one source key per media category in an in-memory map; a call without a category or with
 * an empty key leaves the earlier entry untouched.
 */
#include "features/player/session_source_memory.hpp"

namespace zelvik::app {

void SessionSourceMemory::remember(std::optional<MediaCategory> category, const std::string& sourceKey) {
    if (!category || sourceKey.empty()) return;
    m_keys[*category] = sourceKey;
}

std::optional<std::string> SessionSourceMemory::read(MediaCategory category) const {
    auto it = m_keys.find(category);
    if (it == m_keys.end()) return std::nullopt;
    return it->second;
}

void SessionSourceMemory::forget(MediaCategory category) { m_keys.erase(category); }

}  // namespace zelvik::app
