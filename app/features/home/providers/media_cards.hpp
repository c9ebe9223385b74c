// What the poster cards show of an item, worked out once per card from the item and the skin's
// card style; the QML cards only lay it out.
#pragma once

#include "core/models/media_item.hpp"

#include <QObject>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <string>

namespace zelvik::app {

struct MediaCardFacts {
    std::string title;
    std::string posterUrl;
    std::string year;        // empty without a release date
    bool rated = false;      // vote average above 0
    std::string rating;      // one decimal
    std::string typeLabel;   // "TV", "ANIME", "DRAMA" or "FILM"
    std::string classicBadge;  // the classic card's type badge ("TV", "MOVIE"); empty: none
    // formatChip: its text and colour role ("success", "rating" or "accent").
    std::string chipText;
    std::string chipColor;
    // hairlineFooter: the text at the start.
    std::string metaText;
    // belowArtwork: whether the row shows, and its parts in order (the rating part is `rating`
    // behind a star when rated).
    bool showMetadataRow = false;
    std::string rowLead;
    std::string rowSeparator;
};

// The footer label of a media type.
std::string cardTypeLabel(const std::string& mediaType);
MediaCardFacts mediaCardFacts(const MediaItem& item, bool showMediaTypeBadge);
// The themed card's inner radius: the radius less a positive border, within 0 .. 999.
double cardInnerRadius(double radius, double borderWidth);

class MediaCards : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The facts as a map (the fields above by name); an unreadable item gives only "title".
    Q_INVOKABLE QVariantMap facts(const QVariant& item, bool showMediaTypeBadge) const;
    Q_INVOKABLE double innerRadius(double radius, double borderWidth) const {
        return cardInnerRadius(radius, borderWidth);
    }
};

}  // namespace zelvik::app
