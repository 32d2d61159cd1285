#pragma once
// Rules on the text a user types for a secret or a name, shared by every place that stores one.

#include <string_view>

namespace quarnel {

/// Whether `text` (UTF-8) holds a control character: C0 (U+0000 to U+001F), DEL or C1 (U+0080
/// to U+009F).
[[nodiscard]] bool hasControlCharacter(std::string_view text);

/// The secrets a user types, which must not hold control characters (names: checkName).
enum class TextField { password, duressPassword, limitCode, passphrase };

/// Raises a translated UserError naming `field` when `text` holds a control character. A NUL at
/// the end of a secret would otherwise open what the secret without it opens: HMAC pads short
/// keys with zeros.
void checkTextField(std::string_view text, TextField field);

}  // namespace quarnel
