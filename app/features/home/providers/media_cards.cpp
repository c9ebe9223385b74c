/*
 * Formats one media item into the texts and flags for several poster card styles at once. The QML
 * entry point reads its value into an item, hands that to the plain C++ function and flattens the
 * result into a map. A value that cannot be read takes a shorter fallback map. Nothing is kept
 * between calls.
 */
#include "features/home/providers/media_cards.hpp"

#include "core/models/qml_values.hpp"

#include <algorithm>
#include <cmath>

namespace zelvik::app {

namespace {
constexpr const char* kDot = " \u00B7 ";
constexpr const char* kStar = "\u2605";

QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

std::string cardTypeLabel(const std::string& mediaType) {
    if (mediaType == "tv") return "TV";
    if (mediaType == "anime" || mediaType == "anilist") return "ANIME";
    if (mediaType == "asian_drama") return "DRAMA";
    return "FILM";
}

MediaCardFacts mediaCardFacts(const MediaItem& item, bool showMediaTypeBadge) {
    MediaCardFacts f;
    f.title = item.title;
    f.posterUrl = webImageAddress(item.posterUrl()).toStdString();
    f.year = item.year();
    // NaN compares false, so an invalid average is not rated.
    f.rated = item.voteAverage > 0;
    f.rating = item.formattedRating();
    f.typeLabel = cardTypeLabel(item.mediaType);
    const bool typed = !item.mediaType.empty();
    if (showMediaTypeBadge && typed) f.classicBadge = item.mediaType == "tv" ? "TV" : "MOVIE";

    const bool anime = item.mediaType == "anime" || item.mediaType == "anilist";
    // Anime decides the colour before the rating does, but the text still takes the rating: an
    // anime rated 8.1 gives "success" with "ANIME · ★8.1".
    f.chipColor = anime ? "success" : f.rated ? "rating" : "accent";
    f.chipText = f.typeLabel;
    if (f.rated)
        f.chipText += std::string(kDot) + kStar + f.rating;
    else if (!f.year.empty())
        f.chipText += kDot + f.year;

    if (showMediaTypeBadge)
        f.metaText = f.year.empty() ? f.typeLabel : f.typeLabel + kDot + f.year;
    else
        f.metaText = f.year.empty() ? f.typeLabel : f.year;

    const bool badge = showMediaTypeBadge && typed;
    f.showMetadataRow = !f.year.empty() || f.rated || badge;
    // The lead carries its own trailing dot only when a year or rating follows, so the row never
    // ends in a separator. A rated series from 2021 reads "TV · ", "2021", " · ", then the rating.
    if (badge) f.rowLead = f.typeLabel + (!f.year.empty() || f.rated ? kDot : "");
    if (!f.year.empty() && f.rated) f.rowSeparator = kDot;
    return f;
}

double cardInnerRadius(double radius, double borderWidth) {
    const double b = borderWidth > 0 ? borderWidth : 0;
    const double r = radius - b;
    // Caught before the clamp, which would hand NaN back unchanged. A radius of 12 with a border
    // of 2 gives 10; 4 with 6 gives 0.
    if (std::isnan(r)) return 0;
    return std::clamp(r, 0.0, 999.0);
}

QVariantMap MediaCards::facts(const QVariant& value, bool showMediaTypeBadge) const {
    const auto item = mediaItemFromQml(value);
    if (!item) {
        // The chip, rating and row texts are left out of this map, so QML reads them as undefined.
        const QVariantMap raw = value.toMap();
        return {{"title", raw.value("title").toString()}, {"posterUrl", QString()}, {"year", QString()},
                {"rated", false}, {"typeLabel", QStringLiteral("FILM")}, {"showMetadataRow", false}};
    }
    const MediaCardFacts f = mediaCardFacts(*item, showMediaTypeBadge);
    return {{"title", q(f.title)},
            {"posterUrl", q(f.posterUrl)},
            {"year", q(f.year)},
            {"rated", f.rated},
            {"rating", q(f.rating)},
            {"typeLabel", q(f.typeLabel)},
            {"classicBadge", q(f.classicBadge)},
            {"chipText", q(f.chipText)},
            {"chipColor", q(f.chipColor)},
            {"metaText", q(f.metaText)},
            {"showMetadataRow", f.showMetadataRow},
            {"rowLead", q(f.rowLead)},
            {"rowSeparator", q(f.rowSeparator)}};
}

}  // namespace zelvik::app
