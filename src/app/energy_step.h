#pragma once
// The energy rental as a step of signing a TRON token transfer: the offer the review shows, and
// the payment, the wait and the fresh plan that is then signed with the same signer.

#include <functional>
#include <optional>
#include <string>

#include "app/plan_store.h"
#include "chains/signer.h"
#include "core/json.h"
#include "core/task.h"

namespace quarnel::app {

class Engine;

/// The rental offer for the stored plan (see energyRentalWidget): its record, or null when there
/// is nothing to show or refuse. TRX is priced from the prices on screen when there are any.
[[nodiscard]] Task<Json> energyOfferFor(Engine& engine, const StoredPlan& stored);

/// What signing a TRON token plan needs first, by the choice `choice` ("rent" or "burn"):
/// nothing for "burn" (but the plan's not-enough-TRX error when it is short), and for "rent" the
/// paid and delivered energy, after which the same transfer is planned afresh and returned.
/// Progress texts go to `progress`. Raises the rental's UserErrors; a payment already sent stays
/// sent and is named in them.
[[nodiscard]] Task<std::optional<TransferPlan>> energyStepBeforeSigning(
    Engine& engine, const StoredPlan& stored, std::string choice, Signer& signer,
    std::function<void(const std::string&)> progress);

}  // namespace quarnel::app
