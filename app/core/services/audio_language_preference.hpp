// Audio renditions of an HLS master playlist: listing them, choosing one by the user's language
// preferences, and rewriting the master so that only the chosen rendition remains, as default,
// with its relative URIs made absolute (the rewritten master is served from a local URL).
// Pure text functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvik::app {

struct HlsAudioTrack {
    int index = 0;         // position among the master's audio renditions
    std::string language;  // LANGUAGE, trimmed; empty when absent
    std::string name;      // NAME, trimmed; empty when absent
    bool isDefault = false;

    // "Name (lang)", the name, the language upper-cased, or "Track n".
    std::string displayLabel() const;
    bool operator==(const HlsAudioTrack&) const = default;
};

// The title's original language, the app's and the device's, normalised, without "en" and
// repeats, then "en".
std::vector<std::string> preferredAudioLanguages(const std::optional<std::string>& originalLanguage,
                                                 const std::optional<std::string>& appLanguage,
                                                 const std::optional<std::string>& deviceLanguage);

std::vector<HlsAudioTrack> parseHlsAudioTracks(std::string_view master);

// The first code matching a preference (equal, then related), else the first undefined one.
std::optional<int> chooseAudioLanguageIndex(const std::vector<std::string>& codes,
                                            const std::vector<std::string>& preferences);

std::optional<int> chooseInitialHlsAudioTrackIndex(const std::vector<HlsAudioTrack>& tracks,
                                                   const std::vector<std::string>& preferences);

// None when the master has fewer than two audio renditions or none matches.
std::optional<std::string> rewriteHlsAudio(std::string_view master, const std::vector<std::string>& preferences,
                                           const std::string& masterUri);
// None when the master has fewer than two audio renditions or the index is out of range.
std::optional<std::string> rewriteHlsAudioAtIndex(std::string_view master, int index, const std::string& masterUri);

// Relative URI lines resolved against the playlist's URI; every other line unchanged.
std::string absolutizeHlsUris(std::string_view playlist, const std::string& playlistUri);

// The player's transform: the requested rendition (clamped) or the preferred one, falling back
// to absolutizeHlsUris.
std::string applyHlsAudioPreference(std::string_view master, const std::vector<std::string>& preferences,
                                    const std::string& masterUri, std::optional<int> requestedIndex = std::nullopt);

}  // namespace zelvik::app
