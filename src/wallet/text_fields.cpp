/*
 * Scans typed secrets byte by byte and throws a translated UserError worded for the field at the
 * first control character; other text passes, the empty one included.
 */
#include "wallet/text_fields.h"

#include "core/errors.h"
#include "core/translate.h"

namespace quarnel {

bool hasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed; bytes from 0x80 up would then compare below 0x20 and every
    // Cyrillic letter would be refused.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F are the two bytes C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      // So C2 85 is refused, while the no-break space C2 A0 passes.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

void checkTextField(std::string_view text, TextField field) {
  if (!hasControlCharacter(text)) return;
  switch (field) {
    case TextField::password:
      throw UserError(translate("Пароль не може містити керувальних символів"));
    case TextField::duressPassword:
      throw UserError(translate("Пароль під примусом не може містити керувальних символів"));
    case TextField::limitCode:
      throw UserError(translate("Код ліміту не може містити керувальних символів"));
    case TextField::passphrase:
      throw UserError(translate("Парольна фраза не може містити керувальних символів"));
  }
}

}  // namespace quarnel
