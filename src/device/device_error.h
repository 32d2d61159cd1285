#pragma once
// The device's coded errors and the messages people read for them.

#include <string>
#include <string_view>

#include "core/errors.h"

namespace quarnel::device {

/// A failure of a device request: a `code` ("locked", "busy", "timeout", "closed", "proto", …)
/// and the translated message of that code.
class DeviceError : public UserError {
 public:
  DeviceError(std::string code, const std::string& message)
      : UserError(message), code_(std::move(code)) {}
  /// The error code as the device sent it, or "timeout", "closed", "proto" made by the app.
  [[nodiscard]] const std::string& code() const noexcept { return code_; }

 private:
  std::string code_;
};

/// The message of a device error code in the current language; `detail` fills the codes that
/// carry one ("badtx", "badpath", and any code the app does not know).
[[nodiscard]] std::string deviceErrorText(std::string_view code, std::string_view detail = {});

/// A DeviceError of `code` with its message from deviceErrorText.
[[nodiscard]] DeviceError makeDeviceError(std::string_view code, std::string_view detail = {});

/// DeviceError "proto" with the given (already translated) message.
[[nodiscard]] DeviceError protoError(const std::string& message);

}  // namespace quarnel::device
