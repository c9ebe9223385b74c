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
    using QObject::QObject;

    // Every field of the preset's skin (colours as QColor, fonts with their fallbacks).
    Q_INVOKABLE QVariantMap skin(int preset, bool dark) const;
    // `from` blended towards `to` at t, discrete fields flipping at 0.5.
    Q_INVOKABLE QVariantMap blend(int fromPreset, bool fromDark, int toPreset, bool toDark,
                                  double t) const;
    // The texts of these screens in the language of `locale` (English when unsupported).
    Q_INVOKABLE QVariantMap texts(const QString& locale) const;
    Q_INVOKABLE QString presetName(int preset, const QString& locale) const;
    Q_INVOKABLE QString presetTagline(int preset, const QString& locale) const;
    Q_INVOKABLE QStringList fontFamilies(const QString& family) const;
};

}  // namespace zelvik::app
