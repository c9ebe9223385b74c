// Components of App module types looked up by name, for screens that plug in once their type
// exists (a hub's screen, a page a screen opens, a home stage).
#pragma once

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>

class QObject;
class QQmlComponent;

namespace zelvik::app {

class AppTypeComponents {
public:
    // The components are children of `owner` and are made in its QML engine.
    explicit AppTypeComponents(QObject* owner) : m_owner(owner) {}

    // The component making `type`, or null while the module has no such type (any other fault
    // of the type is logged under `tag`).
    QQmlComponent* component(const QString& type, const char* tag);

private:
    QObject* m_owner;
    QHash<QString, QPointer<QQmlComponent>> m_components;
    QSet<QString> m_missing;
};

}  // namespace zelvik::app
