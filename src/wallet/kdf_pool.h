#pragma once
// The KDF pool: scrypt takes 64 MiB and a noticeable fraction of a second per record, so every
// encryption and decryption of a record runs on two worker threads of its own and the result
// comes back to the engine loop. Two threads let the two checks of an unlock run side by side.

#include <atomic>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/event_loop.h"
#include "core/task.h"
#include "crypto/secure_buffer.h"
#include "wallet/secret_payload.h"
#include "wallet/secret_record.h"

namespace quarnel {

class KdfPool {
 public:
  /// A pool writing new records with `newRecords` (tests pass small parameters).
  explicit KdfPool(ScryptParams newRecords = kRecordParams, unsigned threads = 2);
  KdfPool(const KdfPool&) = delete;
  KdfPool& operator=(const KdfPool&) = delete;

  /// The parameters of the records this pool writes.
  [[nodiscard]] const ScryptParams& newRecordParams() const { return newRecords_; }

  /// encryptSecret: a new record of `payload` under `password` (fresh salt and nonce). Throws
  /// UserError "Порожній пароль" before any derivation for an empty password.
  [[nodiscard]] Task<EncryptedSecret> encrypt(SecretPayload payload, crypto::SecretString password);
  /// decryptSecret: the payload of `record`. Throws UserError "Невірний пароль" when it does not
  /// open (wrong password, malformed or out-of-limits record), "Порожній пароль" for an empty one.
  [[nodiscard]] Task<SecretPayload> decrypt(Json record, crypto::SecretString password);
  /// As decrypt, nothing instead of "Невірний пароль", so that the caller can tell a wrong
  /// password from a damaged record; still "Порожній пароль" for an empty password.
  [[nodiscard]] Task<std::optional<SecretPayload>> tryDecrypt(Json record,
                                                              crypto::SecretString password);
  /// Whether `record` opens with `password`; false for an empty password or a malformed record,
  /// without deriving anything in those cases.
  [[nodiscard]] Task<bool> opens(Json record, crypto::SecretString password);

  /// Runs other key work (BIP39 seeds, BIP32 roots) on the pool; gives its value or exception.
  template <class F>
  [[nodiscard]] Task<std::invoke_result_t<F&>> run(F fn) {
    return offload(pool_, std::move(fn));
  }

  /// How many scrypt derivations this pool has started (for tests and benchmarks).
  [[nodiscard]] std::uint64_t derivations() const { return derivations_.load(); }

 private:
  ScryptParams newRecords_;
  std::atomic<std::uint64_t> derivations_{0};
  ThreadPool pool_;
};

}  // namespace quarnel
