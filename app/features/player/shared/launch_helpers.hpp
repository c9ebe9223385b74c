// The one way the live screens start playback of what is not a catalogue title (a live event, an
// IPTV channel): build its sources, then open the player on them or tell that there is nothing.
//
// From a live screen's C++ (the player builder is the TV player launcher's):
//   launchPlayback([&] { return sports.sourcesFor(event); }, screenItem, launcher.builder(),
//                  league, eventName, tr("No stream for this event"));
#pragma once

#include "core/models/playback_source.hpp"

#include <QColor>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

class QQuickItem;

namespace zelvik::app {

// The page a player builder answers, and the properties it is pushed with.
struct PlayerPage {
    QUrl page;
    QVariantMap properties;
};

using PlayerBuilder = std::function<PlayerPage(const QString& title, const std::optional<QString>& subtitle,
                                               const QString& mediaType, std::vector<PlaybackSource> sources)>;

// Pushes `page` on the page stack `context` lies in; false when it lies in none.
bool pushPlayerPage(QQuickItem* context, const PlayerPage& page);

// Calls `buildSources` once; pushes the player's page for (title, subtitle, "sports", sources)
// on `context`'s page stack unless the list is empty and `emptySourcesMessage` is given, in
// which case that message shows for 2 s instead. Does not wait for the player.
void launchPlayback(const std::function<std::vector<PlaybackSource>()>& buildSources, QQuickItem* context,
                    const PlayerBuilder& buildPlayer, std::optional<QString> subtitle, QString title,
                    std::optional<QString> emptySourcesMessage = std::nullopt,
                    std::optional<QColor> snackBarBackgroundColor = std::nullopt);

}  // namespace zelvik::app
