// The web engine behind the trailer page, readied before the application object exists but
// loaded only when the trailer page first opens.
#pragma once

namespace zelvik::host {

// Readies the process for the Qt Quick web engine without loading it; call before the
// QGuiApplication is made. Running as root, Chromium refuses to start sandboxed, so the sandbox is
// turned off then (and that is logged).
void prepareWebEngine();

}  // namespace zelvik::host
