#include "crypto/wipe_json.h"

#include <vector>

#include "crypto/secure_buffer.h"

namespace quarnel::crypto {

void wipeStrings(Json& value) noexcept {
  try {
    std::vector<Json*> pending{&value};
    while (!pending.empty()) {
      Json* next = pending.back();
      pending.pop_back();
      if (next->is_string()) {
        auto& text = next->get_ref<std::string&>();
        memzero(text.data(), text.size());
      } else if (next->is_structured()) {
        for (Json& child : *next) pending.push_back(&child);
      }
    }
  } catch (...) {
    // Only the list of pending values can fail to grow; what was reached is wiped.
  }
}

}  // namespace quarnel::crypto
