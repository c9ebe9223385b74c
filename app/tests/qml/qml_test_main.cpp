#include <QCoreApplication>
#include <QKeyEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>

// Qt Quick Test cannot send auto-repeated key presses; tests reach this helper as `keys`.
class KeySender : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void repeatPress(QQuickItem* anyItem, int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(anyItem->window(), &event);
    }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->rootContext()->setContextProperty("keys", &sender_);
    }

private:
    KeySender sender_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_qml, Setup)

#include "qml_test_main.moc"
