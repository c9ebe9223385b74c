/*
 * Gives the main window its title, size, place and colour before it is shown, and later brings it
 * back in front of other windows.
 */
#include "zelvik/host/main_window.hpp"

#include <QColor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

namespace zelvik::host {

void setUpMainWindow(QQuickWindow& window) {
    window.setTitle(QStringLiteral("ZelvikTV"));
    window.resize(kWindowWidth, kWindowHeight);
    window.setMinimumSize(QSize(kMinimumWidth, kMinimumHeight));
    if (QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The area's own origin is added because a screen or its panels can shift it. For
        // 1920x1080 at 0,0 the window lands at 320,180.
        window.setPosition(area.x() + (area.width() - kWindowWidth) / 2,
                           area.y() + (area.height() - kWindowHeight) / 2);
    }
    window.setColor(QColor::fromRgbF(kBackgroundGrey, kBackgroundGrey, kBackgroundGrey, 1.0));
}

void bringToFront(QQuickWindow& window) {
    if (window.windowState() & Qt::WindowMinimized) window.showNormal();
    else window.show();
    window.raise();
    window.requestActivate();
}

}  // namespace zelvik::host
