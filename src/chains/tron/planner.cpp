/*
 * Prepares unsigned TRON transactions and broadcasts signed ones, with all node traffic passing
 * through post. A transfer or resource request is checked, priced from the account's bandwidth and
 * energy, turned into a TronContract, and encoded with a recent block reference into the
 * TronPlan's rawHex and txid. Signing happens between planning and broadcastTron, which must
 * receive the same rawHex that was signed. Node answers are parsed inside readAnswer callbacks,
 * while problems the user can act on are raised as UserError with translated text. Amounts and
 * fees are counted in sun, 1,000,000 to one TRX.
 */
#include "chains/tron/planner.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "chains/answer.h"
#include "chains/balances.h"
#include "chains/evm/erc20.h"
#include "chains/http_access.h"
#include "chains/tron/access.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/event_loop.h"
#include "core/translate.h"
#include "wallet/accounts.h"

namespace quarnel::tron {

// Request bodies are built as named values before every co_await: gcc 12 miscompiles braced
// lists inside co_await expressions.

namespace {

constexpr std::int64_t kActivationFeeSun = 1100000;
constexpr std::int64_t kFeeLimitCapSun = 150000000;
constexpr std::int64_t kFeeLimitBaseSun = 5000000;
constexpr std::int64_t kMinStakeSun = 1000000;
constexpr std::int64_t kTransferEnergyDefault = 130000;
constexpr std::int64_t kApproveEnergyDefault = 30000;
constexpr std::int64_t kTransferEnergyPriceDefault = 210;
constexpr std::int64_t kTransferBandwidthPrice = 1000;
// These sizes are fixed estimates in bytes, not measured from the encoded transaction. They feed
// only bandwidthCost, so changing one alters the quoted fee but not the signed bytes.
constexpr std::int64_t kTrxTransferBytes = 270;
constexpr std::int64_t kContractBytes = 350;
constexpr std::int64_t kStakingBytes = 300;
// Two values at this bound add up to 2e18, which still fits in int64, so sums such as freeNetLimit
// plus NetLimit cannot overflow.
constexpr std::int64_t kMaxResource = 1000000000000000000;  // far above any real value

Json addressQuery(const std::string& address) {
  Json query = Json::object();
  query["address"] = address;
  // With visible set, the node takes and returns base58 addresses instead of hex, which is what
  // lets the permission keys be compared with `from` as plain text.
  query["visible"] = true;
  return query;
}

// A missing counter reads as 0, so an account with no stake or no usage needs no special case in
// the callers.
std::int64_t resourceOf(const Json& answer, std::string_view name) {
  return optIntegerOf(memberOf(answer, name, "the account resources"), name, 0, kMaxResource)
      .value_or(0);
}

// Narrows a wide Amount to the int64 the transaction fields hold. Negative or oversized values
// throw here, before anything is encoded.
std::int64_t toSun(const Amount& value) {
  if (value < 0 || value > INT64_MAX) throw std::runtime_error("TRON amount out of range");
  return value.convert_to<std::int64_t>();
}

// Bandwidth is all or nothing: a transaction that does not fit pays for its full size, not for the
// missing part. With 300 free, 350 bytes and a price of 1000 the cost is 350 * 1000 = 350000 sun,
// not 50000.
Amount bandwidthCost(std::int64_t freeBandwidth, std::int64_t bytes, std::int64_t price) {
  return freeBandwidth >= bytes ? Amount(0) : Amount(bytes) * price;
}

// The chain parameter `key`, or `fallback` when the list lacks it.
std::int64_t chainParameter(const Json& answer, std::string_view key, std::int64_t fallback) {
  const Json& list = memberOf(answer, "chainParameter", "the chain parameters");
  if (list.is_null()) return fallback;
  for (const Json& item : listOf(list, "chainParameter")) {
    auto name = optTextOf(memberOf(item, "key", "a chain parameter"), "key");
    // The first entry with this key decides. If it has no value, the fallback is returned without
    // looking at later entries.
    if (name && *name == key)
      return optIntegerOf(memberOf(item, "value", "a chain parameter"), key, 0, kMaxResource)
          .value_or(fallback);
  }
  return fallback;
}

// Path and body are taken by value so the coroutine frame owns them across suspension. `access`
// and `cfg` are references and must outlive the task.
Task<Json> post(ChainAccess& access, const ChainConfig& cfg, std::string path, Json body) {
  co_return co_await tronPost(access, cfg, std::move(path), std::move(body));
}

// `failed` is set only by an explicit sign of failure in the answer. An empty `energyUsed` means
// the node gave no figure, and each caller then substitutes its own default.
struct Simulation {
  bool failed = false;
  std::optional<std::int64_t> energyUsed;
};

// triggerconstantcontract of `data` (selector and words) as `function` on `contract`.
Task<Simulation> simulate(ChainAccess& access, const ChainConfig& cfg, std::string owner,
                          std::string contract, std::string function, const Bytes& data) {
  Json call = Json::object();
  call["owner_address"] = owner;
  call["contract_address"] = contract;
  call["function_selector"] = function;
  // The selector travels as text in function_selector, so its four bytes are cut from the front
  // and only the argument words are sent. `data` must therefore hold at least four bytes. It is a
  // reference, so the caller keeps it alive while awaiting; both callers hold it in a local.
  call["parameter"] = toHex(ByteView(data).subspan(4));
  call["visible"] = true;
  Json answer = co_await post(access, cfg, "/wallet/triggerconstantcontract", std::move(call));
  co_return readAnswer(cfg.api, [&] {
    Simulation sim;
    const Json& result = memberOf(answer, "result", "the simulation");
    if (!result.is_null()) {
      auto ok = optBoolOf(memberOf(result, "result", "the simulation result"), "result");
      // Only a result that is present and false counts as failure here; an absent one leaves the
      // verdict to the transaction entries below.
      sim.failed = ok.has_value() && !*ok;
    }
    // A revert can also come as result true with the transaction marked FAILED.
    const Json& tx = memberOf(answer, "transaction", "the simulation");
    if (!tx.is_null()) {
      const Json& ret = memberOf(tx, "ret", "the simulated transaction");
      if (!ret.is_null()) {
        for (const Json& item : listOf(ret, "ret")) {
          auto state = optTextOf(memberOf(item, "ret", "the simulated result"), "ret");
          if (state && *state == "FAILED") sim.failed = true;
        }
      }
    }
    sim.energyUsed = optIntegerOf(memberOf(answer, "energy_used", "the simulation"), "energy_used",
                                  0, kMaxResource);
    return sim;
  });
}

// Encodes once and derives both the hex and the id from the same bytes, so the two cannot
// disagree. Recipient, amount and fees are left for the caller to fill in.
TronPlan newPlan(const std::string& from, TronRawTransaction raw) {
  TronPlan plan;
  plan.path = tronSigningPath(0);
  plan.from = from;
  const Bytes bytes = encodeRaw(raw);
  plan.rawHex = toHex(bytes);
  plan.txid = txid(bytes);
  return plan;
}

// Sets only the fields every contract type shares. The caller adds target, amount, data or
// resource as encodeContractValue needs them for that type.
TronContract contractOf(ContractType type, const TronAddress& owner) {
  TronContract c;
  c.type = type;
  c.owner = owner;
  return c;
}

}  // namespace

Json tronResourcesJson(const TronResources& r) {
  Json out = Json::object();
  out["trx"] = toDecimal(r.trx);
  out["energyLimit"] = r.energyLimit;
  out["energyUsed"] = r.energyUsed;
  out["netLimit"] = r.netLimit;
  out["netUsed"] = r.netUsed;
  out["stakedEnergy"] = toDecimal(r.stakedEnergy);
  out["stakedBandwidth"] = toDecimal(r.stakedBandwidth);
  // Created up front so the key holds an empty array, not null, when nothing is unfreezing.
  out["unfreezing"] = Json::array();
  for (const auto& u : r.unfreezing)
    out["unfreezing"].push_back({{"amount", toDecimal(u.amount)}, {"at", u.at}});
  out["withdrawable"] = toDecimal(r.withdrawable);
  out["energyPerTrx"] = r.energyPerTrx;
  out["energyFeeSun"] = r.energyFeeSun;
  out["netFeeSun"] = r.netFeeSun;
  return out;
}

Task<TronResources> tronResources(ChainAccess& access, const ChainConfig& cfg,
                                  std::string address) {
  Json account = co_await post(access, cfg, "/wallet/getaccount", addressQuery(address));
  Json resource = co_await post(access, cfg, "/wallet/getaccountresource", addressQuery(address));
  Json parameters = co_await post(access, cfg, "/wallet/getchainparameters", Json::object());
  // The clock is read after the three requests, so an unfreeze that expires while they run is
  // already counted as withdrawable.
  const Millis now = EventLoop::current().now();
  co_return readAnswer(cfg.api, [&] {
    TronResources r;
    r.trx = optAmountOf(memberOf(account, "balance", "the account"), "balance").value_or(0);
    const Json& frozen = memberOf(account, "frozenV2", "the account");
    if (!frozen.is_null()) {
      for (const Json& entry : listOf(frozen, "frozenV2")) {
        Amount amount =
            optAmountOf(memberOf(entry, "amount", "a frozenV2 entry"), "amount").value_or(0);
        auto type = optTextOf(memberOf(entry, "type", "a frozenV2 entry"), "type");
        // The node leaves out enum fields that hold their default, and for a frozen entry that
        // default is bandwidth, so a missing type means bandwidth. Types other than ENERGY that
        // are spelled out count towards neither total.
        if (!type) {
          r.stakedBandwidth += amount;
        } else if (*type == "ENERGY") {
          r.stakedEnergy += amount;
        }
      }
    }
    const Json& unfrozen = memberOf(account, "unfrozenV2", "the account");
    if (!unfrozen.is_null()) {
      for (const Json& entry : listOf(unfrozen, "unfrozenV2")) {
        TronUnfreezing u;
        u.amount = optAmountOf(memberOf(entry, "unfreeze_amount", "an unfrozenV2 entry"),
                               "unfreeze_amount")
                       .value_or(0);
        u.at = optIntegerOf(memberOf(entry, "unfreeze_expire_time", "an unfrozenV2 entry"),
                            "unfreeze_expire_time", 0, kMaxAnswerTime)
                   .value_or(0);
        // An unfreeze that expires exactly now is withdrawable. One without an expiry time reads
        // as 0 and lands there too.
        if (u.at > now) {
          r.unfreezing.push_back(u);
        } else {
          r.withdrawable += u.amount;
        }
      }
    }
    r.energyLimit = resourceOf(resource, "EnergyLimit");
    r.energyUsed = resourceOf(resource, "EnergyUsed");
    // Free and staked bandwidth are merged into one limit and one usage figure, so their
    // difference is the total left over.
    r.netLimit = resourceOf(resource, "freeNetLimit") + resourceOf(resource, "NetLimit");
    r.netUsed = resourceOf(resource, "freeNetUsed") + resourceOf(resource, "NetUsed");
    const std::int64_t weight = resourceOf(resource, "TotalEnergyWeight");
    // Without a positive weight the ratio keeps its default of 0, which avoids a division by zero
    // and makes the staking estimate 0. A limit of 180e9 over a weight of 20e9 gives 9 energy per
    // staked TRX.
    if (weight > 0)
      r.energyPerTrx = static_cast<double>(resourceOf(resource, "TotalEnergyLimit")) /
                       static_cast<double>(weight);
    r.energyFeeSun = chainParameter(parameters, "getEnergyFee", 100);
    r.netFeeSun = chainParameter(parameters, "getTransactionFee", 1000);
    return r;
  });
}

Task<TronBlockRef> blockReference(ChainAccess& access, const ChainConfig& cfg) {
  Json block = co_await post(access, cfg, "/wallet/getnowblock", Json::object());
  co_return readAnswer(cfg.api, [&] {
    TronBlockRef ref;
    ref.blockId = textOf(memberOf(block, "blockID", "the block"), "blockID");
    auto id = tryFromHex(ref.blockId);
    // A malformed id is reported as a bad node answer here. makeRawTransaction applies the same
    // test but throws std::invalid_argument, which would point at the caller instead.
    if (!id || id->size() != 32 || ref.blockId.starts_with("0x"))
      throw AnswerError("blockID is not 32 bytes of hex");
    const Json& raw =
        memberOf(memberOf(block, "block_header", "the block"), "raw_data", "the block header");
    ref.number = integerOf(memberOf(raw, "number", "the block header"), "number", 0, INT64_MAX);
    // This timestamp, not the local clock, is the base for the transaction's expiration.
    ref.timestamp =
        integerOf(memberOf(raw, "timestamp", "the block header"), "timestamp", 0, kMaxAnswerTime);
    return ref;
  });
}

// Works in stages: local address checks, the owner-permission check, a joint read of block,
// balances and resources, then a TRC20 or a TRX branch that prices the send and encodes it. Errors
// are thrown before a plan exists, so a returned plan has passed the checks of its branch.
Task<TronPlan> prepareTronTransfer(ChainAccess& access, const ChainConfig& cfg,
                                   TronTransfer transfer) {
  const TronAddress owner = requireTronAddress(transfer.from);
  const std::string from = encodeTronAddress(owner);
  const auto recipient = decodeTronAddress(transfer.to);
  if (!recipient) throw UserError(translate("Невірна адреса отримувача TRON"));
  const std::string to = encodeTronAddress(*recipient);
  // Both sides have been decoded and encoded again, so the comparison does not depend on how the
  // user typed the address.
  if (to == from) throw UserError(translate("Отримувач збігається з відправником"));

  Json account = co_await post(access, cfg, "/wallet/getaccount", addressQuery(from));
  const std::vector<std::string> controllers = readAnswer(cfg.api, [&] {
    std::vector<std::string> keys;
    const Json& permission = memberOf(account, "owner_permission", "the account");
    // An account without an owner permission or without keys yields an empty list, which the check
    // below treats as controlled by its own address.
    if (permission.is_null()) return keys;
    const Json& list = memberOf(permission, "keys", "the owner permission");
    if (list.is_null()) return keys;
    for (const Json& key : listOf(list, "keys"))
      keys.push_back(textOf(memberOf(key, "address", "a permission key"), "address"));
    return keys;
  });
  // An account whose owner keys were handed to another address would refuse our signature, so the
  // send stops before any further reads. With keys {A, B} and from = B it continues; with {A}
  // alone it throws and names A.
  if (!controllers.empty() &&
      std::find(controllers.begin(), controllers.end(), from) == controllers.end()) {
    std::string joined;
    for (const std::string& key : controllers) joined += (joined.empty() ? "" : ", ") + key;
    throw UserError(
        translate("Цим акаунтом TRON керує інша адреса ({0}). Підписати переказ з цієї сід-фрази "
                  "неможливо. Не надсилайте сюди кошти.",
                  {joined}));
  }

  // No structured bindings: clang 14 cannot capture them in the lambdas below.
  auto reads = co_await whenAll(blockReference(access, cfg), tronBalances(access, cfg, from),
                                post(access, cfg, "/wallet/getaccountresource", addressQuery(from)),
                                post(access, cfg, "/wallet/getaccount", addressQuery(to)));
  // These references point into `reads`, which must stay alive in the coroutine frame until the
  // plan is finished.
  const TronBlockRef& block = std::get<0>(reads);
  const std::vector<Balance>& balances = std::get<1>(reads);
  const Json& resource = std::get<2>(reads);
  const Json& recipientAccount = std::get<3>(reads);
  // The first balance is taken as TRX, so tronBalances must keep it in front. An empty list counts
  // as zero.
  const Amount trx = balances.empty() ? Amount(0) : balances.front().amount;
  const std::int64_t freeBandwidth = readAnswer(cfg.api, [&] {
    return (resourceOf(resource, "freeNetLimit") - resourceOf(resource, "freeNetUsed")) +
           (resourceOf(resource, "NetLimit") - resourceOf(resource, "NetUsed"));
  });
  TronPlan plan;
  Amount amount = transfer.amount;
  if (transfer.token) {
    const TokenConfig& token = *transfer.token;
    Amount tokenBalance = 0;
    // A token absent from the balances leaves tokenBalance at 0, which ends in one of the errors
    // below.
    for (const Balance& b : balances)
      if (b.token && *b.token == token.address) tokenBalance = b.amount;
    // The whole token balance can be sent because the fee is paid in TRX, not in the token. This
    // comes before the zero check so that `max` on an empty balance is refused as well.
    if (transfer.max) amount = tokenBalance;
    if (amount <= 0) throw UserError(translate("Сума має бути більшою за нуль"));
    if (tokenBalance < amount) throw UserError(translate("Недостатньо {0}", {token.symbol}));
    const TronAddress contract = requireTronAddress(token.address);
    // TRC20 uses the same call encoding as ERC-20, so the EVM encoder supplies the selector and
    // words. The same bytes are simulated and later signed.
    const Bytes data = evm::erc20Transfer(accountBytes(*recipient), amount);
    const Simulation sim = co_await simulate(access, cfg, from, encodeTronAddress(contract),
                                             "transfer(address,uint256)", data);
    if (sim.failed) throw UserError(translate("Симуляція переказу TRC20 не пройшла"));
    // The default applies only when the node returned no energy figure; a reported 0 is kept.
    const std::int64_t need = sim.energyUsed.value_or(kTransferEnergyDefault);
    Json parameters = co_await post(access, cfg, "/wallet/getchainparameters", Json::object());
    const std::int64_t price = readAnswer(cfg.api, [&] {
      return chainParameter(parameters, "getEnergyFee", kTransferEnergyPriceDefault);
    });
    const std::int64_t available = readAnswer(cfg.api, [&] {
      return std::max<std::int64_t>(
          0, resourceOf(resource, "EnergyLimit") - resourceOf(resource, "EnergyUsed"));
    });
    // Only energy beyond what the account has left is paid in TRX. Amount keeps the multiplication
    // by price out of int64, where two large values would overflow.
    const Amount shortfall = need > available ? Amount(need - available) : Amount(0);
    // Needing 130000 energy with 30000 available at price 210 gives 100000 * 210 = 21000000 sun.
    // If bandwidth is short too, 350000 is added, for an estimate of 21.35 TRX.
    plan.estFee =
        shortfall * price + bandwidthCost(freeBandwidth, kContractBytes, kTransferBandwidthPrice);
    // The limit allows half as much again as the estimated energy cost plus a 5 TRX base, so a
    // moderate rise in energy use does not abort the call. For a burn of 21 TRX that is 31.5 + 5 =
    // 36.5 TRX. Multiplying before dividing keeps the integer precision.
    plan.maxFee = std::min<Amount>(shortfall * price * 3 / 2 + kFeeLimitBaseSun, kFeeLimitCapSun);
    if (available > 0)
      plan.notes.push_back(translate("Енергія акаунта: {0} (потрібно ≈{1})", {available, need}));
    plan.energyNeed = need;
    plan.energyHave = available;
    // Recorded in either case. With allowLowTrx the plan is still returned, and the caller must
    // look at feeShort to learn that the balance does not cover the estimate.
    plan.feeShort = trx < plan.estFee;
    if (*plan.feeShort && !transfer.allowLowTrx)
      throw UserError(
          translate("Недостатньо TRX на комісію (≈{0} TRX)", {formatUnits(plan.estFee, 6)}));
    TronContract c = contractOf(ContractType::kTriggerSmartContract, owner);
    // The call is addressed to the token contract; the recipient and the amount exist only inside
    // `data`.
    c.target = contract;
    c.data = data;
    TronPlan built =
        newPlan(from, makeRawTransaction(block, EventLoop::current().now(), c, toSun(plan.maxFee)));
    // Only the encoded parts are copied, since replacing the whole plan would lose the fees,
    // energy figures and notes already stored in it.
    plan.rawHex = built.rawHex;
    plan.txid = built.txid;
    plan.symbol = token.symbol;
    plan.decimals = token.decimals;
    plan.token = token;
  } else {
    // An address the chain has not seen yet comes back without an `address` field. Sending TRX to
    // it also creates the account, which costs extra.
    const bool activated = readAnswer(cfg.api, [&] {
      return recipientAccount.is_object() && recipientAccount.contains("address") &&
             !recipientAccount["address"].is_null();
    });
    Amount activation = 0;
    if (!activated) {
      activation = kActivationFeeSun;
      plan.notes.push_back(
          translate("Адреса отримувача ще не активована: мережа спише ще ≈1.1 TRX"));
    }
    plan.estFee =
        bandwidthCost(freeBandwidth, kTrxTransferBytes, kTransferBandwidthPrice) + activation;
    plan.maxFee = plan.estFee;
    // The fee is taken out of the balance itself. With 10 TRX, enough bandwidth and an inactive
    // recipient this is 10000000 - 1100000 = 8900000 sun. A balance below the fee goes negative
    // and is caught by the next check.
    if (transfer.max) amount = trx - plan.estFee;
    if (amount <= 0)
      throw UserError(translate("Сума має бути більшою за нуль (з урахуванням комісії)"));
    if (trx < amount + plan.estFee)
      throw UserError(translate("Недостатньо TRX для суми та комісії"));
    TronContract c = contractOf(ContractType::kTransfer, owner);
    c.target = *recipient;
    c.amount = toSun(amount);
    // A plain TRX transfer runs no contract, so it carries no fee limit and the field is left out
    // of the encoding.
    TronPlan built =
        newPlan(from, makeRawTransaction(block, EventLoop::current().now(), c, std::nullopt));
    plan.rawHex = built.rawHex;
    plan.txid = built.txid;
  }
  plan.path = tronSigningPath(0);
  plan.from = from;
  plan.to = to;
  // The resolved amount, which for `max` differs from the one in the request.
  plan.amount = amount;
  plan.trxBalance = trx;
  co_return plan;
}

// Reads the block and the account's resources, then lets the branch for request.type fill one
// contract and adjust fee, amount and recipient. The code after the branches encodes whatever they
// left, so a new type has to set at least `contract` and `action`.
Task<TronPlan> prepareTronResourceTx(ChainAccess& access, const ChainConfig& cfg,
                                     std::string ownerText, TronResourceRequest request) {
  const TronAddress owner = requireTronAddress(ownerText);
  const std::string from = encodeTronAddress(owner);
  auto reads = co_await whenAll(blockReference(access, cfg), tronResources(access, cfg, from));
  const TronBlockRef& block = std::get<0>(reads);
  const TronResources& resources = std::get<1>(reads);
  const std::int64_t freeBandwidth =
      std::max<std::int64_t>(0, resources.netLimit - resources.netUsed);
  // Prices bandwidth at the chain's current rate. Without enough bandwidth left and at a rate of
  // 1000, a 300-byte staking transaction costs 300000 sun.
  const auto cost = [&](std::int64_t bytes) {
    return bandwidthCost(freeBandwidth, bytes, resources.netFeeSun);
  };
  Amount estFee = cost(kStakingBytes);
  Amount maxFee = estFee;
  Amount amount = request.amount;
  std::string to = from;
  std::string action;
  std::vector<std::string> notes;
  TronContract contract;
  // Set only by the revocation, the one request here that runs contract code. For the staking
  // types it stays empty and is not encoded.
  std::optional<std::int64_t> feeLimit;

  if (request.type == "stake") {
    if (amount < kMinStakeSun) throw UserError(translate("Мінімум для стейкінгу: 1 TRX"));
    // The fee is paid from the same balance as the stake, so both must fit together.
    if (resources.trx < amount + estFee) throw UserError(translate("Недостатньо TRX"));
    contract = contractOf(ContractType::kFreezeBalanceV2, owner);
    contract.amount = toSun(amount);
    contract.resource = kResourceEnergy;
    action = translate("Застейкати TRX для енергії");
    // Converts sun to TRX before applying the ratio: 100000000 sun at 9 energy per TRX gives 900.
    const double perDay = std::floor(amount.convert_to<double>() / 1e6 * resources.energyPerTrx);
    // Casting a double that is not finite or does not fit in int64 is undefined behaviour. The
    // 9e18 bound lies just below INT64_MAX, and anything outside the range is shown as 0.
    const Amount energy = std::isfinite(perDay) && perDay > 0 && perDay < 9e18
                              ? Amount(static_cast<std::int64_t>(perDay))
                              : Amount(0);
    notes.push_back(translate(
        "Енергія ≈ {0} на добу. TRX залишаються вашими; забрати їх можна через 14 днів після "
        "зняття зі стейку.",
        {groupedUk(energy)}));
  } else if (request.type == "unstake") {
    // Compared with the energy stake alone, because the contract below unfreezes only that
    // resource; TRX staked for bandwidth does not count.
    if (amount <= 0 || amount > resources.stakedEnergy)
      throw UserError(translate("Сума більша за застейкану"));
    contract = contractOf(ContractType::kUnfreezeBalanceV2, owner);
    contract.amount = toSun(amount);
    contract.resource = kResourceEnergy;
    action = translate("Зняти TRX зі стейку");
    notes.push_back(translate(
        "Енергія від цих TRX зникне одразу, а самі TRX стануть доступні через 14 днів (кнопка "
        "«Забрати»)."));
  } else if (request.type == "withdraw") {
    if (resources.withdrawable == 0) throw UserError(translate("Немає TRX, готових до виведення"));
    // Shown in the plan only. The withdraw contract encodes nothing but the owner, so the amount
    // cannot be chosen.
    amount = resources.withdrawable;
    contract = contractOf(ContractType::kWithdrawExpireUnfreeze, owner);
    action = translate("Забрати розблоковані TRX");
  } else if (request.type == "revoke") {
    const TronAddress token = requireTronAddress(request.token);
    const TronAddress spender = requireTronAddress(request.spender);
    // Approving 0 replaces the spender's allowance and thereby withdraws it.
    const Bytes data = evm::erc20Approve(accountBytes(spender), 0);
    // A revocation goes ahead whatever the simulation says; only its energy counts.
    const Simulation sim = co_await simulate(access, cfg, from, encodeTronAddress(token),
                                             "approve(address,uint256)", data);
    const std::int64_t need = sim.energyUsed.value_or(kApproveEnergyDefault);
    const std::int64_t available =
        std::max<std::int64_t>(0, resources.energyLimit - resources.energyUsed);
    // The outer Amount gives both arms of the conditional the same type. Needing 30000 energy with
    // none available at price 100 burns 3000000 sun.
    const Amount burn =
        need > available ? Amount(Amount(need - available) * resources.energyFeeSun) : Amount(0);
    estFee = burn + cost(kContractBytes);
    // For a burn of 3000000 sun this is 4500000 + 5000000 = 9.5 TRX. The balance is checked
    // against the lower estimate, not against this limit.
    maxFee = burn * 3 / 2 + kFeeLimitBaseSun;
    if (resources.trx < estFee) throw UserError(translate("Недостатньо TRX на комісію"));
    contract = contractOf(ContractType::kTriggerSmartContract, owner);
    contract.target = token;
    contract.data = data;
    feeLimit = toSun(maxFee);
    // The plan names the token contract as its recipient; the spender appears only in the call
    // data and the action text.
    to = encodeTronAddress(token);
    amount = 0;
    action =
        translate("Відкликати дозвіл {0} для {1}", {request.symbol, encodeTronAddress(spender)});
  } else {
    // An unknown type is a programming error, hence not a UserError. It must not fall through, or
    // a default contract would be encoded below.
    throw std::invalid_argument("unknown TRON resource request: " + request.type);
  }

  // Encoded after any simulation has finished, so the timestamp is taken as late as possible.
  // Expiration still counts from the block read at the start.
  TronPlan plan =
      newPlan(from, makeRawTransaction(block, EventLoop::current().now(), contract, feeLimit));
  plan.to = to;
  plan.amount = amount;
  plan.estFee = estFee;
  plan.maxFee = maxFee;
  plan.notes = std::move(notes);
  plan.action = action;
  co_return plan;
}

std::string rejectionReason(const Json& answer) {
  std::string reason;
  // A missing or null field counts as absent, while an empty string counts as present and stops
  // the search. Other types are rendered as JSON, so a numeric code 4 becomes "4".
  const auto textAt = [&](const char* name) -> std::optional<std::string> {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find(name);
    if (it == answer.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return dumpJson(*it);
  };
  if (auto message = textAt("message")) {
    reason = *message;
  } else if (auto code = textAt("code")) {
    reason = *code;
  } else {
    return translate("невідома помилка");
  }
  // Decoding needs whole byte pairs, so text of odd length stays as it is. "436f6e7472616374"
  // becomes "Contract", while "SIGERROR" is not hex and passes through unchanged.
  const bool hex = !reason.empty() && reason.size() % 2 == 0 &&
                   std::all_of(reason.begin(), reason.end(),
                               [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (hex) {
    Bytes bytes = fromHex(reason);
    reason.assign(bytes.begin(), bytes.end());
  }
  return reason;
}

Task<std::string> broadcastTron(ChainAccess& access, const ChainConfig& cfg, std::string rawHex,
                                TronSignature signature) {
  const Bytes raw = fromHex(rawHex);
  Json body = Json::object();
  body["transaction"] = toHex(encodeSigned(raw, signature));
  Json answer = co_await post(access, cfg, "/wallet/broadcasthex", std::move(body));
  // Only a boolean true counts as accepted. A missing result, another type or a non-object answer
  // is a refusal, and rejectionReason copes with each of them.
  const bool accepted = answer.is_object() && answer.contains("result") &&
                        answer["result"].is_boolean() && answer["result"].get<bool>();
  if (!accepted)
    throw UserError(translate("TRON відхилив транзакцію: {0}", {rejectionReason(answer)}));
  if (answer.contains("txid") && answer["txid"].is_string() &&
      !answer["txid"].get<std::string>().empty())
    co_return answer["txid"].get<std::string>();
  // The id is a hash of the raw bytes, so it can be computed locally when the node accepts without
  // returning one.
  co_return txid(raw);
}

std::string groupedUk(const Amount& value) {
  const std::string digits = toDecimal(value);
  std::string out;
  // The sign is copied first and left out of the grouping. Otherwise "-123456" would get a space
  // right after the minus.
  const std::size_t start = digits.starts_with("-") ? 1 : 0;
  out.append(digits, 0, start);
  for (std::size_t i = start; i < digits.size(); ++i) {
    // A space goes in wherever the number of digits still to come is a multiple of three: 1234567
    // is split before the 2 and before the 5.
    if (i > start && (digits.size() - i) % 3 == 0) out += "\u00a0";
    out += digits[i];
  }
  return out;
}

}  // namespace quarnel::tron
