/*
 * Registers the commands for checks: USDT placed on the address of a fresh key, which the holder
 * of the code can then move. prepareCheck builds a Creation and a StoredPlan with two hooks. Its
 * ownStep runs createStep, which saves the sealed record, makes the preliminary payments and
 * returns the funding plan to sign; its afterSent runs markFunded, which marks the record funded
 * and answers the link. Both hooks share the Creation, so a retry knows what was already paid.
 * Balances read later go into a shared CheckStatuses, from which listChecks derives its status
 * words.
 */
#include "app/check_commands.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <map>
#include <stdexcept>

#include "app/args.h"
#include "app/engine.h"
#include "app/state_commands.h"
#include "chains/answer.h"
#include "chains/balances.h"
#include "chains/earnings.h"
#include "chains/evm/address.h"
#include "chains/evm/client.h"
#include "chains/evm/planner.h"
#include "chains/http_access.h"
#include "chains/network.h"
#include "chains/transfer.h"
#include "chains/tron/address.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/translate.h"
#include "protect/poisoning.h"
#include "services/checks.h"
#include "services/qr_svg.h"
#include "wallet/passwords.h"

namespace quarnel::app {
namespace {

// gcc 12 miscompiles some temporaries inside co_await expressions: arguments are named before
// anything is awaited.

constexpr Millis kGasWaitMs = 120000;

std::string notMainnetText() {
  return translate("Чеки працюють лише в основних мережах.");
}

std::string checkChainArg(const Json& args) {
  const std::string chain = requireString(args, "chain");
  if (chain != "tron" && chain != "bsc")
    throw std::invalid_argument("field 'chain' must be tron or bsc");
  return chain;
}

// The reference points into `cfg`, so it is valid only as long as that config. A chain without
// USDT is a logic_error, as checkChainArg admits only chains expected to have it.
const TokenConfig& usdtOf(const ChainConfig& cfg) {
  for (const TokenConfig& token : cfg.tokens)
    if (token.symbol == "USDT") return token;
  throw std::logic_error("no USDT on " + cfg.key);
}

// Checks only the length: 64 hex digits make 32 bytes. Whether the number is a usable private key
// is left to the callers, which test isValidPrivateKey next.
crypto::SecretBytes keyArg(const Json& args) {
  auto bytes = tryFromHex(requireString(args, "key"));
  if (!bytes || bytes->size() != 32)
    throw std::invalid_argument("field 'key' must be 64 hex digits");
  crypto::SecretBytes key(ByteView(bytes->data(), bytes->size()));
  std::fill(bytes->begin(), bytes->end(), std::uint8_t{0});
  return key;
}

std::string networkLabel(const std::string& chain) {
  return chain == "tron" ? translate("USDT · TRC20 (TRON)")
                         : translate("USDT · BEP20 (BNB Smart Chain)");
}

// The dollar fee as the plain number the texts show ("0.5").
std::string plainNumber(double value) {
  // to_chars without a format writes the shortest text that reads back as the same double,
  // whatever the locale: 0.5 gives "0.5" and 2.0 gives "2".
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// The check fee in USDT units of the chain; zero without a fee receiver.
Amount bscFeeUnits(const ChainConfig& cfg) {
  // Going through text avoids multiplying a double by a power of ten: 0.5 with 18 decimals becomes
  // exactly 500000000000000000. The negated comparison also turns a NaN fee into zero.
  const EarningsConfig& config = earningsConfig();
  if (trimText(config.feeAddressEvm).empty() || !(config.checkFeeUsd > 0)) return Amount(0);
  return parseAmount(plainNumber(config.checkFeeUsd), usdtOf(cfg).decimals);
}

// For TRON only the dollar fee is known at this point; the exact TRX price comes with the quote
// that prepareCheck requests.
std::string priceHint(const std::string& chain) {
  const EarningsConfig& config = earningsConfig();
  if (chain == "tron")
    return translate(
        "Ціна чека TRC20 у TRX: плата {0} + енергія для вашого переказу й для виплати "
        "отримувачу. Точну суму покажемо на наступному кроці.",
        {plainNumber(config.checkFeeUsd)});
  if (!trimText(config.feeAddressEvm).empty())
    return translate("Плата за чек BEP20: {0} USDT + трохи BNB на газ виплати (≈ $0.05).",
                     {plainNumber(config.checkFeeUsd)});
  return translate("Чек BEP20: потрібно трохи BNB на газ виплати (≈ $0.05).");
}

// The check records of the open profile, by id.
Json* findCheck(WalletState& wallet, const std::string& id) {
  // The pointer leads into the wallet's own list, so it must not be kept across an await or a
  // change of that list. The id is compared as Json, so a record whose id is missing or not a
  // string simply does not match instead of throwing.
  for (Json& record : wallet.state().checks)
    if (record.is_object() && record.value("id", Json()) == id) return &record;
  return nullptr;
}

// Returns a reference into the live list. The handlers copy the record at once, because the list
// may change while they wait for the network or for key derivation.
Json& checkArg(WalletState& wallet, const Json& args) {
  requireUnlocked(wallet);
  Json* record = findCheck(wallet, requireString(args, "id"));
  if (!record) throw std::invalid_argument("field 'id' names no check of this profile");
  return *record;
}

// A check's record as the page sees it: everything but the sealed key.
Json publicRecord(const Json& record) {
  Json out = Json::object();
  for (auto it = record.begin(); it != record.end(); ++it)
    if (it.key() != "key") out[it.key()] = it.value();
  return out;
}

// A USDT amount as checks show it: always two decimals, cut ("7.50").
std::string twoDecimals(const Amount& amount, int decimals) {
  // Relies on formatUnits giving at most two decimals, or the padding count would go below zero.
  // With 6 decimals, 7500000 units come back as "7.5": the point is at 1, the size is 3, so 2 - 1
  // = 1 zero is added, giving "7.50".
  std::string text = formatUnits(amount, decimals, 2);
  const auto point = text.find('.');
  if (point == std::string::npos) return text + ".00";
  text.append(2 - (text.size() - point - 1), '0');
  return text;
}

std::string amountText(const Json& record, int decimals) {
  const std::string units = record.value("amount", std::string("0"));
  // A stored amount that is no number gives "?", so one damaged record does not make the whole
  // listChecks fail. A missing amount counts as zero.
  try {
    return twoDecimals(Amount(units), decimals);
  } catch (const std::exception&) {
    return "?";
  }
}

// Held in memory only, not in the records. checkStatus and revokeCheck write entries, and
// fundCheck erases one once its transfer is sent, so after a restart funded checks are "unknown"
// until read again.
struct CheckStatuses {
  std::map<std::string, std::optional<Amount>> read;  // id → balance, nothing after a failure
};

// The funded flag is tested first, so a leftover reading cannot hide that a check still needs
// funding. An empty address counts as "claimed" whether a recipient or the owner took the money;
// any balance above zero, even one unit, is "waiting".
std::string statusOf(const CheckStatuses& statuses, const Json& record) {
  if (!record.value("funded", false)) return "unfunded";
  auto it = statuses.read.find(record.value("id", std::string()));
  if (it == statuses.read.end()) return "unknown";
  if (!it->second) return "error";
  return *it->second > 0 ? "waiting" : "claimed";
}

// Serves both markFunded and checkShare. The code carries the key and the link, the QR image and
// the share URL are built from the code, so whoever gets this answer can take the USDT.
Json shareAnswer(const Json& record, const std::string& code) {
  const ChainConfig& cfg = chainConfig("mainnet", record.value("chain", std::string("tron")));
  const std::string amount = amountText(record, usdtOf(cfg).decimals);
  const std::string link = services::checkLink(code);
  Json out = Json::object();
  out["id"] = record.value("id", std::string());
  out["amount"] = amount;
  out["code"] = code;
  out["link"] = link;
  out["qrSvg"] = qrSvg(link);
  out["shareUrl"] = services::telegramShareUrl(
      link,
      translate("Вам чек на {0} USDT в Quarnel. Відкрийте посилання, щоб забрати:", {amount}));
  return out;
}

// Polls the node for the receipt of `hash` until it shows success.
Task<void> waitForReceipt(Engine& engine, const ChainConfig& cfg, std::string hash) {
  EvmClient& client = engine.chains().evmClient(cfg);
  const Millis started = engine.loop().now();
  for (;;) {
    Json query = Json::array({hash});
    // Starts as null in each round, so a request that throws looks the same as a transaction not
    // yet in a block: the loop goes on to the time limit and polls again.
    Json receipt = Json();
    try {
      receipt = co_await client.request("eth_getTransactionReceipt", std::move(query));
    } catch (const std::exception& e) {
      std::cerr << "check receipt: " << e.what() << "\n";
    }
    if (receipt.is_object()) {
      // A receipt exists for reverted transactions too; only status 1 means success, so finding
      // the receipt is not enough.
      const bool success = readAnswer(client.rpc(), [&] {
        return hexQuantityOf(memberOf(receipt, "status", "the receipt"), "status") == 1;
      });
      if (!success) throw UserError(translate("Транзакцію відхилено мережею"));
      co_return;
    }
    // Tested after the request, so the node is asked at least once. The wait ends after 120000 ms
    // with an error that names the hash; the transaction itself may still be mined later.
    if (engine.loop().now() - started >= kGasWaitMs)
      throw UserError(
          translate("Транзакція ще не потрапила в блок: {0}. Спробуйте за хвилину.", {hash}));
    co_await engine.loop().sleep(services::kCheckPollMs);
  }
}

// A check on its way from the new-check dialog to the chain. What was already paid is
// remembered, so that signing again after a failure never pays twice.
struct Creation {
  Json account;
  Json record;
  crypto::SecretBytes key;
  std::optional<Json> sealedKey;  // a cold wallet's, sealed under the application password
  // Set once saveCheck has returned, so a retry neither seals the key nor stores the record again.
  bool saved = false;
  // In the token's smallest units, like `fee` below.
  Amount amount = 0;
  // TRON
  Json quote;
  // The id of the TRX payment; empty means not paid yet, which is what createStep tests.
  std::string payment;
  // True once the backend has accepted the payment for this check; after that it is not asked
  // again.
  bool registered = false;
  // BNB Smart Chain
  Amount fee = 0;
  // This flag and the next mean sent, not confirmed: each is set before its receipt is awaited.
  bool gasSent = false;
  bool feeSent = false;
};

// The one description of the funding transfer, used for the reviewed plan, for the plan signed in
// the end and by fundCheck. The record must already hold `chain` and `address`, as they are read
// without a default.
TransferRequest fundingRequest(const Creation& c) {
  const std::string chain = c.record["chain"];
  TransferRequest request;
  request.account = c.account;
  request.mode = "mainnet";
  request.chain = chain;
  request.to = c.record["address"];
  request.amount = c.amount;
  request.token = usdtOf(chainConfig("mainnet", chain));
  // On TRON the first plan is made before the energy is paid for, so the sender may look short of
  // TRX at that moment. createStep checks the fee itself before it returns a plan.
  request.allowLowTrx = chain == "tron";
  return request;
}

std::string createAction(const Creation& c) {
  const ChainConfig& cfg = chainConfig("mainnet", c.record["chain"].get<std::string>());
  return translate("Створити чек на {0} USDT", {formatUnits(c.amount, usdtOf(cfg).decimals)});
}

// Plans are a variant, and only the TRON and EVM kinds are given the text here; a plan of another
// kind stays as it is.
void setAction(TransferPlan& plan, const std::string& action) {
  if (auto* p = std::get_if<TronPlan>(&plan)) p->action = action;
  if (auto* p = std::get_if<EvmPlan>(&plan)) p->action = action;
}

// Runs when the user signs, and may run again after a failure: each stage is guarded by a field of
// `c`, so a retry resumes at the first one not done. It sends the preliminary payments itself but
// only returns the funding plan. The engine, signer and password are held by reference or pointer
// and must stay alive until the task ends.
Task<std::optional<TransferPlan>> createStep(Engine& engine, std::shared_ptr<Creation> c,
                                             Signer& signer, const crypto::SecretString* password,
                                             std::function<void(std::string)> progress) {
  // The record with its sealed key is stored before any money moves. If the program stops after a
  // payment, the key to the check's address can still be opened from the list; if sealing or
  // saving fails, nothing has been spent.
  if (!c->saved) {
    Json record = c->record;
    // A cold wallet's key was sealed in prepareCheck under the application password. For other
    // wallets the password given for signing seals it here, so it must be present.
    if (c->sealedKey) {
      record["key"] = *c->sealedKey;
    } else {
      if (!password) throw std::logic_error("a hot wallet's check is sealed under its password");
      // Copies are handed over because sealCheckKey takes its arguments for itself, while the
      // Creation's key is still needed by markFunded to build the link.
      crypto::SecretBytes key = c->key;
      crypto::SecretString secret = *password;
      record["key"] =
          co_await sealCheckKey(engine.walletContext().kdf, std::move(key), std::move(secret));
    }
    co_await engine.wallet().saveCheck(record);
    c->saved = true;
  }
  const std::string chain = c->record["chain"];
  const std::string address = c->record["address"];
  const ChainConfig& cfg = chainConfig("mainnet", chain);
  if (chain == "tron") {
    // Paid once per Creation: the transaction id doubles as the marker, so a retry after the
    // energy wait timed out goes straight on to waiting.
    if (c->payment.empty()) {
      progress(translate("Оплата чека…"));
      TransferRequest payment;
      payment.account = c->account;
      payment.mode = "mainnet";
      payment.chain = "tron";
      payment.to = c->quote["payTo"].get<std::string>();
      // The price is in sun, a millionth of a TRX, so "2500000" pays 2.5 TRX. No token is set on
      // the request, which makes it a transfer of the native coin.
      payment.amount = Amount(c->quote["priceSun"].get<std::string>());
      const TransferPlan paymentPlan =
          co_await prepareTransfer(engine.chains(), std::move(payment));
      // Stored as soon as the send returns and before the wait that may fail. If the send throws,
      // the field stays empty and the next try pays.
      c->payment = co_await signAndSend(engine.chains(), "mainnet", paymentPlan, signer);
    }
    progress(translate("Чекаємо енергію…"));
    const Millis started = engine.loop().now();
    while (engine.loop().now() - started < services::kCreationEnergyWaitMs) {
      // The pause comes first in each round, so the `continue` below cannot turn into a loop
      // without delay.
      co_await engine.loop().sleep(services::kCheckPollMs);
      if (!c->registered) {
        try {
          // The quote, id and address are copied for each attempt, because the call consumes them
          // and the next round may need them again.
          Json quote = c->quote["quote"];
          std::string txid = c->payment;
          std::string to = address;
          Json answer = co_await engine.backend().checkRegister(std::move(quote), std::move(txid),
                                                                std::move(to));
          // Only the status "registered" ends this stage. Any other answer, like a failed request,
          // leaves the flag false and the next round asks again, until the time limit.
          c->registered = answer.value("status", Json()) == "registered";
        } catch (const std::exception& e) {
          std::cerr << "check register: " << e.what() << "\n";  // counts as pending
        }
        if (!c->registered) continue;
      }
      // Planning anew is how the arrival of the energy is noticed: the plan reports what the
      // sender has now. An exception here is not caught and ends the step, but the payment and
      // registration stay recorded for the next try.
      TransferPlan fresh = co_await prepareTransfer(engine.chains(), fundingRequest(*c));
      const auto* plan = std::get_if<TronPlan>(&fresh);
      // Missing figures count as harmless: no feeShort means not short, and no energy figures
      // compare 0 with 0. With 65000 needed, 40000 at hand waits another round, while 65000 lets
      // the plan through.
      if (plan && !plan->feeShort.value_or(false) &&
          plan->energyHave.value_or(0) >= plan->energyNeed.value_or(0)) {
        setAction(fresh, createAction(*c));
        co_return fresh;
      }
    }
    // Reached when the time is up. The record is already stored with `funded` false, which is the
    // state fundCheck requires, so the check can be completed from the list without a second
    // payment.
    throw UserError(translate(
        "Енергія ще не надійшла. Оплату ({0}) зараховано: відкрийте чек у списку й натисніть "
        "«Поповнити» за хвилину.",
        {c->payment}));
  }
  // From here on the chain is BNB Smart Chain. The check's address gets some BNB first, since a
  // token transfer out of it has to pay gas from its own balance.
  if (!c->gasSent) {
    progress(translate("Газ для чека…"));
    TransferRequest gas;
    gas.account = c->account;
    gas.mode = "mainnet";
    gas.chain = chain;
    gas.to = address;
    gas.amount = Amount(services::kCheckGasWei);
    const TransferPlan gasPlan = co_await prepareTransfer(engine.chains(), std::move(gas));
    const std::string hash = co_await signAndSend(engine.chains(), "mainnet", gasPlan, signer);
    // Set between sending and waiting: if the receipt does not show up in time, a retry does not
    // send the gas a second time.
    c->gasSent = true;
    co_await waitForReceipt(engine, cfg, hash);
  }
  // Skipped when no fee applies. The amount was fixed in prepareCheck, so the user pays the fee
  // shown at review; it goes out in USDT, unlike the gas.
  if (c->fee > 0 && !c->feeSent) {
    progress(translate("Плата за чек…"));
    TransferRequest fee;
    fee.account = c->account;
    fee.mode = "mainnet";
    fee.chain = chain;
    fee.to = trimText(earningsConfig().feeAddressEvm);
    fee.amount = c->fee;
    fee.token = usdtOf(cfg);
    const TransferPlan feePlan = co_await prepareTransfer(engine.chains(), std::move(fee));
    const std::string hash = co_await signAndSend(engine.chains(), "mainnet", feePlan, signer);
    // Marked before the wait for the same reason as the gas.
    c->feeSent = true;
    co_await waitForReceipt(engine, cfg, hash);
  }
  progress(translate("Переказ на чек…"));
  // Planned afresh: the payments before it took the nonce the reviewed plan had.
  TransferPlan fresh = co_await prepareTransfer(engine.chains(), fundingRequest(*c));
  // The new plan replaces the reviewed one, so it needs the same action text set again.
  setAction(fresh, createAction(*c));
  co_return fresh;
}

// After the funding transfer went out: the record is funded, and the page gets the link to
// share. The key leaves memory here.
Task<Json> markFunded(Engine& engine, std::string id, std::string txid,
                      std::shared_ptr<Creation> creation) {
  Json answer = Json::object();
  Json* record = findCheck(engine.wallet(), id);
  // The record may be gone by now, for example after another profile was opened. The transfer has
  // been sent in any case, so this gives an empty answer rather than an error.
  if (!record) co_return answer;
  // The record keeps its field order: fundTx comes after funded, before the sealed key.
  Json updated = Json::object();
  // Builds a new object instead of editing in place: {id, funded: false, key} becomes {id, funded:
  // true, fundTx, key}. An older fundTx is dropped on the way, so the new one lands right after
  // `funded`.
  for (auto it = record->begin(); it != record->end(); ++it) {
    if (it.key() == "fundTx") continue;
    updated[it.key()] = it.key() == "funded" ? Json(true) : it.value();
    if (it.key() == "funded") updated["fundTx"] = txid;
  }
  // The USDT is already on its way, so a failed save is only logged and the user still gets the
  // link.
  try {
    co_await engine.wallet().saveCheck(updated);
  } catch (const std::exception& e) {
    std::cerr << "check record: " << e.what() << "\n";
  }
  // fundCheck passes no Creation, and a Creation's key is empty after the first run; in both cases
  // the answer carries no `check`.
  if (creation && !creation->key.empty()) {
    const std::string code =
        services::encodeCheckCode(updated["chain"].get<std::string>(), creation->key.view());
    creation->key = crypto::SecretBytes();
    answer["check"] = shareAnswer(updated, code);
  }
  co_return answer;
}

// Prefers the wallet that made the check, whichever one is current. If that account is no longer
// in the profile, the wallet from the arguments, or the current one, takes its place.
Json accountOfCheck(const WalletState& wallet, const Json& record, const Json& args) {
  const std::string id = record.value("accountId", std::string());
  for (const Json& account : wallet.state().accounts)
    if (account.is_object() && account.value("id", Json()) == id) return account;
  return walletArg(args, wallet);
}

}  // namespace

void registerCheckCommands(Router& router, Engine& engine, std::shared_ptr<PlanStore> plans) {
  // Shared by the handlers that list, read, fund and revoke checks, and kept alive by their
  // captures. The engine and its wallet are captured by reference and must outlive the router's
  // handlers.
  auto statuses = std::make_shared<CheckStatuses>();
  WalletState& wallet = engine.wallet();

  router.add("newCheckKey", "{chain: tron|bsc}",
             "a fresh check key: {code, address}; the code carries the key, keep it secret",
             [](const Json& args) -> Task<Json> {
               const std::string chain = checkChainArg(args);
               // Nothing is stored here: once the handler returns, the code in the answer is the
               // only copy of the key.
               const crypto::SecretBytes key = services::newCheckKey();
               Json out = Json::object();
               out["code"] = services::encodeCheckCode(chain, key.view());
               out["address"] = services::checkAddress(chain, key.view());
               co_return out;
             });
  router.add("checkAddress", "{chain: tron|bsc, key: 64 hex digits}",
             "the check address of a key on the chain", [](const Json& args) -> Task<Json> {
               const std::string chain = checkChainArg(args);
               const crypto::SecretBytes key = keyArg(args);
               // Being 32 bytes long is not enough: a private key must lie between 1 and the curve
               // order minus 1, or no address can be derived from it.
               if (!crypto::isValidPrivateKey(key.view()))
                 throw std::invalid_argument("field 'key' is no valid secp256k1 private key");
               co_return Json(services::checkAddress(chain, key.view()));
             });
  router.add("encodeCheckCode", "{chain: tron|bsc, key: 64 hex digits}", "the check code of a key",
             [](const Json& args) -> Task<Json> {
               const std::string chain = checkChainArg(args);
               const crypto::SecretBytes key = keyArg(args);
               if (!crypto::isValidPrivateKey(key.view()))
                 throw std::invalid_argument("field 'key' is no valid secp256k1 private key");
               co_return Json(services::encodeCheckCode(chain, key.view()));
             });
  router.add("parseCheckCode", "{text}",
             "the chain and address of a check code or link, or null when it is broken",
             [](const Json& args) -> Task<Json> {
               std::string text = requireString(args, "text");
               // A pasted link: the code is its fragment or its startapp value.
               if (auto at = text.find("startapp="); at != std::string::npos) {
                 // "startapp=" has 9 characters, and the code ends at the next `&` or `#`:
                 // "?startapp=ABC&x=1" gives "ABC". This form is looked for first, so it wins over
                 // a fragment in the same link.
                 text = text.substr(at + 9);
                 if (auto end = text.find_first_of("&#"); end != std::string::npos)
                   text.resize(end);
               } else if (auto hash = text.rfind('#'); hash != std::string::npos) {
                 // Takes what follows the last `#`. Text with neither mark is treated as a bare
                 // code.
                 text = text.substr(hash + 1);
               }
               auto parts = services::parseCheckCode(text);
               if (!parts) co_return Json();
               Json out = Json::object();
               out["chain"] = parts->chain;
               out["code"] = trimText(text);
               out["address"] = services::checkAddress(parts->chain, parts->key.view());
               out["network"] = parts->chain == "tron" ? "TRC20 (TRON)" : "BEP20 (BNB Smart Chain)";
               co_return out;
             });
  router.add(
      "signedClaim", "{code, ts?: seconds}",
      "the proof of holding a TRON check's key that the energy request carries",
      [&engine](const Json& args) -> Task<Json> {
        auto parts = services::parseCheckCode(requireString(args, "code"));
        if (!parts) throw UserError(translate("Посилання на чек пошкоджене"));
        // The claim is stamped in seconds while the loop's clock counts milliseconds, hence the
        // division: 1700000000000 becomes 1700000000. A given `ts` must lie between 0 and 2^40.
        const std::int64_t ts = optionalField(args, "ts") ? requireInt(args, "ts", 0, 1ll << 40)
                                                          : engine.loop().now() / 1000;
        co_return services::signedClaimJson(services::makeSignedClaim(parts->key.view(), ts));
      });
  router.add("checkLink", "{code}", "the link that opens a check code",
             [](const Json& args) -> Task<Json> {
               const std::string code = trimText(requireString(args, "code"));
               // Parsing serves only to reject a broken code; the link is built from the trimmed
               // text as given.
               if (!services::parseCheckCode(code))
                 throw UserError(translate("Посилання на чек пошкоджене"));
               co_return Json(services::checkLink(code));
             });
  router.add("checkBalance", "{chain: tron|bsc, address}",
             "the USDT at an address on the main network, smallest units: {amount, text}",
             [&engine](const Json& args) -> Task<Json> {
               const std::string chain = checkChainArg(args);
               std::string address = requireString(args, "address");
               const ChainConfig& cfg = chainConfig("mainnet", chain);
               const Amount amount =
                   co_await services::checkBalance(engine.chains(), chain, std::move(address));
               Json out = Json::object();
               // The exact value in smallest units, as text because it may exceed what a JSON
               // number holds precisely. The `text` beside it is cut for display: with 6 decimals,
               // 7509999 units show as "7.50".
               out["amount"] = amount.str();
               out["text"] = twoDecimals(amount, usdtOf(cfg).decimals);
               co_return out;
             });
  router.add("claimCheck", "{code, to}",
             "moves the whole USDT of a check to `to` on the main network; no password: {txid, "
             "explorer, amount}",
             [&engine](const Json& args) -> Task<Json> {
               auto parts = services::parseCheckCode(requireString(args, "code"));
               if (!parts) throw UserError(translate("Посилання на чек пошкоджене"));
               const std::string to = trimText(requireString(args, "to"));
               const std::string address = services::checkAddress(parts->chain, parts->key.view());
               // The recipient must fit the check's own chain, since the two address formats
               // differ.
               const bool valid =
                   parts->chain == "tron" ? tron::isTronAddress(to) : evm::isEvmAddress(to);
               // The check's own address is refused as well: the transfer would leave the USDT
               // where it is, under the key of the same code.
               if (!valid || sameAddress(to, address))
                 throw UserError(translate("Невірна адреса отримувача"));
               const ChainConfig& cfg = chainConfig("mainnet", parts->chain);
               // Read before the claim, because afterwards the address is empty and the answer
               // could no longer say how much was moved.
               const Amount before = co_await services::checkBalance(engine.chains(), parts->chain,
                                                                     std::string(address));
               Shell& shell = engine.shell();
               auto progress = [&shell](const std::string& text) {
                 Json payload = Json::object();
                 payload["text"] = text;
                 shell.emit("progress", payload);
               };
               std::string chain = parts->chain;
               std::string recipient = to;
               // The key is handed over to claimCheck here, so `parts->key` must not be used after
               // this call. The address and the balance that depend on it were taken before.
               const std::string txid = co_await services::claimCheck(
                   engine.chains(), engine.backend(), engine.loop(), std::move(chain),
                   std::move(parts->key), std::move(recipient), progress);
               Json out = Json::object();
               out["txid"] = txid;
               out["explorer"] = explorerTxUrl(cfg, txid);
               out["amount"] = twoDecimals(before, usdtOf(cfg).decimals);
               co_return out;
             });
  router.add("claimPrefill", "{chain: tron|bsc}",
             "the address on the chain of the main profile's first wallet, or null",
             [&engine](const Json& args) -> Task<Json> {
               const ChainConfig& cfg = chainConfig("mainnet", checkChainArg(args));
               // Reads the stored account list directly instead of the wallet's state, so the
               // answer does not depend on which profile is open and needs no unlocking.
               std::optional<Json> accounts = engine.store().get("accounts");
               if (!accounts || !accounts->is_array()) co_return Json();
               for (const Json& account : *accounts) {
                 // An account with no address on this chain throws invalid_argument and is passed
                 // over, so the first wallet that has one is suggested. Other exceptions end the
                 // command.
                 try {
                   co_return Json(singleAddress(account, cfg));
                 } catch (const std::invalid_argument&) {
                 }
               }
               co_return Json();
             });
  router.add("checkForm", "{walletId?}",
             "what the new-check form shows: {mainnet, cold, networks: [{chain, label, hint}]}",
             [&wallet](const Json& args) -> Task<Json> {
               const Json& account = walletArg(args, wallet);
               Json out = Json::object();
               // The empty argument object makes modeArg fall back to the wallet's own mode, so
               // the form reflects the current setting.
               out["mainnet"] = modeArg(Json::object(), wallet) == "mainnet";
               // Tells the page that prepareCheck will ask for `appPassword`, which it requires
               // from cold wallets only.
               out["cold"] = account.value("kind", "") == "cold";
               Json networks = Json::array();
               for (const std::string chain : {"tron", "bsc"}) {
                 Json n = Json::object();
                 n["chain"] = chain;
                 n["label"] = networkLabel(chain);
                 n["hint"] = priceHint(chain);
                 networks.push_back(std::move(n));
               }
               out["networks"] = std::move(networks);
               co_return out;
             });
  router.add("listChecks", "{walletId?}",
             "the wallet's checks, newest first, with their status: unfunded, unknown (not read "
             "yet), error, waiting or claimed",
             [&wallet, statuses](const Json& args) -> Task<Json> {
               const Json& account = walletArg(args, wallet);
               const std::string accountId = account.value("id", std::string());
               std::vector<Json> mine;
               for (const Json& record : wallet.state().checks)
                 if (record.is_object() && record.value("accountId", Json()) == accountId)
                   mine.push_back(record);
               // The stable sort keeps the stored order among checks created at the same time. A
               // record without createdAt counts as 0 and goes to the end.
               std::stable_sort(mine.begin(), mine.end(), [](const Json& a, const Json& b) {
                 return a.value("createdAt", 0.0) > b.value("createdAt", 0.0);
               });
               Json out = Json::array();
               for (const Json& record : mine) {
                 Json item = publicRecord(record);
                 const std::string chain = record.value("chain", std::string("tron"));
                 // chainConfig is asked only for the two chains checks use, so a record naming
                 // another one is listed without an amountText.
                 if (chain == "tron" || chain == "bsc")
                   item["amountText"] =
                       amountText(record, usdtOf(chainConfig("mainnet", chain)).decimals);
                 // Taken from readings already made; listing does no network request, and
                 // checkStatus refreshes one check at a time.
                 item["status"] = statusOf(*statuses, record);
                 item["network"] = networkLabel(chain);
                 out.push_back(std::move(item));
               }
               co_return out;
             });
  router.add("checkStatus", "{id}",
             "reads a funded check's balance: {status: waiting|claimed|error|unfunded}",
             [&engine, &wallet, statuses](const Json& args) -> Task<Json> {
               const Json record = checkArg(wallet, args);
               const std::string id = record["id"];
               if (record.value("funded", false)) {
                 // Stays empty if the request fails and is stored that way, so an earlier reading
                 // is replaced and the status becomes "error" instead of showing an old balance.
                 // An unfunded check is not read.
                 std::optional<Amount> balance;
                 try {
                   balance = co_await services::checkBalance(
                       engine.chains(), record.value("chain", std::string()),
                       record.value("address", std::string()));
                 } catch (const std::exception& e) {
                   std::cerr << "check balance: " << e.what() << "\n";
                 }
                 statuses->read[id] = balance;
               }
               Json out = Json::object();
               out["status"] = statusOf(*statuses, record);
               co_return out;
             });

  router.add(
      "prepareCheck", "{chain: tron|bsc, amount: USDT as typed, note?, appPassword?, walletId?}",
      "a new check and the plan that funds it, for review: {id, plan, check: {id, address}}; "
      "signAndSend stores the record, pays for the claim's energy or gas and funds it, and "
      "answers the link as `check`",
      [&engine, &wallet, plans](const Json& args) -> Task<Json> {
        const std::string mode = modeArg(args, wallet);
        const Json account = walletArg(args, wallet);
        if (mode != "mainnet") throw UserError(notMainnetText());
        const std::string chain = checkChainArg(args);
        const ChainConfig& cfg = chainConfig("mainnet", chain);
        const TokenConfig& usdt = usdtOf(cfg);
        const std::string note = trimText(optionalString(args, "note").value_or(""));
        // Counted in UTF-16 units, as JavaScript counts string length: a character outside the
        // basic plane, such as many emoji, takes two, so only 20 of those fit.
        if (utf16Length(note) > 40)
          throw std::invalid_argument("field 'note' holds at most 40 characters");
        const bool cold = account.value("kind", "") == "cold";
        auto creation = std::make_shared<Creation>();
        // The password is at hand only during this command, so the key is sealed now and
        // createStep later stores the result. A wrong password stops here, before a key is made.
        if (cold) {
          const std::string given = optionalString(args, "appPassword").value_or("");
          crypto::SecretString password(given);
          const bool passwordOk = co_await checkAppPassword(engine.walletContext(), password);
          if (!passwordOk) throw UserError(translate("Невірний пароль"));
          creation->key = services::newCheckKey();
          // A copy is sealed, since the Creation keeps the plain key for the address below and for
          // the link.
          crypto::SecretBytes key = creation->key;
          creation->sealedKey = co_await sealCheckKey(engine.walletContext().kdf, std::move(key),
                                                      std::move(password));
        } else {
          creation->key = services::newCheckKey();
        }
        // Text is turned into smallest units with the token's decimals: "7.5" with 6 decimals
        // gives 7500000. Zero is refused, since it would make a check with nothing to claim.
        creation->amount = parseAmount(requireString(args, "amount"), usdt.decimals);
        if (creation->amount <= 0) throw UserError(translate("Сума має бути більшою за нуль"));
        // On TRON this stays zero, because the fee there is part of the quoted TRX price.
        if (chain == "bsc") creation->fee = bscFeeUnits(cfg);
        const std::string sender = singleAddress(account, cfg);
        std::optional<Amount> held;
        try {
          held = co_await services::checkBalance(engine.chains(), chain, std::string(sender));
        } catch (const std::exception&) {
          held.reset();  // unknown: the planner has the last word
        }
        // Amount and fee leave the same USDT balance, so they are compared together: with 10 USDT
        // held, 9.5 plus a fee of 0.5 passes and 9.6 plus 0.5 does not.
        if (held && *held < creation->amount + creation->fee)
          throw UserError(translate("Недостатньо USDT"));
        const std::string address = services::checkAddress(chain, creation->key.view());
        creation->account = account;
        Json record = Json::object();
        record["id"] = randomUuid();
        record["accountId"] = account["id"];
        record["chain"] = chain;
        record["address"] = address;
        // Kept as text in smallest units, which amountText and fundCheck turn back into an Amount
        // without rounding.
        record["amount"] = creation->amount.str();
        record["note"] = note;
        record["createdAt"] = wallet.now();
        // Stays false until markFunded. The sealed `key` is not in the record yet; createStep adds
        // it just before saving, as the last field.
        record["funded"] = false;
        creation->record = record;

        Json info = Json::object();
        const auto& config = earningsConfig();
        if (chain == "tron") {
          // Asked before the quote, so a user learns that TRON checks are unavailable before
          // anything is priced or paid.
          const services::ServiceInfo service = co_await engine.backend().serviceInfo();
          if (!service.checksTron)
            throw UserError(translate("Чеки TRC20 поки недоступні. Спробуйте BEP20."));
          std::string from = sender;
          std::string feeAddress = config.feeAddressTron;
          // The whole quote is kept for signing: createStep takes `payTo` and `priceSun` from it
          // for the payment and returns its inner `quote` to the backend when registering.
          creation->quote = co_await engine.backend().checkQuote(std::move(from), feeAddress);
          // The amounts arrive as text in sun and are shown with 6 decimals, so "2500000" reads as
          // 2.5 TRX.
          const Amount price(creation->quote["priceSun"].get<std::string>());
          const Amount burn(creation->quote["burnSun"].get<std::string>());
          const Amount feeSun(creation->quote["feeSun"].get<std::string>());
          info["title"] = translate("Ціна чека: {0} TRX", {formatUnits(price, 6, 2)});
          // The text follows the bold price, which the review sets apart by a space already.
          info["text"] =
              trimText(translate(
                  " (без неї мережа спалила б ≈{1} TRX). Сюди входить плата {2} TRX, енергія для "
                  "вашого переказу й енергія для отримувача, щоб він забрав USDT без жодного "
                  "TRX.",
                  {formatUnits(price, 6, 2), formatUnits(burn, 6, 1), formatUnits(feeSun, 6, 2)})) +
              "\n" +
              translate(
                  "Буде два підписи одним паролем: оплата, потім переказ USDT на адресу чека.");
        } else if (creation->fee > 0) {
          info["text"] =
              translate(
                  "Плата за чек: {0} USDT. Ще 0.0001 BNB піде на адресу чека для газу, щоб "
                  "отримувач забрав USDT без власного BNB.",
                  {formatUnits(creation->fee, usdt.decimals)}) +
              "\n" +
              translate("Буде три транзакції одним паролем: газ, плата, переказ USDT на чек.");
        } else {
          info["text"] = translate(
                             "0.0001 BNB піде на адресу чека для газу, щоб отримувач забрав USDT "
                             "без власного BNB.") +
                         "\n" + translate("Буде дві транзакції одним паролем.");
        }

        // This plan is for the review. createStep prepares another one at signing, because the
        // payments in between change the sender's energy, balance or nonce.
        TransferPlan plan = co_await prepareTransfer(engine.chains(), fundingRequest(*creation));
        setAction(plan, createAction(*creation));
        StoredPlan stored{std::move(plan), "mainnet", account["id"].get<std::string>()};
        stored.isTransfer = true;
        stored.unpriced = true;
        stored.info = std::move(info);
        // Both hooks hold the same Creation, which therefore lives as long as the stored plan.
        // Running the hook again continues from what it recorded.
        stored.ownStep = [&engine, creation](Signer& signer, const crypto::SecretString* password,
                                             std::function<void(std::string)> progress) {
          return createStep(engine, creation, signer, password, std::move(progress));
        };
        const std::string checkId = record["id"];
        stored.afterSent = [&engine, creation, checkId](std::string txid) {
          return markFunded(engine, checkId, std::move(txid), creation);
        };
        Json answer = Json::object();
        // Must come before the plan is moved into the store on the next line.
        answer["plan"] = planJson(stored.plan);
        answer["id"] = plans->add(std::move(stored));
        Json check = Json::object();
        check["id"] = checkId;
        check["address"] = address;
        answer["check"] = std::move(check);
        co_return answer;
      });

  router.add(
      "fundCheck", "{id}",
      "the plan that funds a stored check not yet funded, for review: {id, plan}",
      [&engine, &wallet, plans, statuses](const Json& args) -> Task<Json> {
        // Works on a copy, and refuses a funded check so that its USDT is not sent twice.
        const Json record = checkArg(wallet, args);
        if (record.value("funded", false))
          throw std::invalid_argument("the check is already funded");
        const Json account = accountOfCheck(wallet, record, args);
        // Only what fundingRequest and createAction read is filled in. The key stays sealed in the
        // record, as sending to the address does not need it.
        auto creation = std::make_shared<Creation>();
        creation->account = account;
        creation->record = record;
        creation->amount = Amount(record.value("amount", std::string("0")));
        TransferRequest request = fundingRequest(*creation);
        // No energy or gas is bought here: the creation's, or the wallet's own TRX.
        request.allowLowTrx = false;
        TransferPlan plan = co_await prepareTransfer(engine.chains(), std::move(request));
        setAction(plan, createAction(*creation));
        StoredPlan stored{std::move(plan), "mainnet", account["id"].get<std::string>()};
        stored.isTransfer = true;
        // There is nothing to pay first and no plan to swap in, so unlike createStep this returns
        // none.
        stored.ownStep = [](Signer&, const crypto::SecretString*,
                            std::function<void(std::string)>) -> Task<std::optional<TransferPlan>> {
          co_return std::nullopt;
        };
        const std::string checkId = record["id"];
        stored.afterSent = [&engine, checkId, statuses](std::string txid) {
          // Forgets any earlier reading, so the newly funded check shows as "unknown" until
          // checkStatus reads it, not as "claimed" from an old zero.
          statuses->read.erase(checkId);
          // Without a Creation there is no plain key here, so the answer has no link; checkShare
          // gives it for the password.
          return markFunded(engine, checkId, std::move(txid), nullptr);
        };
        Json answer = Json::object();
        answer["plan"] = planJson(stored.plan);
        answer["id"] = plans->add(std::move(stored));
        co_return answer;
      });

  router.add("checkShare", "{id, password}",
             "the link of a stored check (the application password opens its key): {code, link, "
             "qrSvg, shareUrl, amount}",
             [&engine, &wallet](const Json& args) -> Task<Json> {
               const Json record = checkArg(wallet, args);
               crypto::SecretString password(requireString(args, "password"));
               const crypto::SecretBytes key =
                   co_await revealCheckKey(engine.walletContext(), record, std::move(password));
               // The address derived from the opened key must equal the stored one. Otherwise the
               // link would lead to an address that does not hold this check's USDT, so no code is
               // made from it.
               if (services::checkAddress(record.value("chain", std::string()), key.view()) !=
                   record.value("address", std::string()))
                 throw std::runtime_error("check key does not match its address");
               const std::string code =
                   services::encodeCheckCode(record["chain"].get<std::string>(), key.view());
               co_return shareAnswer(record, code);
             });

  router.add("revokeCheck", "{id, password}",
             "takes a funded check's USDT back to its wallet: {txid, explorer}",
             [&engine, &wallet, statuses](const Json& args) -> Task<Json> {
               const Json record = checkArg(wallet, args);
               const std::string given = requireString(args, "password");
               if (given.empty()) throw UserError(translate("Введіть пароль"));
               crypto::SecretString password(given);
               // The password opens the check's own sealed key, which signs the return transfer;
               // the wallet's key is not involved.
               crypto::SecretBytes key =
                   co_await revealCheckKey(engine.walletContext(), record, std::move(password));
               const std::string chain = record.value("chain", std::string());
               const ChainConfig& cfg = chainConfig("mainnet", chain);
               const Json account = accountOfCheck(wallet, record, args);
               // The money goes back to the wallet that made the check, even if another one is
               // current now.
               std::string to = singleAddress(account, cfg);
               Shell& shell = engine.shell();
               auto progress = [&shell](const std::string& text) {
                 Json payload = Json::object();
                 payload["text"] = text;
                 shell.emit("progress", payload);
               };
               std::string claimChain = chain;
               // The same path a recipient's claim takes, only with the owner's address as the
               // target. The key is moved in and must not be used afterwards.
               const std::string txid = co_await services::claimCheck(
                   engine.chains(), engine.backend(), engine.loop(), std::move(claimChain),
                   std::move(key), std::move(to), progress);
               // Recorded without asking the chain, so listChecks shows a funded check as
               // "claimed" right away. The next checkStatus replaces it with the real balance.
               statuses->read[record["id"].get<std::string>()] = Amount(0);
               Json out = Json::object();
               out["txid"] = txid;
               out["explorer"] = explorerTxUrl(cfg, txid);
               co_return out;
             });
}

}  // namespace quarnel::app
