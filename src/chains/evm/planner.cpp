/*
 * Turns a transfer or contract call into an unsigned plan, and broadcasts it once signed.
 * Preparation reads the nonce and balance, settles the gas, quotes the fees and checks that the
 * sender can pay, in that order, because each step needs the figures before it. `finish` comes
 * last: it serialises and hashes the transaction, so no field may change afterwards. `sendEvm`
 * takes the signed text and sends it through the node or, for a sponsored plan, through the
 * paymaster.
 */
#include "chains/evm/planner.h"

#include <stdexcept>

#include "chains/answer.h"
#include "chains/big_endian.h"
#include "chains/evm/address.h"
#include "chains/evm/erc20.h"
#include "chains/http_access.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/event_loop.h"
#include "core/translate.h"
#include "wallet/accounts.h"

namespace quarnel::evm {

// JSON-RPC parameters are built as named values before every co_await: gcc 12 miscompiles
// braced lists inside co_await expressions.

namespace {

Json params(std::initializer_list<Json> values) {
  Json out = Json::array();
  for (const Json& v : values) out.push_back(v);
  return out;
}

// Text and arguments are taken by value so that they live in the coroutine's frame while it is
// suspended; the client is a reference and must outlive the call.
Task<Amount> quantity(EvmClient& client, std::string method, Json args, std::string what) {
  Json result = co_await client.request(std::move(method), std::move(args));
  co_return readAnswer(client.rpc(), [&] { return hexQuantityOf(result, what); });
}

// "pending" also counts the sender's transactions still waiting in the node's pool, so a new one
// queues behind them; "latest" counts only those already in a block.
Task<Amount> nonceOf(EvmClient& client, std::string address, std::string tag) {
  Json args = params({address, tag});
  co_return co_await quantity(client, "eth_getTransactionCount", std::move(args), "the nonce");
}

Task<Amount> estimateGas(EvmClient& client, std::string from, std::string to,
                         std::optional<Bytes> data, Amount value) {
  Json call = Json::object();
  call["from"] = from;
  call["to"] = to;
  if (data) call["data"] = "0x" + toHex(*data);
  call["value"] = quantityHex(value);
  Json args = params({call});
  Amount estimate = co_await quantity(client, "eth_estimateGas", std::move(args), "the gas");
  // Adds 30% headroom, since the state may change before the transaction runs. Multiplying first
  // keeps the integer precision: 50000 becomes 65000.
  co_return estimate * 13 / 10;
}

Task<Amount> gasPrice(EvmClient& client) {
  co_return co_await quantity(client, "eth_gasPrice", Json::array(), "the gas price");
}

Task<bool> hasCode(EvmClient& client, std::string address) {
  Json args = params({address, "latest"});
  Json code = co_await client.request("eth_getCode", std::move(args));
  // An account without code answers "0x"; null and empty text are taken the same way.
  co_return readAnswer(client.rpc(), [&] {
    auto text = optTextOf(code, "the code");
    return text && !text->empty() && *text != "0x";
  });
}

Task<Amount> baseFee(EvmClient& client) {
  // false asks for transaction hashes instead of full transactions, as only the header's base fee
  // is needed.
  Json args = params({"latest", false});
  Json block = co_await client.request("eth_getBlockByNumber", std::move(args));
  co_return readAnswer(client.rpc(), [&] {
    const Json& fee = memberOf(block, "baseFeePerGas", "the latest block");
    if (fee.is_null()) throw AnswerError("the latest block has no base fee");
    return hexQuantityOf(fee, "baseFeePerGas");
  });
}

Task<Amount> priorityFee(EvmClient& client, Amount base) {
  // Not every node offers this method, so any failure falls through to the estimate below, which
  // stands outside the handler because co_await cannot be used in one.
  try {
    co_return co_await quantity(client, "eth_maxPriorityFeePerGas", Json::array(),
                                "the priority fee");
  } catch (const std::exception&) {
  }
  Amount price = co_await gasPrice(client);
  // The gas price covers base fee and tip together: price 22 over base 20 leaves a tip of 2. A
  // price at or below the base gives 0, never a negative tip.
  co_return price > base ? Amount(price - base) : Amount(0);
}

// Throws std::invalid_argument and not a UserError, so text typed by the user has to be checked
// before it gets here.
std::string checksummed(const std::string& address) {
  auto text = checksumTyped(address);
  if (!text) throw std::invalid_argument("not an EVM address: " + address);
  return *text;
}

crypto::EvmAddress bytesOf(const std::string& address) {
  auto bytes = parseTypedEvmAddress(address);
  if (!bytes) throw std::invalid_argument("not an EVM address: " + address);
  return *bytes;
}

void applyFees(EvmTx& tx, const FeeQuote& fees) {
  tx.type = fees.type;
  tx.maxFeePerGas = fees.maxFeePerGas;
  tx.maxPriorityFeePerGas = fees.maxPriorityFeePerGas;
  tx.gasPrice = fees.gasPrice;
}

// The most the transaction can cost, not the expected fee: gas limit times the price cap. 21000
// gas at a cap of 26 gwei gives 546000 gwei.
Amount maxFeeOf(const EvmTx& tx) {
  return tx.gas * (tx.type == "eip1559" ? tx.maxFeePerGas : tx.gasPrice);
}

// The fields every plan shares, the serialisation and its digest.
EvmPlan finish(const ChainConfig& cfg, std::string from, EvmTx tx) {
  EvmPlan plan;
  plan.chain = cfg.key;
  plan.chainId = cfg.chainId;
  plan.path = evmSigningPath(0);
  plan.from = std::move(from);
  plan.feeSymbol = cfg.native.symbol;
  // Both texts must be made before `tx` is moved into the plan, and both describe the same fields.
  plan.unsignedHex = "0x" + toHex(encodeUnsigned(tx));
  plan.sighash = "0x" + toHex(sighash(tx));
  plan.tx = std::move(tx);
  return plan;
}

}  // namespace

std::string quantityHex(const Amount& value) {
  if (value < 0) throw std::invalid_argument("negative quantity");
  if (value == 0) return "0x0";
  // JSON-RPC quantities carry no leading zeros. Whole bytes can leave just one: 1000 is 03e8 and
  // becomes "0x3e8". Zero is handled above because it needs its single digit.
  std::string hex = toHex(toMinimalBigEndian(value));
  if (hex.front() == '0') hex.erase(0, 1);
  return "0x" + hex;
}

Task<FeeQuote> quoteFees(ChainAccess& access, const ChainConfig& cfg) {
  EvmClient& client = access.evmClient(cfg);
  FeeQuote quote;
  if (!cfg.eip1559) {
    quote.type = "legacy";
    quote.gasPrice = co_await gasPrice(client);
    co_return quote;
  }
  quote.type = "eip1559";
  const Amount base = co_await baseFee(client);
  quote.maxPriorityFeePerGas = co_await priorityFee(client, base);
  // The base fee can rise by at most 12.5% from one block to the next, so a 20% margin covers one
  // full rise. Base 20 with tip 2 gives 24 + 2 = 26.
  quote.maxFeePerGas = base * 12 / 10 + quote.maxPriorityFeePerGas;
  co_return quote;
}

Task<std::optional<std::string>> isSponsorable(ChainAccess& access, const ChainConfig& cfg,
                                               std::string from, std::string to, std::string data,
                                               Amount gas) {
  if (!cfg.paymaster) co_return std::nullopt;
  Json call = Json::object();
  call["from"] = from;
  call["to"] = to;
  call["value"] = "0x0";
  call["data"] = data;
  call["gas"] = quantityHex(gas);
  Json args = params({call});
  Json result;
  // A paymaster that fails to answer counts as one that does not sponsor, so the caller goes on to
  // its ordinary balance check.
  try {
    result = co_await jsonRpc(access.http(), *cfg.paymaster, "pm_isSponsorable", std::move(args));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (!result.is_object()) co_return std::nullopt;
  // Only a JSON true counts; a missing member, a text or a number is a no.
  const auto flag = [&](const char* name) {
    auto it = result.find(name);
    return it != result.end() && it->is_boolean() && it->get<bool>();
  };
  if (!flag("sponsorable") && !flag("Sponsorable")) co_return std::nullopt;
  // Members are tried in this order and the first non-empty text wins; with none, a fixed name is
  // given, since an empty optional would mean "not sponsored".
  for (const char* name : {"sponsorName", "SponsorName", "SponsorPolicy"}) {
    auto it = result.find(name);
    if (it != result.end() && it->is_string() && !it->get<std::string>().empty())
      co_return it->get<std::string>();
  }
  co_return std::string("MegaFuel");
}

Task<EvmPlan> prepareEvmTransfer(ChainAccess& access, const ChainConfig& cfg,
                                 EvmTransfer transfer) {
  const std::optional<crypto::EvmAddress> recipient = parseTypedEvmAddress(transfer.to);
  // Both cases fail to parse; this one is told apart first so that the user learns that the letter
  // case is at fault.
  if (!recipient && hasWrongChecksum(transfer.to))
    throw UserError(translate(
        "Невірна адреса отримувача: великі й малі літери не збігаються з контрольною сумою "
        "EIP-55"));
  if (!recipient) throw UserError(translate("Невірна адреса отримувача"));
  if (isZeroAddress(*recipient))
    throw UserError(
        translate("Невірна адреса отримувача: нульова адреса 0x0000…0000 спалює кошти"));
  // The recipient has already parsed, so here only a bad sender can throw.
  const std::string from = checksummed(transfer.from);
  const std::string to = checksummed(transfer.to);
  EvmClient& client = access.evmClient(cfg);

  auto [nonce, balance] = co_await whenAll(nonceOf(client, from, "pending"), client.balance(from));
  Amount amount = transfer.amount;
  EvmTx tx;
  tx.chainId = cfg.chainId;
  tx.nonce = nonce;
  if (transfer.token) {
    const TokenConfig& token = *transfer.token;
    const Amount tokenBalance = co_await client.tokenBalance(token.address, from);
    // The amount must be settled before the gas estimate, which simulates this very transfer: one
    // above the balance would come back as a node error instead of the clear message below.
    if (transfer.max) amount = tokenBalance;
    if (amount <= 0) throw UserError(translate("Сума має бути більшою за нуль"));
    if (tokenBalance < amount) throw UserError(translate("Недостатньо {0}", {token.symbol}));
    // The transaction goes to the token contract and carries no coins; the recipient appears only
    // inside the call data.
    tx.to = bytesOf(token.address);
    tx.value = 0;
    tx.data = erc20Transfer(bytesOf(to), amount);
    tx.gas = co_await estimateGas(client, from, checksummed(token.address), tx.data, 0);
  } else {
    tx.to = bytesOf(to);
    // 21000 is the fixed cost of a plain coin transfer. A recipient with code runs it on receipt
    // and may need more, so the node is asked. The value passed is 0 because a "max" amount is not
    // known until the fee is, and the fee depends on this gas.
    tx.gas = 21000;
    const bool contract = co_await hasCode(client, to);
    if (contract) tx.gas = co_await estimateGas(client, from, to, std::nullopt, 0);
  }
  const FeeQuote fees = co_await quoteFees(access, cfg);
  applyFees(tx, fees);
  Amount maxFee = maxFeeOf(tx);
  if (!transfer.token) {
    // Sending everything leaves exactly the highest fee behind: a balance of 1000000 gwei with a
    // fee of 546000 sends 454000. A balance that does not exceed the fee ends in the error below.
    if (transfer.max) amount = balance - maxFee;
    if (amount <= 0)
      throw UserError(translate("Сума має бути більшою за нуль (з урахуванням комісії)"));
    tx.value = amount;
  }
  // Tokens are paid from their own balance, so the coin balance has to cover only the fee.
  const Amount need = transfer.token ? maxFee : Amount(amount + maxFee);

  std::optional<std::string> sponsor;
  // Sponsoring is asked for only when the sender cannot pay the fee, and only for tokens; a coin
  // transfer never reaches the paymaster.
  if (balance < need && transfer.token && cfg.paymaster) {
    sponsor = co_await isSponsorable(access, cfg, from, checksummed(transfer.token->address),
                                     "0x" + toHex(*tx.data), tx.gas);
    if (sponsor) {
      // The nonce is read again without the pool, so the sponsored transaction takes the first
      // number not yet used in a block.
      tx.nonce = co_await nonceOf(client, from, "latest");
      // With a gas price of 0 the sender pays no fee. All of this must be set before `finish`,
      // because the digest to be signed covers these fields.
      tx.type = "legacy";
      tx.gasPrice = 0;
      tx.maxFeePerGas = 0;
      tx.maxPriorityFeePerGas = 0;
      tx.value = 0;
      maxFee = 0;
    }
  }
  if (!sponsor && balance < need)
    throw UserError(translate("Недостатньо {0} для суми та комісії", {cfg.native.symbol}));

  EvmPlan plan = finish(cfg, from, std::move(tx));
  plan.to = to;
  plan.symbol = transfer.token ? transfer.token->symbol : cfg.native.symbol;
  plan.decimals = transfer.token ? transfer.token->decimals : 18;
  plan.amount = amount;
  plan.token = transfer.token;
  plan.maxFee = maxFee;
  plan.sponsor = sponsor;
  co_return plan;
}

Task<EvmPlan> prepareContractCall(ChainAccess& access, const ChainConfig& cfg, ContractCall call) {
  const std::string from = checksummed(call.from);
  const std::string to = checksummed(call.to);
  EvmClient& client = access.evmClient(cfg);
  // The estimate runs on the call's real data and value, which are known from the start, so all
  // three reads can go out together.
  auto [nonce, balance, gas] =
      co_await whenAll(nonceOf(client, from, "pending"), client.balance(from),
                       estimateGas(client, from, to, call.data, call.value));
  EvmTx tx;
  tx.chainId = cfg.chainId;
  tx.nonce = nonce;
  tx.to = bytesOf(to);
  tx.value = call.value;
  tx.data = call.data;
  tx.gas = gas;
  const FeeQuote fees = co_await quoteFees(access, cfg);
  applyFees(tx, fees);
  const Amount maxFee = maxFeeOf(tx);
  // The attached value and the highest fee come out of the same coin balance, so they are checked
  // as a sum.
  if (balance < maxFee + call.value)
    throw UserError(translate("Недостатньо {0} на комісію", {cfg.native.symbol}));
  EvmPlan plan = finish(cfg, from, std::move(tx));
  plan.to = to;
  plan.symbol = cfg.native.symbol;
  plan.decimals = 18;
  plan.amount = call.value;
  plan.maxFee = maxFee;
  plan.action = call.action;
  co_return plan;
}

Task<bool> isContract(ChainAccess& access, const ChainConfig& cfg, std::string address) {
  co_return co_await hasCode(access.evmClient(cfg), checksummed(address));
}

Task<std::string> sendEvm(ChainAccess& access, const ChainConfig& cfg, std::string signedHex,
                          bool sponsored) {
  EvmClient& client = access.evmClient(cfg);
  Json args = params({signedHex});
  // An ordinary transaction returns as soon as the node gives its hash, without waiting for a
  // block.
  if (!sponsored) {
    Json hash = co_await client.request("eth_sendRawTransaction", std::move(args));
    co_return readAnswer(client.rpc(), [&] { return textOf(hash, "the transaction hash"); });
  }
  if (!cfg.paymaster) throw std::runtime_error("no paymaster for this network");
  Json answer =
      co_await jsonRpc(access.http(), *cfg.paymaster, "eth_sendRawTransaction", std::move(args));
  const std::string hash =
      readAnswer(*cfg.paymaster, [&] { return textOf(answer, "the transaction hash"); });
  EventLoop& loop = EventLoop::current();
  // The time limit starts once the paymaster has answered, so the sending itself does not use it
  // up.
  const Millis deadline = loop.now() + kSponsoredWaitMs;
  for (;;) {
    // The pause comes first and the deadline is tested after the query, so at least one receipt is
    // asked for and the wait can overrun by a poll.
    co_await loop.sleep(kReceiptPollMs);
    Json query = params({hash});
    Json receipt = co_await client.request("eth_getTransactionReceipt", std::move(query));
    // Null means that the transaction is not in a block yet. Otherwise status 1 is success; any
    // other value means it was included but failed.
    if (!receipt.is_null()) {
      const bool success = readAnswer(client.rpc(), [&] {
        return hexQuantityOf(memberOf(receipt, "status", "the receipt"), "status") == 1;
      });
      if (!success) throw UserError(translate("Транзакцію відхилено мережею"));
      co_return hash;
    }
    if (loop.now() >= deadline)
      throw UserError(translate(
          "Безкоштовна транзакція не потрапила в блок. Кошти не списано — спробуйте ще раз або "
          "поповніть BNB на комісію."));
  }
}

}  // namespace quarnel::evm
