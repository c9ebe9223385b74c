/*
 * Turns HUD choices into names and labels, and picks the step of a held seek. The step grows with
 * the holding time, and its tag is written from the same number of seconds.
 */
#include "features/player/shared/player_hud.hpp"

namespace zelvik::app {

const char* hudSectionName(PlayerHudSection section) {
    switch (section) {
    case PlayerHudSection::subtitles: return "subtitles";
    case PlayerHudSection::server: return "server";
    case PlayerHudSection::resolution: return "resolution";
    case PlayerHudSection::audio: return "audio";
    case PlayerHudSection::episodes: return "episodes";
    }
    // Reached only by a value outside the enumeration.
    return "subtitles";
}

std::string resolutionLabel(int height) {
    const char* tag = height == 2160 ? "4K" : height == 1080 ? "FHD" : height == 720 ? "HD" : height == 480 ? "SD" : nullptr;
    std::string label = std::to_string(height) + "p";
    if (tag) label += std::string(" (") + tag + ")";
    return label;
}

std::string seekStepTag(bool forward, int stepSeconds) {
    const std::string sign = forward ? "+" : "-";
    if (stepSeconds < 60) return sign + std::to_string(stepSeconds) + "s";
    // Whole minutes only: 120 gives "2m". The steps chosen below are 10, 25, 60 and 120, so none
    // loses a remainder here.
    return sign + std::to_string(stepSeconds / 60) + "m";
}

int seekStepSecondsAfter(std::chrono::milliseconds elapsed) {
    // Each bound belongs to the longer step: 999 ms gives 10, 1000 ms gives 25.
    if (elapsed < std::chrono::milliseconds(1000)) return 10;
    if (elapsed < std::chrono::milliseconds(2500)) return 25;
    if (elapsed < std::chrono::milliseconds(4500)) return 60;
    return 120;
}

}  // namespace zelvik::app
