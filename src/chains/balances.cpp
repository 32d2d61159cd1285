/*
 * Loads one chain's balances for an account and writes them as JSON. loadChain picks the path by
 * the kind of chain: a wallet scan from the extended public key for Bitcoin, or a single address
 * whose native coin and configured tokens are read for TRON and EVM chains. The loaders throw on
 * failure; loadChain catches that and returns a snapshot with an error instead. Native balances
 * come first in each list and carry no token address.
 */
#include "chains/balances.h"

#include <exception>
#include <stdexcept>

#include "chains/answer.h"
#include "chains/http_access.h"
#include "chains/tron/access.h"
#include "core/async.h"
#include "core/hex.h"
#include "crypto/base58.h"

namespace quarnel {

namespace {

// The 20 account bytes of a TRON address (without its 0x41), as 64 hex digits.
std::string tronAddressWord(const std::string& address) {
  // A contract call takes an address as a 32-byte word: 24 zero digits and the 40 digits of the 20
  // account bytes make 64. The decoded form must be 21 bytes starting with 0x41, the byte that
  // subspan(1) drops.
  auto bytes = crypto::base58CheckDecode(address);
  if (!bytes || bytes->size() != 21 || (*bytes)[0] != 0x41)
    throw std::invalid_argument("not a TRON address: " + address);
  return std::string(24, '0') + toHex(ByteView(*bytes).subspan(1));
}

Balance nativeBalance(const ChainConfig& cfg, int decimals, Amount amount) {
  return Balance{cfg.key, cfg.native.symbol, decimals, std::move(amount), std::nullopt};
}

Balance tokenBalance(const ChainConfig& cfg, const TokenConfig& token, Amount amount) {
  return Balance{cfg.key, token.symbol, token.decimals, std::move(amount), token.address};
}

}  // namespace

std::string singleAddress(const Json& account, const ChainConfig& cfg) {
  if (cfg.kind == "btc") throw std::invalid_argument("a Bitcoin account has no single address");
  ChainAddresses addresses = chainAddresses(account);
  return cfg.kind == "tron" ? addresses.tron : addresses.eth;
}

// `access` and `cfg` are references used across a suspension, so both must outlive the task; the
// address is a copy held by the coroutine.
Task<std::vector<Balance>> evmBalances(ChainAccess& access, const ChainConfig& cfg,
                                       std::string address) {
  EvmClient& client = access.evmClient(cfg);
  std::vector<Task<Amount>> reads;
  // The native read goes in first, then tokens in configuration order. The loop below relies on
  // this: amounts[0] is the coin and amounts[i + 1] belongs to tokens[i].
  reads.push_back(client.balance(address));
  for (const auto& token : cfg.tokens) reads.push_back(client.tokenBalance(token.address, address));
  std::vector<Amount> amounts = co_await whenAll(std::move(reads));
  std::vector<Balance> out;
  out.push_back(nativeBalance(cfg, 18, std::move(amounts[0])));
  for (std::size_t i = 0; i < cfg.tokens.size(); ++i)
    out.push_back(tokenBalance(cfg, cfg.tokens[i], std::move(amounts[i + 1])));
  co_return out;
}

Task<std::vector<Balance>> tronBalances(ChainAccess& access, const ChainConfig& cfg,
                                        std::string address) {
  // Built before the first request, so a malformed address throws without anything being sent.
  const std::string parameter = tronAddressWord(address);
  // Request bodies are built outside co_await: gcc 12 miscompiles braced lists of string
  // literals inside a co_await expression.
  Json query = Json::object();
  query["address"] = address;
  // With `visible` the TRON API takes and gives addresses in base58 form, not hex.
  query["visible"] = true;
  Json account = co_await tronPost(access, cfg, "/wallet/getaccount", std::move(query));
  std::vector<Balance> out;
  out.push_back(readAnswer(cfg.api, [&] {
    // An absent or null balance counts as 0, but an answer that is no object, or a balance of
    // another kind, raises AnswerError.
    Amount trx = optAmountOf(memberOf(account, "balance", "the account"), "balance").value_or(0);
    return nativeBalance(cfg, 6, std::move(trx));
  }));
  // Each token call is awaited before the next is made, unlike the EVM reads, which are gathered
  // and awaited together.
  for (const auto& token : cfg.tokens) {
    Json call = Json::object();
    call["owner_address"] = address;
    call["contract_address"] = token.address;
    call["function_selector"] = "balanceOf(address)";
    call["parameter"] = parameter;
    call["visible"] = true;
    Json answer =
        co_await tronPost(access, cfg, "/wallet/triggerconstantcontract", std::move(call));
    out.push_back(readAnswer(cfg.api, [&] {
      const Json& results = memberOf(answer, "constant_result", "the contract call");
      Amount amount = 0;
      // An absent, null or empty list leaves the amount at 0; otherwise the first 32-byte word of
      // the first entry is the balance.
      if (!results.is_null() && !listOf(results, "constant_result").empty())
        amount = hexWordOf(results[0], "constant_result[0]");
      return tokenBalance(cfg, token, std::move(amount));
    }));
  }
  co_return out;
}

// The account, mode and key are taken by value so that they live in the coroutine while it is
// suspended.
Task<ChainSnapshot> loadChain(ChainAccess& access, Json account, std::string mode,
                              std::string chainKey) {
  ChainSnapshot snapshot;
  snapshot.chain = chainKey;
  std::string failure;
  try {
    // Looked up inside the try, so an exception from the lookup also ends as the snapshot's error.
    const ChainConfig& cfg = chainConfig(mode, chainKey);
    if (cfg.kind == "btc") {
      BtcWalletState state = co_await scanBtcWallet(access, cfg, btcXpubFor(account, mode));
      snapshot.receive = state.nextReceive.address;
      snapshot.balances.push_back(
          Balance{cfg.key, "BTC", 8, state.confirmed + state.unconfirmed, std::nullopt});
      // Moved last, because the receive address and the balance above are read from the state.
      snapshot.btc = std::move(state);
    } else {
      snapshot.receive = singleAddress(account, cfg);
      if (cfg.kind == "tron") {
        snapshot.balances = co_await tronBalances(access, cfg, snapshot.receive);
      } else {
        snapshot.balances = co_await evmBalances(access, cfg, snapshot.receive);
      }
    }
  } catch (const std::exception& e) {
    failure = e.what();
    // An empty `failure` means success below, so an exception with an empty message needs a text
    // of its own.
    if (failure.empty()) failure = "failed to load";
  } catch (...) {
    failure = "failed to load";
  }
  if (!failure.empty()) {
    // A Bitcoin receive address comes from the scan, so it is dropped with it. On other chains it
    // derives from the account alone and stays usable when the balances fail to load.
    if (chainKey == "btc") snapshot.receive.clear();
    snapshot.balances.clear();
    snapshot.btc.reset();
    snapshot.error = std::move(failure);
  }
  co_return snapshot;
}

Json balanceJson(const Balance& balance) {
  Json out{{"chain", balance.chain},
           {"symbol", balance.symbol},
           {"decimals", balance.decimals},
           {"amount", toDecimal(balance.amount)}};
  if (balance.token) out["token"] = *balance.token;
  return out;
}

Json chainSnapshotJson(const ChainSnapshot& snapshot) {
  Json balances = Json::array();
  for (const auto& balance : snapshot.balances) balances.push_back(balanceJson(balance));
  Json out{
      {"chain", snapshot.chain}, {"receive", snapshot.receive}, {"balances", std::move(balances)}};
  // In snapshots from loadChain, "btc" and "error" never appear together, since a failure resets
  // the Bitcoin state.
  if (snapshot.btc) out["btc"] = btcWalletStateJson(*snapshot.btc);
  if (snapshot.error) out["error"] = *snapshot.error;
  return out;
}

}  // namespace quarnel
