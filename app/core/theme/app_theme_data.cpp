/*
 * Turns a preset and brightness into one self-contained theme record by looking up the static skin
 * and deriving every component's values from it. Text styles of all kinds pass through one helper,
 * which adds the fallback fonts and a default colour. The navigation bar and rail share a builder
 * and differ only in label and selected icon size.
 */
#include "core/theme/app_theme_data.hpp"

namespace zelvik::app {

namespace {

std::vector<std::string> fallbacks() { return {std::begin(kFontFallbacks), std::end(kFontFallbacks)}; }

// Only the colour gets a default. Any other argument left unset stays empty in the result, so the
// text inherits it from its surroundings.
TextStyle styled(std::string_view family, Argb defaultColor, const StyleArgs& a) {
    TextStyle s;
    s.family = std::string(family);
    s.fallbacks = fallbacks();
    s.color = a.color.value_or(defaultColor);
    s.fontSize = a.fontSize;
    s.fontWeight = a.fontWeight;
    s.height = a.height;
    s.letterSpacing = a.letterSpacing;
    return s;
}

// The default type scale: size, weight, line height, tracking per role.
struct Scale {
    double size;
    int weight;
    double height, spacing;
};
// Row i belongs to kTextThemeRoles[i]. Too many rows fail to compile, but missing ones would
// silently become zeros. Height is a multiple of the size: titleMedium has 16 * 1.50 = 24.
constexpr Scale kScale[kTextThemeRoles.size()] = {
    {57, 400, 1.12, -0.25}, {45, 400, 1.16, 0},  {36, 400, 1.22, 0},   {32, 400, 1.25, 0},
    {28, 400, 1.29, 0},     {24, 400, 1.33, 0},  {22, 400, 1.27, 0},   {16, 500, 1.50, 0.15},
    {14, 500, 1.43, 0.1},   {16, 400, 1.50, 0.5}, {14, 400, 1.43, 0.25}, {12, 400, 1.33, 0.4},
    {14, 500, 1.43, 0.1},   {12, 500, 1.33, 0.5}, {11, 500, 1.45, 0.5}};

NavigationStyle navigation(const AppSkin& s, Argb emphasis, bool dark, double labelSize,
                           double selectedIcon) {
    NavigationStyle n;
    n.background = s.surface;
    n.elevation = 0;
    // The accent's alpha becomes 51 (0x33) in dark themes and 31 (0x1F) in light ones, from 0.12 *
    // 255 = 30.6 rounded.
    n.indicator = withAlpha(s.accent, dark ? 0.2 : 0.12);
    n.selectedLabel = bodyStyle(s, {.color = emphasis, .fontSize = labelSize, .fontWeight = 600});
    n.unselectedLabel =
        bodyStyle(s, {.color = s.textSecondary, .fontSize = labelSize, .fontWeight = 400});
    n.selectedIconSize = selectedIcon;
    n.unselectedIconSize = 24;
    n.selectedIcon = s.accent;
    n.unselectedIcon = s.textSecondary;
    return n;
}

}  // namespace

TextStyle bodyStyle(const AppSkin& skin, const StyleArgs& args) {
    return styled(skin.bodyFont, skin.textPrimary, args);
}

TextStyle displayStyle(const AppSkin& skin, const StyleArgs& args) {
    return styled(skin.displayFont, skin.textPrimary, args);
}

TextStyle monoStyle(const AppSkin& skin, const StyleArgs& args) {
    // Defaults to the secondary text colour, unlike the other two styles. The tnum feature below
    // gives all digits one width, so changing numbers keep their columns.
    TextStyle s = styled("JetBrainsMono", skin.textSecondary, args);
    s.fontFeatures = {{"tnum", 1}};
    return s;
}

AppThemeData buildAppThemeData(Brightness brightness, AppThemePreset preset) {
    const AppSkin& s = AppSkin::of(preset, brightness);
    const bool dark = brightness == Brightness::dark;
    // Selected labels need contrast with the surface, hence the brighter accent on dark and the
    // deeper one on light: 0xFFFF3B30 and 0xFFB81D24 for classic.
    const Argb emphasis = dark ? s.accentBright : s.accentDeep;

    AppThemeData t{};
    t.brightness = brightness;
    t.useMaterial3 = true;
    t.fontFamily = std::string(s.bodyFont);
    t.fontFallbacks = fallbacks();
    t.scaffoldBackground = s.background;
    t.skin = s;
    for (std::size_t i = 0; i < kTextThemeRoles.size(); ++i) {
        const Scale& k = kScale[i];
        // Even the display and headline roles use the body font; the display font is applied
        // through displayStyle.
        t.textTheme[i] = bodyStyle(s, {.fontSize = k.size,
                                       .fontWeight = k.weight,
                                       .height = k.height,
                                       .letterSpacing = k.spacing});
    }
    // The error and background pairs depend on brightness alone. This background is not the
    // scaffold's: classic dark has 0xFF121212 here and 0xFF141414 there.
    t.colorScheme = {.primary = s.accent,
                     .secondary = s.accent,
                     .onPrimary = s.onAccent,
                     .onSecondary = 0xFF000000,
                     .surface = s.surface,
                     .onSurface = s.textPrimary,
                     .error = dark ? 0xFFCF6679u : 0xFFB00020u,
                     .onError = dark ? 0xFF000000u : 0xFFFFFFFFu,
                     .background = dark ? 0xFF121212u : 0xFFFFFFFFu,
                     .onBackground = dark ? 0xFFFFFFFFu : 0xFF000000u};
    // A colour of 0 has zero alpha, so both system bars are fully transparent.
    t.appBar = {.background = s.background,
                .foreground = s.textPrimary,
                .elevation = 0,
                .scrolledUnderElevation = 0,
                .centerTitle = false,
                .lightStatusBarIcons = dark,
                .statusBarColor = 0,
                .systemNavigationBarColor = 0};
    const bool border = s.cardBorderWidth > 0;
    t.card = {.color = s.surface,
              .elevation = 0,
              .radius = s.cardRadius,
              .hasBorder = border,
              .borderWidth = border ? s.cardBorderWidth : 0,
              .borderColor = s.divider};
    t.dividerColor = s.divider;
    t.dividerThickness = 1;
    t.buttonRadius = s.controlRadius;
    t.elevatedButtonElevation = 0;
    // The bar's selected icon stays at the unselected size of 24, while the rail's grows to 26.
    t.navigationBar = navigation(s, emphasis, dark, 12, 24);
    t.navigationRail = navigation(s, emphasis, dark, 13, 26);
    return t;
}

}  // namespace zelvik::app
