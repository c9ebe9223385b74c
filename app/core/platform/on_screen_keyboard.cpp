#include "core/platform/on_screen_keyboard.hpp"

#include <QDebug>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace zelvik::app {

namespace {

constexpr const char* kPanelUrl = "qrc:/App/core/platform/OnScreenKeyboard.qml";
constexpr const char* kInputMethod = "qtvirtualkeyboard";

// OK of the remote and the keyboard's enter keys read as one key.
int remoteKey(int key) {
    switch (key) {
    case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down: return key;
    case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Select: return Qt::Key_Return;
    default: return 0;
    }
}

}  // namespace

void selectOnScreenKeyboard() {
    if (!qEnvironmentVariableIsSet("QT_IM_MODULE")) qputenv("QT_IM_MODULE", kInputMethod);
}

bool onScreenKeyboardSelected() { return qEnvironmentVariable("QT_IM_MODULE") == QLatin1String(kInputMethod); }

QQuickItem* addOnScreenKeyboard(QQmlEngine& engine, QQuickWindow& window) {
    if (!onScreenKeyboardSelected()) {
        qWarning() << "[OnScreenKeyboard] another input method is chosen:" << qEnvironmentVariable("QT_IM_MODULE");
        return nullptr;
    }
    QQmlComponent component(&engine, QUrl(QString::fromLatin1(kPanelUrl)));
    QObject* made = component.create();
    auto* panel = qobject_cast<QQuickItem*>(made);
    if (!panel) {
        // Without Qt's virtual keyboard installed the app runs on, without an on-screen keyboard.
        qWarning().noquote() << "[OnScreenKeyboard] not available:" << component.errorString();
        delete made;
        return nullptr;
    }
    panel->setParent(window.contentItem());
    panel->setParentItem(window.contentItem());
    return panel;
}

KeyboardRemoteKeys::KeyboardRemoteKeys(QQuickItem* parent) : QQuickItem(parent) {}

KeyboardRemoteKeys::~KeyboardRemoteKeys() { watch(nullptr); }

void KeyboardRemoteKeys::itemChange(ItemChange change, const ItemChangeData& data) {
    if (change == ItemSceneChange) watch(data.window);
    QQuickItem::itemChange(change, data);
}

void KeyboardRemoteKeys::watch(QQuickWindow* window) {
    if (m_window) m_window->removeEventFilter(this);
    m_window = window;
    m_taken.clear();
    if (m_window) m_window->installEventFilter(this);
}

// A filter on the window sees a key before the window hands it to the focused item. Only the
// system's (the remote's) keys are the keyboard's to take: the key events the keyboard sends
// itself, such as the Return of its enter key, pass the window too and belong to the input (taken,
// they would press the enter key again, endlessly).
bool KeyboardRemoteKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    if (!event->spontaneous()) return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const int key = remoteKey(keyEvent->key());
    if (key == 0) return false;
    const bool pressed = event->type() == QEvent::KeyPress;
    if (!pressed) {
        // The release of a press the handler took, even when the panel closed in between.
        if (!m_taken.erase(key)) return false;
        if (m_handler.isCallable()) m_handler.call({key, false, keyEvent->isAutoRepeat()});
        return true;
    }
    if (!m_active || !m_handler.isCallable()) return false;
    const QJSValue taken = m_handler.call({key, true, keyEvent->isAutoRepeat()});
    if (taken.isError()) {
        qWarning().noquote() << "[OnScreenKeyboard]" << taken.toString();
        return false;
    }
    if (!taken.toBool()) return false;
    m_taken.insert(key);
    return true;
}

}  // namespace zelvik::app
