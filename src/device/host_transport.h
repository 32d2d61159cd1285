#pragma once
// The device transport over the host's USB serial link: lines are collected by polling the
// link every 50 ms while the transport is open.

#include <memory>

#include "core/event_loop.h"
#include "core/platform/serial_link.h"
#include "device/transport.h"

namespace quarnel::device {

/// How often an open transport collects the link's received lines, in milliseconds.
inline constexpr Millis kPollInterval = 50;

/// Opens `link` and starts polling it on the calling loop. Raises UserError with the
/// device-not-found, no-permission or could-not-open message. The transport does not keep the
/// link alive: once its owner drops it, the line counts as gone.
[[nodiscard]] Task<std::unique_ptr<DeviceTransport>> hostTransport(std::shared_ptr<SerialLink> link,
                                                                   TransportCallbacks callbacks);

/// A TransportOpener over `link`; without a link (null) every opening fails with the
/// device-not-found message.
[[nodiscard]] TransportOpener hostTransportOpener(std::shared_ptr<SerialLink> link);

/// The message for a failed `open` of the link with error text `error`.
[[nodiscard]] std::string openErrorText(std::string_view error);

}  // namespace quarnel::device
