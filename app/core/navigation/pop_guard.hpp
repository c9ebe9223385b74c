// A page's say over being popped: while `canPop` is false, a pop the page stack is asked for
// (back, escape, Navigator.maybePop) is refused and `popRefused` runs instead. Declare it
// anywhere inside the page (or inside a dialog opened with Navigator.showDialog).
#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace zelvik::app {

class PopGuard : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool canPop MEMBER m_canPop NOTIFY canPopChanged)

public:
    explicit PopGuard(QQuickItem* parent = nullptr);
    ~PopGuard() override;

    bool canPop() const { return m_canPop; }

    // The first guard under `route` that refuses, or null when the route may be popped.
    static PopGuard* refusingGuardIn(const QQuickItem* route);

Q_SIGNALS:
    void canPopChanged();
    void popRefused();

private:
    bool m_canPop = true;
};

}  // namespace zelvik::app
