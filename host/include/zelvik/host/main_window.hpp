// The main window's set-up and bringing it to the front.
#pragma once

class QQuickWindow;

namespace zelvik::host {

inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 720;
inline constexpr int kMinimumWidth = 960;
inline constexpr int kMinimumHeight = 540;
inline constexpr double kBackgroundGrey = 0.047;

// 1280x720 centred on its screen, no smaller than 960x540, near-black background.
void setUpMainWindow(QQuickWindow& window);
// Unhides (also from minimised), raises and activates the window.
void bringToFront(QQuickWindow& window);

}  // namespace zelvik::host
