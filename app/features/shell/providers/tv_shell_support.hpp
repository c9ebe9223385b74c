// What the shell's QML reads of its hubs, chrome sizes and texts.
#pragma once

#include "core/navigation/app_type_components.hpp"

#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlComponent;

namespace zelvik::app {

class TvShellSupport : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TvShell)
    QML_SINGLETON

public:
    using QObject::QObject;

    // The 14 hub names in their declared order.
    Q_INVOKABLE QStringList hubs() const;
    // normalizeTvHubId by names; an unknown hub comes back as it is.
    Q_INVOKABLE QString normalizeHub(const QString& hub, const QString& density) const;
    // The hub's screen: "type" (its QML type), "key", "label" (the hub's name) and
    // "properties" (the arguments besides returnToSidebar, in the language of `locale`).
    Q_INVOKABLE QVariantMap hubScreen(const QString& hub, const QString& locale) const;
    // A compact hub's segments in the language of `locale`: { nodePrefix, tabKeyPrefix,
    // segments: [{ label, icon, type, key, arrowUpToSegment, properties }] } (properties: the
    // page's arguments besides returnToSidebar); empty for a single-page hub.
    Q_INVOKABLE QVariantMap hubSegments(const QString& hub, const QString& locale) const;
    // A component making one `type` of the App module, or null while the module has no such
    // type (a hub whose screen has not been written shows its placeholder).
    Q_INVOKABLE QQmlComponent* screenComponent(const QString& type);

    Q_INVOKABLE double railCollapsedWidth(int preset) const;
    Q_INVOKABLE double railExpandedWidth(int preset) const;
    Q_INVOKABLE double topBarHeight(int preset) const;

    // The exit screen's texts in the language of `locale`.
    Q_INVOKABLE QVariantMap exitTexts(const QString& locale) const;

private:
    AppTypeComponents m_components{this};
};

}  // namespace zelvik::app
