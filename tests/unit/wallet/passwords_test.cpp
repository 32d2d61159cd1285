/*
 * Exercises the life of the app password: setting it, checking it, unlocking, changing it, and
 * opening the seeds and check keys sealed under it. The password itself is proved by opening the
 * "pwcheck" record, and seeds are opened only after that proof, which lets a wrong password be
 * told apart from a damaged record. The tests count key derivations to see which records were
 * tried, and read the write log to see what was stored together. The fixture's store, state and
 * queue are shared within a test, so the order of steps matters.
 */
#include "wallet/passwords.h"

#include <gtest/gtest.h>

#include "core/async.h"
#include "crypto/eip55.h"
#include "secrets_fixture.h"
#include "wallet/accounts.h"
#include "wallet/daily_limit.h"
#include "wallet/wallets.h"

namespace quarnel {
namespace {

using testing_support::kDuressPassword;
using testing_support::kMainPassword;
using testing_support::kPhrase1;
using testing_support::kPhrase2;
using testing_support::WalletTest;

using Passwords = WalletTest;

TEST(Utf16Length, CountsCodeUnits) {
  // The ligature takes 3 bytes but counts as one unit. Length is therefore taken from the text as
  // typed, before NFKC would turn it into the two letters "fi".
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("abcdefgh"), 8u);
  EXPECT_EQ(utf16Length("пароль12"), 8u);                          // 14 bytes
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), 4u);  // two emoji
  EXPECT_EQ(utf16Length("\xEF\xAC\x81"), 1u);                      // ﬁ
}

TEST_F(Passwords, SetupRefusesShortPasswordsCountingUtf16Units) {
  struct Case {
    const char* password;
    bool accepted;
  };
  // Seven Cyrillic letters take 14 bytes and are still refused, so bytes are not what counts. Four
  // emoji are only 4 code points but 8 units, and pass.
  const Case cases[] = {
      {"1234567", false},
      {"абвгдеж", false},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", false},  // 3 emoji: 6 units
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", true},  // 8 units
      {"пароль12", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    // Each row gets its own store and state, because setup throws once a password exists and an
    // accepted row would spoil the next.
    testing_support::RecordingStore fresh;
    WalletState freshWallet(fresh, clock);
    WalletContext freshCtx{freshWallet, kdf, queue};
    std::string error = errorOf(setAppPassword(freshCtx, secret(c.password)));
    EXPECT_EQ(error, c.accepted ? "no error" : "Пароль має містити щонайменше 8 символів");
    EXPECT_EQ(freshWallet.state().hasPassword, c.accepted);
    // A refused password must leave no proof behind, or the wallet would count as set up.
    EXPECT_EQ(fresh.has("pwcheck"), c.accepted);
  }
}

TEST_F(Passwords, SetupWritesAProofThatOpensOnlyWithThePassword) {
  setUpPassword();
  EXPECT_TRUE(state().hasPassword);
  EXPECT_EQ(store.log(), (testing_support::WriteLog{{"pwcheck"}}));
  // The proof is an ordinary sealed record with the word "pwcheck" in the mnemonic field and an
  // empty passphrase. Opening it directly with openSecret shows that nothing but the password is
  // needed.
  auto record = parseRecord(*store.get("pwcheck"));
  ASSERT_TRUE(record);
  auto payload = openSecret(*record, kMainPassword);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->mnemonic.view(), "pwcheck");
  EXPECT_EQ(payload->passphrase.view(), "");
  EXPECT_TRUE(run(checkAppPassword(ctx, secret(kMainPassword))));
  EXPECT_FALSE(run(checkAppPassword(ctx, secret("main password 2"))));
  // An empty password is simply a wrong one here and gives false, while decryptSeed reports it as
  // an error.
  EXPECT_FALSE(run(checkAppPassword(ctx, secret(""))));
  // A second setup would lock the user out of seeds made under the first password.
  EXPECT_THROW(run(setAppPassword(ctx, secret("another password"))), std::logic_error);
}

TEST_F(Passwords, VerifyingAnAbsentRecordDerivesNothing) {
  setUpPassword();
  // The counter shows whether the costly derivation ran. The main profile has a "pwcheck" record
  // but "duress" has none, and no limit code was set, so both calls can answer false at once.
  auto before = kdf.derivations();
  EXPECT_FALSE(run(verifySecret(ctx, "pwcheck", secret(kMainPassword), "duress")));
  EXPECT_FALSE(run(verifySecret(ctx, "limitcheck", secret(kMainPassword))));
  EXPECT_EQ(kdf.derivations(), before);
}

TEST_F(Passwords, UnlockOpensTheProfileWhosePasswordMatches) {
  setUpHotWallet();
  setUpDuress();
  run(lockWallet(ctx));
  EXPECT_FALSE(state().unlocked);
  EXPECT_EQ(state().profile, "main");

  // A wrong password costs one derivation for the main proof and one for the duress proof, hence
  // the count of 2.
  auto before = kdf.derivations();
  EXPECT_FALSE(run(unlockWithPassword(ctx, secret("not a password"))));
  EXPECT_EQ(kdf.derivations(), before + 2);  // both profiles were tried
  EXPECT_FALSE(state().unlocked);

  EXPECT_TRUE(run(unlockWithPassword(ctx, secret(kDuressPassword))));
  EXPECT_TRUE(state().unlocked);
  EXPECT_EQ(state().profile, "duress");
  ASSERT_EQ(state().accounts.size(), 1u);

  run(lockWallet(ctx));
  EXPECT_FALSE(state().unlocked);
  // Locking goes back to the main profile even when the decoy was open, so a locked wallet does
  // not show which one was used.
  EXPECT_EQ(state().profile, "main");
  EXPECT_TRUE(run(unlockWithPassword(ctx, secret(kMainPassword))));
  EXPECT_EQ(state().profile, "main");
}

TEST_F(Passwords, UnlockWithoutDuressProfileTriesOnlyTheMainRecord) {
  setUpPassword();
  run(lockWallet(ctx));
  // With no duress record there is nothing else to try, so one derivation is enough.
  auto before = kdf.derivations();
  EXPECT_TRUE(run(unlockWithPassword(ctx, secret(kMainPassword))));
  EXPECT_EQ(kdf.derivations(), before + 1);
}

TEST_F(Passwords, ChangeReencryptsEverythingAndWritesInOneStepInOrder) {
  // The second wallet has a passphrase, so the test also notices a change that carries over the
  // phrase but drops the passphrase.
  Json first = setUpHotWallet(kPhrase1);
  Json second = setUpHotWallet(kPhrase2, "TREZOR");
  crypto::SecretBytes checkKey(32);
  checkKey[0] = 0x01;
  checkKey[31] = 0xfe;
  Json check = {{"id", "c1"}, {"key", run(sealCheckKey(kdf, checkKey, secret(kMainPassword)))}};
  state().checks.push_back(check);
  // A check without a key has nothing to encrypt again and has to come through the change
  // untouched.
  state().checks.push_back({{"id", "c2"}, {"code", "no key yet"}});
  run(setDailyLimit(ctx, 50, secret("limit code 1"), std::nullopt));
  // The limit code has its own record, sealed under the code and not under the app password. It is
  // kept here to show that the change leaves it alone.
  const Json limitcheck = *store.get("limitcheck");
  store.clearLog();

  run(changeAppPassword(ctx, secret(kMainPassword), secret("new password 9")));

  // The single inner list means one write. If the proof and the seeds were stored separately, a
  // stop between the writes could leave seeds that the accepted password does not open.
  EXPECT_EQ(store.log(), (testing_support::WriteLog{{"checks", "vaults", "accounts", "pwcheck"}}));
  EXPECT_FALSE(run(checkAppPassword(ctx, secret(kMainPassword))));
  EXPECT_TRUE(run(checkAppPassword(ctx, secret("new password 9"))));
  run(lockWallet(ctx));
  EXPECT_FALSE(run(unlockWithPassword(ctx, secret(kMainPassword))));
  EXPECT_TRUE(run(unlockWithPassword(ctx, secret("new password 9"))));

  for (const Json* account : {&first, &second}) {
    std::string id = (*account)["id"];
    EXPECT_EQ(errorOf(decryptSeed(ctx, id, secret(kMainPassword))), "Невірний пароль");
    // Comparing fingerprints ties each record to its own account, so seeds swapped between the two
    // wallets would be noticed.
    auto signer = run(openHotSigner(ctx, id, secret("new password 9")));
    EXPECT_EQ(signer.fingerprint(), (*account)["fingerprint"].get<std::uint32_t>());
  }
  EXPECT_EQ(run(decryptSeed(ctx, second["id"], secret("new password 9"))).passphrase.view(),
            "TREZOR");
  auto revealed = run(revealCheckKey(ctx, state().checks[0], secret("new password 9")));
  EXPECT_TRUE(revealed == checkKey);
  EXPECT_EQ(state().checks[1], (Json{{"id", "c2"}, {"code", "no key yet"}}));
  // The state in memory and the stored copy have to agree, or the next save or load would bring
  // back keys under the old password.
  EXPECT_EQ(*store.get("checks"), state().checks);
  EXPECT_EQ(*store.get("limitcheck"), limitcheck);
  EXPECT_TRUE(run(checkLimitCode(ctx, secret("limit code 1"))));
}

TEST_F(Passwords, RefusedChangeLeavesStateAndStoreAsTheyWere) {
  Json first = setUpHotWallet(kPhrase1);
  Json second = setUpHotWallet(kPhrase2);
  setUpDuress();
  // A seed record that no longer opens with the current password stops the whole change.
  Json damaged = state().vaults[second["id"].get<std::string>()];
  std::string ct = damaged["ct"];
  // Swaps one hex digit for a different one: 'a' becomes 'b', and anything else becomes 'a'. The
  // text stays valid hex, so the record can still be read but no longer opens.
  ct[4] = ct[4] == 'a' ? 'b' : 'a';
  damaged["ct"] = ct;

  struct Case {
    const char* current;
    const char* next;
    bool damage;
    const char* error;
  };
  // The row with damage comes last because the damaged record stays in the state afterwards. The
  // duress password is refused as a new main password since unlocking picks the profile by
  // password and could not tell the two apart.
  const Case cases[] = {
      {"wrong password", "new password 9", false, "Невірний поточний пароль"},
      {kMainPassword, "short", false, "Новий пароль має містити щонайменше 8 символів"},
      {kMainPassword, kDuressPassword, false, "Цей пароль уже використовується. Оберіть інший"},
      {kMainPassword, "new password 9", true,
       "Запис сід-фрази гаманця «Гаманець 2» пошкоджено: правильний пароль його не відкриває"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // The damage goes in before the snapshots are taken, so it is part of the state that must be
    // left unchanged.
    if (c.damage) state().vaults[second["id"].get<std::string>()] = damaged;
    const Json stored = store.dump();
    const Json vaults = state().vaults;
    store.clearLog();
    EXPECT_EQ(errorOf(changeAppPassword(ctx, secret(c.current), secret(c.next))), c.error);
    EXPECT_TRUE(store.log().empty());
    EXPECT_EQ(store.dump(), stored);
    // The first wallet's record is sound, so comparing the whole object would reveal that it had
    // been encrypted again before the second one failed.
    EXPECT_EQ(state().vaults, vaults);
  }
  EXPECT_TRUE(run(checkAppPassword(ctx, secret(kMainPassword))));
}

TEST_F(Passwords, ChangeInTheDuressProfileChangesTheDuressPassword) {
  setUpHotWallet();
  setUpDuress();
  run(lockWallet(ctx));
  ASSERT_TRUE(run(unlockWithPassword(ctx, secret(kDuressPassword))));
  // Kept so that the change made inside the decoy can be shown to leave the main proof exactly as
  // it was.
  const Json mainProof = *store.get("pwcheck");

  // The clash is checked in this direction too: inside the decoy, the main password is refused as
  // the new one.
  EXPECT_EQ(errorOf(changeAppPassword(ctx, secret(kDuressPassword), secret(kMainPassword))),
            "Цей пароль уже використовується. Оберіть інший");
  run(changeAppPassword(ctx, secret(kDuressPassword), secret("duress password 3")));
  EXPECT_EQ(*store.get("pwcheck"), mainProof);
  run(lockWallet(ctx));
  EXPECT_FALSE(run(unlockWithPassword(ctx, secret(kDuressPassword))));
  EXPECT_TRUE(run(unlockWithPassword(ctx, secret("duress password 3"))));
  EXPECT_EQ(state().profile, "duress");
  std::string decoy = state().accounts[0]["id"];
  // The decoy's seed has to move to the new password along with its proof.
  EXPECT_NO_THROW((void)run(decryptSeed(ctx, decoy, secret("duress password 3"))));
}

TEST_F(Passwords, ColdWalletsHaveNoSeed) {
  setUpPassword();
  // The account built from kPhrase2 is only a source of valid xpubs; it is not added to the
  // wallet.
  AccountXpubs xpubs = xpubsFromJson(makeHotAccount("x", kPhrase2, "", 0)["xpubs"]);
  Json cold = run(addDeviceWallet(ctx, "", 0x12345678, xpubs));
  // The password is right, so the refusal comes from the wallet having no seed record, not from a
  // failed proof.
  EXPECT_EQ(errorOf(decryptSeed(ctx, cold["id"], secret(kMainPassword))),
            "Це холодний гаманець: сід-фраза є лише на пристрої");
  EXPECT_EQ(errorOf(openHotSigner(ctx, cold["id"], secret(kMainPassword))),
            "Це холодний гаманець: сід-фраза є лише на пристрої");
}

TEST_F(Passwords, HotSignerDerivesTheAccountsOwnKeysAndWipes) {
  Json account = setUpHotWallet(kPhrase1);
  auto signer = run(openHotSigner(ctx, account["id"], secret(kMainPassword)));
  auto key = signer.key(evmSigningPath());
  // The address is worked out twice, from the signer's private key and from the stored xpub. If
  // they differed, the wallet would show an address it could not sign for.
  auto point = crypto::PublicKey::fromPrivateKey(key.privateKey());
  ASSERT_TRUE(point);
  EXPECT_EQ(crypto::toChecksumAddress(crypto::evmAddressFromPublicKey(point->uncompressed())),
            evmAddress(account["xpubs"]["evm"].get<std::string>()));
  // The signing path has to lead to the same key as child 0, 0 of the stored account xpub.
  EXPECT_EQ(signer.key(tronSigningPath()).publicKey().compressed(),
            childPublicKey(account["xpubs"]["tron"].get<std::string>(), 0, 0));
  // A malformed path is a UserError, while using the signer after wipe is a logic_error, a mistake
  // in the calling code.
  EXPECT_THROW((void)signer.key("m/x"), UserError);
  signer.wipe();
  EXPECT_TRUE(signer.wiped());
  EXPECT_THROW((void)signer.key(evmSigningPath()), std::logic_error);
  EXPECT_EQ(errorOf(openHotSigner(ctx, account["id"], secret("wrong password"))),
            "Невірний пароль");
}

// A record edited to demand huge memory, or an N scrypt cannot use, is reported damaged without
// a derivation being started on it (only the password's own proof is derived).
TEST_F(Passwords, TamperedParametersAreNotAttempted) {
  Json account = setUpHotWallet(kPhrase1);
  std::string id = account["id"];
  const Json good = state().vaults[id];
  struct Case {
    const char* field;
    Json value;
  };
  // Scrypt needs about 128 * N * r bytes, so N = 1 << 24 already asks for 2 GiB with r at 1. N =
  // 1000 is small but not a power of two.
  const Case cases[] = {{"N", 1ull << 40}, {"N", 1u << 24}, {"N", 1000},     {"N", 0},
                        {"r", 1u << 20},   {"r", 0},        {"p", 1u << 30}, {"p", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field << "=" << c.value.dump());
    // Each row starts from the good record, so only the named field can be the cause of the
    // refusal.
    Json tampered = good;
    tampered[c.field] = c.value;
    state().vaults[id] = tampered;
    auto before = kdf.derivations();
    EXPECT_EQ(errorOf(decryptSeed(ctx, id, secret(kMainPassword))),
              "Запис сід-фрази гаманця «Гаманець 1» пошкоджено: правильний пароль його не "
              "відкриває");
    // The one derivation belongs to the proof. A second would mean that the tampered parameters
    // had been put to use.
    EXPECT_EQ(kdf.derivations(), before + 1);
  }
  state().vaults[id] = good;
  EXPECT_NO_THROW((void)run(decryptSeed(ctx, id, secret(kMainPassword))));
}

// Right after the password unlocked the wallet, "wrong password" would send the user looking for
// another one; a seed or check record that the proven password does not open is damaged.
TEST_F(Passwords, ARecordThatTheRightPasswordDoesNotOpenIsReportedDamaged) {
  Json account = setUpHotWallet(kPhrase1);
  // The new name shows that the message takes the wallet's current name and not the one it was
  // created with.
  run(renameWallet(ctx, account["id"], "Savings"));
  const std::string id = account["id"];
  const Json good = state().vaults[id];
  crypto::SecretBytes checkKey(32);
  Json goodCheck = {{"id", "c"}, {"key", run(sealCheckKey(kdf, checkKey, secret(kMainPassword)))}};
  const std::string damagedSeed =
      "Запис сід-фрази гаманця «Savings» пошкоджено: правильний пароль його не відкриває";
  const std::string damagedCheck =
      "Запис ключа чека пошкоджено: правильний пароль його не відкриває";
  auto withCt = [](Json record, char digit) {
    std::string ct = record["ct"];
    // Always changes the digit at index 6: with 'f', a digit that is already 'f' becomes '0' and
    // any other becomes 'f'. The result is still hex.
    ct[6] = ct[6] == digit ? '0' : digit;
    record["ct"] = ct;
    return record;
  };
  // A record under another password: what a half-finished change by another program would leave.
  Json otherPassword = recordToJson(
      sealSecret({secret(kPhrase1), secret("")}, "other password", testing_support::kTestParams));
  // The first two records can be read but do not open; the last two cannot be read at all. The
  // user gets the same message for the four of them.
  for (const Json& damaged :
       {withCt(good, 'f'), otherPassword, Json{{"v", 1}, {"ct", "zz"}}, Json("not a record")}) {
    SCOPED_TRACE(damaged.dump().substr(0, 80));
    state().vaults[id] = damaged;
    EXPECT_EQ(errorOf(decryptSeed(ctx, id, secret(kMainPassword))), damagedSeed);
    EXPECT_EQ(errorOf(openHotSigner(ctx, id, secret(kMainPassword))), damagedSeed);
    // The password is proved first, so a wrong one is reported as wrong even when the record is
    // damaged as well.
    EXPECT_EQ(errorOf(decryptSeed(ctx, id, secret("wrong password"))), "Невірний пароль");
    EXPECT_EQ(errorOf(decryptSeed(ctx, id, secret(""))), "Порожній пароль");
    Json check = goodCheck;
    // The same damaged values are tried as a check key, which has its own message but follows the
    // same order of checks.
    check["key"] = damaged;
    EXPECT_EQ(errorOf(revealCheckKey(ctx, check, secret(kMainPassword))), damagedCheck);
    EXPECT_EQ(errorOf(revealCheckKey(ctx, check, secret("wrong password"))), "Невірний пароль");
  }
  state().vaults[id] = good;
  EXPECT_NO_THROW((void)run(decryptSeed(ctx, id, secret(kMainPassword))));
  EXPECT_TRUE(run(revealCheckKey(ctx, goodCheck, secret(kMainPassword))) == checkKey);
}

TEST_F(Passwords, CheckKeysRoundTripUnderTheAppPassword) {
  setUpPassword();
  crypto::SecretBytes key(32);
  // Gives 32 different bytes, wrapping past 255: 29 * 9 is 261 and becomes 5. Small values such as
  // 0, 9 and 5 need a leading zero in hex, so a dropped zero would be noticed.
  for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i * 9);
  Json record = run(sealCheckKey(kdf, key, secret(kMainPassword)));
  auto payload = openSecret(*parseRecord(record), kMainPassword);
  ASSERT_TRUE(payload);
  // A check key travels as 64 hex digits in the mnemonic field, which lets it share the record
  // format of seeds.
  EXPECT_EQ(payload->mnemonic.view(), toHex(key.view()));
  Json check = {{"id", "c"}, {"key", record}};
  EXPECT_TRUE(run(revealCheckKey(ctx, check, secret(kMainPassword))) == key);
  EXPECT_EQ(errorOf(revealCheckKey(ctx, check, secret("wrong password"))), "Невірний пароль");
  // The missing seed record is noticed before the empty password is, so an unknown id gets the
  // cold wallet message.
  EXPECT_EQ(errorOf(decryptSeed(ctx, "nope", secret(""))),
            "Це холодний гаманець: сід-фраза є лише на пристрої");
  EXPECT_EQ(errorOf(kdf.decrypt(record, secret(""))), "Порожній пароль");
  EXPECT_EQ(errorOf(kdf.encrypt(SecretPayload{}, secret(""))), "Порожній пароль");
}

// Operations that change the wallet do not interleave: a wallet added while the password
// changes is not lost, and is encrypted under the password in force when it is added.
TEST_F(Passwords, ChangesStartedTogetherRunOneAfterAnother) {
  setUpHotWallet(kPhrase1);
  auto change = changeAppPassword(ctx, secret(kMainPassword), secret("new password 9"));
  // This call is given the new password, which is right only once the change has finished. It
  // therefore succeeds only if the two run one after the other, in the order they were started.
  auto add = addHotWallet(ctx, "", secret(kPhrase2), secret(""), secret("new password 9"));
  auto results = run(whenAll(std::move(change), std::move(add)));
  Json added = std::get<1>(results);
  ASSERT_EQ(state().accounts.size(), 2u);
  EXPECT_EQ(state().vaults.size(), 2u);
  // Both seeds must open under the new password: the old wallet's because it was encrypted again,
  // the added one's because it was sealed after the change.
  for (const Json& account : state().accounts) {
    EXPECT_NO_THROW((void)run(decryptSeed(ctx, account["id"], secret("new password 9"))));
  }
  EXPECT_EQ(*store.get("vaults"), state().vaults);
}

}  // namespace
}  // namespace quarnel
