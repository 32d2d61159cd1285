#pragma once
// A wallet over a store in memory that records every durable step, with a KDF pool of small
// scrypt parameters so that tests (also under ASan) stay fast.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/event_loop.h"
#include "core/translate.h"
#include "wallet/kdf_pool.h"
#include "wallet/operation_queue.h"
#include "wallet/state.h"
#include "wallet/store.h"
#include "wallet/wallet_context.h"

namespace quarnel::testing_support {

/// Keys of each durable step, in the order written.
using WriteLog = std::vector<std::vector<std::string>>;

class RecordingStore final : public KeyValueStore {
 public:
  [[nodiscard]] std::optional<Json> get(std::string_view key) const override {
    return inner_.get(key);
  }
  [[nodiscard]] bool has(std::string_view key) const override { return inner_.has(key); }
  [[nodiscard]] std::vector<std::string> keys() const override { return inner_.keys(); }
  [[nodiscard]] Task<void> setMany(std::vector<std::pair<std::string, Json>> entries) override {
    std::vector<std::string> step;
    for (const auto& entry : entries) step.push_back(entry.first);
    log_.push_back(std::move(step));
    co_await inner_.setMany(std::move(entries));
  }
  [[nodiscard]] Task<void> remove(std::string key) override {
    log_.push_back({"-" + key});
    co_await inner_.remove(std::move(key));
  }

  /// Every stored key and value, for comparing before and after.
  [[nodiscard]] Json dump() const {
    Json out = Json::object();
    for (const auto& key : inner_.keys()) out[key] = *inner_.get(key);
    return out;
  }
  [[nodiscard]] const WriteLog& log() const { return log_; }
  void clearLog() { log_.clear(); }

 private:
  MemoryStore inner_;
  WriteLog log_;
};

inline constexpr ScryptParams kTestParams{1024, 8, 1};
inline constexpr const char* kMainPassword = "main password 1";
inline constexpr const char* kDuressPassword = "duress password 2";
inline constexpr const char* kPhrase1 =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
inline constexpr const char* kPhrase2 =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
inline constexpr const char* kPhrase3 =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

class WalletTest : public ::testing::Test {
 protected:
  VirtualClock clock{1700000000000};
  EventLoop loop{clock};
  RecordingStore store;
  WalletState wallet{store, clock};
  KdfPool kdf{kTestParams};
  OperationQueue queue;
  WalletContext ctx{wallet, kdf, queue};

  AppState& state() { return wallet.state(); }

  template <class T>
  T run(Task<T> task) {
    return loop.run(std::move(task));
  }

  static crypto::SecretString secret(std::string_view text) { return crypto::SecretString(text); }

  /// The message of the UserError `task` raises; "no error" when it completes.
  template <class T>
  std::string errorOf(Task<T> task) {
    try {
      (void)loop.run(std::move(task));
    } catch (const UserError& e) {
      return e.what();
    }
    return "no error";
  }

  /// A main password set up the way the setup screen does it, and the wallet unlocked.
  void setUpPassword(const char* password = kMainPassword);
  /// setUpPassword and a hot wallet of `phrase`; gives its record.
  Json setUpHotWallet(const char* phrase = kPhrase1, const char* passphrase = "");
  /// A duress profile with a new decoy, set up from the main profile.
  std::string setUpDuress(const char* password = kDuressPassword);
};

/// Keeps the interface language for one test and restores Ukrainian after it.
class LanguageScope {
 public:
  explicit LanguageScope(std::string_view code) { setLanguage(code); }
  ~LanguageScope() { setLanguage("uk"); }
};

}  // namespace quarnel::testing_support
