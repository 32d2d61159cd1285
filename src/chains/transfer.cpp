/*
 * Takes a transfer from request to broadcast. The chain's configured kind selects the planner, and
 * the plan's variant then selects how it is signed and sent. Signing and broadcasting both check
 * first that the two agree, and they can be called apart or through signAndSend. One process-wide
 * hook is told of each broadcast that returned an id.
 */
#include "chains/transfer.h"

#include <stdexcept>

#include "chains/balances.h"
#include "chains/btc/planner.h"
#include "chains/btc/signing.h"
#include "chains/evm/address.h"
#include "chains/evm/erc20.h"
#include "chains/evm/planner.h"
#include "chains/tron/planner.h"
#include "core/errors.h"
#include "core/translate.h"
#include "crypto/keccak.h"

namespace quarnel {

namespace {

// Built on first use, so a hook can be set even during static initialisation.
SentHook& sentHook() {
  static SentHook hook;
  return hook;
}

// The bounds are exactly those of 32 unsigned bits, so a value within them survives the cast
// whole.
std::uint32_t fingerprintOf(const Json& account) {
  return static_cast<std::uint32_t>(requireInt(account, "fingerprint", 0, 0xffffffffll));
}

}  // namespace

// The request is taken by value because the coroutine's frame must own it across suspensions. A
// kind that is neither "evm" nor "tron" falls through to the Bitcoin path.
Task<TransferPlan> prepareTransfer(ChainAccess& access, TransferRequest request) {
  const ChainConfig& cfg = chainConfig(request.mode, request.chain);
  if (cfg.kind == "evm") {
    evm::EvmTransfer transfer{singleAddress(request.account, cfg), request.to, request.amount,
                              request.token, request.max};
    co_return co_await evm::prepareEvmTransfer(access, cfg, std::move(transfer));
  }
  if (cfg.kind == "tron") {
    tron::TronTransfer transfer{singleAddress(request.account, cfg),
                                request.to,
                                request.amount,
                                request.token,
                                request.max,
                                request.allowLowTrx};
    co_return co_await tron::prepareTronTransfer(access, cfg, std::move(transfer));
  }
  // The fee rate is checked first: without it a scan of the wallet would be wasted.
  if (!request.feeRate) throw UserError(translate("Не вказано комісію"));
  (void)btc::effectiveFeeRate(*request.feeRate);
  BtcWalletState state;
  if (request.btcState) {
    // Moving out is fine here: the request is this coroutine's own and its state is not read
    // again.
    state = std::move(*request.btcState);
  } else {
    state = co_await scanBtcWallet(access, cfg, btcXpubFor(request.account, request.mode));
  }
  // A hot wallet's own signer grinds for 71-byte signatures; a device may not.
  const bool lowRSigner = request.account.value("kind", "") == "hot";
  co_return btc::prepareBtcTransfer(cfg, state, fingerprintOf(request.account), request.to,
                                    request.amount, *request.feeRate, request.max, lowRSigner);
}

Task<TransferPlan> prepareRevoke(ChainAccess& access, const Json& account, std::string mode,
                                 Approval approval) {
  const ChainConfig& cfg = chainConfig(mode, approval.chain);
  // With Bitcoin refused and TRON handled next, whatever remains is planned as an EVM contract
  // call.
  if (cfg.kind == "btc") throw UserError(translate("BTC не має дозволів"));
  if (cfg.kind == "tron") {
    tron::TronResourceRequest request;
    request.type = "revoke";
    request.token = approval.token;
    request.spender = approval.spender;
    request.symbol = approval.symbol;
    // Awaited into a TronPlan, not returned at once, so that the action text can still be
    // replaced. Only that text changes: rawHex and txid must stay as the planner made them, since
    // the signer checks one against the other.
    TronPlan plan = co_await tron::prepareTronResourceTx(access, cfg, singleAddress(account, cfg),
                                                         std::move(request));
    // The list knows the spender's project name, which reads better than its address.
    if (approval.spenderName && !approval.spenderName->empty())
      plan.action =
          translate("Відкликати дозвіл {0} для {1}", {approval.symbol, *approval.spenderName});
    co_return plan;
  }
  auto spender = evm::parseTypedEvmAddress(approval.spender);
  if (!spender) throw std::invalid_argument("the approval's spender is not an EVM address");
  evm::ContractCall call;
  call.from = singleAddress(account, cfg);
  // The call goes to the token contract and the spender appears only inside the call data. The
  // zero in erc20Approve is the new allowance; the zero in value is the native coin attached.
  call.to = approval.token;
  call.data = evm::erc20Approve(*spender, 0);
  call.value = 0;
  call.action = translate("Відкликати дозвіл {0} для {1}",
                          {approval.symbol, approval.spenderName.value_or(approval.spender)});
  co_return co_await evm::prepareContractCall(access, cfg, std::move(call));
}

void setSentHook(SentHook hook) {
  sentHook() = std::move(hook);
}

Task<SignedTransfer> signTransfer(std::string mode, const TransferPlan& plan, Signer& signer) {
  const ChainConfig& cfg = chainConfig(mode, planChain(plan));
  // An EvmPlan that names a chain of kind "tron", for example, stops here, before the signer is
  // asked for anything.
  if (cfg.kind != planKind(plan)) throw std::logic_error("plan/network mismatch");
  SignedTransfer out;
  if (const auto* p = std::get_if<EvmPlan>(&plan)) {
    const evm::EvmSignature signature = co_await signer.signEvm(*p);
    const Bytes signedTx = evm::encodeSigned(p->tx, signature);
    // The id of an EVM transaction covers its signature, so it is hashed from the signed bytes and
    // differs from the plan's sighash, which covers the unsigned ones.
    out.txid = "0x" + toHex(crypto::keccak256(signedTx));
    out.payload = "0x" + toHex(signedTx);
  } else if (const auto* p = std::get_if<TronPlan>(&plan)) {
    out.tronSignature = co_await signer.signTron(*p);
    // A TRON id is the hash of the raw bytes without the signature, so the plan's id stands. The
    // payload stays empty, as broadcasting takes the raw bytes from the plan.
    out.txid = p->txid;
  } else {
    const auto& btcPlan = std::get<BtcPlan>(plan);
    const Bytes signedPsbt = co_await signer.signBtc(btcPlan);
    out.payload = btc::finalizeBtc(btcPlan, signedPsbt);
    out.txid = btcPlan.txid;
  }
  co_return out;
}

// Needs the same plan that was signed: the TRON raw bytes and the EVM sponsor flag are read from
// it, not from the signed transfer.
Task<std::string> broadcastTransfer(ChainAccess& access, std::string mode, const TransferPlan& plan,
                                    const SignedTransfer& signedTransfer) {
  const ChainConfig& cfg = chainConfig(mode, planChain(plan));
  if (cfg.kind != planKind(plan)) throw std::logic_error("plan/network mismatch");
  std::string txid;
  if (const auto* p = std::get_if<EvmPlan>(&plan)) {
    txid = co_await evm::sendEvm(access, cfg, signedTransfer.payload, p->sponsor.has_value());
  } else if (const auto* p = std::get_if<TronPlan>(&plan)) {
    // Signing fills this field for TRON plans only, so an empty one means the signed transfer came
    // from another kind of plan.
    if (!signedTransfer.tronSignature) throw std::logic_error("TRON transfer without a signature");
    txid = co_await tron::broadcastTron(access, cfg, p->rawHex, *signedTransfer.tronSignature);
  } else {
    txid = co_await btc::broadcastBtc(access, cfg, signedTransfer.payload);
  }
  // The hook is copied before it is awaited, so a setSentHook call during the wait cannot destroy
  // the function that is still running. An empty hook tests false and is skipped.
  if (SentHook hook = sentHook()) {
    try {
      co_await hook(mode, cfg.key, txid);
    } catch (...) {
      // The transaction is out; a failure to record it must not turn into a failed send.
    }
  }
  co_return txid;
}

Task<std::string> signAndSend(ChainAccess& access, std::string mode, const TransferPlan& plan,
                              Signer& signer) {
  // Kept in this frame because broadcastTransfer takes it by reference. If signing throws, nothing
  // is broadcast.
  const SignedTransfer signedTransfer = co_await signTransfer(mode, plan, signer);
  co_return co_await broadcastTransfer(access, mode, plan, signedTransfer);
}

}  // namespace quarnel
