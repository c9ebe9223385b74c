// Records as QML holds them: JSON values as plain QVariant trees, and a catalogue item as its
// map form. QML numbers are doubles, so a whole double reads back as an integer.
#pragma once

#include "core/models/media_item.hpp"

#include <QVariant>
#include <QVariantMap>

#include <boost/json/fwd.hpp>

#include <optional>

namespace zelvik::app {

QVariant toQmlValue(const boost::json::value& value);
// Null, bool, numbers, text, lists and maps (a QJSValue is read through its variant form);
// anything else reads as null.
boost::json::value fromQmlValue(const QVariant& value);

// The item's map form as a QVariantMap.
QVariantMap mediaItemToQml(const MediaItem& item);
// None when the value is not an item's map form.
std::optional<MediaItem> mediaItemFromQml(const QVariant& value);

// The address itself when it is an http(s) address with a host, else empty: outside data may
// name other schemes, which count as no image.
QString webImageAddress(const QString& address);
QString webImageAddress(const std::string& address);

}  // namespace zelvik::app
