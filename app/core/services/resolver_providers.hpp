// The engine's resolver sources as the app publishes them: empty without an engine, the
// list found at start, then the list after the background resolver sync.
#pragma once

#include "zelvik/engine_binding/models.hpp"

#include <QObject>

#include <vector>

namespace zelvik::app {

class ZelvikSourcesState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const std::vector<zelvik::engine_binding::SourceDto>& sources() const { return m_sources; }
    // Written by start-up only.
    void setSources(std::vector<zelvik::engine_binding::SourceDto> sources);
Q_SIGNALS:
    void sourcesChanged();

private:
    std::vector<zelvik::engine_binding::SourceDto> m_sources;
};

}  // namespace zelvik::app
