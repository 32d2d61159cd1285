/*
 * Recognises planted addresses in a history and tells what is known about a recipient.
 * knownAddressesFor gathers the trusted list, annotateHistory writes warnings into the records by
 * it, and checkRecipient reads those warnings, so annotation has to run first or `fromPoison`
 * stays empty. Equality rests on sameAddress and resemblance on the ends of lookalikeKey.
 * AddressSet and LookalikeIndex answer the same two questions through hash tables for long
 * histories, so a change to either rule must be made in both places. The JSON functions at the end
 * carry the results and inputs across an interface.
 */
#include "protect/poisoning.h"

#include <utf8proc.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "chains/answer.h"
#include "core/translate.h"

namespace quarnel {

namespace {

constexpr std::array<std::string_view, 6> kFakeTokenSymbols = {"USDT", "USDC", "ETH",
                                                               "BNB",  "TRX",  "BTC"};

// Incoming native amounts below these, from strangers, are dust meant to plant an address.
std::optional<Amount> smallIncomingThreshold(std::string_view symbol) {
  if (symbol == "TRX") return Amount(1000000);
  if (symbol == "BTC") return Amount(1000);
  return std::nullopt;
}

// Changes A–Z alone, whatever the C locale, and leaves the bytes of multi-byte characters as they
// are.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Trimmed, without a leading "0x" or "0X", in lower case.
std::string hexForm(std::string_view address) {
  std::string h = trimText(address);
  if (h.size() >= 2 && h[0] == '0' && (h[1] == 'x' || h[1] == 'X')) h.erase(0, 2);
  return asciiLower(h);
}

// Accepts the lower-case prefix only, although hexForm also strips "0X". sameAddress and
// AddressSet both choose their way of comparing by this test, which keeps their answers equal.
bool beginsWith0x(std::string_view trimmed) {
  return trimmed.size() >= 2 && trimmed[0] == '0' && trimmed[1] == 'x';
}

// The symbol in capitals with everything outside A–Z dropped: "U.S.D.T" and "usdt2" are USDT.
std::string lettersOfSymbol(std::string_view symbol) {
  std::string out;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(symbol.data());
  utf8proc_ssize_t at = 0;
  const auto size = static_cast<utf8proc_ssize_t>(symbol.size());
  while (at < size) {
    utf8proc_int32_t code = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(bytes + at, size - at, &code);
    if (used <= 0) {  // not UTF-8: a stray byte is no letter
      ++at;
      continue;
    }
    at += used;
    // Capitals are taken per code point, so a letter outside ASCII whose capital is a Latin one
    // counts too: "uſdt", with a long s, gives USDT.
    const utf8proc_int32_t upper = utf8proc_toupper(code);
    if (upper >= 'A' && upper <= 'Z') out.push_back(static_cast<char>(upper));
  }
  return out;
}

bool isFakeToken(const HistoryRecord& record) {
  // Native coins have no token and cannot be fakes. A token whose `knownToken` is unset is treated
  // as unknown, so it is still tested by its symbol.
  if (!record.token || record.knownToken.value_or(false)) return false;
  const std::string letters = lettersOfSymbol(record.symbol);
  // The letters must equal a listed symbol as a whole: "usdt2" gives USDT and matches, while WETH
  // does not match ETH.
  for (auto symbol : kFakeTokenSymbols)
    if (letters == symbol) return true;
  return false;
}

// The look-alike rule compares these two ends of a key.
struct KeyEnds {
  std::string first3;
  std::string last4;
  bool operator==(const KeyEnds&) const = default;
};

// Equal ends must hash equally for the buckets to work. The newline keeps different splits of the
// same characters from sharing a hash input.
struct KeyEndsHash {
  std::size_t operator()(const KeyEnds& ends) const {
    return std::hash<std::string>()(ends.first3 + '\n' + ends.last4);
  }
};

// Key "a1b2c3d4e5f6" gives "a1b" and "e5f6". A key under four characters serves whole as its own
// end, which avoids a negative start for substr.
KeyEnds endsOf(const std::string& key) {
  return {key.substr(0, 3), key.size() >= 4 ? key.substr(key.size() - 4) : key};
}

// The references of the look-alike rule, bucketed by the ends of their keys, so that a
// candidate is compared only with the few references that share its ends.
class LookalikeIndex {
 public:
  // Keeps a reference to the caller's list, which must therefore outlive the index and stay
  // unchanged. Positions are added in rising order, so a bucket preserves list order.
  explicit LookalikeIndex(const std::vector<const KnownAddress*>& references)
      : references_(references) {
    for (std::size_t i = 0; i < references.size(); ++i) {
      const std::string& address = references[i]->address;
      if (address.empty()) continue;
      const std::string key = lookalikeKey(address);
      // Same limit as in isLookalike: 11 characters is the shortest key that takes part, since in
      // a shorter one the seven compared characters leave too little that could differ.
      if (key.size() <= 10) continue;
      buckets_[endsOf(key)].push_back(i);
    }
  }

  // The first reference, in list order, of which `candidate` is a look-alike.
  [[nodiscard]] const KnownAddress* firstResembled(const std::string& candidate) const {
    if (candidate.empty()) return nullptr;
    auto it = buckets_.find(endsOf(lookalikeKey(candidate)));
    if (it == buckets_.end()) return nullptr;
    for (std::size_t i : it->second) {
      const KnownAddress* reference = references_[i];
      // An equal reference is passed over and the search goes on, because the candidate may still
      // resemble a later, different one in the bucket.
      if (!sameAddress(reference->address, candidate)) return reference;
    }
    return nullptr;
  }

 private:
  const std::vector<const KnownAddress*>& references_;
  std::unordered_map<KeyEnds, std::vector<std::size_t>, KeyEndsHash> buckets_;
};

// sameAddress against a whole list in constant time per question.
class AddressSet {
 public:
  explicit AddressSet(const std::vector<KnownAddress>& entries) {
    for (const KnownAddress& entry : entries) {
      const std::string trimmed = trimText(entry.address);
      if (trimmed.empty()) continue;
      exact_.insert(trimmed);
      const std::string hex = hexForm(trimmed);
      anyHex_.insert(hex);
      if (beginsWith0x(trimmed)) hexOf0x_.insert(hex);
    }
  }

  // A question with "0x" compares as hex with every entry; one without it compares as hex only
  // with entries that have it, and exactly with the rest. So entry "0xAB" matches "ab", and entry
  // "AB" matches "0xab", but entry "AB" does not match "ab".
  [[nodiscard]] bool contains(std::string_view address) const {
    if (address.empty()) return false;
    const std::string trimmed = trimText(address);
    if (beginsWith0x(trimmed)) return anyHex_.count(hexForm(trimmed)) > 0;
    return exact_.count(trimmed) > 0 || hexOf0x_.count(hexForm(trimmed)) > 0;
  }

 private:
  std::unordered_set<std::string> exact_;
  std::unordered_set<std::string> anyHex_;   // hex forms of every entry
  std::unordered_set<std::string> hexOf0x_;  // hex forms of the entries written with "0x"
};

}  // namespace

bool sameAddress(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  const std::string ta = trimText(a);
  const std::string tb = trimText(b);
  if (beginsWith0x(ta) || beginsWith0x(tb)) return hexForm(ta) == hexForm(tb);
  return ta == tb;
}

// Drops the part that addresses of one kind have in common, since otherwise the first three
// characters compared would say nothing. "bc1qabcd" gives "abcd" and "TXyz" gives "Xyz"; the
// latter is cut from the trimmed text because case carries meaning in base58.
std::string lookalikeKey(std::string_view address) {
  const std::string trimmed = trimText(address);
  std::string h = hexForm(trimmed);
  for (std::string_view prefix : {"bc1q", "tb1q", "bc1p", "tb1p"})
    if (h.starts_with(prefix)) return h.substr(4);
  if (h.starts_with('t') && trimmed.starts_with('T')) return trimmed.substr(1);
  return h;
}

// The length is checked on the reference alone, so the two arguments are not interchangeable.
bool isLookalike(std::string_view reference, std::string_view candidate) {
  if (reference.empty() || candidate.empty() || sameAddress(reference, candidate)) return false;
  const std::string r = lookalikeKey(reference);
  if (r.size() <= 10) return false;
  return endsOf(r) == endsOf(lookalikeKey(candidate));
}

bool sameChainFamily(std::string_view a, std::string_view b) {
  auto family = [](std::string_view chain) {
    return chain == "bsc" ? std::string_view("eth") : chain;
  };
  return family(a) == family(b);
}

std::string formatLocalDate(Millis time) {
  const std::time_t seconds = static_cast<std::time_t>(time / 1000);
  std::tm local{};
  // A time that cannot be converted gives an empty string.
  if (!localtime_r(&seconds, &local)) return {};
  char text[32];
  if (currentLanguage() == "en") {
    // tm_mon counts from 0 and tm_year from 1900: 11, 19 and 126 print as 12/19/2026. English has
    // no padding, so 3 January is 1/3/2026 here and 03.01.2026 below.
    std::snprintf(text, sizeof text, "%d/%d/%d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
  } else {
    std::snprintf(text, sizeof text, "%02d.%02d.%d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900);
  }
  return text;
}

// The order of the list decides which label is shown, because later searches stop at the first
// match: a name from the book wins over a sent date, and that over the wallet's own label.
std::vector<KnownAddress> knownAddressesFor(const AppState& state, std::string_view chain,
                                            std::string_view mode,
                                            const std::vector<std::string>& own,
                                            std::string_view ownLabel) {
  std::vector<KnownAddress> out;
  auto text = [](const Json& record, const char* name) -> std::string {
    auto it = record.find(name);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (state.book.is_array()) {
    for (const Json& entry : state.book) {
      // A missing or non-text chain reads as empty text and so does not match a real chain key.
      if (!entry.is_object() || !sameChainFamily(text(entry, "chain"), chain)) continue;
      out.push_back({text(entry, "address"), text(entry, "name")});
    }
  }
  // Searches the list as it grows, so a recipient paid five times appears once, with the date of
  // the first such record in the log.
  auto listed = [&out](const std::string& address) {
    for (const KnownAddress& entry : out)
      if (sameAddress(entry.address, address)) return true;
    return false;
  };
  if (state.sent.is_array()) {
    for (const Json& record : state.sent) {
      if (!record.is_object() || !sameChainFamily(text(record, "chain"), chain)) continue;
      if (text(record, "mode") != mode) continue;
      const std::string to = text(record, "to");
      if (to.empty() || listed(to)) continue;
      auto time = record.find("time");
      const Millis at = time != record.end() && time->is_number() ? time->get<Millis>() : 0;
      out.push_back({to, translate("ви надсилали {0}", {formatLocalDate(at)})});
    }
  }
  for (const std::string& address : own) {
    if (address.empty() || listed(address)) continue;
    out.push_back({address, std::string(ownLabel)});
  }
  return out;
}

// Takes two passes: the first collects references from the records, the second marks them. In the
// second the first rule that fits sets the warning and ends the work on that record, so a fake
// token sent by a look-alike is reported as a fake token.
void annotateHistory(std::vector<HistoryRecord>& records, const std::vector<KnownAddress>& known) {
  // The references: the known addresses, then every recipient the list itself shows paid.
  const std::string youSent = translate("ви надсилали");
  std::vector<KnownAddress> recipients;
  for (const HistoryRecord& record : records)
    if (record.dir == "out" && record.amount > 0 && !record.warning)
      recipients.push_back({record.counterparty, youSent});
  // The pointers lead into `known` and `recipients`, so both must be complete before this point: a
  // later push_back could move the elements.
  std::vector<const KnownAddress*> references;
  references.reserve(known.size() + recipients.size());
  // Known addresses come first, so when a known entry and a paid recipient both fit, the warning
  // names the known one.
  for (const KnownAddress& entry : known) references.push_back(&entry);
  for (const KnownAddress& entry : recipients) references.push_back(&entry);
  const LookalikeIndex index(references);
  const AddressSet knownSet(known);

  for (HistoryRecord& record : records) {
    if (isFakeToken(record)) {
      record.warning =
          translate("Підробний токен {0}: контракт не збігається зі справжнім", {record.symbol});
      continue;
    }
    if (record.token && record.amount == 0) {
      record.warning =
          translate("Переказ на 0: типовий прийом, щоб підкинути адресу-двійник в історію");
      continue;
    }
    // In a transfer to oneself there is no stranger, so the two address rules below are skipped.
    if (record.dir == "self") continue;
    if (const KnownAddress* resembled = index.firstResembled(record.counterparty)) {
      record.warning = translate("Адреса-двійник: схожа на {0} ({1}), але інша",
                                 {resembled->address, resembled->label});
      continue;
    }
    // For TRX, amounts from 1 to 999999 are marked; 0 and 1000000 are not.
    const auto threshold = smallIncomingThreshold(record.symbol);
    if (!record.token && threshold && record.dir == "in" && record.amount > 0 &&
        record.amount < *threshold && !knownSet.contains(record.counterparty)) {
      record.warning =
          translate("Дрібний вхідний переказ від незнайомої адреси: не копіюйте адресу з історії");
    }
  }
}

RecipientCheck checkRecipient(std::string_view recipient, const std::vector<KnownAddress>& known,
                              const std::vector<HistoryRecord>& history) {
  RecipientCheck check;
  for (const KnownAddress& entry : known) {
    if (sameAddress(entry.address, recipient)) {
      check.known = entry;
      break;
    }
  }
  // A look-alike is sought only for an unknown recipient, so an address the user knows is not
  // reported because it resembles another entry.
  if (!check.known) {
    for (const KnownAddress& entry : known) {
      if (isLookalike(entry.address, recipient)) {
        check.lookalike = entry;
        break;
      }
    }
  }
  // Runs for known recipients too, so `known` and `fromPoison` can both be set.
  for (const HistoryRecord& record : history) {
    if (record.warning && sameAddress(record.counterparty, recipient)) {
      check.fromPoison = record;
      break;
    }
  }
  check.firstTime = !check.known;
  return check;
}

Json knownAddressJson(const KnownAddress& entry) {
  return Json{{"address", entry.address}, {"label", entry.label}};
}

std::vector<KnownAddress> knownAddressesFromJson(const Json& list, std::string_view field) {
  const std::string name(field);
  if (!list.is_array()) throw std::invalid_argument("field '" + name + "' must be a list");
  std::vector<KnownAddress> out;
  out.reserve(list.size());
  for (const Json& item : list) {
    if (!item.is_object())
      throw std::invalid_argument("field '" + name + "' must hold {address, label} records");
    KnownAddress entry;
    // An entry without an address is kept with empty text, which sameAddress and isLookalike match
    // with nothing.
    entry.address = optionalString(item, "address").value_or("");
    entry.label = optionalString(item, "label").value_or("");
    out.push_back(std::move(entry));
  }
  return out;
}

HistoryRecord historyRecordFromJson(const Json& item, std::string_view field) {
  const std::string name(field);
  if (!item.is_object()) throw std::invalid_argument("field '" + name + "' must hold records");
  auto fail = [&name](const std::string& what) {
    return std::invalid_argument("field '" + name + "': " + what);
  };
  try {
    HistoryRecord record;
    record.chain = optionalString(item, "chain").value_or("");
    record.txid = optionalString(item, "txid").value_or("");
    record.time = optionalInt(item, "time", 0, kMaxAnswerTime).value_or(0);
    record.dir = optionalString(item, "dir").value_or("");
    record.symbol = optionalString(item, "symbol").value_or("");
    record.decimals = static_cast<int>(optionalInt(item, "decimals", 0, 255).value_or(0));
    if (const Json* amount = optionalField(item, "amount")) {
      std::optional<Amount> value;
      // Accepts an unsigned JSON integer or text, the latter for amounts beyond 64 bits. A
      // negative number or a fraction matches neither branch, leaves `value` empty and is refused
      // below.
      if (amount->is_number_unsigned()) {
        value = Amount(amount->get<std::uint64_t>());
      } else if (amount->is_string()) {
        value = parseIntegerText(amount->get_ref<const std::string&>());
      }
      if (!value || *value < 0) throw fail("amount must be a whole number of smallest units");
      record.amount = *value;
    }
    record.token = optionalString(item, "token");
    record.knownToken = optionalBool(item, "knownToken");
    record.counterparty = optionalString(item, "counterparty").value_or("");
    record.failed = optionalBool(item, "failed").value_or(false);
    record.pending = optionalBool(item, "pending").value_or(false);
    record.warning = optionalString(item, "warning");
    return record;
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    // Errors made by `fail` already begin with the field name and pass on unchanged. Others get it
    // put in front, so the caller learns which field was wrong and the name is not doubled.
    if (what.rfind("field '" + name + "'", 0) == 0) throw;
    throw fail(what);
  }
}

Json recipientCheckJson(const RecipientCheck& check) {
  // Json() is null, so all four keys are present whatever was found.
  return Json{{"known", check.known ? knownAddressJson(*check.known) : Json()},
              {"lookalike", check.lookalike ? knownAddressJson(*check.lookalike) : Json()},
              {"fromPoison", check.fromPoison ? historyRecordJson(*check.fromPoison) : Json()},
              {"firstTime", check.firstTime}};
}

}  // namespace quarnel
