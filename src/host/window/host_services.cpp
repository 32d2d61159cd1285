/*
 * Chooses the opener and notifier once, at construction: a unique_ptr owns each, and a raw pointer
 * to the same object serves the accessors.
 */
#include "host/window/host_services.h"

#include "host/services/desktop_notifier.h"
#include "host/services/gtk/gtk_clipboard.h"
#include "host/services/system_opener.h"

namespace quarnel::host {

HostServices::HostServices(bool automation) {
  if (automation) {
    // Kept under the concrete type, which the automation service takes; the other mode leaves
    // these null.
    recordingOpener_ = std::make_unique<RecordingOpener>();
    recordingNotifier_ = std::make_unique<RecordingNotifier>();
    opener_ = recordingOpener_.get();
    notifier_ = recordingNotifier_.get();
  }
  // Created in both modes, unlike the other two.
  clipboard_ = std::make_unique<GtkTextClipboard>();
  if (!automation) {
    systemOpener_ = std::make_unique<SystemOpener>();
    systemNotifier_ = std::make_unique<DesktopNotifier>("Quarnel");
    opener_ = systemOpener_.get();
    notifier_ = systemNotifier_.get();
  }
}

HostServices::~HostServices() = default;

}  // namespace quarnel::host
