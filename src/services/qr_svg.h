#pragma once
// QR codes (ISO/IEC 18004) as SVG: what the receive dialog and the check links show.

#include <string>
#include <string_view>

namespace quarnel {

/// The QR code of `text` at error-correction level L, in the smallest version that holds it,
/// with the mask chosen by the encoder, as an SVG image: 10 units per module, a quiet zone of
/// one module, black modules on white. Throws std::invalid_argument for an empty text or one
/// too long for any version.
[[nodiscard]] std::string qrSvg(std::string_view text);

}  // namespace quarnel
