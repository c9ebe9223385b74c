// The on-screen keyboard for a remote: Qt's virtual keyboard as the window's input method, its
// panel at the bottom of the window, and the keys of the remote routed to it while it shows.
#pragma once

#include <QJSValue>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <set>

class QQuickWindow;

namespace zelvik::app {

// Chooses Qt's virtual keyboard as the input method unless the environment chose one; call it
// before the application object exists.
void selectOnScreenKeyboard();
// Whether the input method is Qt's virtual keyboard.
bool onScreenKeyboardSelected();
// The keyboard's panel (App's OnScreenKeyboard) laid over `window`'s content, above every page
// and dialog; null, with a warning, when the input method is another or the panel cannot load.
QQuickItem* addOnScreenKeyboard(QQmlEngine& engine, QQuickWindow& window);

// While `active`, the window's arrow and OK key events from the system (select, enter, return) go
// to `handler` before the focused item: handler(key, pressed, autoRepeat) answers true when it
// took the event.
// OK arrives as Qt.Key_Return. A release follows its press: when the handler left the press to
// the focused item, the release goes there too.
class KeyboardRemoteKeys : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active MEMBER m_active NOTIFY activeChanged)
    Q_PROPERTY(QJSValue handler READ handler WRITE setHandler NOTIFY handlerChanged)
    // Whether the window's input method is the on-screen keyboard at all.
    Q_PROPERTY(bool selected READ selected CONSTANT)

public:
    explicit KeyboardRemoteKeys(QQuickItem* parent = nullptr);
    ~KeyboardRemoteKeys() override;

    bool selected() const { return onScreenKeyboardSelected(); }
    QJSValue handler() const { return m_handler; }
    void setHandler(const QJSValue& handler) {
        m_handler = handler;
        Q_EMIT handlerChanged();
    }

Q_SIGNALS:
    void activeChanged();
    void handlerChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QQuickWindow* window);

    bool m_active = false;
    QJSValue m_handler;
    QPointer<QQuickWindow> m_window;
    std::set<int> m_taken;  // keys whose press the handler took: their release goes to it too
};

}  // namespace zelvik::app
