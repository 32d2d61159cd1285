#pragma once
// The host services the page reaches directly: the link opener, the clipboard and
// notifications. An automation run records links and notifications instead of showing them.

#include <memory>

#include "core/platform/clipboard.h"
#include "core/platform/notifier.h"
#include "core/platform/opener.h"
#include "host/shell/page_services.h"

namespace quarnel::host {

class HostServices {
 public:
  /// The desktop's services, or with `automation` the recording opener and notifier. Call on
  /// the GTK main thread after gtk_init.
  explicit HostServices(bool automation);
  ~HostServices();
  HostServices(const HostServices&) = delete;
  HostServices& operator=(const HostServices&) = delete;

  [[nodiscard]] Opener& opener() const { return *opener_; }
  [[nodiscard]] Clipboard& clipboard() const { return *clipboard_; }
  [[nodiscard]] Notifier& notifier() const { return *notifier_; }
  /// The recording services of an automation run; null otherwise.
  [[nodiscard]] RecordingOpener* recordingOpener() const { return recordingOpener_.get(); }
  [[nodiscard]] RecordingNotifier* recordingNotifier() const { return recordingNotifier_.get(); }

 private:
  std::unique_ptr<Opener> systemOpener_;
  std::unique_ptr<Notifier> systemNotifier_;
  std::unique_ptr<RecordingOpener> recordingOpener_;
  std::unique_ptr<RecordingNotifier> recordingNotifier_;
  std::unique_ptr<Clipboard> clipboard_;
  Opener* opener_ = nullptr;
  Notifier* notifier_ = nullptr;
};

}  // namespace quarnel::host
