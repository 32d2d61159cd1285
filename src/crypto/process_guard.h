#pragma once
// The programs hold passwords and seed phrases in memory; a core file would write them to disk.

namespace quarnel::crypto {

/// Turns core files off for this process and the processes it starts (RLIMIT_CORE 0) and, unless
/// `stayInspectable`, makes it undumpable (PR_SET_DUMPABLE 0): no core through a pipe handler
/// either, and no other process of the user may attach to it or read its memory. False when the
/// system refused a step. Call first thing in main, before any secret exists.
[[nodiscard]] bool keepSecretsOutOfCoreDumps(bool stayInspectable = false) noexcept;

}  // namespace quarnel::crypto
