#pragma once
// The plans under review, kept in the engine: the page and quarnel-cli name a plan by its id, so
// what is signed is what was reviewed.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chains/signer.h"
#include "chains/transfer_plan.h"
#include "core/json.h"
#include "core/task.h"
#include "crypto/secure_buffer.h"

namespace quarnel::app {

/// Where a plan is on its way out. A plan is signed and broadcast at most once: a second
/// signAndSend while one runs, or after the broadcast, sends nothing.
enum class PlanState { ready, signing, sent, unknown };

/// A reviewed plan with what signing it needs besides the plan itself.
struct StoredPlan {
  TransferPlan plan;
  std::string mode;
  std::string accountId;
  /// A payment that counts against the daily limit and enters the sent log.
  bool isTransfer = false;
  PlanState state = PlanState::ready;
  // What the latest review decided.
  bool reviewed = false;
  std::optional<Json> tick{};  ///< {id, text}: must come back ticked
  bool saveOffer = false;
  bool energyOffered = false;
  std::optional<double> usd{};
  std::optional<std::string> exchange{};
  std::string txid{};  ///< once sent, or when the broadcast's answer was lost
  // A feature that sends this plan as the last step of its own sequence (a check's creation).
  /// Runs after the user authorised signing and before the plan is signed: may send other
  /// transactions with `signer` and gives the plan to sign instead. `password` is a hot wallet's
  /// signing password, null for a device.
  std::function<Task<std::optional<TransferPlan>>(Signer& signer,
                                                  const crypto::SecretString* password,
                                                  std::function<void(std::string)> progress)>
      ownStep{};
  /// Runs after the broadcast with its txid; never raises. Its object joins signAndSend's answer.
  std::function<Task<Json>(std::string txid)> afterSent{};
  /// An info block the review shows ({title?, text}).
  std::optional<Json> info{};
  /// The review values the plan in no dollars, so a daily limit always asks for its code.
  bool unpriced = false;
};

/// Few plans are ever open at once; the oldest that is not being signed goes when too many pile
/// up. A handler holds its plan while it runs.
class PlanStore {
 public:
  static constexpr std::size_t kKept = 32;

  /// Keeps the plan under a new random id (16 hex digits), which it gives.
  [[nodiscard]] std::string add(StoredPlan plan);
  /// The plan of `id`; throws std::invalid_argument when there is none (any more).
  [[nodiscard]] std::shared_ptr<StoredPlan> get(const std::string& id) const;
  /// Forgets the plan of `id`, if any.
  void drop(const std::string& id);

 private:
  std::map<std::string, std::shared_ptr<StoredPlan>> plans_;
  std::vector<std::string> order_;
};

/// What the user reads when a broadcast got no answer: `txid` may be out, look before retrying.
[[nodiscard]] std::string lostAnswerMessage(const std::string& txid);
/// Raises the user's error unless `stored` is ready to sign: one is being signed, it was sent,
/// or its broadcast got no answer.
void refuseUnlessReady(const StoredPlan& stored);

}  // namespace quarnel::app
