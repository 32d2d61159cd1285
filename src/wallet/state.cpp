/*
 * Holds the open profile's wallet data in memory and writes changes through to a key-value store.
 * loadStartupState notes which profiles have a password and opens the main one; loadProfile then
 * fills the state from stored values, with defaults where a value is absent or of the wrong kind.
 * The saving methods write a whole value under the open profile's key, so a caller that edits the
 * state itself must do so before saving. profileKey keeps the two profiles apart in one store.
 * checkStoreShapes examines a raw store document without touching this state.
 */
#include "wallet/state.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "core/errors.h"
#include "core/translate.h"
#include "wallet/chain_keys.h"
#include "wallet/names.h"

namespace quarnel {

namespace {

enum class Shape { list, map, text };

bool hasShape(const Json& value, Shape shape) {
  switch (shape) {
    case Shape::list:
      return value.is_array();
    case Shape::map:
      return value.is_object();
    case Shape::text:
      return value.is_string();
  }
  return false;
}

// Takes the key without its profile prefix. A key not listed here counts as a map, so a new
// list-valued key has to be added to the test.
Shape shapeOf(std::string_view key) {
  if (key == "accounts" || key == "book" || key == "sent" || key == "checks" || key == "legacy") {
    return Shape::list;
  }
  return Shape::map;  // vaults, settings, snapshots, watch, btcvault, pwcheck, limitcheck
}

// The stored value when it has the expected kind; the kind's empty value otherwise (absent,
// null, or a record the start-up check would have refused).
Json valueOr(const std::optional<Json>& stored, Shape shape) {
  if (stored && hasShape(*stored, shape)) return *stored;
  return shape == Shape::list ? Json::array() : Json::object();
}

// Overlays the members of `stored` (when it is an object) on `base`; null members overlay
// nothing.
Json overlay(Json base, const std::optional<Json>& stored) {
  if (stored && stored->is_object()) {
    for (auto it = stored->begin(); it != stored->end(); ++it) {
      // Members are replaced whole, not merged deeper, and names that `base` lacks are added. That
      // is how settings without a default, such as "currentId", get through.
      if (!it.value().is_null()) base[it.key()] = it.value();
    }
  }
  return base;
}

// An absent field, one that is not text and an empty text all give "", so callers cannot tell them
// apart.
std::string textField(const Json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Decodes one UTF-8 sequence at `i`; gives the code point and its length, or 0 length when
// the byte does not start a valid sequence.
std::pair<char32_t, size_t> decodeAt(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  // The leading bits give the length: 0xE2 >> 4 is 0xE, so three bytes. The mask below then keeps
  // the lead byte's payload: 0x7F >> 3 is 0x0F, and 0xE2 & 0x0F is 2.
  size_t len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0, 0};
  char32_t cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

// The set that JavaScript's trim removes; U+0085 and U+200B are not in it.
bool isSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The length of the white-space code point that ends at `end`, or 0.
size_t spaceBefore(std::string_view s, size_t end) {
  // Three bytes are enough, as no code point in isSpace needs four. The sequence must end exactly
  // at `end`: for a text ending in E3 80 80, lengths 1 and 2 start on continuation bytes and
  // decode to nothing, and length 3 gives U+3000.
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    auto [cp, n] = decodeAt(s, end - len);
    if (n == len) return isSpace(cp) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string trimText(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    auto [cp, n] = decodeAt(s, begin);
    // A byte that does not decode stops the trimming and is kept.
    if (n == 0 || !isSpace(cp)) break;
    begin += n;
  }
  size_t end = s.size();
  // A text of white space alone has begin at its end already, so this loop does not run and the
  // result is empty.
  while (end > begin) {
    size_t n = spaceBefore(s, end);
    if (n == 0) break;
    end -= n;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string randomUuid() {
  // Returns 1 when the library is already running, so calling it each time is fine.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  std::array<std::uint8_t, 16> b{};
  randombytes_buf(b.data(), b.size());
  // Sets the version 4 digit and the variant bits of a random UUID: 0xAB becomes 0x4B here, and
  // 0xFF becomes 0xBF on the next line.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 form, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 0x0F]);
  }
  return out;
}

bool isProfile(std::string_view profile) {
  return profile == "main" || profile == "duress";
}

// "accounts" becomes "duress.accounts" for the duress profile. Any other name gets the bare key,
// the same as main, so an unknown profile has to be refused beforehand, as loadProfile does.
std::string profileKey(std::string_view key, std::string_view profile) {
  if (profile == "duress") return "duress." + std::string(key);
  return std::string(key);
}

Json defaultSettings() {
  return Json{
      {"mode", "mainnet"}, {"autoLockMin", 10}, {"dailyLimitUsd", 0}, {"notifications", true}};
}

Json emptyWatch() {
  return Json{{"seen", Json::object()},
              {"appr", Json::object()},
              {"own", Json::array()},
              {"events", Json::array()}};
}

// Reports the first damage found, going through main, then duress, then the language. A document
// that is not an object gives a StoreDamage with no key set.
std::optional<StoreDamage> checkStoreShapes(const Json& document) {
  if (!document.is_object()) return StoreDamage{};
  for (std::string_view profile : {"main", "duress"}) {
    auto check = [&](std::string_view key) -> std::optional<StoreDamage> {
      std::string stored = profileKey(key, profile);
      auto it = document.find(stored);
      // Null counts as absent, as it does in profileGet.
      if (it == document.end() || it->is_null()) return std::nullopt;
      if (!hasShape(*it, shapeOf(key))) return StoreDamage{stored};
      if (key == "settings") {
        const Json& s = *it;
        // A null pointer stands for an absent or null setting, which passes because loading fills
        // in the default or does without it.
        auto field = [&](const char* name) -> const Json* {
          auto f = s.find(name);
          return f == s.end() || f->is_null() ? nullptr : &*f;
        };
        const Json* mode = field("mode");
        if (mode && !(mode->is_string() && isNetworkMode(mode->get<std::string>()))) {
          return StoreDamage{stored};
        }
        for (const char* name : {"autoLockMin", "dailyLimitUsd"}) {
          const Json* number = field(name);
          if (number && !number->is_number()) return StoreDamage{stored};
        }
        const Json* notifications = field("notifications");
        if (notifications && !notifications->is_boolean()) return StoreDamage{stored};
      }
      return std::nullopt;
    };
    for (auto key : profileDataKeys) {
      if (auto bad = check(key)) return bad;
    }
    for (auto key : profileProofKeys) {
      if (auto bad = check(key)) return bad;
    }
    // An empty object or list does not count, so a "pwcheck" of {} is treated as missing.
    auto holds = [&](std::string_view key) {
      auto it = document.find(profileKey(key, profile));
      return it != document.end() && it->is_structured() && !it->empty();
    };
    // Without this, a main profile with wallets but no proof record would start up as one that has
    // no password.
    if ((holds("accounts") || holds("vaults")) && !holds("pwcheck"))
      return StoreDamage{profileKey("pwcheck", profile), /*missing=*/true};
  }
  // The language is looked up without a profile prefix, since both profiles share it.
  auto lang = document.find(langKey);
  if (lang != document.end() && !lang->is_null() && !lang->is_string()) {
    return StoreDamage{std::string(langKey)};
  }
  return std::nullopt;
}

// ---- WalletState ----

WalletState::WalletState(KeyValueStore& store, const Clock& clock) : store_(store), clock_(clock) {}

void WalletState::setApiKeysListener(ApiKeysListener listener) {
  apiKeysListener_ = std::move(listener);
  // Hands over the current keys at once, so a listener set after a profile was loaded does not
  // miss them.
  handOnApiKeys();
}

// Passes an empty string for a key that is not set. Settings changed in place are not announced
// from here; this runs when the listener is set and after a profile loads.
void WalletState::handOnApiKeys() const {
  if (!apiKeysListener_) return;
  apiKeysListener_(trimText(textField(state_.settings, "tronApiKey")),
                   trimText(textField(state_.settings, "etherscanKey")));
}

std::optional<Json> WalletState::profileGet(std::string_view key) const {
  return profileGet(key, state_.profile);
}

std::optional<Json> WalletState::profileGet(std::string_view key, std::string_view profile) const {
  auto value = store_.get(profileKey(key, profile));
  // Turns a stored null into no value, so the has_value tests for passwords and the limit code
  // read it as not set.
  if (value && value->is_null()) return std::nullopt;
  return value;
}

Task<void> WalletState::profileSet(std::string_view key, Json value) {
  return profileSet(key, std::move(value), state_.profile);
}

Task<void> WalletState::profileSet(std::string_view key, Json value, std::string_view profile) {
  // The key is built during the call, so a later profile switch cannot redirect a write whose task
  // is still pending.
  return store_.set(profileKey(key, profile), std::move(value));
}

// Takes names without a prefix and adds it here; entries that already carry one would get it
// twice.
Task<void> WalletState::profileSetMany(std::vector<std::pair<std::string, Json>> entries,
                                       std::string_view profile) {
  for (auto& entry : entries) entry.first = profileKey(entry.first, profile);
  return store_.setMany(std::move(entries));
}

void WalletState::loadProfile(std::string_view profile) {
  // Thrown before any field changes, so the profile already open stays intact.
  if (!isProfile(profile)) throw std::invalid_argument("unknown profile " + std::string(profile));
  AppState& s = state_;
  // Must come first: the profileGet calls below read from the profile named here.
  s.profile = std::string(profile);
  s.accounts = valueOr(profileGet("accounts"), Shape::list);
  s.vaults = valueOr(profileGet("vaults"), Shape::map);
  s.settings = overlay(defaultSettings(), profileGet("settings"));
  s.book = valueOr(profileGet("book"), Shape::list);
  s.sent = valueOr(profileGet("sent"), Shape::list);
  s.snapshots = valueOr(profileGet("snapshots"), Shape::map);
  s.checks = valueOr(profileGet("checks"), Shape::list);
  s.legacy = valueOr(profileGet("legacy"), Shape::list);
  s.watch = overlay(emptyWatch(), profileGet("watch"));
  s.btcVault = valueOr(profileGet("btcvault"), Shape::map);
  s.hasLimitCode = profileGet("limitcheck").has_value();
  // The new profile may hold other API keys, so the listener is told once its settings are in
  // place.
  handOnApiKeys();
}

void WalletState::loadStartupState() {
  // Both flags are read by explicit profile name, and loadProfile leaves them alone, so they stay
  // as they are when the profile changes.
  state_.hasPassword = profileGet("pwcheck", "main").has_value();
  state_.hasDuress = profileGet("pwcheck", "duress").has_value();
  loadProfile("main");
}

// The pointer leads into state_.accounts and must not be kept across a change to that list or a
// profile load.
const Json* WalletState::currentAccount() const {
  const Json& accounts = state_.accounts;
  if (!accounts.is_array() || accounts.empty()) return nullptr;
  const std::string currentId = textField(state_.settings, "currentId");
  if (!currentId.empty()) {
    for (const Json& account : accounts) {
      if (textField(account, "id") == currentId) return &account;
    }
  }
  // Used when no id is chosen or the chosen account is no longer in the list.
  return &accounts.front();
}

std::string WalletState::mode() const {
  std::string mode = textField(state_.settings, "mode");
  // An absent or unknown mode falls back to mainnet.
  return isNetworkMode(mode) ? mode : "mainnet";
}

Task<void> WalletState::saveSettings() {
  return profileSet("settings", state_.settings);
}

Task<void> WalletState::saveWallets() {
  std::vector<std::pair<std::string, Json>> entries;
  entries.emplace_back("vaults", state_.vaults);
  entries.emplace_back("accounts", state_.accounts);
  // Seeds and accounts go out in one call, so the two are not saved separately. The listener is
  // told after the write has finished; if it throws, the listener is not called.
  co_await profileSetMany(std::move(entries), state_.profile);
  if (walletsListener_) walletsListener_();
}

Task<void> WalletState::appendSent(Json record) {
  Json& sent = state_.sent;
  sent.push_back(std::move(record));
  // New records go at the end, so the oldest are cut from the front: one record over the limit
  // removes just the first.
  if (sent.size() > maxSentRecords) {
    sent.erase(sent.begin(),
               sent.begin() + static_cast<std::ptrdiff_t>(sent.size() - maxSentRecords));
  }
  co_await profileSet("sent", sent);
}

Task<void> WalletState::addSecurityEvent(Json event) {
  if (!event.is_object()) throw std::invalid_argument("security event must be an object");
  // Replaces any time the caller put in the event.
  event["t"] = now();
  Json& events = state_.watch["events"];
  // Loading does not check the kind of this member, so another kind is replaced by an empty list
  // before the insert.
  if (!events.is_array()) events = Json::array();
  events.insert(events.begin(), std::move(event));
  // Events are kept newest first, so the surplus at the end is the oldest.
  if (events.size() > maxSecurityEvents) {
    events.erase(events.begin() + static_cast<std::ptrdiff_t>(maxSecurityEvents), events.end());
  }
  co_await saveWatch();
}

// All checks come before the first change to the book, so a refused entry leaves it untouched.
Task<Json> WalletState::saveBookEntry(Json entry) {
  if (!entry.is_object()) throw std::invalid_argument("book entry must be an object");
  const std::string name = trimText(optionalString(entry, "name").value_or(""));
  if (name.empty()) throw UserError(translate("Вкажіть назву"));
  checkName(name, "name");
  const std::string chain = requireString(entry, "chain");
  if (!isChainKey(chain)) throw std::invalid_argument("unknown chain " + chain);
  const std::string address = trimText(requireString(entry, "address"));
  const std::string exchange = trimText(optionalString(entry, "exchange").value_or(""));
  const std::optional<std::string> id = optionalString(entry, "id");

  Json& book = state_.book;
  Json* existing = nullptr;
  // An id that matches nothing does not fail: the entry is added as new, under a fresh id instead
  // of the given one.
  if (id) {
    for (Json& item : book) {
      if (textField(item, "id") == *id) {
        existing = &item;
        break;
      }
    }
  }
  Json saved;
  if (existing) {
    (*existing)["name"] = name;
    (*existing)["chain"] = chain;
    (*existing)["address"] = address;
    // An edit without an exchange removes the old one; the entry's id and creation time are kept.
    if (exchange.empty()) {
      existing->erase("exchange");
    } else {
      (*existing)["exchange"] = exchange;
    }
    // A copy, because the book may change during the write below and `existing` would then no
    // longer be valid.
    saved = *existing;
  } else {
    saved = Json{{"id", randomUuid()},
                 {"name", name},
                 {"chain", chain},
                 {"address", address},
                 {"createdAt", clock_.now()}};
    if (!exchange.empty()) saved["exchange"] = exchange;
    book.push_back(saved);
  }
  co_await profileSet("book", book);
  co_return saved;
}

Task<void> WalletState::removeBookEntry(std::string_view id) {
  Json& book = state_.book;
  // erase gives the iterator after the removed entry, so it is advanced only when nothing was
  // erased. Entries sharing the id all go, and the book is written even when none matched.
  for (auto it = book.begin(); it != book.end();) {
    if (textField(*it, "id") == id) {
      it = book.erase(it);
    } else {
      ++it;
    }
  }
  return profileSet("book", book);
}

// A check with a known id is replaced whole and keeps its place in the list; a new one goes to the
// end. A missing id throws before the list is touched.
Task<void> WalletState::saveCheck(Json check) {
  const std::string id = requireString(check, "id");
  Json& checks = state_.checks;
  bool replaced = false;
  for (Json& item : checks) {
    if (textField(item, "id") == id) {
      item = check;
      replaced = true;
      break;
    }
  }
  if (!replaced) checks.push_back(std::move(check));
  co_await profileSet("checks", checks);
}

Task<void> WalletState::saveLegacy() {
  return profileSet("legacy", state_.legacy);
}
Task<void> WalletState::saveWatch() {
  return profileSet("watch", state_.watch);
}
Task<void> WalletState::saveBtcVault() {
  return profileSet("btcvault", state_.btcVault);
}
Task<void> WalletState::saveSnapshots() {
  return profileSet("snapshots", state_.snapshots);
}

}  // namespace quarnel
