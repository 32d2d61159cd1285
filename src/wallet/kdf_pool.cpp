/*
 * Moves scrypt work on secret records off the calling coroutine and onto the pool's threads. Each
 * method first settles what needs no derivation, such as an empty password or a malformed record,
 * then counts the derivation and awaits a job on the pool. decrypt is tryDecrypt with an exception
 * in place of the empty result.
 */
#include "wallet/kdf_pool.h"

#include "core/errors.h"
#include "core/translate.h"

namespace quarnel {

// gcc 12 frees the captures of a lambda written inside a co_await expression twice, so every
// job below is named before it is awaited.

KdfPool::KdfPool(ScryptParams newRecords, unsigned threads)
    : newRecords_(newRecords), pool_(threads) {}

Task<EncryptedSecret> KdfPool::encrypt(SecretPayload payload, crypto::SecretString password) {
  if (password.empty()) throw UserError(translate("Порожній пароль"));
  ++derivations_;
  // The job owns its payload, password and parameters, so the worker thread reads nothing from the
  // pool object.
  auto seal = [payload = std::move(payload), password = std::move(password), params = newRecords_] {
    return sealSecret(payload, password.view(), params);
  };
  co_return co_await offload(pool_, std::move(seal));
}

Task<SecretPayload> KdfPool::decrypt(Json record, crypto::SecretString password) {
  auto payload = co_await tryDecrypt(std::move(record), std::move(password));
  if (!payload) throw UserError(translate("Невірний пароль"));
  co_return std::move(*payload);
}

Task<std::optional<SecretPayload>> KdfPool::tryDecrypt(Json record, crypto::SecretString password) {
  if (password.empty()) throw UserError(translate("Порожній пароль"));
  auto parsed = parseRecord(record);
  // The scrypt parameters come from the record itself, so they are bounded before they can decide
  // how much memory and time a derivation takes.
  if (!parsed || !paramsWithinLimits(parsed->params)) co_return std::nullopt;
  ++derivations_;
  auto open = [sealed = std::move(*parsed), password = std::move(password)] {
    return openSecret(sealed, password.view());
  };
  co_return co_await offload(pool_, std::move(open));
}

Task<bool> KdfPool::opens(Json record, crypto::SecretString password) {
  if (password.empty()) co_return false;
  auto parsed = parseRecord(record);
  if (!parsed || !paramsWithinLimits(parsed->params)) co_return false;
  ++derivations_;
  auto open = [sealed = std::move(*parsed), password = std::move(password)] {
    // The decrypted payload is dropped on the worker; only the yes or no travels back.
    return openSecret(sealed, password.view()).has_value();
  };
  co_return co_await offload(pool_, std::move(open));
}

}  // namespace quarnel
