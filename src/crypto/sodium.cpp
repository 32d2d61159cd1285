/*
 * Runs sodium_init in the initialiser of a function-local static, so a start that threw is tried
 * again on the next call.
 */
#include "crypto/sodium.h"

#include <sodium.h>

#include <stdexcept>

namespace quarnel::crypto {

void ensureSodium() {
  static const bool started = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    return true;
  }();
  (void)started;
}

}  // namespace quarnel::crypto
