// Floating snack bars: one short message at a time near the bottom of a window, each gone after
// its duration, counted from the first frame that shows it. The window's host (SnackBarHost.qml)
// is made on first use.
#pragma once

#include <QColor>
#include <QString>

#include <chrono>
#include <optional>

class QQuickItem;

namespace zelvik::app {

struct SnackBarOptions {
    QString text;
    std::chrono::milliseconds duration{4000};
    std::optional<QColor> background;  // none: the host's own
    QString icon;                      // a Material Icons glyph name; empty: none
    std::optional<QColor> iconColor;   // none: the skin's success colour
    std::optional<QColor> textColor;   // none: the skin's primary text colour
    bool cardCorners = false;          // corners rounded as the skin's cards; else the host's own
};

// Shows the message in `context`'s window, replacing one shown there; false without a window.
bool showSnackBar(QQuickItem* context, const SnackBarOptions& options);
// The window's host item, or null while none was made.
QQuickItem* snackBarHostOf(QQuickItem* context);

}  // namespace zelvik::app
