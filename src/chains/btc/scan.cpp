/*
 * Finds a wallet's used addresses, its unspent outputs and its next free addresses from an
 * account's extended public key. scanBtcWallet runs scanBranch for receive and then for change;
 * each run derives addresses locally, asks the API for their statistics in batches and appends the
 * used ones to one shared list. The unspent outputs of the addresses in that list are then fetched
 * and summed into the wallet state.
 */
#include "chains/btc/scan.h"

#include <algorithm>
#include <stdexcept>

#include "chains/answer.h"
#include "chains/btc/access.h"
#include "chains/http_access.h"
#include "core/async.h"
#include "core/hex.h"
#include "crypto/bech32.h"
#include "crypto/bip32.h"
#include "crypto/ripemd160.h"

namespace quarnel {

namespace {

// 2^53 − 1, the end of the range in which a double holds each whole number exactly. Two such
// counts still add up well within 64 bits.
constexpr std::int64_t kMaxCount = (std::int64_t(1) << 53) - 1;

crypto::ExtendedKey branchKey(const std::string& xpub, int change) {
  // Parsed with the mainnet version bytes whatever the chain is; the network enters only in
  // addressAt, through the address prefix and the path text.
  auto account = crypto::ExtendedKey::parse(xpub, crypto::kMainnetVersions);
  if (!account || account->isPrivate())
    throw std::invalid_argument("the Bitcoin account key is not an extended public key");
  // An extended public key can derive only non-hardened children, so the branch and index steps
  // carry no apostrophe in the path.
  auto branch = account->derive(static_cast<std::uint32_t>(change));
  if (!branch) throw std::invalid_argument("the Bitcoin account key has no such branch");
  return std::move(*branch);
}

BtcAddress addressAt(const BtcNetwork& network, const crypto::ExtendedKey& branch, int change,
                     int index) {
  auto child = branch.derive(static_cast<std::uint32_t>(index));
  if (!child) throw std::runtime_error("no public key at this index");
  BtcAddress out;
  out.pubkey = child->publicKey().compressed();
  // A P2WPKH address encodes the 20-byte HASH160 of the compressed public key as a version 0
  // witness program.
  auto hash = crypto::hash160(out.pubkey);
  auto address = crypto::segwitAddressEncode(
      network.hrp, crypto::WitnessProgram{0, Bytes(hash.begin(), hash.end())});
  if (!address) throw std::logic_error("P2WPKH address not encodable");
  out.address = std::move(*address);
  out.change = change;
  out.index = index;
  out.path = network.accountPath + "/" + std::to_string(change) + "/" + std::to_string(index);
  return out;
}

// The URL of the base that answered last, for messages about its answer.
std::string answeredUrl(const ChainAccess& access, const ChainConfig& cfg,
                        const std::string& path) {
  // Without a remembered base the first configured API is named, and with no APIs at all just the
  // path.
  auto base = access.rememberedBtcBase(cfg.name);
  return (base ? *base : (cfg.apis.empty() ? std::string() : cfg.apis.front())) + path;
}

// The address is taken by value, so the coroutine owns its copy while requests run at the same
// time, and returns it filled in.
Task<BtcAddress> withStatistics(ChainAccess& access, const ChainConfig& cfg, BtcAddress address) {
  const std::string path = "/address/" + address.address;
  Json stats = co_await btcGet(access, cfg, path);
  readAnswer(answeredUrl(access, cfg, path), [&] {
    const Json& chain = memberOf(stats, "chain_stats", "the address statistics");
    const Json& mempool = memberOf(stats, "mempool_stats", "the address statistics");
    auto count = [](const Json& block, const char* what) {
      return integerOf(memberOf(block, "tx_count", what), std::string(what) + ".tx_count", 0,
                       kMaxCount);
    };
    auto sum = [](const Json& block, const char* what, const char* name) {
      return amountOf(memberOf(block, name, what), std::string(what) + "." + name);
    };
    address.txCount = count(chain, "chain_stats") + count(mempool, "mempool_stats");
    // A mempool spend of a confirmed output shows up in the mempool sums, so both blocks are
    // needed: 150000 funded and 50000 spent on chain, with 100000 spent in the mempool, gives 0.
    address.balance = sum(chain, "chain_stats", "funded_txo_sum") -
                      sum(chain, "chain_stats", "spent_txo_sum") +
                      sum(mempool, "mempool_stats", "funded_txo_sum") -
                      sum(mempool, "mempool_stats", "spent_txo_sum");
  });
  co_return address;
}

Task<std::vector<Utxo>> unspentOf(ChainAccess& access, const ChainConfig& cfg, BtcAddress address) {
  const std::string path = "/address/" + address.address + "/utxo";
  Json list = co_await btcGet(access, cfg, path);
  co_return readAnswer(answeredUrl(access, cfg, path), [&] {
    std::vector<Utxo> out;
    for (const Json& entry : listOf(list, "the unspent outputs")) {
      Utxo utxo;
      utxo.txid = textOf(memberOf(entry, "txid", "an unspent output"), "utxo.txid");
      // Output indexes are 32-bit numbers in a Bitcoin transaction, hence the upper bound.
      utxo.vout =
          integerOf(memberOf(entry, "vout", "an unspent output"), "utxo.vout", 0, 0xFFFFFFFFll);
      utxo.value = amountOf(memberOf(entry, "value", "an unspent output"), "utxo.value");
      const Json& status = memberOf(entry, "status", "an unspent output");
      utxo.confirmed =
          optBoolOf(memberOf(status, "confirmed", "utxo.status"), "utxo.status.confirmed")
              .value_or(false);
      // The owner is copied into each output, so its key path and public key are at hand when a
      // payment is built.
      utxo.addr = address;
      out.push_back(std::move(utxo));
    }
    return out;
  });
}

// Scans one branch: batches that bring the gap back to the limit, until the gap is complete or
// the branch has no more room. Appends the used addresses; gives the next unused one.
Task<BtcAddress> scanBranch(ChainAccess& access, const ChainConfig& cfg, std::string xpub,
                            int change, int gapLimit, std::vector<BtcAddress>& used) {
  const BtcNetwork network = btcNetwork(cfg);
  const crypto::ExtendedKey branch = branchKey(xpub, change);
  int next = 0;
  int gap = 0;
  int lastUsed = -1;
  while (gap < gapLimit && next < kMaxScannedPerBranch) {
    // A batch is just as long as the gap still to fill, so no address is requested that a
    // one-by-one scan would not reach. With a limit of 20 and only index 3 used, the first batch
    // is 0 to 19 and leaves a gap of 16; the second is 20 to 23, brings it to 20 and ends the
    // scan.
    const int count = std::min(gapLimit - gap, kMaxScannedPerBranch - next);
    std::vector<BtcAddress> batch;
    for (int i = 0; i < count; ++i) batch.push_back(addressAt(network, branch, change, next + i));
    next += count;
    std::vector<BtcAddress> scanned = co_await mapLimited(
        std::move(batch), kBtcRequestsInFlight,
        [&](BtcAddress& address) { return withStatistics(access, cfg, address); });
    // Counting the gap needs the results in index order, since a used address resets it for those
    // after it.
    for (auto& address : scanned) {
      if (address.txCount > 0) {
        gap = 0;
        lastUsed = address.index;
        used.push_back(std::move(address));
      } else {
        ++gap;
      }
    }
  }
  // Follows the last used address, not the last scanned one: index 4 in the example above. The
  // start value of -1 makes an untouched branch give index 0.
  co_return addressAt(network, branch, change, lastUsed + 1);
}

}  // namespace

BtcAddress deriveBtcAddress(const ChainConfig& cfg, const std::string& xpub, int change,
                            int index) {
  if (change < 0 || change > 1 || index < 0) throw std::invalid_argument("no such Bitcoin address");
  return addressAt(btcNetwork(cfg), branchKey(xpub, change), change, index);
}

Task<BtcWalletState> scanBtcWallet(ChainAccess& access, const ChainConfig& cfg, std::string xpub) {
  if (cfg.kind != "btc") throw std::invalid_argument("scanBtcWallet needs a Bitcoin chain");
  BtcWalletState state;
  // The branches run one after the other because both append to state.addresses; this keeps
  // receive addresses ahead of change addresses.
  state.nextReceive = co_await scanBranch(access, cfg, xpub, 0, kReceiveGapLimit, state.addresses);
  state.nextChange = co_await scanBranch(access, cfg, xpub, 1, kChangeGapLimit, state.addresses);
  // The list is passed without a move, because the returned state still needs it.
  std::vector<std::vector<Utxo>> lists =
      co_await mapLimited(state.addresses, kBtcRequestsInFlight,
                          [&](BtcAddress& address) { return unspentOf(access, cfg, address); });
  Amount total = 0;
  for (auto& list : lists) {
    for (auto& utxo : list) {
      total += utxo.value;
      if (utxo.confirmed) state.confirmed += utxo.value;
      state.utxos.push_back(std::move(utxo));
    }
  }
  // The totals come from the outputs, not from the address balances: 70000 confirmed and 30000
  // unconfirmed make a total of 100000 and leave 30000 here.
  state.unconfirmed = total - state.confirmed;
  co_return state;
}

Json btcAddressJson(const BtcAddress& address) {
  return Json{{"address", address.address},
              {"change", address.change},
              {"index", address.index},
              {"path", address.path},
              {"pubkey", toHex(address.pubkey)},
              {"txCount", address.txCount},
              {"balance", toDecimal(address.balance)}};
}

Json btcWalletStateJson(const BtcWalletState& state) {
  Json addresses = Json::array();
  for (const auto& address : state.addresses) addresses.push_back(btcAddressJson(address));
  Json utxos = Json::array();
  for (const auto& utxo : state.utxos) {
    utxos.push_back(Json{{"txid", utxo.txid},
                         {"vout", utxo.vout},
                         {"value", toDecimal(utxo.value)},
                         {"confirmed", utxo.confirmed},
                         {"addr", btcAddressJson(utxo.addr)}});
  }
  return Json{{"addresses", std::move(addresses)},
              {"utxos", std::move(utxos)},
              {"confirmed", toDecimal(state.confirmed)},
              {"unconfirmed", toDecimal(state.unconfirmed)},
              {"nextReceive", btcAddressJson(state.nextReceive)},
              {"nextChange", btcAddressJson(state.nextChange)}};
}

}  // namespace quarnel
