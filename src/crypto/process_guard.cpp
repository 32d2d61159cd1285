#include "crypto/process_guard.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace quarnel::crypto {

// LeakSanitizer stays usable: it makes the process dumpable for the moment it attaches to its
// threads and restores the flag afterwards.
bool keepSecretsOutOfCoreDumps(bool stayInspectable) noexcept {
  const rlimit none{0, 0};
  bool ok = ::setrlimit(RLIMIT_CORE, &none) == 0;
  if (!stayInspectable) ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ok;
  return ok;
}

}  // namespace quarnel::crypto
