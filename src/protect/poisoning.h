#pragma once
// Address poisoning: an attacker plants in the history an address that begins and ends like one
// the user really pays, hoping it is copied next time. These rules mark such records, fake
// tokens and dust from strangers, and compare a typed recipient with what the user knows. All
// of them are pure and never fail: a missing or empty address matches nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chains/history.h"
#include "core/event_loop.h"
#include "core/json.h"
#include "wallet/state.h"

namespace quarnel {

/// One address the user knows and what they are shown for it.
struct KnownAddress {
  std::string address;
  std::string label;  ///< already translated: a book name, "ви надсилали …", a wallet's name
};

struct RecipientCheck {
  std::optional<KnownAddress> known;        ///< the first known entry equal to the recipient
  std::optional<KnownAddress> lookalike;    ///< without `known`: the first entry it resembles
  std::optional<HistoryRecord> fromPoison;  ///< the first warned record with this counterparty
  bool firstTime = true;                    ///< exactly when `known` is none
};

/// Address equality: false when either is empty; when either, trimmed, begins with "0x" the
/// two compare without "0x" and without regard to case, else exactly.
[[nodiscard]] bool sameAddress(std::string_view a, std::string_view b);
/// The part of an address the look-alike rule compares: EVM hex without "0x" in lower case,
/// bech32 ("bc1q", "tb1q", "bc1p", "tb1p") without its prefix, TRON ("T…") in its own case
/// without the "T", anything else (base58 Bitcoin) in lower case.
[[nodiscard]] std::string lookalikeKey(std::string_view address);
/// Whether `candidate` is a different address whose key shares the first 3 and the last 4
/// characters with the key of `reference`, that key being longer than 10 characters.
[[nodiscard]] bool isLookalike(std::string_view reference, std::string_view candidate);

/// Whether two chain keys share addresses: eth and bsc do; btc and tron each stand alone.
[[nodiscard]] bool sameChainFamily(std::string_view a, std::string_view b);

/// The known addresses of `chain`'s family: the address-book entries in stored order, then the
/// recipients of the sent log of `mode` not yet listed ("ви надсилали {0}", {0} the local
/// date), then `own` (the wallet's own addresses, labelled with `ownLabel`) not yet listed.
[[nodiscard]] std::vector<KnownAddress> knownAddressesFor(const AppState& state,
                                                          std::string_view chain,
                                                          std::string_view mode,
                                                          const std::vector<std::string>& own = {},
                                                          std::string_view ownLabel = {});

/// Sets the one warning each suspicious record earns, in place: a fake token, a zero-value
/// token transfer, a look-alike of a known address or of a recipient of the list itself, or a
/// tiny incoming TRX or BTC amount from an address outside `known`. `records` are one chain's,
/// newest first. Cost grows linearly with the records and the known addresses.
void annotateHistory(std::vector<HistoryRecord>& records, const std::vector<KnownAddress>& known);

/// Compares `recipient` with the known addresses and the chain's annotated history.
[[nodiscard]] RecipientCheck checkRecipient(std::string_view recipient,
                                            const std::vector<KnownAddress>& known,
                                            const std::vector<HistoryRecord>& history);

/// The local calendar date of `time` as the current interface locale writes it: "19.12.2026"
/// (uk, ru), "12/19/2026" (en).
[[nodiscard]] std::string formatLocalDate(Millis time);

/// {address, label}.
[[nodiscard]] Json knownAddressJson(const KnownAddress& entry);
/// A known-address list from JSON: a list of {address, label?}; raises std::invalid_argument
/// naming `field` for any other shape.
[[nodiscard]] std::vector<KnownAddress> knownAddressesFromJson(const Json& list,
                                                               std::string_view field);
/// A history record from JSON as historyRecordJson writes it (amount as decimal text or a whole
/// number); raises std::invalid_argument naming `field` for a wrong kind or amount.
[[nodiscard]] HistoryRecord historyRecordFromJson(const Json& record, std::string_view field);
/// {known, lookalike, fromPoison, firstTime}, absent ones as null.
[[nodiscard]] Json recipientCheckJson(const RecipientCheck& check);

}  // namespace quarnel
