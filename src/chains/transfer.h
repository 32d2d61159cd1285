#pragma once
// What every transfer shares: the dispatch from a send request to its chain's planner, the
// revocation of approvals, and the one call that signs a plan and broadcasts it.

#include <functional>
#include <optional>
#include <string>

#include "chains/access.h"
#include "chains/btc/scan.h"
#include "chains/network.h"
#include "chains/signer.h"
#include "chains/transfer_plan.h"
#include "core/amount.h"
#include "core/json.h"
#include "core/task.h"

namespace quarnel {

/// A send as the send screen asks for it.
struct TransferRequest {
  Json account;  ///< the account record (its xpubs and fingerprint)
  std::string mode;
  std::string chain;
  std::string to;     ///< as typed
  Amount amount = 0;  ///< ignored with `max`
  std::optional<TokenConfig> token;
  bool max = false;
  bool allowLowTrx = false;                ///< TRON
  std::optional<double> feeRate;           ///< Bitcoin, satoshi per virtual byte
  std::optional<BtcWalletState> btcState;  ///< Bitcoin; scanned afresh when absent
};

/// The plan of a send, by the chain's kind; the sender is the account's address. Bitcoin
/// raises "Не вказано комісію" without a fee rate.
[[nodiscard]] Task<TransferPlan> prepareTransfer(ChainAccess& access, TransferRequest request);

/// An approval of a token to a spender, as the approvals list gives it.
struct Approval {
  std::string chain;
  std::string token;
  std::string spender;
  std::string symbol;
  std::optional<std::string> spenderName;
};

/// The plan that sets an approval to zero: an approve(spender, 0) call on EVM chains, the
/// revocation transaction on TRON; "BTC не має дозволів" for Bitcoin.
[[nodiscard]] Task<TransferPlan> prepareRevoke(ChainAccess& access, const Json& account,
                                               std::string mode, Approval approval);

/// Called after every broadcast with (mode, chain, transaction id).
using SentHook = std::function<Task<void>(std::string mode, std::string chain, std::string txid)>;
/// Sets the one sent hook (an empty function removes it).
void setSentHook(SentHook hook);

/// A plan's transaction, signed and not yet broadcast.
struct SignedTransfer {
  std::string txid;     ///< the id the network gives it ("0x" + hex on EVM chains)
  std::string payload;  ///< EVM: "0x" + the signed serialisation; Bitcoin: the raw transaction
  std::optional<TronSignature> tronSignature;  ///< TRON: the signature of the plan's raw bytes
};

/// Signs `plan` with `signer` for the network of `mode`; sends nothing. Throws
/// std::logic_error("plan/network mismatch") when the plan's kind is not its chain's.
[[nodiscard]] Task<SignedTransfer> signTransfer(std::string mode, const TransferPlan& plan,
                                                Signer& signer);
/// Broadcasts what signTransfer made and gives the transaction id; then the sent hook runs, its
/// failure ignored. A request that got no answer raises an error that is also a NoAnswer
/// (chains/http_access.h): the transaction may be out.
[[nodiscard]] Task<std::string> broadcastTransfer(ChainAccess& access, std::string mode,
                                                  const TransferPlan& plan,
                                                  const SignedTransfer& signedTransfer);

/// Signs `plan` with `signer`, broadcasts it on the network of `mode` and gives the transaction
/// id; then the sent hook runs, its failure ignored. Throws std::logic_error("plan/network
/// mismatch") when the plan's kind is not its chain's.
[[nodiscard]] Task<std::string> signAndSend(ChainAccess& access, std::string mode,
                                            const TransferPlan& plan, Signer& signer);

}  // namespace quarnel
