/*
 * Checks the rolling 24-hour spending limit: how sent records are summed, when a transfer needs
 * the limit code, and how the limit and its code are set, changed and removed. The records and
 * settings live in the wallet state, which the tests fill directly for the sums and through
 * setDailyLimit for the code rules. Store contents and the write log are compared as well, so that
 * the order of writes and the absence of writes after a refusal are also covered.
 */
#include "wallet/daily_limit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "secrets_fixture.h"
#include "wallet/passwords.h"

namespace quarnel {
namespace {

using testing_support::kMainPassword;
using testing_support::WalletTest;

using DailyLimit = WalletTest;

// Only time, network mode and price vary between the tests; the remaining fields are filler that
// gives the record its full shape.
Json sentRecord(Millis time, const char* mode, double usd) {
  return {{"time", time},     {"accountId", "a"}, {"mode", mode}, {"chain", "tron"}, {"to", "T"},
          {"symbol", "USDT"}, {"amount", "1"},    {"usd", usd},   {"txid", "x"}};
}

TEST_F(DailyLimit, SpentTotalCountsTheLast24HoursOnMainNetworks) {
  const Millis now = clock.now();
  state().sent = Json::array({
      sentRecord(now - kLimitWindowMs - 1, "mainnet", 1000),  // too old
      sentRecord(now - kLimitWindowMs, "mainnet", 40),        // exactly 24 h ago counts
      sentRecord(now - 5, "testnet", 500),                    // test networks never count
      sentRecord(now - 5, "mainnet", 50),
      sentRecord(now - 4, "mainnet", 0),                    // no price at sending
      {{"time", now}, {"mode", "mainnet"}, {"usd", "12"}},  // malformed: ignored
  });
  // 40 + 50 + 0 = 90. The malformed record has its price as a string; counting it would give 102.
  EXPECT_DOUBLE_EQ(spentLast24h(wallet), 90);
}

TEST_F(DailyLimit, CodeIsNeededOnlyAboveTheLimit) {
  Json hot = {{"id", "h"}, {"kind", "hot"}};
  Json cold = {{"id", "c"}, {"kind", "cold"}};
  state().settings["dailyLimitUsd"] = 100;
  const Millis now = clock.now();
  // 30.1 + 29.9 + 30 is 90 only approximately in binary; the limit must still see 90.
  state().sent =
      Json::array({sentRecord(now - 1000, "mainnet", 30.1), sentRecord(now - 900, "mainnet", 29.9),
                   sentRecord(now - 800, "mainnet", 30)});
  struct Case {
    const char* name;
    Json account;
    Json options;
    const char* mode;
    bool needed;
  };
  // With 90 already spent, 10 more reaches exactly 100 and passes, while 10.01 makes 100.01 and
  // needs the code. A missing or null price cannot be compared with the limit, so it needs the
  // code too. Test networks, cold accounts and actions not marked as transfers are exempt whatever
  // the price.
  const Case cases[] = {
      {"90 + 10 stays within 100", hot, {{"isTransfer", true}, {"usd", 10}}, "mainnet", false},
      {"90 + 10.01 exceeds it", hot, {{"isTransfer", true}, {"usd", 10.01}}, "mainnet", true},
      {"no price", hot, {{"isTransfer", true}}, "mainnet", true},
      {"null price", hot, {{"isTransfer", true}, {"usd", nullptr}}, "mainnet", true},
      {"test networks", hot, {{"isTransfer", true}}, "testnet", false},
      {"test networks above", hot, {{"isTransfer", true}, {"usd", 500}}, "testnet", false},
      {"cold wallet", cold, {{"isTransfer", true}, {"usd", 500}}, "mainnet", false},
      {"not a transfer", hot, {{"usd", 500}}, "mainnet", false},
      {"isTransfer false", hot, {{"isTransfer", false}}, "mainnet", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state().settings["mode"] = c.mode;
    auto check = limitCheckNeeded(wallet, c.account, c.options);
    // The assertion stops the test on a mismatch.
    ASSERT_EQ(check.has_value(), c.needed);
    if (check) {
      // The reported sum covers past records only: it stays 90 even when the new transfer is
      // 10.01.
      EXPECT_DOUBLE_EQ(check->spent, 90);
      EXPECT_DOUBLE_EQ(check->limit, 100);
    }
  }
  state().settings["mode"] = "mainnet";
  // Zero switches the limit off, so even a transfer without a price, which needed the code above,
  // now passes.
  state().settings["dailyLimitUsd"] = 0;
  EXPECT_FALSE(limitCheckNeeded(wallet, hot, {{"isTransfer", true}}));
}

TEST_F(DailyLimit, LimitNeedsACodeAndTurningItOffDiscardsTheCode) {
  setUpPassword();
  // An empty code field is passed as an empty code, so the length rule refuses it.
  EXPECT_EQ(errorOf(setDailyLimit(ctx, 100, secret(""), std::nullopt)),
            "Код ліміту має містити щонайменше 6 символів");
  // No value at all is different from an empty one: here no code was offered and none is stored
  // yet.
  EXPECT_EQ(errorOf(setDailyLimit(ctx, 100, std::nullopt, std::nullopt)), "Задайте код ліміту");
  EXPECT_EQ(errorOf(setDailyLimit(ctx, 100, secret(kMainPassword), std::nullopt)),
            "Код ліміту не може збігатися з паролем додатка");
  // None of the three refusals may leave a code record behind.
  EXPECT_FALSE(store.has("limitcheck"));

  store.clearLog();
  run(setDailyLimit(ctx, 100, secret("123456"), std::nullopt));
  // The code is written before the settings. If the work stopped between the two, there would be a
  // code without a limit, not a limit whose code does not exist.
  EXPECT_EQ(store.log(), (testing_support::WriteLog{{"limitcheck"}, {"settings"}}));
  EXPECT_TRUE(state().hasLimitCode);
  EXPECT_EQ((*store.get("settings"))["dailyLimitUsd"], 100);
  EXPECT_TRUE(run(checkLimitCode(ctx, secret("123456"))));

  // Changing only the amount needs the current code and keeps it.
  const Json code = *store.get("limitcheck");
  // Once a code exists, leaving out the current code is treated like giving a wrong one.
  EXPECT_EQ(errorOf(setDailyLimit(ctx, 250.5, std::nullopt, std::nullopt)), "Невірний код ліміту");
  EXPECT_EQ(errorOf(setDailyLimit(ctx, 250.5, std::nullopt, secret("654321"))),
            "Невірний код ліміту");
  run(setDailyLimit(ctx, 250.5, std::nullopt, secret("123456")));
  // The stored record must be identical to the one before, so changing the amount does not write a
  // new code record.
  EXPECT_EQ(*store.get("limitcheck"), code);
  EXPECT_EQ((*store.get("settings"))["dailyLimitUsd"], 250.5);

  // Off with the right code: the code goes too.
  run(setDailyLimit(ctx, 0, std::nullopt, secret("123456")));
  EXPECT_FALSE(state().hasLimitCode);
  // The entry is still readable but holds null, which has to count as having no code.
  EXPECT_EQ(*store.get("limitcheck"), nullptr);
  EXPECT_EQ(state().settings["dailyLimitUsd"], 0);
  // The old code was right a moment ago, but it went with the limit. Offering it as the current
  // code does not replace setting a new one.
  EXPECT_EQ(errorOf(setDailyLimit(ctx, 100, std::nullopt, secret("123456"))), "Задайте код ліміту");
  EXPECT_EQ(errorOf(setDailyLimit(ctx, 100, secret("12345"), std::nullopt)),
            "Код ліміту має містити щонайменше 6 символів");
  // With no code stored, a new one is accepted without a current code, and afterwards the earlier
  // "123456" must fail.
  run(setDailyLimit(ctx, 100, secret("abcdef"), std::nullopt));
  EXPECT_TRUE(run(checkLimitCode(ctx, secret("abcdef"))));
  EXPECT_FALSE(run(checkLimitCode(ctx, secret("123456"))));
}

TEST_F(DailyLimit, RefusalsLeaveTheStoreAsItWas) {
  setUpPassword();
  run(setDailyLimit(ctx, 100, secret("123456"), std::nullopt));
  struct Case {
    double amount;
    std::optional<std::string> newCode;
    std::optional<std::string> currentCode;
    const char* error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each case breaks one rule and keeps the rest valid, so the message shows which check refused.
  // NaN has a row of its own because a comparison such as "less than zero" is false for it. The
  // last two rows give the right current code, so only the new code can be at fault.
  const Case cases[] = {
      {50, std::nullopt, std::string("wrong1"), "Невірний код ліміту"},
      {-1, std::nullopt, std::string("123456"), "Невірна сума"},
      {nan, std::nullopt, std::string("123456"), "Невірна сума"},
      {inf, std::nullopt, std::string("123456"), "Невірна сума"},
      {50, std::string("12345"), std::string("123456"),
       "Код ліміту має містити щонайменше 6 символів"},
      {50, std::string(kMainPassword), std::string("123456"),
       "Код ліміту не може збігатися з паролем додатка"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const Json before = store.dump();
    store.clearLog();
    // An absent code must stay an empty optional, since an empty string would be judged as a code
    // that is too short.
    std::optional<crypto::SecretString> newCode, currentCode;
    if (c.newCode) newCode.emplace(*c.newCode);
    if (c.currentCode) currentCode.emplace(*c.currentCode);
    EXPECT_EQ(errorOf(setDailyLimit(ctx, c.amount, newCode, currentCode)), c.error);
    // The log catches a write that puts back the same value, which comparing the two dumps would
    // miss.
    EXPECT_TRUE(store.log().empty());
    EXPECT_EQ(store.dump(), before);
    // The state in memory must also keep the old code and the limit of 100, not just the store.
    EXPECT_TRUE(state().hasLimitCode);
    EXPECT_EQ(state().settings["dailyLimitUsd"], 100);
  }
}

}  // namespace
}  // namespace quarnel
