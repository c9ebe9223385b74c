/*
 * Stores the new list before signalling, so directly connected slots read the new sources.
 */
#include "core/services/resolver_providers.hpp"

namespace zelvik::app {

void ZelvikSourcesState::setSources(std::vector<zelvik::engine_binding::SourceDto> sources) {
    m_sources = std::move(sources);
    Q_EMIT sourcesChanged();
}

}  // namespace zelvik::app
