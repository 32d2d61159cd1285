/*
 * Runs the real wallet operations to completion on the fixture's event loop, giving a test its
 * password, hot wallet or duress profile.
 */
#include "secrets_fixture.h"

#include "wallet/duress.h"
#include "wallet/passwords.h"
#include "wallet/wallets.h"

namespace quarnel::testing_support {

void WalletTest::setUpPassword(const char* password) {
  run(setAppPassword(ctx, secret(password)));
  state().unlocked = true;
}

Json WalletTest::setUpHotWallet(const char* phrase, const char* passphrase) {
  // An existing password stays, though the call below passes kMainPassword.
  if (!state().hasPassword) setUpPassword();
  return run(addHotWallet(ctx, "", secret(phrase), secret(passphrase), secret(kMainPassword)));
}

std::string WalletTest::setUpDuress(const char* password) {
  return run(setupDuress(ctx, secret(kMainPassword), secret(password), std::nullopt));
}

}  // namespace quarnel::testing_support
