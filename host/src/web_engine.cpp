#include "zelvik/host/web_engine.hpp"

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>

#include <cstdio>
#include <unistd.h>

namespace zelvik::host {

void prepareWebEngine() {
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", QByteArrayLiteral("1"));
        // Before the application object, so the message handler is the default one: plain stderr.
        std::fputs("[web view] running as root: the web engine's sandbox is off\n", stderr);
    }
    // All the web view needs of the start: the windows' OpenGL contexts shared with the one the
    // application object makes, so that its frames can be drawn in the window. The web engine
    // itself (its libraries, Chromium) is loaded with the trailer page's QML, on first use.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace zelvik::host
