#pragma once
// What the service backend adds to the shared review of a send: the exchange-deposit check, and
// on TRON the energy rental offer with its step before signing (pay, wait for the energy, plan
// the transfer afresh and sign that with the same signer).

namespace quarnel::app {

class Engine;

/// Installs the review hooks for the exchange check, the energy offer and the rental step,
/// keeping the hooks installed before. The engine must outlive the hooks' use.
void installBackendReviewHooks(Engine& engine);

}  // namespace quarnel::app
