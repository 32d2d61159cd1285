#pragma once
// Requests and answers carry passwords and seed phrases as JSON text; the JSON library frees
// its strings without wiping them.

#include "core/json.h"

namespace quarnel::crypto {

/// Overwrites every string in `value` (object keys excepted) with zeros, in place; the shape of
/// the value stays, so it can still be destroyed or reported. Walks without recursion.
void wipeStrings(Json& value) noexcept;

/// Wipes `value`'s strings when it goes out of scope, whichever way the scope is left.
class WipeStringsOnExit {
 public:
  explicit WipeStringsOnExit(Json& value) : value_(value) {}
  ~WipeStringsOnExit() { wipeStrings(value_); }
  WipeStringsOnExit(const WipeStringsOnExit&) = delete;
  WipeStringsOnExit& operator=(const WipeStringsOnExit&) = delete;

 private:
  Json& value_;
};

}  // namespace quarnel::crypto
