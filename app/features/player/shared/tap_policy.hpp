// What a tap on the TV player's video surface does.
#pragma once

namespace zelvik::app {

enum class PlayerSurfaceTapAction { togglePlayPause, revealControls };

constexpr PlayerSurfaceTapAction surfaceTapAction(bool controlsShown) {
    return controlsShown ? PlayerSurfaceTapAction::togglePlayPause : PlayerSurfaceTapAction::revealControls;
}

}  // namespace zelvik::app
