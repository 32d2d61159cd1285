/*
 * Runs Bitcoin vaults for the wallet's accounts: coins go to a vault address, leave it through a
 * pre-signed unvault, wait out a delay at a staging address, and can be swept to a recovery key
 * meanwhile. The lasting records sit in the wallet state under the account id, while the statuses
 * read from the indexer live only in memory and decide what a screen may offer. A deposit passes
 * from a reviewed plan to a stored record, then to an unvault and a completion, with marks in the
 * record telling the program's own transactions from foreign ones. Commands wait on the network,
 * the disk or a device, so record pointers are mostly looked up anew after a wait. One shared
 * service stands behind the router commands, the refresh on unlock and the periodic refresh.
 */
#include "app/vault_commands.h"

#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "app/args.h"
#include "app/engine.h"
#include "app/state_commands.h"
#include "chains/btc/address.h"
#include "chains/btc/planner.h"
#include "chains/btc/psbt.h"
#include "chains/btc/scan.h"
#include "chains/http_access.h"
#include "chains/transfer.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/translate.h"
#include "crypto/bip39.h"
#include "crypto/ripemd160.h"
#include "crypto/secp256k1.h"
#include "device/session.h"
#include "protect/btc_vault.h"
#include "wallet/passwords.h"

namespace quarnel::app {

namespace {

// gcc 12 miscompiles some temporaries inside co_await expressions (double destruction): every
// call below names its arguments before it awaits.

constexpr Millis kRefreshPeriodMs = 600000;
// Five minutes for the device to answer the signing command in completion.
constexpr Millis kDeviceSignTimeoutMs = 300000;
// Counts address entries, not deposits: a deposit gives two, its vault address and its staging
// address, so 20 entries cover ten deposits.
constexpr std::size_t kMaxWatchPairs = 20;

// Deposit statuses of this run, by deposit id; never stored.
struct VaultStatuses {
  // Filled by refresh and completion, and erased once a broadcast makes an entry stale. A missing
  // entry therefore means "not known now", which view reports as needsRefresh and disable treats
  // as a reason to refuse.
  std::map<std::string, Json> byId;
};

crypto::SecretString secretField(const Json& args, std::string_view name) {
  const Json& value = requireField(args, name);
  // Checked here because get_ref on a value that is not a string would raise a JSON type error
  // that does not name the field.
  if (!value.is_string())
    throw std::invalid_argument("field '" + std::string(name) + "' must be a string");
  return crypto::SecretString(value.get_ref<const std::string&>());
}

std::string accountIdOf(const Json& account) {
  return requireString(account, "id");
}

// Falls back to "?" for an account that is gone or has no text name, so an alarm or a watch label
// can still be built.
std::string accountNameOf(const WalletState& wallet, const std::string& id) {
  for (const Json& a : wallet.state().accounts)
    if (a.is_object() && a.value("id", "") == id && a.contains("name") && a["name"].is_string())
      return a["name"].get<std::string>();
  return "?";
}

// Gives a pointer into the live wallet state, so a change made through it is part of what the next
// saveBtcVault works on. setup replaces the record and disable erases it, possibly while another
// command waits, so a pointer taken before a co_await may no longer hold after it.
Json* vaultOf(WalletState& wallet, const std::string& accountId) {
  Json& vaults = wallet.state().btcVault;
  if (!vaults.is_object()) return nullptr;
  auto it = vaults.find(accountId);
  return it != vaults.end() && it->is_object() ? &*it : nullptr;
}

// The strict form of vaultOf, for commands that make no sense without a vault. The error is a
// translated one because a user can meet this state by ordinary use.
Json& requireVault(WalletState& wallet, const std::string& accountId) {
  Json* vault = vaultOf(wallet, accountId);
  if (!vault) throw UserError(translate("Сейф BTC не увімкнено"));
  return *vault;
}

// The pointer goes into the deposits array itself. Adding a deposit or removing one rebuilds or
// moves that array, which ends the pointer's life.
Json* depositIn(Json& vault, const std::string& depositId) {
  auto deposits = vault.find("deposits");
  if (deposits == vault.end() || !deposits->is_array()) return nullptr;
  for (Json& d : *deposits)
    if (d.is_object() && d.value("id", "") == depositId) return &d;
  return nullptr;
}

// An unknown id raises invalid_argument and not a UserError: it is a mistake of the caller, not a
// state of the vault.
Json& requireDeposit(Json& vault, const Json& args) {
  const std::string id = requireString(args, "depositId");
  Json* deposit = depositIn(vault, id);
  if (!deposit) throw std::invalid_argument("field 'depositId' names no deposit of this vault");
  return *deposit;
}

// Satoshi as BTC with all 8 decimals, as the alarm names them.
std::string btcText(std::uint64_t satoshi) {
  std::string fraction = std::to_string(satoshi % 100000000);
  // The remainder is at most 99999999, eight digits, so the subtraction cannot go below zero. For
  // 150000 satoshi the text "150000" gets two zeros in front, and the result is "0.00150000".
  fraction.insert(0, 8 - fraction.size(), '0');
  return std::to_string(satoshi / 100000000) + "." + fraction;
}

// Amounts are kept as decimal strings in the records. A missing field reads as 0, while text that
// is no number or does not fit 64 bits is reported as damaged vault data.
std::uint64_t satoshiOf(const Json& record, const char* field) {
  const std::string text = record.value(field, "0");
  try {
    return std::stoull(text);
  } catch (...) {
    throw UserError(translate("Дані сейфа пошкоджено"));
  }
}

// The fee rate a screen passes, or the indexer's suggestion, or `fallback`.
Task<double> feeRateOr(Engine& engine, const ChainConfig& cfg, const Json& args, double fallback,
                       bool fastest) {
  // An explicit null counts as no rate given, so a screen may send an empty field and still get
  // the indexer's suggestion.
  if (const Json* given = optionalField(args, "feeRate"); given && !given->is_null()) {
    if (!given->is_number()) throw std::invalid_argument("field 'feeRate' must be a number");
    co_return given->get<double>();
  }
  try {
    const btc::BtcFeeRates rates = co_await btc::btcFeeRates(engine.chains(), cfg);
    co_return fastest ? rates.fastest : rates.halfHour;
  } catch (...) {
  }
  // Reached when the indexer's rates could not be read for whatever reason: the withdrawal goes on
  // with the caller's rate instead of stopping.
  co_return fallback;
}

// The wallet's Bitcoin state: refused while the portfolio is still loading it, scanned afresh
// otherwise so that a deposit spends what the chain holds now.
Task<BtcWalletState> walletBtcState(Engine& engine, const Json& account, const std::string& mode) {
  // The loading mark is consulted only when the account asked for is the current one; another
  // wallet's vault is not held up by it and goes straight to the scan.
  const Json* current = engine.wallet().currentAccount();
  if (current && current->value("id", "") == account.value("id", "") &&
      engine.shell().balances().entry("btc") == Json("loading"))
    throw UserError(translate("Баланс BTC ще завантажується"));
  const ChainConfig& cfg = chainConfig(mode, "btc");
  std::string xpub = btcXpubFor(account, mode);
  try {
    BtcWalletState state = co_await scanBtcWallet(engine.chains(), cfg, std::move(xpub));
    co_return state;
  } catch (const UserError&) {
    // A UserError already carries text meant for the user, so it passes unchanged. Other failures
    // of the scan end in the general message below.
    throw;
  } catch (...) {
  }
  throw UserError(translate("Баланс BTC ще завантажується"));
}

// A vault transaction goes out through the shared broadcast, so the sent hook sees it.
Task<std::string> broadcastVaultTx(Engine& engine, const std::string& mode, std::string to,
                                   const vault::SignedVaultTx& signedTx) {
  // The transaction is already signed, so this plan merely describes it to the broadcast. maxFee
  // equals fee because the fee can no longer change.
  BtcPlan plan;
  plan.to = std::move(to);
  plan.amount = signedTx.amount;
  plan.fee = signedTx.fee;
  plan.maxFee = signedTx.fee;
  plan.txid = signedTx.txid;
  SignedTransfer out;
  out.txid = signedTx.txid;
  out.payload = signedTx.hex;
  TransferPlan transfer = plan;
  std::string txid = co_await broadcastTransfer(engine.chains(), mode, transfer, out);
  co_return txid;
}

// Copies a fixed list of fields instead of the whole record, so the scripts and the pre-signed
// transactions do not travel to the screens. A null status is answered as null, meaning not known
// yet.
Json depositSummary(const Json& deposit, const Json* status) {
  Json out = Json::object();
  for (const char* field :
       {"id", "mode", "index", "delay", "address", "stagingAddress", "createdAt", "txid", "vout",
        "value", "startedHere", "alarmed", "completeTxid", "cancelTxid"})
    if (deposit.contains(field)) out[field] = deposit[field];
  out["delayLabel"] = vault::delayLabel(deposit.value("delay", std::int64_t{0}));
  out["unvaults"] = Json::array();
  // Of each unvault variant only the rate, fee and txid are passed on; its signed hex stays in the
  // record.
  for (const Json& v : deposit.value("unvaults", Json::array()))
    out["unvaults"].push_back(Json{{"feeRate", v.value("feeRate", Json())},
                                   {"fee", v.value("fee", Json())},
                                   {"txid", v.value("txid", Json())}});
  out["status"] = status ? *status : Json();
  return out;
}

// The router handlers hold this object by shared_ptr, so it lives as long as they do. It keeps a
// reference to the engine and owns nothing lasting but the status cache: the deposits belong to
// the wallet state.
class VaultService {
 public:
  VaultService(Engine& engine, std::shared_ptr<PlanStore> plans)
      : engine_(engine), plans_(std::move(plans)) {}

  WalletState& wallet() { return engine_.wallet(); }

  // A null answer means the status was not read in this run or was dropped after a broadcast. The
  // pointer survives additions to the map and ends when its entry is erased.
  const Json* statusOf(const std::string& depositId) const {
    auto it = statuses_.byId.find(depositId);
    return it == statuses_.byId.end() ? nullptr : &it->second;
  }

  // Every deposit of the current mode of every vault: its status, and the alarm for an unvault
  // this program did not start. The test and the setting of `alarmed` happen with no wait
  // between them, so one unvault raises one alarm however refreshes overlap.
  Task<Json> refresh() {
    requireUnlocked(wallet());
    const std::string mode = wallet().mode();
    const ChainConfig& cfg = chainConfig(mode, "btc");
    // The deposits are copied before the first wait. Other commands may change the vaults while a
    // status request is under way, which would break an iteration over the live state.
    std::vector<std::pair<std::string, Json>> work;  // account id, deposit copy
    for (auto& [accountId, record] : wallet().state().btcVault.items()) {
      if (!record.is_object()) continue;
      for (const Json& d : record.value("deposits", Json::array()))
        if (d.is_object() && d.value("mode", "") == mode && d.contains("txid"))
          work.emplace_back(accountId, d);
    }
    Json alarms = Json::array();
    bool changed = false;
    for (auto& [accountId, copy] : work) {
      Json status = co_await vault::depositStatus(engine_.chains(), cfg, copy);
      const std::string depositId = copy.value("id", "");
      statuses_.byId[depositId] = status;
      // Looked up again because the vault or the deposit may have been removed during the request.
      // In that case the status is still cached, but there is no record to mark and no alarm is
      // raised.
      Json* vaultRecord = vaultOf(wallet(), accountId);
      Json* deposit = vaultRecord ? depositIn(*vaultRecord, depositId) : nullptr;
      const std::string kind = status.value("kind", "");
      if (!deposit || (kind != "unvaulting" && kind != "ready")) continue;
      const std::string unvault = status.value("txid", "");
      // Quiet for the unvault this program started and for one already reported. A different
      // unvault of the same deposit has another txid, matches neither mark and raises a new alarm.
      // An empty txid equals the default of a missing mark, so it does not count as foreign when
      // either mark is absent.
      if (unvault == deposit->value("startedHere", "") || unvault == deposit->value("alarmed", ""))
        continue;
      (*deposit)["alarmed"] = unvault;
      changed = true;
      const std::string text = translate(
          "Хтось почав вивід {0} BTC із сейфа «{1}». Якщо це не ви — відкрийте «Захист → Сейф "
          "BTC» і заберіть усе резервною фразою до завершення затримки.",
          {btcText(satoshiOf(*deposit, "value")), accountNameOf(wallet(), accountId)});
      Json event = Json::object();
      event["kind"] = "foreign";
      event["accountId"] = accountId;
      event["chain"] = "btc";
      event["text"] = text;
      event["txid"] = unvault;
      alarms.push_back(event);
    }
    // One save covers all the marks of this round, and it comes before the notices, so an unvault
    // that was announced is already recorded as such.
    if (changed) co_await wallet().saveBtcVault();
    for (const Json& event : alarms) {
      // The stored event is moved away by the call below, while its text is still needed for the
      // notices, hence the copy.
      Json stored = event;
      co_await wallet().addSecurityEvent(std::move(stored));
      const std::string text = event["text"].get<std::string>();
      // The notifier may be absent. The security event and the toast do not depend on it, so the
      // alarm still reaches the user.
      if (Notifier* notifier = engine_.notifier())
        notifier->show(translate("🚨 Вивід із сейфа BTC"), text);
      engine_.shell().emit("toast", Json{{"text", text}, {"kind", "err"}});
    }
    Json answer = Json::object();
    answer["statuses"] = Json::object();
    // Answers from the cache and not from the local results: a status that another command erased
    // during the saves above is left out instead of being returned stale.
    for (auto& [accountId, copy] : work) {
      const std::string id = copy.value("id", "");
      if (const Json* s = statusOf(id)) answer["statuses"][id] = *s;
    }
    answer["alarms"] = std::move(alarms);
    co_return answer;
  }

  // Also serves an account that already has a vault: the delay, the recovery keys and the creation
  // time are replaced, while the deposits and the index counter are carried over. A deposit holds
  // its own delay, so a new one applies to later deposits.
  Task<Json> setup(const Json& args) {
    const Json& account = walletArg(args, wallet());
    const std::string accountId = accountIdOf(account);
    const std::int64_t delay = optionalInt(args, "delay", 1, 65535).value_or(vault::kDefaultDelay);
    crypto::SecretString phrase = secretField(args, "phrase");
    Json recovery = Json::object();
    // Keys for both networks are derived now, because the phrase is not kept. A later switch
    // between mainnet and testnet then finds its recovery key in the record without asking for the
    // phrase again.
    for (const char* mode : {"mainnet", "testnet"}) {
      vault::RecoveryKey key = vault::recoveryKeyFromPhrase(phrase.view(), mode);
      recovery[mode] = Json{{"pub", toHex(key.publicKey)}, {"address", key.address}};
      key.privateKey.clear();
    }
    // This copy of the phrase is let go before the first co_await, so it does not stay in the
    // coroutine while the vault is being saved.
    phrase = crypto::SecretString();
    Json record = Json::object();
    record["delay"] = delay;
    record["recovery"] = std::move(recovery);
    Json* existing = vaultOf(wallet(), accountId);
    // The counter carries on from the earlier vault. Starting again at 0 would give a new deposit
    // an index that an old one already uses.
    record["nextIndex"] = existing ? existing->value("nextIndex", std::int64_t{0}) : 0;
    record["deposits"] = existing ? existing->value("deposits", Json::array()) : Json::array();
    record["createdAt"] = wallet().now();
    // A value that is not an object, such as an array or a string, would make the keyed assignment
    // below fail.
    if (!wallet().state().btcVault.is_object()) wallet().state().btcVault = Json::object();
    wallet().state().btcVault[accountId] = record;
    co_await wallet().saveBtcVault();
    // The alarm about a withdrawal this program did not start is also a desktop notification.
    if (Notifier* notifier = engine_.notifier(); notifier && !notifier->permissionGranted())
      (void)co_await notifier->requestPermission();
    Json answer = Json::object();
    answer["vault"] = record;
    answer["toast"] = translate("Сейф увімкнено. Він у розділі «Захист».");
    co_return answer;
  }

  // Works from the cached statuses without any request, so it answers at once. Whatever has no
  // status yet is listed without one and sets needsRefresh, which tells the screen to call
  // refreshVaults.
  Json view(const Json& args) {
    const Json& account = walletArg(args, wallet());
    const std::string mode = wallet().mode();
    Json answer = Json::object();
    answer["mode"] = mode;
    Json* record = vaultOf(wallet(), accountIdOf(account));
    if (!record) {
      answer["vault"] = nullptr;
      return answer;
    }
    Json out = Json::object();
    out["delay"] = record->value("delay", vault::kDefaultDelay);
    out["delayLabel"] = vault::delayLabel(out["delay"].get<std::int64_t>());
    out["recoveryAddress"] = (*record)["recovery"][mode].value("address", "");
    out["createdAt"] = record->value("createdAt", Json());
    Json deposits = Json::array();
    std::uint64_t live = 0;
    bool someoneElse = false;
    bool anyLive = false;
    bool unknown = false;
    for (const Json& d : record->value("deposits", Json::array())) {
      // Records of the other network and those without a funding txid are left out, by the same
      // test refresh uses to choose its work.
      if (!d.is_object() || d.value("mode", "") != mode || !d.contains("txid")) continue;
      const Json* status = statusOf(d.value("id", ""));
      if (!status) unknown = true;
      if (status && vault::isLive(*status)) {
        anyLive = true;
        // Adds the value the deposit was funded with, also after an unvault has moved the coins to
        // staging for slightly less because of its fee.
        live += satoshiOf(d, "value");
        const std::string kind = status->value("kind", "");
        // Here the started mark alone decides, not the alarmed one: the warning stays on the
        // screen for as long as the foreign unvault is live, though its alarm is raised once.
        if ((kind == "unvaulting" || kind == "ready") &&
            status->value("txid", "") != d.value("startedHere", ""))
          someoneElse = true;
      }
      Json summary = depositSummary(d, status);
      const std::string kind = status ? status->value("kind", "") : "";
      std::string action;
      // The tests below ask for different kinds, so at most one action is set. An unconfirmed
      // vaulted deposit gets none, and neither does a ready one whose unvault came from elsewhere.
      if (kind == "vaulted" && status->value("confirmed", false)) action = "withdraw";
      if (kind == "ready" && status->value("txid", "") == d.value("startedHere", ""))
        action = "complete";
      // The mirror of the test in removeDeposit, which refuses at or below the same age, so the
      // screen offers the removal just when the command would accept it.
      if (kind == "missing" &&
          wallet().now() - d.value("createdAt", std::int64_t{0}) > vault::kDeadDepositMs)
        action = "remove";
      summary["action"] = action.empty() ? Json() : Json(action);
      // Records are appended in the order they were signed; inserting at the front turns that into
      // newest first.
      deposits.insert(deposits.begin(), std::move(summary));
    }
    out["deposits"] = std::move(deposits);
    out["liveTotal"] = std::to_string(live);
    out["someoneElse"] = someoneElse;
    out["anyLive"] = anyLive;
    out["needsRefresh"] = unknown;
    answer["vault"] = std::move(out);
    return answer;
  }

  // A deposit's funding plan for review: the vault output located, the unvaults pre-signed (K
  // gone), the record checked. The record is stored only when the user signs the plan.
  Task<Json> prepareDeposit(const Json& args) {
    const std::string mode = wallet().mode();
    const ChainConfig& cfg = chainConfig(mode, "btc");
    // A copy, not a reference, because the account is still read after the wallet scan has waited.
    const Json account = walletArg(args, wallet());
    const std::string accountId = accountIdOf(account);
    const Json& vaultRecord = requireVault(wallet(), accountId);
    const Json* rate = optionalField(args, "feeRate");
    // Written as a negated comparison so that a NaN is refused too. A deposit has no fallback
    // rate, unlike the withdrawals, which go through feeRateOr.
    if (!rate || !rate->is_number() || !(rate->get<double>() >= 1))
      throw UserError(translate("Вкажіть комісію"));
    const double feeRate = rate->get<double>();
    const bool max = flagArg(args, "max");
    const Amount amount = amountArg(args, "amount");
    // The counter is only read here and moves on when the plan is signed. If 3 is next, a plan
    // dropped in review leaves it at 3, and the next deposit takes it.
    const std::int64_t nextIndex = vaultRecord.value("nextIndex", std::int64_t{0});
    const std::int64_t delay = vaultRecord.value("delay", vault::kDefaultDelay);
    const std::string recoveryPub = vaultRecord["recovery"][mode].value("pub", "");
    // Worked out before the scan, like the other values taken from the vault record, because that
    // reference may not outlive the wait. It affects nothing but the extra hint in the answer.
    const bool firstMainnet = [&] {
      if (mode != "mainnet") return false;
      for (const Json& d : vaultRecord.value("deposits", Json::array()))
        if (d.is_object() && d.value("mode", "") == "mainnet") return false;
      return true;
    }();
    BtcWalletState state = co_await walletBtcState(engine_, account, mode);

    const std::string xpub = btcXpubFor(account, mode);
    // From here on the one-time key exists in memory, and the try block below makes sure it is
    // erased on failure as well.
    vault::NewDeposit made =
        vault::createDeposit(cfg, mode, xpub, nextIndex, delay, recoveryPub, wallet().now());
    const std::uint32_t fingerprint =
        static_cast<std::uint32_t>(requireInt(account, "fingerprint", 0, 0xffffffffll));
    BtcPlan plan;
    try {
      plan = btc::prepareBtcTransfer(cfg, state, fingerprint, made.deposit["address"], amount,
                                     feeRate, max, account.value("kind", "") != "cold");
      // The unvaults spend an output of the funding transaction, so that transaction has to be
      // read back from the plan and its vault output found before anything can be pre-signed.
      auto psbt = btc::decodePsbt(fromHex(plan.psbtHex));
      if (!psbt) throw std::logic_error("the funding plan's PSBT does not decode");
      vault::locateVaultOutput(made.deposit, psbt->tx);
      vault::presignUnvaults(made.deposit, made.oneTimeKey);
    } catch (...) {
      // A failure before or during the pre-signing would otherwise leave the one-time key alive
      // while the error travels up.
      made.oneTimeKey.clear();
      throw;
    }
    // The finished record is checked before it is shown or put into a plan, so a damaged one
    // cannot reach the signing step.
    vault::checkDepositIntegrity(made.deposit);

    StoredPlan stored{plan, mode, accountId};
    stored.isTransfer = true;
    stored.ownRecipient = translate("Сейф BTC");
    // The callback runs long after this coroutine has ended, so it shares ownership of the deposit
    // instead of referring to a local.
    auto deposit = std::make_shared<Json>(made.deposit);
    WalletState* state_ = &wallet();
    stored.whenConfirmed = [state_, accountId, deposit]() -> Task<void> {
      // The vault is looked up afresh, since it may have been disabled or set up again between the
      // review and the signing.
      Json* record = vaultOf(*state_, accountId);
      if (!record) throw UserError(translate("Сейф BTC не увімкнено"));
      // A plan is kept after a failed attempt, so signing it again calls this a second time.
      // Without the test the deposit would be listed twice.
      if (depositIn(*record, (*deposit)["id"])) co_return;  // signed once before
      if (!(*record)["deposits"].is_array()) (*record)["deposits"] = Json::array();
      (*record)["deposits"].push_back(*deposit);
      (*record)["nextIndex"] = (*deposit)["index"].get<std::int64_t>() + 1;
      // The pre-signed unvaults exist only in this record, and the key that signed them is gone.
      // The callback therefore finishes its save before the signing goes on, so that coins are not
      // sent to a vault address whose unvaults were lost.
      co_await state_->saveBtcVault();
    };
    const std::string id = plans_->add(std::move(stored));
    Json answer = Json::object();
    answer["id"] = id;
    answer["plan"] = planJson(plan);
    answer["deposit"] = depositSummary(made.deposit, nullptr);
    Json options = Json::object();
    options["signLabel"] = translate("Підписати й покласти в сейф");
    Json warnings = Json::array();
    warnings.push_back(Json{
        {"level", "info"},
        {"text", translate("Отримувач — адреса вашого сейфа. Вивести звідти можна буде через {0} "
                           "після запиту, і цей вивід можна скасувати резервною фразою.",
                           {vault::delayLabel(delay)})}});
    if (firstMainnet)
      warnings.push_back(Json{
          {"level", "hint"},
          {"text", translate("Сейф — нова функція. Радимо спершу пройти повний цикл (покласти, "
                             "вивести, забрати резервною фразою) у тестовій мережі, а в основній "
                             "почати з невеликої суми.")}});
    options["warnings"] = std::move(warnings);
    answer["options"] = std::move(options);
    co_return answer;
  }

  // Raises on a wrong password and returns nothing otherwise, so callers just await it before the
  // step it guards.
  Task<void> requirePassword(const Json& args) {
    crypto::SecretString password = secretField(args, "password");
    const bool ok = co_await checkAppPassword(engine_.walletContext(), std::move(password));
    if (!ok) throw UserError(translate("Невірний пароль"));
  }

  Task<Json> startUnvault(const Json& args) {
    const std::string mode = wallet().mode();
    const ChainConfig& cfg = chainConfig(mode, "btc");
    const std::string accountId = accountIdOf(walletArg(args, wallet()));
    // Kept as a separate string because the deposit is looked up a second time after the waits
    // below. The first lookup is there to refuse a wrong id before asking for a password check.
    const std::string depositId = requireString(args, "depositId");
    (void)requireDeposit(requireVault(wallet(), accountId), args);
    // The unvault was signed when the deposit was made, so no key is opened here; the password
    // only confirms who asks for the withdrawal.
    co_await requirePassword(args);
    const double target = co_await feeRateOr(engine_, cfg, args, 4, false);
    // The password check and the fee request have waited, so the pointer from before them cannot
    // be relied on.
    Json* vaultRecord = vaultOf(wallet(), accountId);
    Json* deposit = vaultRecord ? depositIn(*vaultRecord, depositId) : nullptr;
    if (!deposit) throw std::invalid_argument("field 'depositId' names no deposit of this vault");
    vault::checkDepositIntegrity(*deposit);
    // Taken by value: the txid, hex and fee are still needed after the save below has waited.
    const Json variant = vault::chooseUnvault(*deposit, target);
    (*deposit)["startedHere"] = variant["txid"];
    // Saved before the broadcast on purpose. Were the mark written afterwards, a refresh in
    // between, or a stop right after sending, would find an unvault without it and raise the alarm
    // against the user's own withdrawal.
    co_await wallet().saveBtcVault();
    vault::SignedVaultTx unvault;
    unvault.hex = variant["hex"].get<std::string>();
    unvault.txid = variant["txid"].get<std::string>();
    unvault.fee = satoshiOf(variant, "fee");
    // What reaches the staging address is the deposit less the fee of the variant: 1000000 satoshi
    // with a fee of 500 gives 999500.
    unvault.amount = satoshiOf(*deposit, "value") - unvault.fee;
    const std::string to = deposit->value("stagingAddress", "");
    const std::int64_t delay = deposit->value("delay", std::int64_t{0});
    std::string txid = co_await broadcastVaultTx(engine_, mode, to, unvault);
    // The cached status still says the coins are in the vault, so it is dropped, and view asks for
    // a refresh.
    statuses_.byId.erase(depositId);
    Json answer = Json::object();
    answer["txid"] = txid;
    answer["feeRate"] = variant["feeRate"];
    answer["toast"] =
        translate("Вивід почато. Завершити можна буде через {0}.", {vault::delayLabel(delay)});
    co_return answer;
  }

  // The signed completion of a deposit whose withdrawal this program started and whose delay has
  // passed, to the wallet's next receive address.
  Task<vault::SignedVaultTx> completion(const Json& args, std::string& destination) {
    const std::string mode = wallet().mode();
    const ChainConfig& cfg = chainConfig(mode, "btc");
    const Json account = walletArg(args, wallet());
    const std::string accountId = accountIdOf(account);
    const std::string depositId = requireString(args, "depositId");
    // A copy, so the password prompt, the requests and the device can take their time without the
    // live record changing underneath.
    Json deposit = requireDeposit(requireVault(wallet(), accountId), args);
    vault::checkDepositIntegrity(deposit);
    if (deposit.value("mode", "") != mode)
      throw std::invalid_argument("the deposit belongs to the other network mode");
    const bool cold = account.value("kind", "") == "cold";
    // A hot wallet must give its password. A cold one confirms on the device, so its password is
    // checked only when the caller sends one.
    if (!cold || optionalField(args, "password")) co_await requirePassword(args);
    // The status is read anew and not taken from the cache, because the delay may have ended since
    // the last refresh and the coin may have been swept.
    Json status = co_await vault::depositStatus(engine_.chains(), cfg, deposit);
    statuses_.byId[depositId] = status;
    // Both conditions are needed: the delay has passed, and the waiting unvault is the one this
    // program started. A ready unvault from elsewhere is not completed here.
    if (status.value("kind", "") != "ready" ||
        status.value("txid", "") != deposit.value("startedHere", ""))
      throw UserError(translate("Вивід ще не можна завершити"));
    const double rate = co_await feeRateOr(engine_, cfg, args, 4, false);
    BtcWalletState state = co_await walletBtcState(engine_, account, mode);
    // Handed back through the reference parameter, since complete needs the address for its
    // broadcast and its answer.
    destination = state.nextReceive.address;
    auto destinationScript = btc::outputScriptFor(btcNetwork(cfg), destination);
    if (!destinationScript) throw std::logic_error("the receive address has no script");
    // The amount comes from the status and not from the deposit, because the coin being spent is
    // the output of the unvault, already smaller by its fee.
    const vault::CompletionDraft draft =
        vault::draftCompletion(deposit, status["txid"].get<std::string>(),
                               satoshiOf(status, "value"), *destinationScript, rate);
    const Bytes walletKey = fromHex(deposit["M"].get<std::string>());
    const std::string keyPath = vault::walletKeyPath(cfg, deposit["index"].get<std::int64_t>());
    Bytes signature;
    if (!cold) {
      // Read a second time because requirePassword moved its own copy into the check.
      crypto::SecretString password = secretField(args, "password");
      HdSigner hd = co_await openHotSigner(engine_.walletContext(), accountId, std::move(password));
      try {
        signature = hd.signDigestDer(keyPath, draft.digest);
      } catch (...) {
        // The signer holds opened keys, so it is wiped both here on failure and below on success.
        hd.wipe();
        throw;
      }
      hd.wipe();
    } else {
      const auto fingerprint =
          static_cast<std::uint32_t>(requireInt(account, "fingerprint", 0, 0xffffffffll));
      const Bytes psbt = vault::completionPsbt(draft, walletKey, fingerprint, keyPath,
                                               state.nextReceive.pubkey, state.nextReceive.path);
      std::shared_ptr<device::DeviceSession> session = co_await engine_.device().connectDevice();
      // Checked before anything is sent, so an old device gives a clear request to update instead
      // of a failed signing.
      if (!vault::firmwareSignsVault(firmwareOf(session->version())))
        throw UserError(translate(
            "Оновіть прошивку пристрою до 0.4.0 або новішої: стара не вміє підписувати вивід із "
            "сейфа."));
      std::string command = "SIGNBTC " + toHex(psbt);
      const std::string reply = co_await session->call(std::move(command), kDeviceSignTimeoutMs);
      // The reply is untangled against the wallet key written in the deposit, and both the hot and
      // the cold way end with a signature for the same draft.
      signature = vault::deviceCompletionSignature(reply, deposit["M"].get<std::string>());
    }
    co_return vault::finishCompletion(draft, walletKey, signature);
  }

  // The version word of the device's PING answer ("1.0.0 ready" → "1.0.0").
  static std::string firmwareOf(const std::string& versionAndState) {
    // Without a space find gives npos, and the whole text is taken as the version.
    return versionAndState.substr(0, versionAndState.find(' '));
  }

  Task<Json> complete(const Json& args) {
    const std::string mode = wallet().mode();
    const std::string accountId = accountIdOf(walletArg(args, wallet()));
    const std::string depositId = requireString(args, "depositId");
    std::string destination;
    const vault::SignedVaultTx signedTx = co_await completion(args, destination);
    // Signing may have taken minutes, above all on a device, so the record is found again before
    // it is changed.
    Json* vaultRecord = vaultOf(wallet(), accountId);
    Json* deposit = vaultRecord ? depositIn(*vaultRecord, depositId) : nullptr;
    if (!deposit) throw std::invalid_argument("the deposit is gone");
    (*deposit)["completeTxid"] = signedTx.txid;
    // The mark is saved before the broadcast. From then on disable counts the deposit as settled
    // and watchAddresses skips it. If the broadcast fails, complete can be called again: the
    // completion does not look at this mark, and a new txid overwrites it.
    co_await wallet().saveBtcVault();
    std::string txid = co_await broadcastVaultTx(engine_, mode, destination, signedTx);
    statuses_.byId.erase(depositId);
    Json answer = Json::object();
    answer["txid"] = txid;
    answer["amount"] = std::to_string(signedTx.amount);
    answer["fee"] = std::to_string(signedTx.fee);
    answer["to"] = destination;
    answer["toast"] =
        translate("Вивід завершено: {0} BTC іде на ваш гаманець", {btcText(signedTx.amount)});
    co_return answer;
  }

  // A signed sweep that has not been sent, with the recovery address it pays and the ids of the
  // deposits whose coins it spends, for marking them afterwards.
  struct Sweep {
    vault::SignedVaultTx tx;
    std::string address;
    std::vector<std::string> depositIds;
  };

  // Builds and signs without broadcasting, for both buildSweep and sweepAll. It takes the phrase
  // instead of the password, so it does not need the wallet's own keys.
  Task<Sweep> sweep(const Json& args) {
    const std::string mode = wallet().mode();
    const std::string accountId = accountIdOf(walletArg(args, wallet()));
    const std::string recoveryPub =
        requireVault(wallet(), accountId)["recovery"][mode].value("pub", "");
    crypto::SecretString phrase = secretField(args, "phrase");
    vault::RecoveryKey key = vault::recoveryKeyFromPhrase(phrase.view(), mode);
    phrase = crypto::SecretString();
    try {
      // The record holds the public half, so a wrong phrase is found before any request is made
      // and before a transaction is signed with a key that fits no vault script.
      if (toHex(key.publicKey) != recoveryPub)
        throw UserError(translate("Це не резервна фраза цього сейфа"));
      (void)co_await refresh();
      // Taken only after the refresh, which has waited and has also brought the statuses that
      // decide below where each coin lies.
      Json* vaultRecord = vaultOf(wallet(), accountId);
      if (!vaultRecord) throw UserError(translate("Сейф BTC не увімкнено"));
      std::vector<vault::SweepCoin> coins;
      Sweep out;
      for (const Json& d : vaultRecord->value("deposits", Json::array())) {
        if (!d.is_object() || d.value("mode", "") != mode || !d.contains("txid")) continue;
        const Json* status = statusOf(d.value("id", ""));
        const std::string kind = status ? status->value("kind", "") : "";
        // A vaulted coin is still the funding output, so it is spent by the deposit's own txid and
        // vout with the vault script.
        if (kind == "vaulted") {
          coins.push_back({d["txid"].get<std::string>(),
                           static_cast<std::uint32_t>(d.value("vout", 0)), satoshiOf(d, "value"),
                           fromHex(d["vaultScript"].get<std::string>())});
        } else if (kind == "unvaulting" || kind == "ready") {
          // Once an unvault is out, the coin is its output 0 under the staging script, and the
          // txid and the value come from the status. This holds for foreign unvaults too, which is
          // how a withdrawal begun by someone else is taken back during the delay.
          coins.push_back({(*status)["txid"].get<std::string>(), 0, satoshiOf(*status, "value"),
                           fromHex(d["stagingScript"].get<std::string>())});
        } else {
          // Any other kind, or no status at all, leaves the deposit out of the sweep and out of
          // the ids to be marked.
          continue;
        }
        vault::checkDepositIntegrity(d);
        out.depositIds.push_back(d["id"].get<std::string>());
      }
      const double rate = sweepRate(args);
      // The coins go to the address of the recovery key itself and not to the wallet, so the
      // phrase alone is enough to spend them later.
      const Bytes destination =
          btc::p2wpkhScript(crypto::hash160(ByteView(key.publicKey.data(), key.publicKey.size())));
      out.tx = vault::buildSweep(coins, key.privateKey, destination, rate);
      out.address = key.address;
      key.privateKey.clear();
      co_return out;
    } catch (...) {
      // The private key is erased on this way out as well, whether the phrase, the refresh or the
      // building of the sweep failed.
      key.privateKey.clear();
      throw;
    }
  }

  // An empty, zero or non-numeric field takes 10 sat/vB.
  static double sweepRate(const Json& args) {
    // Accepts a number or its text, as a form field may send either. "7.5" gives 7.5, while "abc"
    // makes stod throw, leaves 0 and so ends as 10.
    const Json* given = optionalField(args, "feeRate");
    if (!given) return 10;
    double rate = 0;
    if (given->is_number()) rate = given->get<double>();
    if (given->is_string()) {
      try {
        rate = std::stod(given->get<std::string>());
      } catch (...) {
      }
    }
    // stod also reads "inf" and "nan" without an error, so finiteness is tested along with the
    // sign.
    return std::isfinite(rate) && rate > 0 ? rate : 10;
  }

  Task<Json> sweepAll(const Json& args) {
    const std::string mode = wallet().mode();
    const std::string accountId = accountIdOf(walletArg(args, wallet()));
    Sweep made = co_await sweep(args);
    std::string txid;
    bool lost = false;
    try {
      txid = co_await broadcastVaultTx(engine_, mode, made.address, made.tx);
    } catch (const NoAnswer&) {
      // The request got no answer, so the transaction may well be out. Its txid is known from the
      // signing, and the deposits are marked as if it were sent. Any other failure leaves this
      // method at once with nothing marked.
      lost = true;
      txid = made.tx.txid;
    }
    if (Json* vaultRecord = vaultOf(wallet(), accountId)) {
      for (const std::string& id : made.depositIds)
        if (Json* d = depositIn(*vaultRecord, id)) (*d)["cancelTxid"] = txid;
      co_await wallet().saveBtcVault();
    }
    // The swept coins have moved, so their statuses are dropped, also when the answer was lost.
    for (const std::string& id : made.depositIds) statuses_.byId.erase(id);
    // Raised only now, after the marks are saved, so the user learns of the doubt while the record
    // already names the txid.
    if (lost) throw UserError(lostAnswerMessage(txid));
    Json answer = Json::object();
    answer["txid"] = txid;
    answer["amount"] = std::to_string(made.tx.amount);
    answer["fee"] = std::to_string(made.tx.fee);
    answer["address"] = made.address;
    answer["deposits"] = made.depositIds;
    co_return answer;
  }

  Task<Json> disable(const Json& args) {
    const std::string accountId = accountIdOf(walletArg(args, wallet()));
    if (!vaultOf(wallet(), accountId)) co_return Json{{"removed", false}};
    (void)co_await refresh();
    // The refresh has waited, and the vault may have been removed by another call meanwhile; that
    // is answered like having none.
    Json* record = vaultOf(wallet(), accountId);
    if (!record) co_return Json{{"removed", false}};
    for (const Json& d : record->value("deposits", Json::array())) {
      if (!d.is_object()) continue;
      const Json* status = statusOf(d.value("id", ""));
      const bool settled = d.contains("completeTxid") || d.contains("cancelTxid");
      // A live coin blocks the removal, and so does a deposit nobody has looked at that bears no
      // completion or sweep mark. refresh covers the current network only, so an unsettled testnet
      // deposit without a cached status stops the removal while the wallet is on mainnet.
      if ((status && vault::isLive(*status)) || (!settled && !status))
        throw UserError(
            translate("У сейфі ще є біткоїни. Спершу виведіть їх або заберіть резервною фразою."));
    }
    // Comes after the same tests as a real removal, so the answer to the check is the one
    // disabling would get at this moment.
    if (flagArg(args, "check")) co_return Json{{"removed", false}, {"canRemove", true}};
    wallet().state().btcVault.erase(accountId);
    co_await wallet().saveBtcVault();
    co_return Json{{"removed", true}, {"toast", translate("Сейф вимкнено")}};
  }

  Task<Json> removeDeposit(const Json& args) {
    const std::string accountId = accountIdOf(walletArg(args, wallet()));
    Json& record = requireVault(wallet(), accountId);
    const Json& deposit = requireDeposit(record, args);
    // Copied out because the reference points into the array that is replaced below, and the id is
    // needed after that.
    const std::string id = deposit.value("id", "");
    const Json* status = statusOf(id);
    // Relies on the cached status, so a deposit not yet refreshed in this run is refused. The age
    // test keeps a recent funding transaction, which the indexer may simply not have seen yet,
    // from being forgotten.
    if (!status || status->value("kind", "") != "missing" ||
        wallet().now() - deposit.value("createdAt", std::int64_t{0}) <= vault::kDeadDepositMs)
      throw UserError(translate("Цей запис ще не можна прибрати"));
    Json kept = Json::array();
    for (const Json& d : record["deposits"])
      if (d.value("id", "") != id) kept.push_back(d);
    // Replaces the whole array, so the deposit reference and other pointers into the old one end
    // here.
    record["deposits"] = std::move(kept);
    statuses_.byId.erase(id);
    co_await wallet().saveBtcVault();
    co_return Json{{"removed", true}};
  }

  // Covers the vaults of all accounts whatever network the wallet is on, but lists main-network
  // deposits only.
  Json watchAddresses() {
    Json out = Json::array();
    for (auto& [accountId, record] : wallet().state().btcVault.items()) {
      if (!record.is_object()) continue;
      const std::string name = accountNameOf(wallet(), accountId);
      for (const Json& d : record.value("deposits", Json::array())) {
        if (!d.is_object() || d.value("mode", "") != "mainnet" || !d.contains("txid") ||
            d.contains("completeTxid") || d.contains("cancelTxid"))
          continue;
        const Json* status = statusOf(d.value("id", ""));
        // Errs on the side of watching: a deposit with no status, or whose status could not be
        // read, stays on the list. It leaves only when a status says that it is no longer live.
        if (status && !vault::isLive(*status) && status->value("kind", "") != "error") continue;
        for (auto [field, label] : {std::pair{"address", "🔒 Сейф · {0}"},
                                    std::pair{"stagingAddress", "🔒 Вивід із сейфа · {0}"}}) {
          // Tested before each entry, so the limit holds exactly, even between the two addresses
          // of one deposit.
          if (out.size() >= kMaxWatchPairs) return out;
          out.push_back(Json{{"address", d.value(field, "")}, {"label", translate(label, {name})}});
        }
      }
    }
    return out;
  }

 private:
  Engine& engine_;
  std::shared_ptr<PlanStore> plans_;
  VaultStatuses statuses_;
};

// The vault of each engine, for the watch registration, which has only the engine at hand.
std::mutex servicesMutex;
// Holds weak pointers, so the registry does not keep a service alive after its router has gone.
// Access goes through servicesMutex.
std::map<const Engine*, std::weak_ptr<VaultService>>& services() {
  static std::map<const Engine*, std::weak_ptr<VaultService>> byEngine;
  return byEngine;
}

}  // namespace

Json vaultWatchAddresses(Engine& engine) {
  std::shared_ptr<VaultService> service;
  {
    // The lock covers only the lookup. The shared pointer taken under it keeps the service alive
    // while the addresses are gathered outside the lock.
    std::lock_guard lock(servicesMutex);
    auto it = services().find(&engine);
    if (it != services().end()) service = it->second.lock();
  }
  // An engine without registered vault commands gives an empty list and not an error.
  return service ? service->watchAddresses() : Json::array();
}

void registerVaultCommands(Router& router, Engine& engine, std::shared_ptr<PlanStore> plans) {
  auto service = std::make_shared<VaultService>(engine, std::move(plans));
  {
    std::lock_guard lock(servicesMutex);
    // Entries of services that no longer exist are cleared first, so the map does not grow with
    // each engine made and dropped.
    for (auto it = services().begin(); it != services().end();)
      it = it->second.expired() ? services().erase(it) : std::next(it);
    // The handlers below own the service through their captures; this entry only lets
    // vaultWatchAddresses find it.
    services()[&engine] = service;
  }

  router.add(
      "setupVault", "{delay?: 36|144|432|1008 (1..65535), phrase, walletId?}",
      "turns the BTC vault on with a recovery phrase the user wrote down; keeps only its "
      "public keys and addresses",
      [service](const Json& args) -> Task<Json> { co_return co_await service->setup(args); });
  router.add("vaultView", "{walletId?}",
             "the wallet's vault on the current network: deposits newest first with statuses and "
             "their one action, live total, recovery address; {vault: null} without one",
             [service](const Json& args) -> Task<Json> { co_return service->view(args); });
  router.add("createDeposit", "{amount?: satoshi, max?, feeRate, walletId?}",
             "a deposit's funding plan to the vault address, its unvaults pre-signed with a "
             "one-time key already erased; {id, plan, deposit, options} for reviewPlan and "
             "signAndSend, which stores the deposit just before signing",
             [service](const Json& args) -> Task<Json> {
               co_return co_await service->prepareDeposit(args);
             });
  router.add("locateVaultOutput", "{deposit, tx: raw transaction hex}",
             "the deposit with txid, vout and value of the one output paying its vault address",
             [](const Json& args) -> Task<Json> {
               // Works on a copy of the deposit the caller passes and touches no stored vault, so
               // the result is nothing more than the answer.
               Json deposit = requireField(args, "deposit");
               auto raw = tryFromHex(requireString(args, "tx"));
               auto tx = raw ? btc::parseTransaction(*raw, true) : std::nullopt;
               if (!tx) throw std::invalid_argument("field 'tx' must be a raw transaction in hex");
               vault::locateVaultOutput(deposit, *tx);
               co_return deposit;
             });
  router.add(
      "presignUnvaults", "{deposit, key: one-time private key hex}",
      "the deposit with its unvault variants signed by the one-time key, which is erased "
      "right after",
      [](const Json& args) -> Task<Json> {
        Json deposit = requireField(args, "deposit");
        crypto::SecretString keyText = secretField(args, "key");
        auto bytes = tryFromHex(keyText.view());
        // Text that is not hex gives an empty key here, which the length test below turns into the
        // same error as a wrong key.
        crypto::SecretBytes key(bytes ? ByteView(*bytes) : ByteView());
        // The decoded bytes are a second plain copy of the key and are zeroed as soon as the
        // secret holder has been made.
        if (bytes) std::fill(bytes->begin(), bytes->end(), 0);
        // The public key derived from it must equal the deposit's K. A different key would produce
        // signatures that do not belong to this deposit.
        auto pub = key.size() == 32 ? crypto::PublicKey::fromPrivateKey(key) : std::nullopt;
        if (!pub || toHex(pub->compressed()) != deposit.value("K", "")) {
          key.clear();
          throw std::invalid_argument("field 'key' must be the private half of the deposit's K");
        }
        vault::presignUnvaults(deposit, key);
        co_return deposit;
      });
  router.add("checkDepositIntegrity", "{depositId, walletId?} | {deposit}",
             "passes ({ok: true}) or fails with \"Дані сейфа пошкоджено\"",
             [service](const Json& args) -> Task<Json> {
               // A deposit passed in full is checked as it stands, without a vault or a wallet;
               // otherwise the id is looked up in the stored record.
               if (const Json* given = optionalField(args, "deposit")) {
                 vault::checkDepositIntegrity(*given);
               } else {
                 Json& record = requireVault(service->wallet(),
                                             accountIdOf(walletArg(args, service->wallet())));
                 vault::checkDepositIntegrity(requireDeposit(record, args));
               }
               co_return Json{{"ok", true}};
             });
  router.add("chooseUnvault", "{depositId, feeRate, walletId?} | {deposit, feeRate}",
             "the pre-signed unvault of the lowest rate at least feeRate, else the highest",
             [service](const Json& args) -> Task<Json> {
               // The rate is required here, with no fallback to the indexer, since the choice
               // among the variants depends on it alone.
               const Json* rate = optionalField(args, "feeRate");
               if (!rate || !rate->is_number())
                 throw std::invalid_argument("field 'feeRate' must be a number");
               if (const Json* given = optionalField(args, "deposit"))
                 co_return vault::chooseUnvault(*given, rate->get<double>());
               Json& record =
                   requireVault(service->wallet(), accountIdOf(walletArg(args, service->wallet())));
               co_return vault::chooseUnvault(requireDeposit(record, args), rate->get<double>());
             });
  router.add("startUnvault", "{depositId, password, feeRate?, walletId?}",
             "starts a withdrawal: broadcasts the pre-signed unvault nearest the current rate",
             [service](const Json& args) -> Task<Json> {
               co_return co_await service->startUnvault(args);
             });
  // Goes through the same checks and signing as completeWithdrawal but sends nothing and leaves
  // the deposit unmarked.
  router.add("buildCompletion", "{depositId, password?, feeRate?, walletId?}",
             "the signed completion of a withdrawal whose delay has passed (hot: the password; "
             "cold: on the device), not broadcast: {hex, txid, fee, amount, to}",
             [service](const Json& args) -> Task<Json> {
               std::string to;
               const vault::SignedVaultTx tx = co_await service->completion(args, to);
               co_return Json{{"hex", tx.hex},
                              {"txid", tx.txid},
                              {"fee", std::to_string(tx.fee)},
                              {"amount", std::to_string(tx.amount)},
                              {"to", to}};
             });
  router.add(
      "completeWithdrawal", "{depositId, password?, feeRate?, walletId?}",
      "builds, records and broadcasts the completion: {txid, amount, fee, to, toast}",
      [service](const Json& args) -> Task<Json> { co_return co_await service->complete(args); });
  // Signs the same sweep as sweepVault, but the deposits get no cancelTxid, because nothing has
  // been sent.
  router.add("buildSweep", "{phrase, feeRate?, walletId?}",
             "every live vault coin of the current network to the recovery address, signed by "
             "the recovery key, not broadcast: {hex, txid, fee, amount, address, deposits}",
             [service](const Json& args) -> Task<Json> {
               auto made = co_await service->sweep(args);
               co_return Json{{"hex", made.tx.hex},
                              {"txid", made.tx.txid},
                              {"fee", std::to_string(made.tx.fee)},
                              {"amount", std::to_string(made.tx.amount)},
                              {"address", made.address},
                              {"deposits", made.depositIds}};
             });
  router.add(
      "sweepVault", "{phrase, feeRate?, walletId?}",
      "broadcasts the sweep and marks every deposit it took: {txid, amount, fee, address}",
      [service](const Json& args) -> Task<Json> { co_return co_await service->sweepAll(args); });
  router.add("depositStatus", "{depositId, walletId?}",
             "the deposit's status as the indexer sees it now",
             [service, &engine](const Json& args) -> Task<Json> {
               Json& record =
                   requireVault(service->wallet(), accountIdOf(walletArg(args, service->wallet())));
               // Copied because the request below waits while the stored record may change.
               Json deposit = requireDeposit(record, args);
               // Uses the network the deposit was made on and not the wallet's current mode, so a
               // testnet deposit can be asked about from mainnet. The answer does not enter the
               // status cache.
               const ChainConfig& cfg = chainConfig(deposit.value("mode", "mainnet"), "btc");
               Json status = co_await vault::depositStatus(engine.chains(), cfg, deposit);
               co_return status;
             });
  router.add("refreshVaults", "{}",
             "the statuses of every vault deposit of the current network, raising the alarm for "
             "withdrawals this program did not start: {statuses, alarms}",
             [service](const Json&) -> Task<Json> { co_return co_await service->refresh(); });
  router.add("removeDeposit", "{depositId, walletId?}",
             "forgets a deposit whose transaction the indexer has not known for 24 hours",
             [service](const Json& args) -> Task<Json> {
               co_return co_await service->removeDeposit(args);
             });
  router.add(
      "disableVault", "{walletId?, check?}",
      "removes the vault when nothing is left in it (with check: only whether it may)",
      [service](const Json& args) -> Task<Json> { co_return co_await service->disable(args); });
  router.add("vaultWatchAddresses", "{}",
             "up to 20 {address, label} pairs of main-network vault addresses to watch",
             [service](const Json&) -> Task<Json> { co_return service->watchAddresses(); });

  auto refreshQuietly = [service, &engine]() {
    // The service is passed as a parameter and not captured. Parameters are copied into the
    // coroutine's own frame, while captures live in the lambda object, which is gone as soon as
    // spawn returns.
    engine.loop().spawn([](std::shared_ptr<VaultService> s) -> Task<void> {
      try {
        (void)co_await s->refresh();
      } catch (const std::exception& error) {
        // No command is waiting for this result, so an error has nobody to go to and is only
        // logged.
        std::cerr << "vault refresh: " << error.what() << "\n";
      }
    }(service));
  };
  // The refresh needs an unlocked wallet, so the unlock is the first moment when a foreign unvault
  // made in the meantime can be noticed.
  engine.shell().onUnlock(refreshQuietly);
  // Runs every ten minutes. A round that fails, for instance because the wallet is locked or the
  // network is down, is dropped in silence, and the next one tries again.
  engine.shell().addPeriodic("btc vault", kRefreshPeriodMs, [service]() -> Task<void> {
    try {
      (void)co_await service->refresh();
    } catch (...) {
    }
  });
}

}  // namespace quarnel::app
