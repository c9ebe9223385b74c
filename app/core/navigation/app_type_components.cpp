/*
 * Compiles a one-line QML document that instantiates the named type and remembers the outcome by
 * name, so a repeated lookup neither compiles nor logs again.
 */
#include "core/navigation/app_type_components.hpp"

#include <QDebug>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

namespace zelvik::app {

QQmlComponent* AppTypeComponents::component(const QString& type, const char* tag) {
    // The guarded pointer turns null if the component was deleted elsewhere, and it is then built
    // anew.
    if (auto it = m_components.find(type); it != m_components.end() && *it) return *it;
    if (m_missing.contains(type)) return nullptr;
    QQmlEngine* engine = qmlEngine(m_owner);
    // Not recorded as missing, so a later call can succeed once the owner has an engine.
    if (!engine) return nullptr;
    auto* component = new QQmlComponent(engine, m_owner);
    component->setData("import App\n" + type.toUtf8() + " {}\n",
                       QUrl(QStringLiteral("qrc:/App/types/") + type + QStringLiteral(".qml")));
    if (component->isError()) {
        // Only a type that does not exist yet is expected; anything else is a fault of that type.
        if (!component->errorString().contains(QStringLiteral("is not a type")))
            qWarning().noquote() << tag << type << "failed:" << component->errorString();
        m_missing.insert(type);
        delete component;
        return nullptr;
    }
    m_components.insert(type, component);
    return component;
}

}  // namespace zelvik::app
