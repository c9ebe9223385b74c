/*
 * Starts at preset 0 in dark, so QML has a complete skin and theme record before anything else
 * sets them; the texts are looked up afresh on each read.
 */
#include "core/theme/app_theme_state.hpp"

#include "core/theme/theme_catalog.hpp"

namespace zelvik::app {

AppThemeState::AppThemeState(QObject* parent) : QObject(parent) {
    const ThemeCatalog themes;
    m_skin = themes.skin(0, true);
    m_data = themes.themeData(0, true);
}

void AppThemeState::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    Q_EMIT localeChanged();
}

QVariantMap AppThemeState::texts() const { return ThemeCatalog().texts(m_locale); }

}  // namespace zelvik::app
