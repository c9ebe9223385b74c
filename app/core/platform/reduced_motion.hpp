// Whether the desktop asks applications to reduce motion. On GNOME that is the
// "enable-animations" key of org.gnome.desktop.interface, read through GSettings; without the
// schema or the key motion stays on.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace zelvik::app {

class ReducedMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using Source = std::function<bool()>;
    using QObject::QObject;

    // The platform's disable-animations flag, read at the moment of the call.
    Q_INVOKABLE bool disableAnimations() const;

    // Replaces where the flag is read from; an empty source restores the desktop's setting.
    static void setSource(Source source);

    // GNOME's setting: true when "enable-animations" is false.
    static bool readGnomeSetting();
};

}  // namespace zelvik::app
