// Audio rendition listing, choice and rewrite on arbitrary masters. The first byte picks the
// requested rendition.
#include "core/services/audio_language_preference.hpp"

#include <cstdlib>

using namespace zelvik::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Read as signed, so bytes 0x80 to 0xFF give negative indices (0xFF is -1) and requests below
    // the range are exercised too.
    const int requested = static_cast<int8_t>(data[0]);
    const std::string_view master(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string uri = "https://origin.example/a/master.m3u8";
    const std::vector<std::string> preferences{"ja", "und", "", "en"};
    const auto tracks = parseHlsAudioTracks(master);
    for (const auto& track : tracks) track.displayLabel();
    const auto initial = chooseInitialHlsAudioTrackIndex(tracks, preferences);
    // A master with audio tracks has to yield an initial choice, and that choice has to be a valid
    // index; nothing is demanded for an empty list.
    if (!tracks.empty() && (!initial || *initial < 0 || *initial >= static_cast<int>(tracks.size()))) std::abort();
    const auto chosen = rewriteHlsAudio(master, preferences, uri);
    const auto atIndex = rewriteHlsAudioAtIndex(master, requested, uri);
    // A rewrite at an index may only succeed with two or more tracks and a requested index among
    // them.
    if (atIndex && (tracks.size() < 2 || requested < 0 || requested >= static_cast<int>(tracks.size()))) std::abort();
    if (chosen && tracks.size() < 2) std::abort();
    // A rewrite keeps exactly one audio rendition.
    if (atIndex && parseHlsAudioTracks(*atIndex).size() != 1) std::abort();
    absolutizeHlsUris(master, uri);
    applyHlsAudioPreference(master, preferences, uri, requested);
    return 0;
}
