/*
 * Connects a Qt Quick item on the UI thread with a renderer that draws mpv's frames on the render
 * thread. At each synchronisation the renderer compares the item's current core with its own and
 * swaps render contexts if they differ. Calls in the other direction pass through a shared relay,
 * which queues them onto the item's thread. mpv's update callback thus requests a repaint, and
 * each newly drawn frame is reported back for the counter and the first-frame signal.
 */
#include "features/player/video/mpv_video_item.hpp"

#include "features/player/video/mpv_core.hpp"
#include "features/player/video/video_player_controller.hpp"

#include <mpv/render_gl.h>

#include <QDebug>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickOpenGLUtils>

#include <mutex>

namespace zelvik::app {

// Lets mpv's threads and the render thread reach the item while it exists.
struct MpvVideoItem::Relay {
    std::mutex mutex;
    MpvVideoItem* item = nullptr;

    // The lock is held while the call is queued, so the item's destructor cannot complete in
    // between. A call still queued when the item goes is dropped, as the item is its context.
    void post(std::function<void(MpvVideoItem*)> call) {
        std::lock_guard lock(mutex);
        if (!item) return;
        MpvVideoItem* target = item;
        QMetaObject::invokeMethod(target, [target, call = std::move(call)] { call(target); }, Qt::QueuedConnection);
    }
};

namespace {

// mpv resolves its GL functions through this, so a context must be current on the calling thread.
void* procAddress(void*, const char* name) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(QByteArray(name))) : nullptr;
}

class MpvRenderer final : public QQuickFramebufferObject::Renderer {
public:
    explicit MpvRenderer(std::shared_ptr<MpvVideoItem::Relay> relay) : m_relay(std::move(relay)) {}
    ~MpvRenderer() override { release(); }

    void synchronize(QQuickFramebufferObject* item) override {
        std::shared_ptr<MpvCore> wanted = static_cast<MpvVideoItem*>(item)->currentCore();
        // A core that refused a render context is not tried again at every synchronisation.
        if (wanted == m_core || (wanted && wanted.get() == m_refused)) return;
        release();
        if (wanted) attach(std::move(wanted));
    }

    QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override {
        return new QOpenGLFramebufferObject(size);
    }

    void render() override {
        if (!m_context) {
            QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
            gl->glClearColor(0, 0, 0, 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        // The flag separates a new video frame from a repaint of the old one, for instance after a
        // resize; only new frames are counted.
        const bool fresh = (mpv_render_context_update(m_context) & MPV_RENDER_UPDATE_FRAME) != 0;
        QOpenGLFramebufferObject* target = framebufferObject();
        mpv_opengl_fbo fbo{int(target->handle()), target->width(), target->height(), 0};
        int flipY = 0;
        int block = 0;  // Qt's loop paces frames; mpv must not sleep here
        mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                     {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                     {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context_render(m_context, params);
        // mpv changes GL state that Qt Quick's own drawing relies on.
        QQuickOpenGLUtils::resetOpenGLState();
        if (fresh) {
            m_core->framesRendered.fetch_add(1);
            // Serves only as an identity to compare on the UI thread; it is not dereferenced
            // there.
            const MpvCore* core = m_core.get();
            m_relay->post([core](MpvVideoItem* item) { item->frameDrawn(core); });
        }
    }

private:
    void attach(std::shared_ptr<MpvCore> core) {
        mpv_opengl_init_params gl{procAddress, nullptr};
        char apiType[] = MPV_RENDER_API_TYPE_OPENGL;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, apiType},
                                     {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (const int rc = mpv_render_context_create(&m_context, core->handle, params); rc < 0) {
            qWarning().noquote() << "[PLAYER] video surface failed:" << mpv_error_string(rc);
            m_context = nullptr;
            m_refused = core.get();
            return;
        }
        // mpv calls this from its own threads, where its API must not be used, so it only posts a
        // repaint. The raw relay pointer holds because the renderer frees the context before its
        // share of the relay goes.
        mpv_render_context_set_update_callback(
            m_context,
            [](void* relay) {
                static_cast<MpvVideoItem::Relay*>(relay)->post([](MpvVideoItem* item) { item->update(); });
            },
            m_relay.get());
        m_core = std::move(core);
        // Set before the owner is notified, so a start waiting for the surface finds the flag
        // already true.
        m_core->renderContextReady.store(true);
        m_core->notifyRenderContextReady();
    }

    // Frees the render context before the core can go: mpv must not be destroyed under it.
    void release() {
        if (m_context) {
            mpv_render_context_free(m_context);
            m_context = nullptr;
        }
        if (m_core) {
            m_core->renderContextReady.store(false);
            m_core.reset();
        }
    }

    std::shared_ptr<MpvVideoItem::Relay> m_relay;
    std::shared_ptr<MpvCore> m_core;
    const MpvCore* m_refused = nullptr;
    mpv_render_context* m_context = nullptr;
};

}  // namespace

MpvVideoItem::MpvVideoItem(QQuickItem* parent) : QQuickFramebufferObject(parent), m_relay(std::make_shared<Relay>()) {
    m_relay->item = this;
}

// The renderer may outlive the item and keeps the relay alive; clearing the pointer under the lock
// turns later posts into no-ops.
MpvVideoItem::~MpvVideoItem() {
    std::lock_guard lock(m_relay->mutex);
    m_relay->item = nullptr;
}

QObject* MpvVideoItem::controller() const { return m_controller.data(); }

void MpvVideoItem::setController(QObject* controller) {
    // An object of another type casts to null and is treated as no controller.
    auto* next = qobject_cast<VideoPlayerController*>(controller);
    if (next == m_controller) return;
    if (m_controller) disconnect(m_controller, nullptr, this, nullptr);
    m_controller = next;
    m_firstFrameSeen = false;
    if (next) {
        // The controller has given up its core by the time this arrives, so the repaint's
        // synchronisation sees null and frees the render context.
        connect(next, &VideoPlayerController::coreReleased, this, &QQuickItem::update);
        connect(next, &QObject::destroyed, this, &QQuickItem::update);
    }
    update();
    Q_EMIT controllerChanged();
}

std::shared_ptr<MpvCore> MpvVideoItem::currentCore() const {
    return m_controller ? m_controller->core() : nullptr;
}

QQuickFramebufferObject::Renderer* MpvVideoItem::createRenderer() const { return new MpvRenderer(m_relay); }

// Frames of any core raise the count, but the first-frame signal needs one from the bound
// controller. A report still queued from the previous core after a switch therefore cannot trigger
// it.
void MpvVideoItem::frameDrawn(const MpvCore* core) {
    ++m_framesRendered;
    Q_EMIT framesRenderedChanged();
    if (!m_firstFrameSeen && m_controller && m_controller->core().get() == core) {
        m_firstFrameSeen = true;
        Q_EMIT firstFrameRendered();
    }
}

}  // namespace zelvik::app
