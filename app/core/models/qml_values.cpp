/*
 * Converts JSON trees to QVariant trees and back, one level per recursive call, and checks image
 * addresses. An item travels to QML through toMap and toQmlValue, and returns through fromQmlValue
 * and fromMap. The way back does not keep exact number types, and a value with no JSON counterpart
 * turns into null instead of failing.
 */
#include "core/models/qml_values.hpp"

#include <QJSValue>
#include <QUrl>
#include <QVariantList>

#include <boost/json.hpp>

#include <cmath>
#include <stdexcept>

namespace json = boost::json;

namespace zelvik::app {

QVariant toQmlValue(const json::value& value) {
    switch (value.kind()) {
    // Null becomes an invalid variant, which QML sees as undefined; fromQmlValue turns it back
    // into null.
    case json::kind::null: return QVariant();
    case json::kind::bool_: return value.get_bool();
    case json::kind::int64: return QVariant::fromValue<qint64>(value.get_int64());
    case json::kind::uint64: return QVariant::fromValue<quint64>(value.get_uint64());
    case json::kind::double_: return value.get_double();
    case json::kind::string: {
        const json::string& s = value.get_string();
        // Passing the byte length keeps text after an embedded zero byte.
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    }
    case json::kind::array: {
        QVariantList list;
        list.reserve(static_cast<qsizetype>(value.get_array().size()));
        for (const json::value& e : value.get_array()) list.push_back(toQmlValue(e));
        return list;
    }
    case json::kind::object: {
        QVariantMap map;
        for (const auto& member : value.get_object())
            map.insert(QString::fromUtf8(member.key().data(), static_cast<qsizetype>(member.key().size())),
                       toQmlValue(member.value()));
        return map;
    }
    }
    return QVariant();
}

json::value fromQmlValue(const QVariant& input) {
    QVariant value = input;
    // Unwrapping comes first because the switch below matches plain types and has no case for a
    // QJSValue.
    if (value.metaType() == QMetaType::fromType<QJSValue>()) value = value.value<QJSValue>().toVariant();
    // Covers undefined, an invalid variant, and JavaScript null, a valid variant that holds null.
    if (!value.isValid() || value.isNull()) return nullptr;
    switch (value.metaType().id()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar: return static_cast<std::int64_t>(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: return static_cast<std::uint64_t>(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        // 8.0 returns as the integer 8, while 7.5 stays a double. The finite check keeps NaN and
        // infinity away from the integer cast, which is undefined for them.
        const double d = value.toDouble();
        // Whole numbers of the safe integer range were integers before they met JavaScript.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0)
            return static_cast<std::int64_t>(d);
        return d;
    }
    case QMetaType::QString: return json::string(value.toString().toStdString());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        json::array a;
        for (const QVariant& e : value.toList()) a.push_back(fromQmlValue(e));
        return a;
    }
    case QMetaType::QVariantMap: {
        json::object o;
        const QVariantMap map = value.toMap();
        // QVariantMap is sorted by key, so the object's members come out in key order, not in the
        // order they were first written.
        for (auto it = map.begin(); it != map.end(); ++it) o[it.key().toStdString()] = fromQmlValue(it.value());
        return o;
    }
    default: break;
    }
    // Other sequence types have no case above but may still convert to a list.
    if (value.canConvert<QVariantList>() && value.metaType().id() != QMetaType::QString) {
        json::array a;
        for (const QVariant& e : value.toList()) a.push_back(fromQmlValue(e));
        return a;
    }
    return nullptr;
}

QVariantMap mediaItemToQml(const MediaItem& item) { return toQmlValue(item.toMap()).toMap(); }

// A value that is not an object and a map that fromMap rejects both give none, so callers need not
// catch std::invalid_argument.
std::optional<MediaItem> mediaItemFromQml(const QVariant& value) {
    const json::value v = fromQmlValue(value);
    if (!v.is_object()) return std::nullopt;
    try {
        return MediaItem::fromMap(v.get_object());
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

QString webImageAddress(const QString& address) {
    // Strict mode rejects a malformed address instead of repairing it. The host check drops forms
    // such as "http:/a.png".
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return {};
    const QString scheme = url.scheme().toLower();
    // The caller's own text is returned, not QUrl's normalised form.
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ? address : QString();
}

QString webImageAddress(const std::string& address) { return webImageAddress(QString::fromStdString(address)); }

}  // namespace zelvik::app
