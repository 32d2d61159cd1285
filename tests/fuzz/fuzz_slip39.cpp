// Pasted SLIP-39 shares from arbitrary text: cutting and reading either give shares or a
// user's message, never anything else.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/errors.h"
#include "crypto/slip39.h"

using namespace quarnel::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto shares = cutShares(text);
  std::size_t words = 0;
  for (const auto& share : shares) {
    if (share.empty()) std::abort();
    words +=
        1 + static_cast<std::size_t>(std::count(share.view().begin(), share.view().end(), ' '));
  }
  if (words > size) std::abort();
  try {
    (void)restoreSeed(shares);
  } catch (const quarnel::UserError&) {
  }
  return 0;
}
