/*
 * Builds a wallet's transaction history, as a list of HistoryRecord entries, from explorers,
 * indexers and nodes. fetchHistory picks the path by the chain's kind; each path requests its
 * lists, hands the JSON to parsers that append to one vector inside readAnswer, and finally sorts
 * that vector by time. EVM and TRON compare a single wallet address with sender and receiver,
 * while Bitcoin weighs inputs against outputs over the whole set of own addresses, so that set
 * must be complete before the first record is made.
 */
#include "chains/history.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "chains/answer.h"
#include "chains/balances.h"
#include "chains/btc/access.h"
#include "chains/endpoints.h"
#include "chains/evm/indexer.h"
#include "chains/http_access.h"
#include "chains/tron/access.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/translate.h"
#include "crypto/base58.h"

namespace quarnel {

namespace {

// The upper bound for times given in seconds, chosen so that the conversion to milliseconds in
// secondsText cannot pass kMaxAnswerTime.
constexpr std::int64_t kMaxSeconds = kMaxAnswerTime / 1000;
// Sent with each of the two TRON requests, so it bounds the coin list and the token list
// separately and not the merged history.
constexpr const char* kHistoryLimit = "?limit=40";

// The cast to unsigned char is needed because std::tolower is undefined for negative char values,
// which bytes above 0x7f can be.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Hex addresses of EVM chains differ in case only by their checksum, so those callers pass
// anyCase. Base58 addresses of TRON are case-sensitive and must match exactly.
bool sameAddress(const std::string& a, const std::string& b, bool anyCase) {
  return anyCase ? lower(a) == lower(b) : a == b;
}

// The sort is stable, so records with equal times stay in the order they were appended: on EVM and
// TRON, coin transactions before token transfers.
void newestFirst(std::vector<HistoryRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const HistoryRecord& a, const HistoryRecord& b) { return a.time > b.time; });
}

// The text of an optional member: empty when absent.
std::string textOrEmpty(const Json& value, std::string_view what) {
  return optTextOf(value, what).value_or(std::string());
}

// The `hash` of an address object of Blockscout (null when the side does not exist).
std::string blockscoutHash(const Json& side, std::string_view what) {
  if (side.is_null()) return {};
  return textOrEmpty(memberOf(side, "hash", what), what);
}

// A token that states no decimals gets 0, so its amount reads as whole units. The range passed
// here also keeps the cast to int from cutting the value.
int decimalsOf(const Json& value, std::string_view what) {
  return static_cast<int>(
      optIntegerOf(value, what, 0, kMaxDecimals, /*emptyIsNothing=*/true).value_or(0));
}

// Tells tokens listed in the chain's configuration from those that merely turned up at the wallet.
// It matches by contract address, since a symbol can be copied by another token.
bool isKnownToken(const ChainConfig& cfg, const std::string& token, bool anyCase) {
  for (const auto& known : cfg.tokens)
    if (sameAddress(known.address, token, anyCase)) return true;
  return false;
}

// Starts a record for chains with one sender and one receiver; the caller fills in the id, time,
// symbol and amount. The counterparty is the side that is not the wallet, and for a transfer to
// itself it is the wallet's own address.
HistoryRecord transferRecord(const ChainConfig& cfg, const std::string& wallet,
                             const std::string& sender, const std::string& receiver, bool anyCase) {
  HistoryRecord record;
  record.chain = cfg.key;
  record.dir = historyDirection(sender, receiver, wallet, anyCase);
  record.counterparty = sameAddress(sender, wallet, anyCase) ? receiver : sender;
  return record;
}

Millis secondsText(const Json& value, std::string_view what) {
  return integerOf(value, what, 0, kMaxSeconds) * 1000;
}

// ---- EVM ----------------------------------------------------------------------------------

void blockscoutTransactions(const ChainConfig& cfg, const std::string& wallet, const Json& answer,
                            Millis now, std::vector<HistoryRecord>& out) {
  // An item that breaks the expected shape ends the whole reading through the helpers' errors; it
  // is not skipped, so a partial list is not passed off as the full history.
  for (const Json& item : listOf(memberOf(answer, "items", "the transactions"), "items")) {
    const std::string sender = blockscoutHash(memberOf(item, "from", "a transaction"), "from");
    const Json& to = memberOf(item, "to", "a transaction");
    const std::string receiver = blockscoutHash(to, "to");
    // A zero-value row is kept when it has no receiver, as with a contract creation, or when the
    // receiver is the wallet itself.
    Amount value = amountOf(memberOf(item, "value", "a transaction"), "value");
    // Plain contract calls (approvals and the like) move no coin: not history.
    if (value == 0 && !to.is_null() && !receiver.empty() && !sameAddress(receiver, wallet, true))
      continue;
    HistoryRecord record = transferRecord(cfg, wallet, sender, receiver, true);
    record.txid = textOf(memberOf(item, "hash", "a transaction"), "hash");
    const Json& timestamp = memberOf(item, "timestamp", "a transaction");
    // A transaction without a timestamp takes the time of the request, which puts it near the top
    // once sorted.
    record.time = timestamp.is_null() ? now : isoTimeOf(timestamp, "timestamp");
    record.symbol = cfg.native.symbol;
    record.decimals = 18;
    record.amount = std::move(value);
    // A null status compares unequal to "error", so a transaction whose outcome is not known yet
    // is not marked as failed.
    record.failed = optTextOf(memberOf(item, "status", "a transaction"), "status") == "error";
    // Both names for the block are consulted, and the record is pending when neither holds a
    // value.
    record.pending = memberOf(item, "block_number", "a transaction").is_null() &&
                     memberOf(item, "block", "a transaction").is_null();
    out.push_back(std::move(record));
  }
}

// Reads ERC-20 movements. Unlike the coin list, zero amounts are kept here, and neither failed nor
// pending is set.
void blockscoutTransfers(const ChainConfig& cfg, const std::string& wallet, const Json& answer,
                         Millis now, std::vector<HistoryRecord>& out) {
  for (const Json& item : listOf(memberOf(answer, "items", "the token transfers"), "items")) {
    const std::string sender = blockscoutHash(memberOf(item, "from", "a token transfer"), "from");
    const std::string receiver = blockscoutHash(memberOf(item, "to", "a token transfer"), "to");
    const Json& token = objectOf(memberOf(item, "token", "a token transfer"), "token");
    const Json& total = memberOf(item, "total", "a token transfer");
    HistoryRecord record = transferRecord(cfg, wallet, sender, receiver, true);
    // The contract address may come under either of two names. The second is read with textOf, not
    // the optional form, because a token record needs an address for the knownToken check.
    auto tokenAddress = optTextOf(memberOf(token, "address_hash", "token"), "token.address_hash");
    if (!tokenAddress) tokenAddress = textOf(memberOf(token, "address", "token"), "token.address");
    record.token = *tokenAddress;
    record.knownToken = isKnownToken(cfg, *tokenAddress, true);
    // The transaction id follows the same pattern: the longer name first, then the shorter one as
    // the required fallback.
    auto txid =
        optTextOf(memberOf(item, "transaction_hash", "a token transfer"), "transaction_hash");
    record.txid = txid ? *txid : textOf(memberOf(item, "tx_hash", "a token transfer"), "tx_hash");
    const Json& timestamp = memberOf(item, "timestamp", "a token transfer");
    record.time = timestamp.is_null() ? now : isoTimeOf(timestamp, "timestamp");
    auto symbol = optTextOf(memberOf(token, "symbol", "token"), "token.symbol");
    // A token without a symbol, or with an empty one, is shown as "?".
    record.symbol = symbol && !symbol->empty() ? *symbol : "?";
    // Decimals stated with the transferred total win over those of the token. When total itself is
    // null the reference stays on that null, which leads to the token's own figure below.
    const Json& totalDecimals = total.is_null() ? total : memberOf(total, "decimals", "total");
    record.decimals = !totalDecimals.is_null()
                          ? decimalsOf(totalDecimals, "total.decimals")
                          : decimalsOf(memberOf(token, "decimals", "token"), "token.decimals");
    if (!total.is_null())
      record.amount = optAmountOf(memberOf(total, "value", "total"), "total.value").value_or(0);
    out.push_back(std::move(record));
  }
}

// Reads the coin list of the indexer, where times are in seconds and failure is a flag given as
// text.
void indexerTransactions(const ChainConfig& cfg, const std::string& wallet, const Json& txs,
                         std::vector<HistoryRecord>& out) {
  for (const Json& item : listOf(txs, "txs")) {
    const std::string sender = textOrEmpty(memberOf(item, "from", "a transaction"), "from");
    const std::string receiver = textOrEmpty(memberOf(item, "to", "a transaction"), "to");
    Amount value = amountOf(memberOf(item, "value", "a transaction"), "value");
    // Stricter than the Blockscout reader: a zero-value contract creation has an empty receiver,
    // does not match the wallet, and is left out.
    if (value == 0 && !sameAddress(receiver, wallet, true)) continue;
    HistoryRecord record = transferRecord(cfg, wallet, sender, receiver, true);
    record.txid = textOf(memberOf(item, "hash", "a transaction"), "hash");
    record.time = secondsText(memberOf(item, "timeStamp", "a transaction"), "timeStamp");
    record.symbol = cfg.native.symbol;
    record.decimals = 18;
    record.amount = std::move(value);
    // The flag is compared as the text "1"; a missing flag leaves the record as not failed.
    record.failed = optTextOf(memberOf(item, "isError", "a transaction"), "isError") == "1";
    out.push_back(std::move(record));
  }
}

// Token movements from the indexer are flat: symbol, decimals and contract address sit on the item
// itself and not in a nested token object.
void indexerTransfers(const ChainConfig& cfg, const std::string& wallet, const Json& tokens,
                      std::vector<HistoryRecord>& out) {
  for (const Json& item : listOf(tokens, "tokens")) {
    const std::string sender = textOrEmpty(memberOf(item, "from", "a token transfer"), "from");
    const std::string receiver = textOrEmpty(memberOf(item, "to", "a token transfer"), "to");
    HistoryRecord record = transferRecord(cfg, wallet, sender, receiver, true);
    record.txid = textOf(memberOf(item, "hash", "a token transfer"), "hash");
    record.time = secondsText(memberOf(item, "timeStamp", "a token transfer"), "timeStamp");
    auto symbol = optTextOf(memberOf(item, "tokenSymbol", "a token transfer"), "tokenSymbol");
    record.symbol = symbol && !symbol->empty() ? *symbol : "?";
    record.decimals =
        decimalsOf(memberOf(item, "tokenDecimal", "a token transfer"), "tokenDecimal");
    record.amount = amountOf(memberOf(item, "value", "a token transfer"), "value");
    record.token = textOf(memberOf(item, "contractAddress", "a token transfer"), "contractAddress");
    record.knownToken = isKnownToken(cfg, *record.token, true);
    out.push_back(std::move(record));
  }
}

// ---- TRON ---------------------------------------------------------------------------------

// TronGrid writes addresses in hex ("41" + 20 bytes) unless asked for base58.
std::string tronText(const Json& value, std::string_view what) {
  std::string text = textOrEmpty(value, what);
  // 42 hex digits are 21 bytes: the 0x41 prefix and the 20-byte address. A base58 TRON address
  // starts with T and so passes through unchanged, as does text that turns out not to be hex.
  // Without the conversion, comparison with the base58 wallet address would fail and an outgoing
  // transfer would look incoming.
  if (text.size() == 42 && text.starts_with("41")) {
    if (auto bytes = tryFromHex(text)) return crypto::base58CheckEncode(*bytes);
  }
  return text;
}

void tronTransactions(const ChainConfig& cfg, const std::string& wallet, const Json& answer,
                      std::vector<HistoryRecord>& out) {
  const Json& data = memberOf(answer, "data", "the transactions");
  // A null list means no transactions here, not a malformed answer.
  if (data.is_null()) return;
  for (const Json& tx : listOf(data, "data")) {
    const Json& raw = objectOf(memberOf(tx, "raw_data", "a transaction"), "raw_data");
    const Json& contracts = memberOf(raw, "contract", "raw_data");
    if (contracts.is_null() || listOf(contracts, "raw_data.contract").empty()) continue;
    // The first contract entry alone decides what the transaction is.
    const Json& contract = contracts[0];
    // Plain TRX transfers pass. Token transfers are contract calls of another type and come from
    // the separate list read by tronTransfers, so they are not counted twice.
    if (optTextOf(memberOf(contract, "type", "a contract"), "contract type") != "TransferContract")
      continue;
    const Json& value =
        memberOf(memberOf(contract, "parameter", "a contract"), "value", "contract parameter");
    const std::string owner =
        tronText(memberOf(value, "owner_address", "the transfer"), "owner_address");
    const std::string receiver =
        tronText(memberOf(value, "to_address", "the transfer"), "to_address");
    HistoryRecord record = transferRecord(cfg, wallet, owner, receiver, false);
    record.txid = textOf(memberOf(tx, "txID", "a transaction"), "txID");
    // The block's time is preferred; the time inside the signed raw data is the fallback, and is
    // required when the first is absent.
    auto time = optIntegerOf(memberOf(tx, "block_timestamp", "a transaction"), "block_timestamp", 0,
                             kMaxAnswerTime);
    record.time = time ? *time
                       : integerOf(memberOf(raw, "timestamp", "raw_data"), "raw_data.timestamp", 0,
                                   kMaxAnswerTime);
    // Amounts are in units of a millionth of a TRX: 1500000 with 6 decimals is 1.5 TRX.
    record.symbol = "TRX";
    record.decimals = 6;
    record.amount = optAmountOf(memberOf(value, "amount", "the transfer"), "amount").value_or(0);
    const Json& ret = memberOf(tx, "ret", "a transaction");
    // Without a result entry the transaction is not marked as failed; with one, a stated result
    // other than "SUCCESS" marks it.
    if (!ret.is_null() && !listOf(ret, "ret").empty()) {
      auto result = optTextOf(memberOf(ret[0], "contractRet", "ret[0]"), "contractRet");
      record.failed = result && *result != "SUCCESS";
    }
    out.push_back(std::move(record));
  }
}

void tronTransfers(const ChainConfig& cfg, const std::string& wallet, const Json& answer,
                   std::vector<HistoryRecord>& out) {
  const Json& data = memberOf(answer, "data", "the token transfers");
  if (data.is_null()) return;
  for (const Json& item : listOf(data, "data")) {
    // The list can hold other token events, such as approvals, which move nothing.
    if (optTextOf(memberOf(item, "type", "a token transfer"), "type") != "Transfer") continue;
    const std::string sender = tronText(memberOf(item, "from", "a token transfer"), "from");
    const std::string receiver = tronText(memberOf(item, "to", "a token transfer"), "to");
    const Json& info = objectOf(memberOf(item, "token_info", "a token transfer"), "token_info");
    HistoryRecord record = transferRecord(cfg, wallet, sender, receiver, false);
    record.txid = textOf(memberOf(item, "transaction_id", "a token transfer"), "transaction_id");
    record.time = integerOf(memberOf(item, "block_timestamp", "a token transfer"),
                            "block_timestamp", 0, kMaxAnswerTime);
    auto symbol = optTextOf(memberOf(info, "symbol", "token_info"), "token_info.symbol");
    record.symbol = symbol && !symbol->empty() ? *symbol : "?";
    record.decimals = decimalsOf(memberOf(info, "decimals", "token_info"), "token_info.decimals");
    record.amount = optAmountOf(memberOf(item, "value", "a token transfer"), "value").value_or(0);
    record.token = textOf(memberOf(info, "address", "token_info"), "token_info.address");
    // The token address is base58 here, so the lookup is case-sensitive, unlike in the EVM
    // readers.
    record.knownToken = isKnownToken(cfg, *record.token, false);
    out.push_back(std::move(record));
  }
}

// ---- Bitcoin ------------------------------------------------------------------------------

std::optional<std::string> outputAddress(const Json& output, std::string_view what) {
  return optTextOf(memberOf(output, "scriptpubkey_address", what), "scriptpubkey_address");
}

// Reduces a transaction with many inputs and outputs to one record. It sums what own addresses put
// in (spent), what comes back to them (kept) and what goes to others (paid), and derives direction
// and amount from these. `own` must hold all the wallet's addresses, or change would be taken for
// a payment.
HistoryRecord btcRecord(const ChainConfig& cfg, const std::set<std::string>& own, const Json& tx,
                        Millis now) {
  HistoryRecord record;
  record.chain = cfg.key;
  record.txid = textOf(memberOf(tx, "txid", "a transaction"), "txid");
  record.symbol = "BTC";
  record.decimals = 8;
  Amount spent = 0;
  std::string firstInput;
  bool firstSeen = false;
  for (const Json& input : listOf(memberOf(tx, "vin", "a transaction"), "vin")) {
    const Json& prevout = memberOf(input, "prevout", "an input");
    std::optional<std::string> address;
    // An input may have no previous output, as in a coinbase transaction; it then adds nothing and
    // has no address.
    if (!prevout.is_null()) {
      address = outputAddress(prevout, "prevout");
      if (address && own.count(*address))
        spent += amountOf(memberOf(prevout, "value", "prevout"), "prevout.value");
    }
    // A separate flag is used because the first input may have no address. Testing firstInput for
    // emptiness would then pick a later input as the counterparty.
    if (!firstSeen) {
      firstSeen = true;
      firstInput = address.value_or(std::string());
    }
  }
  Amount kept = 0;
  Amount paid = 0;
  std::optional<std::string> firstForeign;
  for (const Json& output : listOf(memberOf(tx, "vout", "a transaction"), "vout")) {
    auto address = outputAddress(output, "an output");
    // Outputs without an address, such as OP_RETURN data, count neither as kept nor as paid.
    if (!address) continue;
    Amount value = amountOf(memberOf(output, "value", "an output"), "vout.value");
    if (own.count(*address)) {
      kept += value;
    } else {
      paid += value;
      if (!firstForeign) firstForeign = *address;
    }
  }
  const Json& status = memberOf(tx, "status", "a transaction");
  // Anything but an explicit true counts as unconfirmed, including a missing status.
  record.pending = status.is_null() ||
                   optBoolOf(memberOf(status, "confirmed", "status"), "status.confirmed") != true;
  // An unconfirmed transaction has no block time, so the request time stands in and sorts it near
  // the top.
  record.time = record.pending
                    ? now
                    : secondsText(memberOf(status, "block_time", "status"), "status.block_time");
  // Own inputs of 100000 with 60000 paid to another address and 38000 back as change give "out"
  // and 60000; the fee of 2000 is not part of the amount.
  if (spent > 0 && paid > 0) {
    record.dir = "out";
    record.amount = paid;
    record.counterparty = firstForeign.value_or(std::string());
  } else if (spent > 0 && kept <= spent) {
    // Own inputs of 50000 with 49000 kept and nothing paid give "self" and 1000. A counterparty
    // appears here only if some foreign output has the value zero.
    record.dir = "self";
    record.amount = spent - kept;  // the fee of a transfer between own addresses
    record.counterparty = firstForeign.value_or(std::string());
  } else if (spent > 0) {
    // Someone else's inputs paid into the wallet along with its own: what arrived is the
    // difference, never a negative fee.
    record.dir = "in";
    // With 30000 spent from own addresses and 80000 kept, 50000 arrived.
    record.amount = kept - spent;
    record.counterparty = firstInput;
  } else {
    // No own coins were spent, so the whole sum received is the amount, and the first input stands
    // for the sender.
    record.dir = "in";
    record.amount = kept;
    record.counterparty = firstInput;
  }
  return record;
}

Task<Json> addressTransactions(ChainAccess& access, const ChainConfig& cfg, std::string address) {
  return btcGet(access, cfg, "/address/" + address + "/txs");
}

// Gives the base URL that readAnswer is told for Bitcoin: the remembered server, else the first
// configured one, else nothing. It makes no request itself.
std::string btcAnswerUrl(const ChainAccess& access, const ChainConfig& cfg) {
  auto base = access.rememberedBtcBase(cfg.name);
  return base ? *base : (cfg.apis.empty() ? std::string() : cfg.apis.front());
}

}  // namespace

// The sender is tested first, so a record in which neither side is the wallet comes out as "in".
std::string historyDirection(const std::string& sender, const std::string& receiver,
                             const std::string& wallet, bool anyCase) {
  if (!sameAddress(sender, wallet, anyCase)) return "in";
  return sameAddress(receiver, wallet, anyCase) ? "self" : "out";
}

Task<std::vector<HistoryRecord>> evmHistory(ChainAccess& access, const ChainConfig& cfg,
                                            std::string address) {
  // Taken once before the requests, so that all undated records share one time and the stable sort
  // keeps them in the order the explorer gave.
  const Millis now = EventLoop::current().now();
  std::vector<HistoryRecord> records;
  if (cfg.blockscout) {
    const std::string base = *cfg.blockscout + "/api/v2/addresses/" + address;
    const std::string txUrl = base + "/transactions";
    const std::string tokenUrl = base + "/token-transfers?type=ERC-20";
    // Named members, not a structured binding: clang 14 cannot capture bindings in lambdas.
    auto answers =
        co_await whenAll(getJson(access.http(), txUrl), getJson(access.http(), tokenUrl));
    const Json& txs = std::get<0>(answers);
    const Json& tokens = std::get<1>(answers);
    // Each answer is read under its own URL. Transactions go in before transfers, which sets their
    // order when the times are equal.
    readAnswer(txUrl, [&] { blockscoutTransactions(cfg, address, txs, now, records); });
    readAnswer(tokenUrl, [&] { blockscoutTransfers(cfg, address, tokens, now, records); });
  } else {
    std::optional<Json> data = co_await evmIndexer(access, "history", cfg, address);
    // No data at all is reported to the user as an error, since an empty list would claim that the
    // wallet has no history.
    if (!data) {
      throw UserError(cfg.key == "bsc" ? translate("Історія BNB Chain тимчасово недоступна")
                                       : translate("Історія для цієї мережі недоступна"));
    }
    // With a key of the user's own the source named is the Etherscan API, otherwise the indexer's
    // base address.
    const std::string source =
        access.etherscanKey().empty() ? access.evmIndexerBase() : endpoints().etherscanApi;
    readAnswer(source, [&] {
      (void)objectOf(*data, "the history");
      indexerTransactions(cfg, address, memberOf(*data, "txs", "the history"), records);
      indexerTransfers(cfg, address, memberOf(*data, "tokens", "the history"), records);
    });
  }
  newestFirst(records);
  co_return records;
}

Task<std::vector<HistoryRecord>> tronHistory(ChainAccess& access, const ChainConfig& cfg,
                                             std::string address) {
  const std::string path = "/v1/accounts/" + address + "/transactions";
  Json transactions = co_await tronGet(access, cfg, path + kHistoryLimit);
  const bool fastLane = !access.tronApiKey().empty() || !access.tronProxyBase().empty();
  // The requests go one after the other with a pause between them, shorter when a key or a proxy
  // is set. Sending both at once, as the EVM path does, would defeat this spacing.
  co_await sleep(fastLane ? 150 : 1100);
  Json transfers = co_await tronGet(access, cfg, path + "/trc20" + kHistoryLimit);
  std::vector<HistoryRecord> records;
  // Parsing starts after both answers are in, so a failed second request yields no half-filled
  // history.
  readAnswer(cfg.api, [&] {
    tronTransactions(cfg, address, transactions, records);
    tronTransfers(cfg, address, transfers, records);
  });
  newestFirst(records);
  co_return records;
}

Task<std::vector<HistoryRecord>> btcHistory(ChainAccess& access, const ChainConfig& cfg,
                                            BtcWalletState state) {
  const Millis now = EventLoop::current().now();
  // `own` serves twice: insert drops repeated addresses before they are requested, and btcRecord
  // later uses the complete set to tell change from payments.
  std::set<std::string> own;
  std::vector<std::string> addresses;
  for (const auto& address : state.addresses) {
    if (own.insert(address.address).second) addresses.push_back(address.address);
  }
  // The lambda captures access and cfg by reference, which holds because this coroutine waits here
  // until the requests are done. At most kBtcRequestsInFlight run at a time.
  std::vector<Json> lists = co_await mapLimited(
      std::move(addresses), kBtcRequestsInFlight,
      [&](std::string& address) { return addressTransactions(access, cfg, address); });
  std::vector<HistoryRecord> records;
  readAnswer(btcAnswerUrl(access, cfg), [&] {
    // A transaction that spends from one own address and returns change to another is listed under
    // both. The first copy is enough, because btcRecord looks at all own addresses at once; a
    // second would show the payment twice.
    std::set<std::string> seen;
    for (const Json& list : lists) {
      for (const Json& tx : listOf(list, "the transactions")) {
        std::string txid = textOf(memberOf(tx, "txid", "a transaction"), "txid");
        if (!seen.insert(txid).second) continue;
        records.push_back(btcRecord(cfg, own, tx, now));
      }
    }
  });
  newestFirst(records);
  co_return records;
}

// The strings and the account are taken by value because a coroutine can outlive the caller's
// temporaries, and they are needed across the awaits.
Task<std::vector<HistoryRecord>> fetchHistory(ChainAccess& access, Json account, std::string mode,
                                              std::string chainKey,
                                              std::optional<BtcWalletState> btc) {
  const ChainConfig& cfg = chainConfig(mode, chainKey);
  if (cfg.kind == "btc") {
    // The address scan runs only when the caller brings no wallet state, which spares a second
    // scan if one was just made.
    if (!btc) btc = co_await scanBtcWallet(access, cfg, btcXpubFor(account, mode));
    co_return co_await btcHistory(access, cfg, std::move(*btc));
  }
  // Bitcoin has returned by now, so the remaining kinds work with one address per account. Any
  // kind other than "tron" is treated as EVM.
  std::string address = singleAddress(account, cfg);
  if (cfg.kind == "tron") co_return co_await tronHistory(access, cfg, std::move(address));
  co_return co_await evmHistory(access, cfg, std::move(address));
}

// Amounts are written as decimal text, because a JSON number read as a double loses exactness
// above 2^53, and 18-decimal amounts exceed that quickly.
Json historyRecordJson(const HistoryRecord& record) {
  Json out{{"chain", record.chain},
           {"txid", record.txid},
           {"time", record.time},
           {"dir", record.dir},
           {"symbol", record.symbol},
           {"decimals", record.decimals},
           {"amount", toDecimal(record.amount)}};
  if (record.token) out["token"] = *record.token;
  if (record.knownToken) out["knownToken"] = *record.knownToken;
  out["counterparty"] = record.counterparty;
  // The two flags are written only when true, so a reader must take their absence as false.
  if (record.failed) out["failed"] = true;
  if (record.pending) out["pending"] = true;
  if (record.warning) out["warning"] = *record.warning;
  return out;
}

}  // namespace quarnel
