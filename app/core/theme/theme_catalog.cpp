#include "core/theme/theme_catalog.hpp"

#include <QColor>

#include "core/theme/app_skin.hpp"
#include "l10n/app_localizations.hpp"

namespace zelvik::app {

namespace {

QColor color(Argb c) { return QColor::fromRgba(c); }
QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

AppThemePreset presetOf(int i) {
    return static_cast<AppThemePreset>(i >= 0 && i < 5 ? i : 0);
}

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

std::unique_ptr<AppLocalizations> l10nFor(const QString& locale) {
    const auto code = locale.toStdString();
    return lookupAppLocalizations(isSupportedLocale(code) ? code : "en");
}

Brightness brightness(bool dark) { return dark ? Brightness::dark : Brightness::light; }

}  // namespace

QVariantMap ThemeCatalog::skin(int preset, bool dark) const {
    return toMap(AppSkin::of(presetOf(preset), brightness(dark)));
}

QVariantMap ThemeCatalog::blend(int fromPreset, bool fromDark, int toPreset, bool toDark,
                                double t) const {
    return toMap(AppSkin::of(presetOf(fromPreset), brightness(fromDark))
                     .lerp(AppSkin::of(presetOf(toPreset), brightness(toDark)), t));
}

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
