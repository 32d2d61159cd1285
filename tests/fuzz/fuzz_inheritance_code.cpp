// Inheritance codes as a heir may type them: any text is either refused with a user's message
// or read as an id and a key that, written out again, read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "crypto/base32.h"
#include "protect/inheritance.h"

using namespace quarnel::protect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  InheritanceCode code;
  try {
    code = parseInheritanceCode(text);
  } catch (const quarnel::UserError&) {
    return 0;
  }
  if (code.id.size() != 16 || code.key.size() != 32) std::abort();
  for (char c : code.id + std::string(code.key.view()))
    if (quarnel::crypto::kCrockfordAlphabet.find(c) == std::string_view::npos) std::abort();
  const auto again = parseInheritanceCode(formatInheritanceCode(code.id, code.key.view()).view());
  if (again.id != code.id || again.key.view() != code.key.view()) std::abort();
  return 0;
}
