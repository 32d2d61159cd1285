#pragma once
// Start-up of libsodium, shared by every wrapper over it.

namespace quarnel::crypto {

/// Initialises libsodium once per process (thread-safe); throws std::runtime_error when it
/// cannot start. Every function of this module that uses libsodium calls it first.
void ensureSodium();

}  // namespace quarnel::crypto
