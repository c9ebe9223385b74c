// What both players' HUDs share: the option sections and the quality labels.
#pragma once

#include <array>
#include <chrono>
#include <string>

namespace zelvik::app {

// The option sections, in tab order.
enum class PlayerHudSection { subtitles, server, resolution, audio, episodes };

// "subtitles", "server", "resolution", "audio", "episodes".
const char* hudSectionName(PlayerHudSection section);

// The qualities offered, best first.
inline constexpr std::array<int, 4> kHudResolutions{2160, 1080, 720, 480};

// "1080p (FHD)" for the four offered heights (4K, FHD, HD, SD), else the height and "p".
std::string resolutionLabel(int height);

// The seek preview's step: "+10s", "-25s", "+1m", "+2m" (minutes from 60 s on).
std::string seekStepTag(bool forward, int stepSeconds);

// The continuous seek's step after `elapsed` of holding: 10 s, 25 s from 1 s, 60 s from 2.5 s,
// 120 s from 4.5 s.
int seekStepSecondsAfter(std::chrono::milliseconds elapsed);

}  // namespace zelvik::app
