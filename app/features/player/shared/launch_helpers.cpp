/*
 * Opens the player page on the page stack found from a QML item. A launch builds the sources
 * first, then either shows a message and stops, or lets the caller's builder turn them into a page
 * to push. When no stack is found, a log line is the sole sign, since the launch drops the push
 * result.
 */
#include "features/player/shared/launch_helpers.hpp"

#include "core/navigation/routes.hpp"
#include "core/widgets/snack_bar.hpp"

#include <QDebug>
#include <QQuickItem>

namespace zelvik::app {

bool pushPlayerPage(QQuickItem* context, const PlayerPage& page) {
    QQuickItem* navigator = Routes().navigatorOf(context);
    if (!navigator) {
        qWarning().noquote() << "[PLAYER] no page stack to open the player in";
        return false;
    }
    // Functions written in QML take and return QVariant, so the arguments and the result slot must
    // have that type. The result is dropped; true says the call was made, not that the page has
    // loaded.
    QVariant pending;
    return QMetaObject::invokeMethod(navigator, "pushPage", Q_RETURN_ARG(QVariant, pending),
                                     Q_ARG(QVariant, page.page.toString()), Q_ARG(QVariant, QVariant(page.properties)));
}

void launchPlayback(const std::function<std::vector<PlaybackSource>()>& buildSources, QQuickItem* context,
                    const PlayerBuilder& buildPlayer, std::optional<QString> subtitle, QString title,
                    std::optional<QString> emptySourcesMessage, std::optional<QColor> snackBarBackgroundColor) {
    std::vector<PlaybackSource> sources = buildSources();
    // An empty list without a message still goes on to the player.
    if (sources.empty() && emptySourcesMessage) {
        showSnackBar(context, {*emptySourcesMessage, std::chrono::seconds(2), snackBarBackgroundColor});
        return;
    }
    // Live events and IPTV channels both play as "sports".
    pushPlayerPage(context, buildPlayer(title, subtitle, QStringLiteral("sports"), std::move(sources)));
}

}  // namespace zelvik::app
