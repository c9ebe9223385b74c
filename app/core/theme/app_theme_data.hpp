// The theme record the root application builds per brightness, and the skin's text styles.
// Plain values: the QML side reads them through the Themes singleton.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/theme/app_skin.hpp"

namespace zelvik::app {

// An inheriting text style: unset fields take the enclosing style's values.
struct TextStyle {
    std::string family;
    std::vector<std::string> fallbacks;  // tried in order after `family`
    std::optional<Argb> color;
    std::optional<double> fontSize;
    std::optional<int> fontWeight;  // 100..900
    std::optional<double> height;   // line height as a multiple of the font size
    std::optional<double> letterSpacing;
    std::vector<std::pair<std::string, int>> fontFeatures;

    bool operator==(const TextStyle&) const = default;
};

struct StyleArgs {
    std::optional<Argb> color = {};
    std::optional<double> fontSize = {};
    std::optional<int> fontWeight = {};
    std::optional<double> height = {};
    std::optional<double> letterSpacing = {};
};

TextStyle bodyStyle(const AppSkin& skin, const StyleArgs& args = {});
TextStyle displayStyle(const AppSkin& skin, const StyleArgs& args = {});
// "JetBrainsMono" with tabular figures whatever the skin.
TextStyle monoStyle(const AppSkin& skin, const StyleArgs& args = {});

struct ColorSchemeData {
    Argb primary, secondary, onPrimary, onSecondary, surface, onSurface, error, onError,
        background, onBackground;
};

struct AppBarData {
    Argb background, foreground;
    double elevation, scrolledUnderElevation;
    bool centerTitle;
    bool lightStatusBarIcons;  // the light status-bar style: light icons for dark themes
    Argb statusBarColor, systemNavigationBarColor;
};

struct CardData {
    Argb color;
    double elevation, radius;
    bool hasBorder;
    double borderWidth;
    Argb borderColor;
};

struct NavigationStyle {
    Argb background;
    double elevation;
    Argb indicator;
    TextStyle selectedLabel, unselectedLabel;
    double selectedIconSize, unselectedIconSize;
    Argb selectedIcon, unselectedIcon;
};

// The fifteen roles of the default type scale, in order.
inline constexpr std::array<std::string_view, 15> kTextThemeRoles = {
    "displayLarge", "displayMedium", "displaySmall", "headlineLarge", "headlineMedium",
    "headlineSmall", "titleLarge",   "titleMedium",  "titleSmall",    "bodyLarge",
    "bodyMedium",    "bodySmall",    "labelLarge",   "labelMedium",   "labelSmall"};

struct AppThemeData {
    Brightness brightness;
    bool useMaterial3;
    std::string fontFamily;
    std::vector<std::string> fontFallbacks;
    Argb scaffoldBackground;
    AppSkin skin;  // the one extension
    std::array<TextStyle, kTextThemeRoles.size()> textTheme;
    ColorSchemeData colorScheme;
    AppBarData appBar;
    CardData card;
    Argb dividerColor;
    double dividerThickness;
    double buttonRadius;  // filled, elevated and outlined buttons, no side
    double elevatedButtonElevation;
    NavigationStyle navigationBar, navigationRail;
};

AppThemeData buildAppThemeData(Brightness brightness, AppThemePreset preset);

}  // namespace zelvik::app
