/*
 * Converts the typed skins, theme records and localized texts into the variant maps that QML
 * reads. Most calls follow one path: a preset number and dark flag are turned into enums, the
 * typed value is built, and toMap or a literal map flattens it. The text styles and lerpSkins go
 * the other way and read a skin map back, so the key names written by toMap are a contract within
 * this code. Numbers and locales out of range fall back to a default instead of failing. The
 * catalog keeps no state of its own; constructing one makes sure the process-wide font
 * substitutions are in place.
 */
#include "core/theme/theme_catalog.hpp"

#include <QColor>
#include <QFont>

#include <cmath>
#include <mutex>

#include "core/navigation/app_destinations.hpp"
#include "core/theme/app_skin.hpp"
#include "core/theme/app_theme_data.hpp"
#include "l10n/app_localizations.hpp"

namespace zelvik::app {

namespace {

QColor color(Argb c) { return QColor::fromRgba(c); }
// The view need not end in a zero byte, so its length is passed along. The result is a copy and
// may outlive the source.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// An unknown number falls back to the first preset: -1 and 5 both give 0.
AppThemePreset presetOf(int i) {
    return static_cast<AppThemePreset>(i >= 0 && i < 5 ? i : 0);
}

// lerpSkins lists the colour and number keys again by name. A field added here but not there would
// flip at the halfway point instead of blending, and a renamed key would break styleFromSkinMap as
// well.
QVariantMap toMap(const AppSkin& s) {
    QVariantMap m;
    m["preset"] = static_cast<int>(s.preset);
    m["presetName"] = text(nameOf(s.preset));
    m["dark"] = s.brightness == Brightness::dark;
    m["background"] = color(s.background);
    m["backgroundDeep"] = color(s.backgroundDeep);
    m["surface"] = color(s.surface);
    m["surfaceRaised"] = color(s.surfaceRaised);
    m["accent"] = color(s.accent);
    m["accentDeep"] = color(s.accentDeep);
    m["accentBright"] = color(s.accentBright);
    m["onAccent"] = color(s.onAccent);
    m["success"] = color(s.success);
    m["live"] = color(s.live);
    m["rating"] = color(s.rating);
    m["textPrimary"] = color(s.textPrimary);
    m["textSecondary"] = color(s.textSecondary);
    m["textMuted"] = color(s.textMuted);
    m["divider"] = color(s.divider);
    m["focusColor"] = color(s.focusColor);
    m["displayFont"] = text(s.displayFont);
    m["bodyFont"] = text(s.bodyFont);
    m["monoFont"] = text(s.monoFont);
    m["cardRadius"] = s.cardRadius;
    m["controlRadius"] = s.controlRadius;
    m["cardBorderWidth"] = s.cardBorderWidth;
    m["focusScale"] = s.focusScale;
    m["focusBorderWidth"] = s.focusBorderWidth;
    m["focusShadow"] = s.focusShadow;
    m["showBrandBadge"] = s.showBrandBadge;
    m["cardMetadataStyle"] = text(nameOf(s.cardMetadataStyle));
    m["navDensity"] = text(nameOf(s.navDensity));
    return m;
}

// The caller owns the returned texts, so anything taken from them as a view must be copied before
// they go.
std::unique_ptr<AppLocalizations> l10nFor(const QString& locale) {
    const auto code = locale.toStdString();
    return lookupAppLocalizations(isSupportedLocale(code) ? code : "en");
}

Brightness brightness(bool dark) { return dark ? Brightness::dark : Brightness::light; }

// An unset number becomes an invalid variant, which QML sees as undefined and argsOf reads as
// unset again, so it stays distinct from 0.
QVariant optionalNumber(const std::optional<double>& v) { return v ? QVariant(*v) : QVariant(); }

QVariantMap toMap(const TextStyle& t) {
    QVariantMap m;
    m["family"] = QString::fromStdString(t.family);
    QStringList fallbacks;
    for (const auto& f : t.fallbacks) fallbacks << QString::fromStdString(f);
    m["fallbacks"] = fallbacks;
    m["color"] = t.color ? QVariant(color(*t.color)) : QVariant();
    m["fontSize"] = optionalNumber(t.fontSize);
    m["fontWeight"] = t.fontWeight ? QVariant(*t.fontWeight) : QVariant();
    m["height"] = optionalNumber(t.height);
    m["letterSpacing"] = optionalNumber(t.letterSpacing);
    QVariantMap features;
    for (const auto& [tag, value] : t.fontFeatures) features[QString::fromStdString(tag)] = value;
    m["fontFeatures"] = features;
    return m;
}

QVariantMap toMap(const NavigationStyle& n) {
    return {{"background", color(n.background)},
            {"elevation", n.elevation},
            {"indicator", color(n.indicator)},
            {"selectedLabel", toMap(n.selectedLabel)},
            {"unselectedLabel", toMap(n.unselectedLabel)},
            {"selectedIconSize", n.selectedIconSize},
            {"unselectedIconSize", n.unselectedIconSize},
            {"selectedIcon", color(n.selectedIcon)},
            {"unselectedIcon", color(n.unselectedIcon)}};
}

// A missing, undefined or null entry leaves the field unset, so that the style function can tell
// it from a given value; an explicit 0 counts as given. A fractional weight is cut down, 650.5 to
// 650.
StyleArgs argsOf(const QVariantMap& m) {
    StyleArgs a;
    auto number = [&](const char* key) -> std::optional<double> {
        const QVariant v = m.value(key);
        return v.isValid() && !v.isNull() ? std::optional<double>(v.toDouble()) : std::nullopt;
    };
    if (const QVariant c = m.value("color"); c.isValid() && !c.isNull())
        a.color = c.value<QColor>().rgba();
    a.fontSize = number("fontSize");
    if (auto w = number("fontWeight")) a.fontWeight = static_cast<int>(*w);
    a.height = number("height");
    a.letterSpacing = number("letterSpacing");
    return a;
}

// A QML skin map (possibly a blend) read back as the fields the text styles need.
template <typename Build>
QVariantMap styleFromSkinMap(const QVariantMap& skinMap, const QVariantMap& args, Build build) {
    const std::string body = skinMap.value("bodyFont", "Inter").toString().toStdString();
    const std::string display = skinMap.value("displayFont", "Inter").toString().toStdString();
    // The classic skin is only a base for the typed value. The fonts, brightness and two text
    // colours are replaced from the map; every other field stays classic's, even when the map came
    // from another preset. A style function that starts to read a further field needs it copied
    // here too.
    AppSkin s = AppSkin::of(AppThemePreset::classic,
                            skinMap.value("dark", true).toBool() ? Brightness::dark : Brightness::light);
    s.bodyFont = body;
    s.displayFont = display;
    // The key is checked first because a missing one would read as an invalid QColor, whose rgba()
    // is opaque black, and would overwrite the base colour.
    if (skinMap.contains("textPrimary")) s.textPrimary = skinMap.value("textPrimary").value<QColor>().rgba();
    if (skinMap.contains("textSecondary"))
        s.textSecondary = skinMap.value("textSecondary").value<QColor>().rgba();
    return toMap(build(s, argsOf(args)));
}

}  // namespace

// Every construction passes through here, including the short-lived catalogs AppThemeState makes;
// after the first, the call costs only a flag check.
ThemeCatalog::ThemeCatalog(QObject* parent) : QObject(parent) { installFontFallbacks(); }

void ThemeCatalog::installFontFallbacks() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Families this system has under another name, or a stand-in for one it lacks.
        const std::pair<const char*, const char*> installedAs[] = {
            {"JetBrainsMono", "JetBrains Mono"}, {"Newsreader", "DejaVu Serif"},
            {"SpaceGrotesk", "Inter"},           {"PlusJakartaSans", "Inter"},
            {"BricolageGrotesque", "Inter"},     {"BeVietnamPro", "Inter"},
            {"Inter", nullptr}};
        // The shared tail of every family's list. The CJK name goes directly behind "Noto Sans
        // SC", so that the same script is tried under its other name before later fallbacks.
        QStringList tail;
        for (auto f : kFontFallbacks) {
            tail << text(f);
            if (f == "Noto Sans SC") tail << QStringLiteral("Noto Sans CJK SC");
        }
        for (const auto& [family, standIn] : installedAs) {
            QStringList list;
            if (standIn) list << QString::fromLatin1(standIn);
            QFont::insertSubstitutions(QString::fromLatin1(family), list + tail);
        }
        // Covers text that asks for "Noto Sans SC" directly, which the loop above does not list as
        // a family.
        QFont::insertSubstitution(QStringLiteral("Noto Sans SC"), QStringLiteral("Noto Sans CJK SC"));
    });
}

// The record is a snapshot with the skin nested under "skin" in the same form as skin() returns,
// so a reader can hand that part to the style functions or lerpSkins.
QVariantMap ThemeCatalog::themeData(int preset, bool dark) const {
    const AppThemeData t = buildAppThemeData(brightness(dark), presetOf(preset));
    QVariantMap textTheme;
    // Roles and styles are matched by index, so kTextThemeRoles must keep the order in which the
    // text theme is built.
    for (std::size_t i = 0; i < kTextThemeRoles.size(); ++i)
        textTheme[text(kTextThemeRoles[i])] = toMap(t.textTheme[i]);
    QStringList fallbacks;
    for (const auto& f : t.fontFallbacks) fallbacks << QString::fromStdString(f);
    const auto& c = t.colorScheme;
    return {
        {"dark", t.brightness == Brightness::dark},
        {"useMaterial3", t.useMaterial3},
        {"fontFamily", QString::fromStdString(t.fontFamily)},
        {"fontFallbacks", fallbacks},
        {"scaffoldBackground", color(t.scaffoldBackground)},
        {"skin", toMap(t.skin)},
        {"textTheme", textTheme},
        {"colorScheme", QVariantMap{{"primary", color(c.primary)},
                                    {"secondary", color(c.secondary)},
                                    {"onPrimary", color(c.onPrimary)},
                                    {"onSecondary", color(c.onSecondary)},
                                    {"surface", color(c.surface)},
                                    {"onSurface", color(c.onSurface)},
                                    {"error", color(c.error)},
                                    {"onError", color(c.onError)},
                                    {"background", color(c.background)},
                                    {"onBackground", color(c.onBackground)}}},
        {"appBar", QVariantMap{{"background", color(t.appBar.background)},
                               {"foreground", color(t.appBar.foreground)},
                               {"elevation", t.appBar.elevation},
                               {"scrolledUnderElevation", t.appBar.scrolledUnderElevation},
                               {"centerTitle", t.appBar.centerTitle},
                               {"lightStatusBarIcons", t.appBar.lightStatusBarIcons}}},
        {"card", QVariantMap{{"color", color(t.card.color)},
                             {"elevation", t.card.elevation},
                             {"radius", t.card.radius},
                             {"hasBorder", t.card.hasBorder},
                             {"borderWidth", t.card.borderWidth},
                             {"borderColor", color(t.card.borderColor)}}},
        {"divider", QVariantMap{{"color", color(t.dividerColor)}, {"thickness", t.dividerThickness}}},
        {"buttonRadius", t.buttonRadius},
        {"navigationBar", toMap(t.navigationBar)},
        {"navigationRail", toMap(t.navigationRail)},
    };
}

QVariantMap ThemeCatalog::bodyStyle(const QVariantMap& skin, const QVariantMap& args) const {
    // The qualified name is needed: inside the class, a plain bodyStyle would find this member and
    // hide the free function. The same holds for the two styles below.
    return styleFromSkinMap(skin, args, [](const AppSkin& s, const StyleArgs& a) { return zelvik::app::bodyStyle(s, a); });
}

QVariantMap ThemeCatalog::displayStyle(const QVariantMap& skin, const QVariantMap& args) const {
    return styleFromSkinMap(skin, args, [](const AppSkin& s, const StyleArgs& a) { return zelvik::app::displayStyle(s, a); });
}

QVariantMap ThemeCatalog::monoStyle(const QVariantMap& skin, const QVariantMap& args) const {
    return styleFromSkinMap(skin, args, [](const AppSkin& s, const StyleArgs& a) { return zelvik::app::monoStyle(s, a); });
}

// Asks the texts that were actually chosen for their name, so an unsupported code such as "fr"
// gives the name of the English ones.
QString ThemeCatalog::resolveLocale(const QString& localeCode) const {
    return QString::fromStdString(l10nFor(localeCode)->localeName());
}

QString ThemeCatalog::navDensity(int navLayoutMode, int preset) const {
    // Modes 0 to 2 are accepted and anything else is treated as 0, before the preset has its say
    // in the result.
    const auto mode = static_cast<NavLayoutMode>(navLayoutMode >= 0 && navLayoutMode < 3 ? navLayoutMode : 0);
    return text(nameOf(resolveNavDensity(mode, presetOf(preset))));
}

QVariantList ThemeCatalog::destinations(const QString& density, const QString& locale) const {
    const auto l10n = l10nFor(locale);
    // The comparison is exact: any string other than "expanded", an empty one included, means
    // compact.
    const auto d = density == QLatin1String("expanded") ? ResolvedNavDensity::expanded
                                                        : ResolvedNavDensity::compact;
    QVariantList out;
    for (const NavDestinationSpec& e : tvDestinationsFor(d, *l10n))
        out << QVariantMap{{"hubId", text(nameOf(e.hubId))},
                           {"icon", QString::fromStdString(e.icon)},
                           {"selectedIcon", QString::fromStdString(e.selectedIcon)},
                           {"label", QString::fromStdString(e.label)}};
    return out;
}

QVariantMap ThemeCatalog::skin(int preset, bool dark) const {
    return toMap(AppSkin::of(presetOf(preset), brightness(dark)));
}

// Blends the typed skins of two presets. When one side is already a blend, no preset describes it,
// and lerpSkins has to be used on the maps instead.
QVariantMap ThemeCatalog::blend(int fromPreset, bool fromDark, int toPreset, bool toDark,
                                double t) const {
    return toMap(AppSkin::of(presetOf(fromPreset), brightness(fromDark))
                     .lerp(AppSkin::of(presetOf(toPreset), brightness(toDark)), t));
}

// Copies one side whole and then overwrites the fields that can be blended. What is not in the two
// lists, such as the preset, the dark flag and the other fonts, therefore comes from a single
// side.
QVariantMap ThemeCatalog::lerpSkins(const QVariantMap& from, const QVariantMap& to, double t) const {
    static const char* const colours[] = {
        "background", "backgroundDeep", "surface",     "surfaceRaised", "accent",        "accentDeep",
        "accentBright", "onAccent",     "success",     "live",          "rating",        "textPrimary",
        "textSecondary", "textMuted",   "divider",     "focusColor"};
    static const char* const numbers[] = {"cardRadius", "controlRadius", "cardBorderWidth", "focusScale",
                                          "focusBorderWidth"};
    const bool nan = std::isnan(t);
    // At exactly 0.5 the discrete fields already come from `to`. A NaN would spoil every number
    // below, so it returns `to` unchanged.
    QVariantMap out = (nan || t >= 0.5) ? to : from;
    if (nan) return out;
    // A key missing from either map reads as opaque black here, and as 0 in the loop below, so
    // both maps should be complete skins.
    for (const char* key : colours)
        out[key] = color(lerpColor(from.value(key).value<QColor>().rgba(), to.value(key).value<QColor>().rgba(), t));
    for (const char* key : numbers) {
        const double a = from.value(key).toDouble(), b = to.value(key).toDouble();
        // t is not clamped here, so a value past 1 overshoots: from 8 to 16, t = 0.25 gives 10 and
        // t = 1.25 gives 18.
        out[key] = a + (b - a) * t;
    }
    // Set whatever the two sides hold; only the NaN return above keeps the font of `to`.
    out["monoFont"] = QStringLiteral("JetBrainsMono");
    return out;
}

// Each text is copied into the map, so the result stays valid after l10n is destroyed on return.
QVariantMap ThemeCatalog::texts(const QString& locale) const {
    const auto l10n = l10nFor(locale);
    QVariantMap m;
    m["localeName"] = QString::fromStdString(l10n->localeName());
    m["themePromptTitle"] = text(l10n->themePromptTitle());
    m["themePromptSubtitle"] = text(l10n->themePromptSubtitle());
    m["themePromptKeepClassic"] = text(l10n->themePromptKeepClassic());
    m["themePromptUseSelected"] = text(l10n->themePromptUseSelected());
    return m;
}

QString ThemeCatalog::presetName(int preset, const QString& locale) const {
    // The temporary texts live until the end of the full expression, and text() has made its copy
    // by then. presetTagline relies on the same.
    return text(l10nFor(locale)->themePresetName(presetOf(preset)));
}

QString ThemeCatalog::presetTagline(int preset, const QString& locale) const {
    return text(l10nFor(locale)->themePresetTagline(presetOf(preset)));
}

QStringList ThemeCatalog::fontFamilies(const QString& family) const {
    QStringList out{family};
    for (auto f : kFontFallbacks) out << text(f);
    return out;
}

}  // namespace zelvik::app
