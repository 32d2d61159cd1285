#pragma once
// "printer": prints the page through WebKit's print operation, laid out by the page's print
// stylesheet (the page shows only what it wants printed while the call runs).

#include "host/shell/bridge.h"
#include "host/window/app_window.h"

namespace quarnel::host {

/// print: GTK's print dialog for the window (where the user can also save a PDF); answers
/// {printed} once the job has been handed over, false when the dialog was cancelled, and fails
/// with the print system's message. With `automation` also printToFile {path}: the next print
/// goes, without a dialog, into that PDF file. Runs on the GTK main thread.
[[nodiscard]] ServiceHandler printService(AppWindow& window, bool automation);

}  // namespace quarnel::host
