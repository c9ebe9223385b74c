/*
 * Builds the list of sources a player can offer, falling back to fixed lists when the supplied
 * records yield nothing usable. Movies and anime share one filter and priority sort, after which
 * each record becomes an id and label pair. A separate helper moves a preferred source to the
 * front, and a small QObject follows the anime audio setting and signals its changes.
 */
#include "features/player/playback_source.hpp"

#include "core/constants/source_identity.hpp"
#include "core/services/zelvik_engine_client.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "core/widgets/snack_bar.hpp"
#include "features/player/player_texts.hpp"

#include <algorithm>

namespace zelvik::app {

namespace eb = engine_binding;

namespace {

const std::vector<AvailableSource> kAnimeFallback = {
    {"artemis", "Artemis"}, {"demeter", "Demeter"}, {"hestia", "Hestia"}, {"dionysus", "Dionysus"}};

std::vector<AvailableSource> movieFallback(bool hasDramaMatch) {
    std::vector<AvailableSource> out;
    if (hasDramaMatch) out.push_back({"athena", "Athena"});
    for (const auto& s : std::vector<AvailableSource>{{"zeus", "Zeus"}, {"hermes", "Hermes"}, {"poseidon", "Poseidon"}})
        out.push_back(s);
    return out;
}

// The enabled "video" sources of `mediaType` whose decoder is available, by priority.
std::vector<const eb::SourceDto*> playable(const std::vector<eb::SourceDto>& sources, const std::string& mediaType,
                                           const DecoderCheck& isDecoderAvailable) {
    // The pointers refer into `sources`, so the result must not outlive that vector or be used
    // after it changes.
    std::vector<const eb::SourceDto*> kept;
    for (const auto& s : sources) {
        if (!s.enabled || s.kind != "video") continue;
        if (std::find(s.mediaTypes.begin(), s.mediaTypes.end(), mediaType) == s.mediaTypes.end()) continue;
        // An empty `isDecoderAvailable` counts as every decoder being available.
        if (s.requiredDecoder && isDecoderAvailable && !isDecoderAvailable(*s.requiredDecoder)) continue;
        kept.push_back(&s);
    }
    // Lower numbers come first; the stable sort keeps records of equal priority in their incoming
    // order.
    std::stable_sort(kept.begin(), kept.end(), [](auto* a, auto* b) { return a->priority < b->priority; });
    return kept;
}

AvailableSource identityOf(const eb::SourceDto& source) {
    // A known id takes its label from the identity table, and displayName serves only ids the
    // table lacks.
    if (const auto known = findSourceIdentity(source.id))
        return {std::string(known->id), std::string(known->label)};
    return {source.id, source.displayName};
}

}  // namespace

std::vector<AvailableSource> availableSourceIdentities(bool hasDramaMatch, const std::vector<eb::SourceDto>* sources,
                                                       const std::string& mediaType,
                                                       const DecoderCheck& isDecoderAvailable) {
    if (sources && !sources->empty()) {
        const auto kept = playable(*sources, mediaType, isDecoderAvailable);
        if (!kept.empty()) {
            // May be empty: "athena" alone without a drama match gets no fallback.
            std::vector<AvailableSource> out;
            for (const auto* s : kept)
                if (s->id != "athena" || hasDramaMatch) out.push_back(identityOf(*s));
            return out;
        }
    }
    // Reached when the list is null, empty or filtered down to nothing.
    return movieFallback(hasDramaMatch);
}

std::vector<AvailableSource> availableAnimeSourceIdentities(const DecoderCheck& isDecoderAvailable,
                                                            const std::vector<eb::SourceDto>& sources) {
    std::vector<AvailableSource> out;
    for (const auto* s : playable(sources, "anime", isDecoderAvailable)) out.push_back(identityOf(*s));
    return out.empty() ? kAnimeFallback : out;
}

DecoderCheck decoderAvailability(const std::shared_ptr<ZelvikEngineClient>& engine) {
    const bool present = engine != nullptr;
    // The answer is fixed when the check is created: it captures a bool, so it neither keeps the
    // engine alive nor depends on the name asked for.
    return [present](const std::string&) { return present; };
}

std::vector<PlaybackSource> orderPlaybackSources(std::vector<PlaybackSource> sources, int preferredIndex) {
    // Rotating just this range keeps the others in order: index 2 turns A, B, C, D into C, A, B,
    // D. Index 0, a negative one or one past the end changes nothing.
    if (preferredIndex > 0 && preferredIndex < static_cast<int>(sources.size()))
        std::rotate(sources.begin(), sources.begin() + preferredIndex, sources.begin() + preferredIndex + 1);
    return sources;
}

void showNoPlaybackSources(QQuickItem* context, std::string_view locale) {
    showSnackBar(context, {playerText(PlayerText::noPlaybackSources, locale), std::chrono::milliseconds(2000)});
}

AnimeAudioMode::AnimeAudioMode(SettingsNotifier& settings, QObject* parent)
    : QObject(parent), m_mode(settings.settings().preferredAnimeAudio) {
    connect(&settings, &SettingsNotifier::settingsChanged, this, [this](const AppSettings& previous, const AppSettings& next) {
        // Comparing the two snapshots keeps a change to some other setting from overwriting a mode
        // set directly through setMode.
        if (previous.preferredAnimeAudio != next.preferredAnimeAudio) setMode(next.preferredAnimeAudio);
    });
}

void AnimeAudioMode::setMode(std::string mode) {
    if (mode == m_mode) return;
    m_mode = std::move(mode);
    Q_EMIT modeChanged();
}

}  // namespace zelvik::app
