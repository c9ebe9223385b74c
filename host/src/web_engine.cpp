#include "zelvik/host/web_engine.hpp"

#include <QByteArray>
#include <QtGlobal>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <cstdio>
#include <unistd.h>

namespace zelvik::host {

void prepareWebEngine() {
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", QByteArrayLiteral("1"));
        // Before the application object, so the message handler is the default one: plain stderr.
        std::fputs("[web view] running as root: the web engine's sandbox is off\n", stderr);
    }
    QtWebEngineQuick::initialize();
}

}  // namespace zelvik::host
