/*
 * Holds fixed tables of skin values for five presets in dark and light, and joins them at compile
 * time into ten complete skins that AppSkin::of hands out by reference. Preset and brightness act
 * as plain array indices all the way through, so the tables, the joined array and the lookup have
 * to agree on row order. Blending works on copies and leaves the tables untouched. The flat
 * palette is derived from a finished skin, with two translucent glow colours computed on the way.
 */
#include "core/theme/app_skin.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace zelvik::app {

namespace {

// The part of a skin that depends on the preset alone; make gives the same row to the dark and the
// light variant.
struct Shared {
    std::string_view displayFont, bodyFont;
    double cardRadius, controlRadius, cardBorderWidth, focusScale, focusBorderWidth;
    bool focusShadow, showBrandBadge;
    CardMetadataStyle cardMetadataStyle;
    ResolvedNavDensity navDensity;
};

struct Colours {
    Argb background, backgroundDeep, surface, surfaceRaised, accent, accentDeep, accentBright,
        onAccent, success, live, rating, textPrimary, textSecondary, textMuted, divider,
        focusColor;
};

// Rows are found by the numeric value of AppThemePreset, so their order has to follow its
// enumerators. A border width of 0, as in the fourth row, makes buildAppThemeData report a card
// without a border.
constexpr Shared kShared[] = {
    {"Inter", "Inter", 6, 8, 1, 1.08, 3.0, true, true, CardMetadataStyle::overlay,
     ResolvedNavDensity::expanded},
    {"Newsreader", "BeVietnamPro", 2, 2, 1, 1.03, 2.0, false, false,
     CardMetadataStyle::belowArtwork, ResolvedNavDensity::compact},
    {"SpaceGrotesk", "SpaceGrotesk", 4, 4, 1, 1.02, 2.5, false, false,
     CardMetadataStyle::hairlineFooter, ResolvedNavDensity::compact},
    {"PlusJakartaSans", "PlusJakartaSans", 16, 999, 0, 1.05, 2.5, true, false,
     CardMetadataStyle::cleanBelow, ResolvedNavDensity::compact},
    {"BricolageGrotesque", "BeVietnamPro", 14, 12, 1, 1.04, 2.5, true, false,
     CardMetadataStyle::formatChip, ResolvedNavDensity::compact},
};

// Each row fills Colours by position, alpha in the top byte. All sixteen fields share one type, so
// two swapped values would still compile. Most colours are opaque, but a divider may be
// translucent: 0x1AFFFFFF is white at 26/255, about 10 %.
constexpr Colours kDark[] = {
    {0xFF141414, 0xFF0C0C0C, 0xFF1E1E1E, 0xFF2A2A2A, 0xFFE50914, 0xFFB81D24, 0xFFFF3B30,
     0xFFFFFFFF, 0xFF46D369, 0xFFE50914, 0xFFFFD700, 0xFFFFFFFF, 0xFFA3A3A3, 0xFF949494,
     0x1AFFFFFF, 0xFFFFFFFF},
    {0xFF100F0D, 0xFF0A0908, 0xFF191714, 0xFF24201B, 0xFFD94E2A, 0xFFA93518, 0xFFF06A46,
     0xFFFFFDF9, 0xFFC7A15A, 0xFFD94E2A, 0xFFC7A15A, 0xFFF2EDE4, 0xFFB0A79A, 0xFF8E8578,
     0xFF332E26, 0xFFD94E2A},
    {0xFF0D0E10, 0xFF08090B, 0xFF15171B, 0xFF1E2128, 0xFFFF4D00, 0xFFCC3D00, 0xFFFF7033,
     0xFFFFFFFF, 0xFFF5A623, 0xFFFF4D00, 0xFFF5A623, 0xFFEAECEF, 0xFF9CA3B0, 0xFF828998,
     0xFF2C3039, 0xFFFF4D00},
    {0xFF090A0E, 0xFF050608, 0xFF151821, 0xFF202431, 0xFF3B82F6, 0xFF1D4ED8, 0xFF60A5FA,
     0xFFFFFFFF, 0xFFFFFFFF, 0xFFEF4444, 0xFFFBBF24, 0xFFF8FAFC, 0xFFB0B7C6, 0xFF8C95A8,
     0x24FFFFFF, 0xFFFFFFFF},
    {0xFF0B0D14, 0xFF07080D, 0xFF141824, 0xFF1D2335, 0xFF2E6BFF, 0xFF1A4CD1, 0xFF5B8CFF,
     0xFFFFFFFF, 0xFFB7F34D, 0xFFFF4D6D, 0xFFFACC15, 0xFFF3F6FF, 0xFF9AA7C4, 0xFF7E8BA8,
     0xFF283047, 0xFF5B8CFF},
};

// Needs the same row order as kDark, because make uses one index for both. Classic keeps its
// accent 0xFFE50914 here, while the other four presets have an accent of their own for light.
constexpr Colours kLight[] = {
    {0xFFF5F5F7, 0xFFEAEAEA, 0xFFFFFFFF, 0xFFE5E5EA, 0xFFE50914, 0xFFB81D24, 0xFFFF3B30,
     0xFFFFFFFF, 0xFF2E7D32, 0xFFD32F2F, 0xFFB78900, 0xFF141414, 0xFF52525B, 0xFF65656F,
     0x1F000000, 0xFF141414},
    {0xFFF5F0E6, 0xFFEBE3D5, 0xFFFBF8F2, 0xFFEDE5D7, 0xFFC23B1B, 0xFF962910, 0xFFD94E2A,
     0xFFFFFDF9, 0xFF8F6A20, 0xFFC23B1B, 0xFF8F6A20, 0xFF161412, 0xFF574F45, 0xFF6D6459,
     0xFFD8CEBC, 0xFFC23B1B},
    {0xFFECEBE6, 0xFFE1E0D9, 0xFFF6F5F0, 0xFFE2E0D8, 0xFFD93D00, 0xFFB03000, 0xFFF05214,
     0xFFFFFFFF, 0xFFA86A08, 0xFFD93D00, 0xFFA86A08, 0xFF141518, 0xFF4E525B, 0xFF606570,
     0xFFC5C3B8, 0xFFD93D00},
    {0xFFF3F5F9, 0xFFE7EBF2, 0xFFFFFFFF, 0xFFE9EEF6, 0xFF2563EB, 0xFF1D4ED8, 0xFF3B82F6,
     0xFFFFFFFF, 0xFF0F172A, 0xFFDC2626, 0xFFB45309, 0xFF0F172A, 0xFF475569, 0xFF64748B,
     0x1A0F172A, 0xFF0F172A},
    {0xFFF5F7FC, 0xFFE9EEF8, 0xFFFFFFFF, 0xFFE8EEFA, 0xFF1D56E8, 0xFF1540B5, 0xFF3B74FF,
     0xFFFFFFFF, 0xFF3B7408, 0xFFE11D48, 0xFFA16207, 0xFF0F1424, 0xFF4A5675, 0xFF5E6B8A,
     0xFFD3DDF0, 0xFF1D56E8},
};

// Also positional: the initialisers follow the member order of AppSkin, so reordering members
// there means reordering them here. An index beyond the tables fails to compile when kSkins is
// built, since constant evaluation rejects it.
constexpr AppSkin make(AppThemePreset preset, Brightness brightness) {
    const auto i = static_cast<int>(preset);
    const Shared& s = kShared[i];
    const Colours& c = brightness == Brightness::dark ? kDark[i] : kLight[i];
    return AppSkin{preset, brightness, c.background, c.backgroundDeep, c.surface,
                   c.surfaceRaised, c.accent, c.accentDeep, c.accentBright, c.onAccent,
                   c.success, c.live, c.rating, c.textPrimary, c.textSecondary, c.textMuted,
                   c.divider, c.focusColor, s.displayFont, s.bodyFont, "JetBrainsMono",
                   s.cardRadius, s.controlRadius, s.cardBorderWidth, s.focusScale,
                   s.focusBorderWidth, s.focusShadow, s.showBrandBadge, s.cardMetadataStyle,
                   s.navDensity};
}

// The first index is 0 for dark and 1 for light, matching the choice in AppSkin::of; the second is
// the preset's numeric value. Being constexpr, the array is ready before any static initialiser
// runs.
constexpr AppSkin kSkins[2][5] = {
    {make(AppThemePreset::classic, Brightness::dark),
     make(AppThemePreset::cinemaProgram, Brightness::dark),
     make(AppThemePreset::broadcastDeck, Brightness::dark),
     make(AppThemePreset::ambientStage, Brightness::dark),
     make(AppThemePreset::kineticHub, Brightness::dark)},
    {make(AppThemePreset::classic, Brightness::light),
     make(AppThemePreset::cinemaProgram, Brightness::light),
     make(AppThemePreset::broadcastDeck, Brightness::light),
     make(AppThemePreset::ambientStage, Brightness::light),
     make(AppThemePreset::kineticHub, Brightness::light)},
};

// Does not limit t: from 6 to 16, t = 0.25 gives 8.5 and t = 1.2 overshoots to 18.
double lerpNumber(double a, double b, double t) { return a + (b - a) * t; }

}  // namespace

std::string_view nameOf(ResolvedNavDensity v) {
    return v == ResolvedNavDensity::compact ? "compact" : "expanded";
}

std::string_view nameOf(CardMetadataStyle v) {
    switch (v) {
    case CardMetadataStyle::overlay: return "overlay";
    case CardMetadataStyle::belowArtwork: return "belowArtwork";
    case CardMetadataStyle::hairlineFooter: return "hairlineFooter";
    case CardMetadataStyle::cleanBelow: return "cleanBelow";
    case CardMetadataStyle::formatChip: return "formatChip";
    }
    // Reached only for a value outside the enumerators; the result is then an empty view. Without
    // a default label, compilers can warn when a new enumerator lacks a case.
    return {};
}

std::string toString(AppThemePreset v) { return "AppThemePreset." + std::string(nameOf(v)); }
std::string toString(NavLayoutMode v) { return "NavLayoutMode." + std::string(nameOf(v)); }
std::string toString(ResolvedNavDensity v) {
    return "ResolvedNavDensity." + std::string(nameOf(v));
}
std::string toString(CardMetadataStyle v) {
    return "CardMetadataStyle." + std::string(nameOf(v));
}

// An explicit expanded mode wins over the preset. The automatic mode expands for classic alone,
// which agrees with the navDensity column of kShared; everything else is compact.
ResolvedNavDensity resolveNavDensity(NavLayoutMode mode, AppThemePreset preset) {
    if (mode == NavLayoutMode::expanded) return ResolvedNavDensity::expanded;
    if (mode == NavLayoutMode::auto_ && preset == AppThemePreset::classic)
        return ResolvedNavDensity::expanded;
    return ResolvedNavDensity::compact;
}

// The reference points into static storage and stays valid for the whole run. The preset is not
// range-checked, so it must be one of the five.
const AppSkin& AppSkin::of(AppThemePreset preset, Brightness brightness) {
    return kSkins[brightness == Brightness::dark ? 0 : 1][static_cast<int>(preset)];
}

// Blends alpha like the other three channels. From 0xFF141414 to 0xFFF5F5F7 at t = 0.5, red goes
// from 20 to 245, giving 132.5, rounded to 133 (0x85), and the result is 0xFF858586.
Argb lerpColor(Argb a, Argb b, double t) {
    Argb out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const double ca = (a >> shift) & 0xFF;
        const double cb = (b >> shift) & 0xFF;
        // The clamp matters for t outside 0..1: a negative value has no defined conversion to an
        // unsigned type, and one above 255 would spill into the next channel.
        const double v = std::clamp(std::round(lerpNumber(ca, cb, t)), 0.0, 255.0);
        out |= static_cast<Argb>(v) << shift;
    }
    return out;
}

// Replaces the existing alpha instead of scaling it. With alpha 0.4, 0.4 * 255 = 102 (0x66), so
// 0xFFE50914 becomes 0x66E50914.
Argb withAlpha(Argb c, double alpha) {
    const auto a = static_cast<Argb>(std::clamp(std::round(alpha * 255.0), 0.0, 255.0));
    return (c & 0x00FFFFFF) | (a << 24);
}

AppSkin AppSkin::lerp(const AppSkin& o, double t) const {
    // This copy settles the discrete fields, such as fonts, flags and preset; the lines below
    // overwrite just the fields that blend. A new AppSkin member therefore switches at the
    // midpoint unless it gets a line of its own.
    AppSkin r = (std::isnan(t) || t >= 0.5) ? o : *this;
    // Leaves before the blending, because NaN passes through std::clamp and has no defined
    // conversion to an integer channel.
    if (std::isnan(t)) return r;
    r.background = lerpColor(background, o.background, t);
    r.backgroundDeep = lerpColor(backgroundDeep, o.backgroundDeep, t);
    r.surface = lerpColor(surface, o.surface, t);
    r.surfaceRaised = lerpColor(surfaceRaised, o.surfaceRaised, t);
    r.accent = lerpColor(accent, o.accent, t);
    r.accentDeep = lerpColor(accentDeep, o.accentDeep, t);
    r.accentBright = lerpColor(accentBright, o.accentBright, t);
    r.onAccent = lerpColor(onAccent, o.onAccent, t);
    r.success = lerpColor(success, o.success, t);
    r.live = lerpColor(live, o.live, t);
    r.rating = lerpColor(rating, o.rating, t);
    r.textPrimary = lerpColor(textPrimary, o.textPrimary, t);
    r.textSecondary = lerpColor(textSecondary, o.textSecondary, t);
    r.textMuted = lerpColor(textMuted, o.textMuted, t);
    r.divider = lerpColor(divider, o.divider, t);
    r.focusColor = lerpColor(focusColor, o.focusColor, t);
    // Unlike the colours, these numbers are not clamped and follow t beyond either end.
    r.cardRadius = lerpNumber(cardRadius, o.cardRadius, t);
    r.controlRadius = lerpNumber(controlRadius, o.controlRadius, t);
    r.cardBorderWidth = lerpNumber(cardBorderWidth, o.cardBorderWidth, t);
    r.focusScale = lerpNumber(focusScale, o.focusScale, t);
    r.focusBorderWidth = lerpNumber(focusBorderWidth, o.focusBorderWidth, t);
    r.monoFont = "JetBrainsMono";
    return r;
}

// Positional as well, in the member order of AppColors. The two glows are the focus and accent
// colours at 40 % opacity.
AppColors AppColors::from(const AppSkin& s) {
    return AppColors{s.brightness,    s.background,   s.backgroundDeep,
                     s.surface,       s.surfaceRaised, s.accent,
                     s.accentDeep,    s.accentBright, s.textPrimary,
                     s.textSecondary, s.textMuted,    s.focusColor,
                     withAlpha(s.focusColor, 0.4), withAlpha(s.accent, 0.4),
                     s.success,       s.rating,       s.divider};
}

const AppColors& AppColors::classicDark() {
    // Built on the first call and kept until exit, so callers may hold the reference; C++ makes
    // this initialisation thread-safe.
    static const AppColors colours = from(AppSkin::of(AppThemePreset::classic, Brightness::dark));
    return colours;
}

}  // namespace zelvik::app
