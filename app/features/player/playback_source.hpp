// Which engine sources a title may play from and in which order, the anime audio mode, and the
// notice that there is nothing to play. The records themselves are in core/models.
#pragma once

#include "core/models/playback_source.hpp"
#include "zelvik/engine_binding/models.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QQuickItem;

namespace zelvik::app {

class SettingsNotifier;
class ZelvikEngineClient;

// A source a title may use: its identity's id and the label it is shown under.
struct AvailableSource {
    std::string id;
    std::string label;
    bool operator==(const AvailableSource&) const = default;
};

using DecoderCheck = std::function<bool(const std::string& decoderId)>;

// Film and series sources: the enabled "video" sources of `mediaType` whose decoder is available,
// by priority, "athena" only with a drama match, each under its known label. With no list, or
// nothing kept, the fallback list ("athena" first only with a drama match).
std::vector<AvailableSource> availableSourceIdentities(bool hasDramaMatch,
                                                       const std::vector<engine_binding::SourceDto>* sources = nullptr,
                                                       const std::string& mediaType = "movie",
                                                       const DecoderCheck& isDecoderAvailable = {});
// Anime sources likewise (no "athena" rule); the anime fallback list when nothing is kept.
std::vector<AvailableSource> availableAnimeSourceIdentities(const DecoderCheck& isDecoderAvailable,
                                                            const std::vector<engine_binding::SourceDto>& sources);
// Every decoder counts as available while there is an engine, none without one.
DecoderCheck decoderAvailability(const std::shared_ptr<ZelvikEngineClient>& engine);

// The source at `preferredIndex` moved to the front when 0 < index < size; else the same order.
std::vector<PlaybackSource> orderPlaybackSources(std::vector<PlaybackSource> sources, int preferredIndex);

// Shows "No playback sources available…" in `locale`'s language for 2 s through the snack-bar
// host of `context`'s window.
void showNoPlaybackSources(QQuickItem* context, std::string_view locale);

// The anime audio mode, "sub" or "dub": the preferredAnimeAudio setting until a screen sets it,
// and that setting again whenever it changes.
class AnimeAudioMode : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mode READ modeText WRITE setModeText NOTIFY modeChanged)
public:
    explicit AnimeAudioMode(SettingsNotifier& settings, QObject* parent = nullptr);
    const std::string& mode() const { return m_mode; }
    void setMode(std::string mode);
    QString modeText() const { return QString::fromStdString(m_mode); }
    void setModeText(const QString& mode) { setMode(mode.toStdString()); }
Q_SIGNALS:
    void modeChanged();

private:
    std::string m_mode;
};

}  // namespace zelvik::app
