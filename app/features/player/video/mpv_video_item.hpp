// Draws the frames of a VideoPlayerController through mpv's OpenGL render API (the window's
// graphics API must be OpenGL). The render context is made on the render thread when a
// controller is bound, and freed there when the controller is disposed, replaced or the item goes.
#pragma once

#include <QPointer>
#include <QQuickFramebufferObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace zelvik::app {

class VideoPlayerController;
struct MpvCore;

class MpvVideoItem : public QQuickFramebufferObject {
    Q_OBJECT
    QML_ELEMENT
    // A VideoPlayerController, or null for a black surface.
    Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
    // Video frames drawn since the item was made.
    Q_PROPERTY(quint64 framesRendered READ framesRendered NOTIFY framesRenderedChanged)
public:
    explicit MpvVideoItem(QQuickItem* parent = nullptr);
    ~MpvVideoItem() override;

    QObject* controller() const;
    void setController(QObject* controller);
    quint64 framesRendered() const { return m_framesRendered; }

    Renderer* createRenderer() const override;
    // The core the renderer should hold: the bound controller's while it lives. Render thread,
    // while the UI thread is blocked in synchronisation.
    std::shared_ptr<MpvCore> currentCore() const;

    struct Relay;
    // The renderer drew a new frame of `core`.
    void frameDrawn(const MpvCore* core);

Q_SIGNALS:
    void controllerChanged();
    void framesRenderedChanged();
    // A video frame was drawn for the first time since the controller was bound.
    void firstFrameRendered();

private:
    QPointer<VideoPlayerController> m_controller;
    std::shared_ptr<Relay> m_relay;
    quint64 m_framesRendered = 0;
    bool m_firstFrameSeen = false;
};

}  // namespace zelvik::app
