// The skin every screen takes its colours, fonts, radii and focus look from.
// Plain values so that widely included code stays free of Qt headers.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/storage/hive_storage/app_settings.hpp"

namespace zelvik::app {

using Argb = std::uint32_t;

enum class Brightness { dark, light };
enum class ResolvedNavDensity { compact, expanded };
enum class CardMetadataStyle { overlay, belowArtwork, hairlineFooter, cleanBelow, formatChip };

std::string_view nameOf(ResolvedNavDensity v);
std::string_view nameOf(CardMetadataStyle v);
std::string toString(AppThemePreset v);
std::string toString(NavLayoutMode v);
std::string toString(ResolvedNavDensity v);
std::string toString(CardMetadataStyle v);

// The navigation density the chrome uses for a layout setting and preset.
ResolvedNavDensity resolveNavDensity(NavLayoutMode mode, AppThemePreset preset);

struct AppSkin {
    AppThemePreset preset;
    Brightness brightness;
    Argb background, backgroundDeep, surface, surfaceRaised, accent, accentDeep, accentBright,
        onAccent, success, live, rating, textPrimary, textSecondary, textMuted, divider,
        focusColor;
    std::string_view displayFont, bodyFont, monoFont;
    double cardRadius, controlRadius, cardBorderWidth, focusScale, focusBorderWidth;
    bool focusShadow, showBrandBadge;
    CardMetadataStyle cardMetadataStyle;
    ResolvedNavDensity navDensity;

    // Colours and the five numbers blend; discrete fields switch to `other` from t = 0.5
    // (and for a t that is not a number).
    AppSkin lerp(const AppSkin& other, double t) const;

    static const AppSkin& of(AppThemePreset preset, Brightness brightness);
};

// Fonts tried after a style's own family, in order.
inline constexpr std::string_view kFontFallbacks[] = {"Noto Sans SC", "PingFang SC",
                                                      "Microsoft YaHei", "sans-serif"};

// Channel-wise blend of two ARGB colours.
Argb lerpColor(Argb a, Argb b, double t);
Argb withAlpha(Argb c, double alpha);

// The flat palette older screens read.
struct AppColors {
    Brightness brightness;
    Argb background, backgroundDeep, surface, surfaceRaised, accent, accentDeep, accentBright,
        textPrimary, textSecondary, textMuted, focusColor, focusGlow, accentGlow, success,
        rating, divider;

    static AppColors from(const AppSkin& skin);
    // Classic dark whatever the theme (the player's option overlay).
    static const AppColors& classicDark();
};

}  // namespace zelvik::app
