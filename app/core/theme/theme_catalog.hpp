// The skins and the theme texts as QML sees them.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zelvik::app {

class ThemeCatalog : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Themes)
    QML_SINGLETON

public:
    explicit ThemeCatalog(QObject* parent = nullptr);

    // Every field of the preset's skin (colours as QColor, fonts with their fallbacks).
    Q_INVOKABLE QVariantMap skin(int preset, bool dark) const;
    // `from` blended towards `to` at t, discrete fields flipping at 0.5.
    Q_INVOKABLE QVariantMap blend(int fromPreset, bool fromDark, int toPreset, bool toDark,
                                  double t) const;
    // The texts of these screens in the language of `locale` (English when unsupported).
    Q_INVOKABLE QVariantMap texts(const QString& locale) const;
    // Two skin maps (either may itself be a blend) blended the same way.
    Q_INVOKABLE QVariantMap lerpSkins(const QVariantMap& from, const QVariantMap& to, double t) const;
    Q_INVOKABLE QString presetName(int preset, const QString& locale) const;
    Q_INVOKABLE QString presetTagline(int preset, const QString& locale) const;
    Q_INVOKABLE QStringList fontFamilies(const QString& family) const;

    // The theme record of one preset and brightness (colour scheme, text theme, cards,
    // navigation bar and rail, the skin as "skin").
    Q_INVOKABLE QVariantMap themeData(int preset, bool dark) const;
    // The skin's text styles; `args` may hold color, fontSize, fontWeight, height and
    // letterSpacing.
    Q_INVOKABLE QVariantMap bodyStyle(const QVariantMap& skin, const QVariantMap& args = {}) const;
    Q_INVOKABLE QVariantMap displayStyle(const QVariantMap& skin, const QVariantMap& args = {}) const;
    Q_INVOKABLE QVariantMap monoStyle(const QVariantMap& skin, const QVariantMap& args = {}) const;
    // The language the app runs in for a `localeCode` setting: "en", "vi" or "zh".
    Q_INVOKABLE QString resolveLocale(const QString& localeCode) const;
    // "compact" or "expanded" for a navigation-layout setting and preset.
    Q_INVOKABLE QString navDensity(int navLayoutMode, int preset) const;
    // The hub entries of a density: hubId, icon, selectedIcon, label.
    Q_INVOKABLE QVariantList destinations(const QString& density, const QString& locale) const;

    // Registers the fallback list behind every family the skins name, and maps the names of
    // the installed families ("JetBrainsMono" is "JetBrains Mono" here). Idempotent.
    static void installFontFallbacks();
};

}  // namespace zelvik::app
