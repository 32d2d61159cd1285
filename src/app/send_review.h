#pragma once
// The review of a plan before it is signed: what the review step shows (amounts, fee, the
// details, warnings) and what signing it requires (the one confirmation tick that wins, the
// limit code). The engine decides all of it; the page only draws the answer and collects the
// user's ticks and codes, which signAndSend checks against the same review.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "chains/signer.h"
#include "chains/transfer_plan.h"
#include "core/json.h"
#include "core/task.h"
#include "wallet/daily_limit.h"
#include "wallet/state.h"

namespace quarnel::app {

/// What the recipient check found about a recipient.
struct RecipientFindings {
  std::optional<std::string> knownLabel;  ///< the recipient is known under this label
  /// Not known, but looks like this known address (address, label).
  std::optional<std::pair<std::string, std::string>> lookalike;
  /// A suspicious record of the history names the recipient: its warning.
  std::optional<std::string> poisonWarning;
};

/// The facts one review is built from; the engine gathers them.
struct ReviewFacts {
  const TransferPlan* plan = nullptr;
  std::string mode;
  bool isTransfer = false;  ///< counts against the daily limit, enters the sent log
  bool hot = true;
  bool contractRecipient = false;           ///< EVM transfers: the recipient holds code
  std::optional<std::string> exchange;      ///< the destination exchange's key
  std::optional<std::string> exchangeLine;  ///< what the exchange data says, as a hint
  RecipientFindings recipient;
  std::optional<std::string> bookName;  ///< the recipient's address-book name
  std::optional<double> usd;            ///< the amount in dollars
  std::optional<double> feeUsd;         ///< the fee in dollars
  std::optional<LimitCheck> limit;      ///< the limit code is needed
  /// The caller's options: `confirmTick` (text), `warnings` (texts), `signLabel`.
  Json options = Json::object();
  std::optional<Json> energy;  ///< TRON: the energy rental's block, when it offers one
};

/// The review as the page draws it:
///   {kind, chain, network, testnet, head: {action?, amount, symbol, usd?}, to?: {address,
///    bookName?}, from?, fee: {text, bold, note?, second?, usd?}, change?: {amount, address},
///    notes: [text], warnings: [{id, level, title?, text, ...}], tick?: {id, text},
///    saveOffer, limit?: {spent, limit, usd?, text}, usd?, hint?, signer: "password" | "device",
///    signLabel, energy?}
/// Warnings come in their fixed order; `tick` is the last tick any of them asks for (a later
/// one replaces an earlier one), the caller's own `confirmTick` first of all.
[[nodiscard]] Json buildReview(const ReviewFacts& facts);

/// The address-book name of a saved recipient when the user gives none: the recipient
/// shortened to its first and last 6 characters.
[[nodiscard]] std::string defaultBookName(std::string_view recipient, std::string_view name);

/// The display name of an exchange of the exchange table, or nothing for an unknown key.
[[nodiscard]] std::optional<std::string> exchangeName(std::string_view key);

/// The recipient's name in the address book, for a compatible chain (equal, or both EVM).
[[nodiscard]] std::optional<std::string> bookNameOf(const WalletState& wallet,
                                                    std::string_view chain, std::string_view to);

/// Where the features that the review does not own plug in. Each is optional.
struct ReviewHooks {
  /// Dollars per whole coin of `symbol` on the network of `mode`; nothing without a price. When
  /// absent the review uses the price table of the last minute.
  std::function<std::optional<double>(const std::string& mode, const std::string& symbol)> usdPrice;
  /// The recipient check; when absent the review asks the poisoning analysis with the wallet's
  /// known addresses and the chain's cached history.
  std::function<RecipientFindings(const std::string& mode, const std::string& chain,
                                  const std::string& to)>
      checkRecipient;
  /// With a destination exchange: what the service backend's exchange data says about sending
  /// `amount` whole coins of `symbol` on `chain` to `exchange`. Raises the warning that stops
  /// the send, or gives the line the review shows. When absent (or giving nothing) the review
  /// says that the exchange could not be checked.
  std::function<Task<std::optional<std::string>>(
      const std::string& mode, const std::string& exchange, const std::string& symbol,
      const std::string& chain, double amount)>
      exchangeCheck;
  /// TRON: the energy rental's block for the review of this plan, or nothing.
  std::function<Task<std::optional<Json>>(const std::string& mode, const TronPlan& plan)>
      energyOffer;
  /// Runs after the user authorised signing and before the plan is signed, when the review had
  /// an energy block: may send other transactions first with `signer` (reporting progress) and
  /// gives the plan to sign instead, or nothing to sign the reviewed one. `answer` is what the
  /// page sent as `energy` with signAndSend.
  std::function<Task<std::optional<TransferPlan>>(const std::string& mode, const TransferPlan& plan,
                                                  Signer& signer, const Json& answer,
                                                  std::function<void(std::string)> progress)>
      beforeSigning;
};
/// Installs the hooks (replacing earlier ones).
void setReviewHooks(ReviewHooks hooks);
[[nodiscard]] const ReviewHooks& reviewHooks();

}  // namespace quarnel::app
