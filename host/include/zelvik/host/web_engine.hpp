// The web engine behind the trailer page, readied before the application object exists.
#pragma once

namespace zelvik::host {

// Initialises the Qt Quick web engine; call before the QGuiApplication is made. Running as root,
// Chromium refuses to start sandboxed, so the sandbox is turned off then (and that is logged).
void prepareWebEngine();

}  // namespace zelvik::host
