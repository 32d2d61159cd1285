#pragma once
// The open profile's state (AppState), the two profiles side by side in one store, the settings
// with their defaults, and the small save operations that several screens share. AppState is
// the only copy the engine reads; every change is made to it first and then written whole.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/event_loop.h"
#include "core/json.h"
#include "core/task.h"
#include "wallet/store.h"

namespace quarnel {

/// The store keys every profile owns besides its two proof records, in this order.
inline constexpr std::array<std::string_view, 10> profileDataKeys = {
    "accounts",  "vaults", "settings", "book",  "sent",
    "snapshots", "checks", "legacy",   "watch", "btcvault"};
/// The proof records of a profile: the application (or duress) password and the limit code.
inline constexpr std::array<std::string_view, 2> profileProofKeys = {"pwcheck", "limitcheck"};
/// The one key both profiles share, written without a prefix: the interface language.
inline constexpr std::string_view langKey = "lang";
/// The sent log keeps at most this many records, the newest.
inline constexpr std::size_t maxSentRecords = 2000;
/// The security log keeps this many events, the newest.
inline constexpr std::size_t maxSecurityEvents = 60;

/// Whether `profile` is "main" or "duress".
[[nodiscard]] bool isProfile(std::string_view profile);
/// `key` itself for "main"; "duress." + `key` for "duress".
[[nodiscard]] std::string profileKey(std::string_view key, std::string_view profile);

/// The four settings every load starts from: mode "mainnet", autoLockMin 10, dailyLimitUsd 0,
/// notifications true.
[[nodiscard]] Json defaultSettings();
/// The monitor memory when nothing is stored: empty `seen` and `appr` maps, empty `own` and
/// `events` lists.
[[nodiscard]] Json emptyWatch();

/// The store check run before start-up relies on the file: every key of both profiles and the
/// shared key holds null or the value kind its owner expects (list, map, record, text), the
/// stored settings' four defaulted fields have their kinds, and a profile that holds wallets
/// has its "pwcheck" (without it a new password would be taken for a first start). Gives the
/// first damage found.
[[nodiscard]] std::optional<StoreDamage> checkStoreShapes(const Json& document);

struct AppState {
  std::string profile = "main";
  Json accounts = Json::array();
  Json vaults = Json::object();  ///< account id → EncryptedSecret; never leaves the engine
  Json settings = defaultSettings();
  Json book = Json::array();
  Json sent = Json::array();
  Json snapshots = Json::object();
  Json checks = Json::array();
  Json legacy = Json::array();
  Json watch = emptyWatch();
  Json btcVault = Json::object();
  bool hasPassword = false;
  bool hasDuress = false;
  bool hasLimitCode = false;
  bool unlocked = false;
};

/// AppState together with the store behind it. Engine thread only.
class WalletState {
 public:
  /// Receives the TRON API key and the Etherscan key (trimmed, empty when absent) of the
  /// profile just loaded.
  using ApiKeysListener =
      std::function<void(const std::string& tronApiKey, const std::string& etherscanKey)>;

  /// State over `store`, stamping new records with `clock`; both must outlive it.
  WalletState(KeyValueStore& store, const Clock& clock);

  [[nodiscard]] AppState& state() { return state_; }
  [[nodiscard]] const AppState& state() const { return state_; }
  [[nodiscard]] KeyValueStore& store() { return store_; }
  [[nodiscard]] Millis now() const { return clock_.now(); }

  /// Installs the receiver of the profile's API keys; it is called at once with the current ones.
  void setApiKeysListener(ApiKeysListener listener);
  /// Installs what runs after the wallets were saved (one added, removed or renamed).
  void setWalletsListener(std::function<void()> listener) {
    walletsListener_ = std::move(listener);
  }
  /// Hands the settings' API keys to the listener again, after they were changed.
  void handOnApiKeys() const;

  /// The stored value of `key` in `profile` (default: the open one); nothing when absent, and
  /// nothing when null, which every reader treats the same.
  [[nodiscard]] std::optional<Json> profileGet(std::string_view key) const;
  [[nodiscard]] std::optional<Json> profileGet(std::string_view key,
                                               std::string_view profile) const;
  /// Writes `value` under `key` of `profile` (default: the open one); durable on completion.
  [[nodiscard]] Task<void> profileSet(std::string_view key, Json value);
  [[nodiscard]] Task<void> profileSet(std::string_view key, Json value, std::string_view profile);
  /// Writes several keys of `profile` in one durable step: after a crash all or none are stored.
  [[nodiscard]] Task<void> profileSetMany(std::vector<std::pair<std::string, Json>> entries,
                                          std::string_view profile);

  /// Makes `profile` the open profile and reloads every profile field of AppState from the
  /// store; hands the profile's API keys to the listener. Does not touch hasPassword,
  /// hasDuress or unlocked. Throws std::invalid_argument for an unknown profile.
  void loadProfile(std::string_view profile);
  /// hasPassword and hasDuress from the two profiles' "pwcheck", then loadProfile("main").
  void loadStartupState();

  /// The account whose id is settings.currentId; else the first account; null when none.
  [[nodiscard]] const Json* currentAccount() const;
  /// The open profile's network mode: settings.mode when it is a mode, else "mainnet".
  [[nodiscard]] std::string mode() const;

  /// Writes `settings` to "settings".
  [[nodiscard]] Task<void> saveSettings();
  /// Writes `vaults` and `accounts` together.
  [[nodiscard]] Task<void> saveWallets();
  /// Appends `record` to the sent log, keeps the newest 2000, writes "sent".
  [[nodiscard]] Task<void> appendSent(Json record);
  /// Updates the entry whose id is `entry.id` (name, chain, address, exchange), or appends a new
  /// one with a fresh random UUID and createdAt = now; names and addresses are trimmed, an empty
  /// exchange becomes absent. Raises UserError "Вкажіть назву" for a blank name or the refusal
  /// of checkName, std::invalid_argument for fields of the wrong kind. The address is checked
  /// by the caller (saveCheckedBookEntry). Writes "book"; gives the stored entry.
  [[nodiscard]] Task<Json> saveBookEntry(Json entry);
  /// Removes the entry with that id (none is fine); writes "book".
  [[nodiscard]] Task<void> removeBookEntry(std::string_view id);
  /// Puts `event` (an object: kind, text and what the kind adds, such as accountId, chain,
  /// txid) at the head of the security log with t = now, keeps the newest 60, writes "watch".
  [[nodiscard]] Task<void> addSecurityEvent(Json event);
  /// Replaces the check with the same id or appends it; writes "checks".
  [[nodiscard]] Task<void> saveCheck(Json check);
  /// Write `legacy`, `watch`, `btcVault`, `snapshots` to their keys.
  [[nodiscard]] Task<void> saveLegacy();
  [[nodiscard]] Task<void> saveWatch();
  [[nodiscard]] Task<void> saveBtcVault();
  [[nodiscard]] Task<void> saveSnapshots();

 private:
  KeyValueStore& store_;
  const Clock& clock_;
  AppState state_;
  ApiKeysListener apiKeysListener_;
  std::function<void()> walletsListener_;
};

/// `text` without the white space (ASCII and Unicode, as JavaScript's trim) at either end.
[[nodiscard]] std::string trimText(std::string_view text);
/// A random UUID (version 4) as lower-case text.
[[nodiscard]] std::string randomUuid();

}  // namespace quarnel
