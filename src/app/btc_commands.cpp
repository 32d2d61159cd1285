/*
 * Gives out a wallet's Bitcoin addresses and lets a prepared plan be signed outside the app.
 * exportPsbt hands over the unsigned PSBT of a plan; broadcastPsbt takes the signed one back and
 * runs signAndSend with a ForeignPsbtSigner in the signer's place. Both find the plan by id in the
 * shared PlanStore. The stored state goes from ready to signing, then to sent, to unknown, or back
 * to ready.
 */
#include "app/btc_commands.h"

#include <stdexcept>

#include "app/args.h"
#include "app/state_commands.h"
#include "app/transfer_commands.h"
#include "chains/btc/scan.h"
#include "chains/btc/signing.h"
#include "chains/http_access.h"
#include "chains/network.h"
#include "chains/signer.h"
#include "chains/transfer.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/translate.h"
#include "crypto/base64.h"

namespace quarnel::app {

namespace {

// gcc 12 miscompiles some temporaries inside co_await expressions (double destruction): every
// handler below names its arguments before it awaits.

// A plan's PSBT signed by another wallet or an offline signer, handed in as that signer's part
// of signAndSend: what it gives back goes through the same checks as the device's signatures.
class ForeignPsbtSigner final : public Signer {
 public:
  explicit ForeignPsbtSigner(Bytes psbt) : psbt_(std::move(psbt)) {}
  Task<evm::EvmSignature> signEvm(const EvmPlan&) override {
    throw std::logic_error("a PSBT signs Bitcoin plans only");
    // Not reached, but a co_return is what makes this function a coroutine, so that the exception
    // is raised inside the task and not at the call.
    co_return evm::EvmSignature{};
  }
  Task<TronSignature> signTron(const TronPlan&) override {
    throw std::logic_error("a PSBT signs Bitcoin plans only");
    co_return TronSignature{};
  }
  Task<Bytes> signBtc(const BtcPlan& plan) override {
    co_return btc::applyForeignBtcSignatures(plan, psbt_);
  }

 private:
  Bytes psbt_;
};

// The reference points into the stored plan, so callers keep their shared_ptr for as long as they
// use it.
const BtcPlan& btcPlanOf(const StoredPlan& stored) {
  const auto* plan = std::get_if<BtcPlan>(&stored.plan);
  if (!plan) throw std::invalid_argument("field 'id' names a plan that is not a Bitcoin one");
  return *plan;
}

// A PSBT as wallets pass it: base64 (BIP174's text form) or hex.
Bytes psbtArg(const Json& args) {
  std::string text = trimText(requireString(args, "psbt"));
  // Hex has to be tried first: its digits are all base64 letters too, so hex text could decode as
  // base64 into wrong bytes. A base64 PSBT begins with "cHNidP", which is not hex.
  std::optional<Bytes> bytes = tryFromHex(text);
  if (!bytes) bytes = crypto::base64Decode(text);
  if (!bytes) throw UserError(translate("Не вдалося прочитати PSBT"));
  return std::move(*bytes);
}

}  // namespace

void registerBtcCommands(Router& router, Engine& engine, std::shared_ptr<PlanStore> plans) {
  WalletState& wallet = engine.wallet();

  router.add("btcAddress", "{walletId?, index?, change?: 0 receive | 1 change, mode?}",
             "the wallet's Bitcoin address at change/index (BIP84): {address, path, publicKey}",
             [&wallet](const Json& args) -> Task<Json> {
               const std::string mode = modeArg(args, wallet);
               const ChainConfig& cfg = chainConfig(mode, "btc");
               const Json& account = walletArg(args, wallet);
               const Json* change = optionalField(args, "change");
               if (change && (!change->is_number_integer() || change->get<std::int64_t>() < 0 ||
                              change->get<std::int64_t>() > 1))
                 throw std::invalid_argument("field 'change' must be 0 (receive) or 1 (change)");
               // 0x7fffffff is the last non-hardened index of BIP32, and an extended public key
               // can derive no others. It also fits the int cast below.
               const auto index = optionalInt(args, "index", 0, 0x7fffffff).value_or(0);
               const BtcAddress address =
                   deriveBtcAddress(cfg, btcXpubFor(account, mode), change ? change->get<int>() : 0,
                                    static_cast<int>(index));
               co_return Json{{"address", address.address},
                              {"path", address.path},
                              {"publicKey", toHex(address.pubkey)},
                              {"change", address.change},
                              {"index", address.index}};
             });

  router.add("exportPsbt", "{id}",
             "the unsigned PSBT (BIP174, base64) of a prepared Bitcoin plan, with the key origins "
             "of its inputs and change, for another signer",
             [plans](const Json& args) -> Task<Json> {
               std::shared_ptr<StoredPlan> stored = plans->get(requireString(args, "id"));
               const BtcPlan& plan = btcPlanOf(*stored);
               auto bytes = tryFromHex(plan.psbtHex);
               if (!bytes) throw std::logic_error("the plan's PSBT is not hex");
               co_return Json{{"psbt", crypto::base64Encode(*bytes)},
                              {"txid", plan.txid},
                              {"fee", toDecimal(plan.fee)}};
             });

  router.add("broadcastPsbt", "{id, psbt: base64 or hex}",
             "takes the plan's PSBT signed elsewhere, checks that it is the plan's transaction "
             "and every signature is this wallet's, then finalises and broadcasts it; gives {txid}",
             [&engine, plans](const Json& args) -> Task<Json> {
               const std::string id = requireString(args, "id");
               std::shared_ptr<StoredPlan> stored = plans->get(id);
               const BtcPlan& plan = btcPlanOf(*stored);
               // Decoded before the state changes, so an unreadable PSBT leaves the plan as it
               // was.
               ForeignPsbtSigner signer(psbtArg(args));
               // The plan goes out once, whoever signed it.
               refuseUnlessReady(*stored);
               // No co_await stands between the check and this line, so another handler on the
               // same loop cannot take the plan in between.
               stored->state = PlanState::signing;
               std::string txid;
               bool answered = true;
               try {
                 txid = co_await signAndSend(engine.chains(), stored->mode, stored->plan, signer);
               } catch (const NoAnswer&) {
                 // The transaction may have reached the network, so the plan must not become ready
                 // again.
                 answered = false;
               } catch (...) {
                 // Any other failure gives the plan back for another try, for example with a
                 // corrected PSBT.
                 stored->state = PlanState::ready;
                 throw;
               }
               if (!answered) {
                 stored->state = PlanState::unknown;
                 // Known without an answer: BIP84 inputs are native SegWit, whose signatures are
                 // not part of the txid.
                 stored->txid = plan.txid;
                 throw UserError(lostAnswerMessage(stored->txid));
               }
               // Set before the next await, so a failure while recording cannot make a sent plan
               // ready again.
               stored->state = PlanState::sent;
               stored->txid = txid;
               // Signed elsewhere or not, a hot wallet's payment is what the daily limit counts.
               bool hot = false;
               // A record without a kind counts as hot; a wallet no longer in the list does not.
               for (const Json& account : engine.wallet().state().accounts)
                 if (account.is_object() && account.value("id", Json()) == stored->accountId)
                   hot = account.value("kind", "") != "cold";
               co_await recordSent(engine, *stored, stored->plan, txid, hot, std::nullopt);
               Json answer = Json::object();
               answer["txid"] = txid;
               co_return answer;
             });
}

}  // namespace quarnel::app
