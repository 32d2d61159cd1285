// Balances and history over real loopback HTTP: the engine with its native HTTP client against
// the devnet's stand-ins (Esplora, Blockscout, the backend's indexer, Etherscan, TronGrid and
// the TRON proxy) and real EVM nodes (anvil).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>

#include "app/engine.h"
#include "chains/btc/scan.h"
#include "chains/endpoints.h"
#include "chains/http_access.h"
#include "core/translate.h"
#include "engine_on_devnet.h"
#include "host/services/curl_http.h"
#include "host/services/http_scope.h"
#include "wallet/accounts.h"

namespace quarnel {
namespace {

const char* const kWalletPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// The second wallet is never loaded. Its EVM and TRON addresses serve as the other party in
// planted transfers, and as the contract address of a token that is not the real USDT.
const char* const kOtherPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
// BIP173's example P2WPKH address: someone else's.
const char* const kForeignBtc = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

std::string toLower(std::string text) {
  // The cast to unsigned char is required, because std::tolower is undefined for a negative char
  // other than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The account holds extended public keys and no phrase, which is enough for balances and history.
// It travels with each command, so these tests add nothing to the engine's wallet state.
Json accountOf(const char* phrase) {
  return Json{{"xpubs", xpubsToJson(accountXpubs(seedRoot(phrase)))}};
}

class ChainsOnDevnet : public test::EngineOnDevnet {
 protected:
  void SetUp() override {
    startEngine("en");
    // startEngine() may come back without an engine. The rest of the setup is then skipped, since
    // it relies on a running devnet for its URL.
    if (!engine) return;
    wallet = accountOf(kWalletPhrase);
    other = accountOf(kOtherPhrase);
    // Error messages name the host that gave the bad answer, so the hostile tests need it to build
    // the exact text they expect.
    host = hostOf(devnet()->url());
  }

  Json load(const std::string& chain, const Json& account, const std::string& mode = "mainnet") {
    return call("loadChain", Json{{"chain", chain}, {"mode", mode}, {"account", account}});
  }
  Json history(const std::string& chain, const Json& account, const std::string& mode = "mainnet") {
    return call("fetchHistory", Json{{"chain", chain}, {"mode", mode}, {"account", account}});
  }
  // Despite its name this gives change addresses too: change 0 is the receiving branch and 1 the
  // change branch. It uses the engine's own derivation, so it cannot prove that derivation right;
  // the literal addresses in the first scan test do that.
  std::string receiveAddress(int index, int change = 0) {
    return deriveBtcAddress(chainConfig("mainnet", "btc"), wallet["xpubs"]["btc"], change, index)
        .address;
  }
  // Requests per kind of Bitcoin path since the last log clear: statistics and unspent outputs.
  std::pair<int, int> btcRequests() {
    // Paths are sorted by their ending: ".../address/A" counts as statistics, ".../address/A/utxo"
    // as a list of unspent outputs, and ".../address/A/txs", which belongs to history, as neither.
    Json counters = controlGet("counters");
    int stats = 0, utxos = 0;
    for (auto& [path, count] : counters["byPath"].items()) {
      // The slash after "address" matters: Blockscout's paths say "/addresses/" and so are left
      // out of the Bitcoin counts.
      if (path.find("/address/") == std::string::npos) continue;
      if (path.ends_with("/utxo")) {
        // Counts are added up rather than paths counted, so asking twice for the same address
        // shows as two requests.
        utxos += count.get<int>();
      } else if (!path.ends_with("/txs")) {
        stats += count.get<int>();
      }
    }
    return {stats, utxos};
  }

  Json wallet, other;
  std::string host;
};

// ---- Bitcoin scans ---------------------------------------------------------------------------

TEST_F(ChainsOnDevnet, AFreshBitcoinWalletScans20ReceiveAnd10ChangeAddresses) {
  Json snapshot = load("btc", wallet);
  EXPECT_FALSE(snapshot.contains("error")) << snapshot.dump();
  // A literal address pins the derivation from phrase to text, independently of receiveAddress().
  EXPECT_EQ(snapshot["receive"], "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu");  // BIP84, 0/0
  EXPECT_EQ(
      snapshot["balances"],
      Json::array({Json{{"chain", "btc"}, {"symbol", "BTC"}, {"decimals", 8}, {"amount", "0"}}}));
  const Json& btc = snapshot["btc"];
  // Only used addresses are listed, so a fresh wallet has an empty list even though 30 addresses
  // were looked at.
  EXPECT_EQ(btc["addresses"], Json::array());
  EXPECT_EQ(btc["nextReceive"]["index"], 0);
  EXPECT_EQ(btc["nextChange"]["index"], 0);
  EXPECT_EQ(btc["nextChange"]["address"], "bc1q8c6fshw2dlwun7ekn9qwf37cu2rn755upcp6el");
  EXPECT_EQ(btc["nextChange"]["path"], "m/84'/0'/0'/1/0");
  // 20 receive and 10 change addresses make 30 statistics requests. Unspent outputs are asked for
  // used addresses only, hence the 0.
  EXPECT_EQ(btcRequests(), std::make_pair(30, 0));
  // The first base answered, so it was the only one asked.
  EXPECT_EQ(controlGet("counters")["byService"]["esplora"], 30);
}

TEST_F(ChainsOnDevnet, UsedReceiveIndices5And25AreBothFound) {
  control("btc/fund",
          Json{{"network", "mainnet"}, {"address", receiveAddress(5)}, {"value", 15000}});
  // Index 25 is the twentieth address after 5, the last one that still falls in the gap of 20 (6
  // to 25). One further and the scan would have stopped before it.
  control("btc/fund", Json{{"network", "mainnet"},
                           {"address", receiveAddress(25)},
                           {"utxos", Json::array({Json{{"value", 2500}},
                                                  Json{{"value", 700}, {"confirmed", false}}})}});
  // Clearing the log after planting makes the counters below cover the load alone.
  control("log/clear", Json::object());
  Json snapshot = load("btc", wallet);
  const Json& btc = snapshot["btc"];
  ASSERT_EQ(btc["addresses"].size(), 2u) << snapshot.dump();
  EXPECT_EQ(btc["addresses"][0]["index"], 5);
  EXPECT_EQ(btc["addresses"][1]["index"], 25);
  EXPECT_EQ(btc["addresses"][1]["txCount"], 2);
  // The balance of an address includes unconfirmed money: 2500 + 700 = 3200, from two
  // transactions.
  EXPECT_EQ(btc["addresses"][1]["balance"], "3200");
  // The next address follows the highest used index, 25 + 1. It is not the lowest unused one,
  // which would be 0.
  EXPECT_EQ(btc["nextReceive"]["index"], 26);
  EXPECT_EQ(snapshot["receive"], receiveAddress(26));
  // 0–19, then 20–25 to complete the gap behind 5, then 26–45; 0–9 on change; two UTXO lists.
  EXPECT_EQ(btcRequests(), std::make_pair(20 + 6 + 20 + 10, 2));
  EXPECT_EQ(btc["utxos"].size(), 3u);
  // Confirmed is 15000 + 2500 = 17500. The unconfirmed 700 is kept apart here and added in the
  // displayed balance, 18200.
  EXPECT_EQ(btc["confirmed"], "17500");
  EXPECT_EQ(btc["unconfirmed"], "700");
  EXPECT_EQ(snapshot["balances"][0]["amount"], "18200");
  // At most four requests may run at once. This is an upper bound and not an equality, because how
  // many really overlap depends on timing.
  EXPECT_LE(controlGet("counters")["maxInFlight"]["esplora"].get<int>(), 4);
}

TEST_F(ChainsOnDevnet, AWalletWhoseOnlyUsedAddressIsIndex20LooksFresh) {
  // Indices 0 to 19 are unused and already fill the gap of 20, so the scan ends one address before
  // the money. This fixes the limit from the other side: 25 is found after a used 5, while 20
  // alone is not.
  control("btc/fund",
          Json{{"network", "mainnet"}, {"address", receiveAddress(20)}, {"value", 9000}});
  control("log/clear", Json::object());
  Json snapshot = load("btc", wallet);
  EXPECT_EQ(snapshot["btc"]["addresses"], Json::array());
  EXPECT_EQ(snapshot["receive"], receiveAddress(0));
  EXPECT_EQ(snapshot["balances"][0]["amount"], "0");
  // The same 30 requests as for a fresh wallet show that index 20 was not asked for at all; 20 +
  // 10 leaves no room for it.
  EXPECT_EQ(btcRequests(), std::make_pair(30, 0));
}

TEST_F(ChainsOnDevnet, BitcoinHistoryMergesTransactionsAndShowsTheSelfTransferFee) {
  // The transactions form a chain. r0 receives 50000, which moves to c0 less a fee of 300; c0 then
  // pays 20000 to a stranger and 29500 back to c1, leaving a fee of 200. r1 has a separate
  // unconfirmed 7000.
  const std::string r0 = receiveAddress(0), r1 = receiveAddress(1);
  const std::string c0 = receiveAddress(0, 1), c1 = receiveAddress(1, 1);
  Json funded =
      control("btc/fund", Json{{"network", "mainnet"},
                               {"address", r0},
                               {"utxos", Json::array({Json{{"value", 50000}, {"time", 1000}}})}});
  // Both the input and the output belong to the wallet, which makes this a transfer to itself;
  // nothing but the fee of 300 leaves.
  Json self =
      control("btc/tx", Json{{"network", "mainnet"},
                             {"inputs", Json::array({Json{{"address", r0}, {"value", 50000}}})},
                             {"outputs", Json::array({Json{{"address", c0}, {"value", 49700}}})},
                             {"time", 2000}});
  Json out = control("btc/tx",
                     Json{{"network", "mainnet"},
                          {"inputs", Json::array({Json{{"address", c0}, {"value", 49700}}})},
                          {"outputs", Json::array({Json{{"address", kForeignBtc}, {"value", 20000}},
                                                   Json{{"address", c1}, {"value", 29500}}})},
                          {"time", 3000}});
  Json pending = control(
      "btc/fund", Json{{"network", "mainnet"},
                       {"address", r1},
                       {"utxos", Json::array({Json{{"value", 7000}, {"confirmed", false}}})}});
  // The load has to come before the history call, which reuses the used addresses found here.
  Json snapshot = load("btc", wallet);
  ASSERT_EQ(snapshot["btc"]["addresses"].size(), 4u) << snapshot.dump();
  // What is left is the change on c1 and the pending payment on r1: 29500 + 7000 = 36500. r0 and
  // c0 are spent but still count among the four used addresses.
  EXPECT_EQ(snapshot["balances"][0]["amount"], "36500");
  EXPECT_EQ(snapshot["btc"]["unconfirmed"], "7000");

  control("log/clear", Json::object());
  // An unconfirmed transaction has no block time, so its record gets the time of loading. The
  // clock is read before the call to give that time a lower bound.
  const Millis before = engine->loop().now();
  Json records = history("btc", wallet);
  // The loaded state was used: only the four transaction lists, no rescan.
  Json counters = controlGet("counters");
  EXPECT_EQ(counters["total"], 4);
  // The four lists overlap: the self transfer is in those of r0 and c0, the payment in those of c0
  // and c1. Six entries are merged by transaction into four records.
  ASSERT_EQ(records.size(), 4u) << records.dump(1);
  EXPECT_EQ(records[0]["txid"], pending["txids"][0]);
  EXPECT_EQ(records[0]["dir"], "in");
  EXPECT_EQ(records[0]["amount"], "7000");
  EXPECT_EQ(records[0]["pending"], true);
  EXPECT_GE(records[0]["time"].get<Millis>(), before);
  // The amount is what reached the stranger, 20000, without the change of 29500 or the fee of 200.
  // Times come in seconds and are kept in milliseconds, so 3000 becomes 3000000.
  EXPECT_EQ(records[1], (Json{{"chain", "btc"},
                              {"txid", out["txid"]},
                              {"time", 3000000},
                              {"dir", "out"},
                              {"symbol", "BTC"},
                              {"decimals", 8},
                              {"amount", "20000"},
                              {"counterparty", kForeignBtc}}));
  // For a self transfer the amount is the fee, 50000 - 49700 = 300, and there is no counterparty
  // to name.
  EXPECT_EQ(records[2], (Json{{"chain", "btc"},
                              {"txid", self["txid"]},
                              {"time", 2000000},
                              {"dir", "self"},
                              {"symbol", "BTC"},
                              {"decimals", 8},
                              {"amount", "300"},
                              {"counterparty", ""}}));
  EXPECT_EQ(records[3]["txid"], funded["txids"][0]);
  EXPECT_EQ(records[3]["dir"], "in");
  EXPECT_EQ(records[3]["amount"], "50000");
  EXPECT_EQ(records[3]["time"], 1000000);
  EXPECT_NE(records[3]["counterparty"], "");
}

// ---- EVM -------------------------------------------------------------------------------------

TEST_F(ChainsOnDevnet, EvmBalancesAreReadFromTheNodes) {
  // One extended key gives the address for every EVM chain, which is why the Ethereum and BNB
  // Chain snapshots below must show the same one.
  const std::string address = evmAddress(wallet["xpubs"]["evm"].get<std::string>());
  control("evm/fund", Json{{"chainId", 1},
                           {"address", address},
                           {"native", "1500000000000000000"},
                           {"tokens", Json{{"USDT", "12345678"}, {"USDC", "7000000"}}}});
  // USDC is left unfunded on this chain on purpose: the token must still be listed, with the
  // amount "0".
  control("evm/fund", Json{{"chainId", 56},
                           {"address", address},
                           {"native", "250000000000000000"},
                           {"tokens", Json{{"USDT", "3000000000000000000"}}}});
  Json eth = load("eth", wallet);
  EXPECT_EQ(eth["receive"], address);
  // Amounts are decimal text in the smallest unit, because 1500000000000000000 is beyond the whole
  // numbers a double holds exactly. The coin itself comes first and has no token field.
  EXPECT_EQ(eth["balances"],
            Json::array({Json{{"chain", "eth"},
                              {"symbol", "ETH"},
                              {"decimals", 18},
                              {"amount", "1500000000000000000"}},
                         Json{{"chain", "eth"},
                              {"symbol", "USDT"},
                              {"decimals", 6},
                              {"amount", "12345678"},
                              {"token", "0xdAC17F958D2ee523a2206206994597C13D831ec7"}},
                         Json{{"chain", "eth"},
                              {"symbol", "USDC"},
                              {"decimals", 6},
                              {"amount", "7000000"},
                              {"token", "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48"}}}))
      << eth.dump();
  Json bsc = load("bsc", wallet);
  EXPECT_EQ(bsc["receive"], address);
  ASSERT_EQ(bsc["balances"].size(), 3u) << bsc.dump();
  EXPECT_EQ(bsc["balances"][0]["amount"], "250000000000000000");
  EXPECT_EQ(bsc["balances"][1]["amount"], "3000000000000000000");
  // USDT has 18 decimals on this chain and 6 on Ethereum, so the planted 3000000000000000000 is 3
  // USDT. Taking the decimals from the wrong chain would be off by a factor of 10^12.
  EXPECT_EQ(bsc["balances"][1]["decimals"], 18);
  EXPECT_EQ(bsc["balances"][2]["amount"], "0");
  // Sepolia has USDC only; the testnet records are used in that mode.
  Json sepolia = load("eth", wallet, "testnet");
  ASSERT_EQ(sepolia["balances"].size(), 2u) << sepolia.dump();
  EXPECT_EQ(sepolia["balances"][1]["symbol"], "USDC");
}

TEST_F(ChainsOnDevnet, EvmHistoryFromBlockscoutNormalisesEveryKindOfEntry) {
  const std::string me = evmAddress(wallet["xpubs"]["evm"].get<std::string>());
  const std::string them = evmAddress(other["xpubs"]["evm"].get<std::string>());
  const std::string contract = "0x1111111254EEB25477B68fb85Ed929f73A960582";
  const std::string usdt = "0xdAC17F958D2ee523a2206206994597C13D831ec7";
  // This contract calls itself USDT below but has an address that belongs to no known token.
  const std::string fake = "0x" + std::string(40, '7');
  Json planted =
      control("evm/history",
              Json{{"chainId", 1},
                   {"entries", Json::array({Json{{"kind", "native"},
                                                 {"from", them},
                                                 {"to", me},
                                                 {"value", "1000"},
                                                 {"timeStamp", 1000}},
                                            Json{{"kind", "native"},
                                                 {"from", me},
                                                 {"to", contract},
                                                 {"value", "0"},
                                                 {"timeStamp", 2000}},
                                            Json{{"kind", "native"},
                                                 {"from", me},
                                                 {"to", them},
                                                 {"value", "5"},
                                                 {"timeStamp", 3000},
                                                 {"isError", true}},
                                            Json{{"kind", "native"},
                                                 {"from", me},
                                                 {"to", me},
                                                 {"value", "0"},
                                                 {"timeStamp", 3500}},
                                            Json{{"kind", "native"},
                                                 {"from", them},
                                                 {"to", me},
                                                 {"value", "9"},
                                                 {"pending", true}},
                                            Json{{"kind", "token"},
                                                 {"from", me},
                                                 {"to", them},
                                                 {"value", "0"},
                                                 {"timeStamp", 4000},
                                                 {"token", Json{{"address", usdt}}}},
                                            Json{{"kind", "token"},
                                                 {"from", them},
                                                 {"to", me},
                                                 {"value", "25000000"},
                                                 {"timeStamp", 5000},
                                                 {"token", Json{{"address", fake},
                                                                {"symbol", "USDT"},
                                                                {"decimals", 6},
                                                                {"name", "Tether USD"}}}}})}});
  // hashes[i] belongs to the i-th entry planted above, counted from 0, so the indices below say
  // which entry ended up in which place.
  const auto& hashes = planted["planted"];
  Json records = history("eth", wallet);
  // Seven entries give six records, as entry 1 is dropped. Newest first, the planted order becomes
  // 4, 6, 5, 3, 2, 0.
  ASSERT_EQ(records.size(), 6u) << records.dump(1);
  // Newest first; the pending entry has the time of loading.
  EXPECT_EQ(records[0]["txid"], hashes[4]);
  EXPECT_EQ(records[0]["pending"], true);
  // A token is recognised by its contract address and not by its symbol or name. The impostor
  // stays in the list, but knownToken is false so it can be told from the real USDT.
  EXPECT_EQ(records[1], (Json{{"chain", "eth"},
                              {"txid", hashes[6]},
                              {"time", 5000000},
                              {"dir", "in"},
                              {"symbol", "USDT"},
                              {"decimals", 6},
                              {"amount", "25000000"},
                              {"token", fake},
                              {"knownToken", false},
                              {"counterparty", them}}));
  EXPECT_EQ(records[2]["txid"], hashes[5]);  // a zero-value token transfer is listed
  EXPECT_EQ(records[2]["amount"], "0");
  EXPECT_EQ(records[2]["dir"], "out");
  EXPECT_EQ(records[2]["knownToken"], true);
  EXPECT_EQ(records[2]["counterparty"], them);
  EXPECT_EQ(records[3]["dir"], "self");  // zero value, but to the wallet itself
  // A failed transfer keeps its amount and gets the failed mark. The field is absent from
  // successful records, as the full comparison of records[1] shows.
  EXPECT_EQ(records[4], (Json{{"chain", "eth"},
                              {"txid", hashes[2]},
                              {"time", 3000000},
                              {"dir", "out"},
                              {"symbol", "ETH"},
                              {"decimals", 18},
                              {"amount", "5"},
                              {"counterparty", them},
                              {"failed", true}}));
  EXPECT_EQ(records[5]["txid"], hashes[0]);  // the zero-value call to a contract is dropped
  EXPECT_EQ(records[5]["counterparty"], them);
  // Nothing came from the indexers.
  EXPECT_EQ(controlGet("counters")["byService"].value("backend", 0), 0);
}

TEST_F(ChainsOnDevnet, EvmHistoryFromTheBackendIndexerAndFromEtherscan) {
  const std::string me = evmAddress(wallet["xpubs"]["evm"].get<std::string>());
  const std::string them = evmAddress(other["xpubs"]["evm"].get<std::string>());
  const std::string usdt = "0x55d398326f99059fF775485246999027B3197955";
  // Four entries lead to three records: the native transfer of value 0 at time 2000 is dropped
  // although it goes to an ordinary address, while the failed one of value 1 stays.
  control("evm/history",
          Json{{"chainId", 56},
               {"entries", Json::array({Json{{"kind", "native"},
                                             {"from", them},
                                             {"to", me},
                                             {"value", "77"},
                                             {"timeStamp", 1000}},
                                        Json{{"kind", "native"},
                                             {"from", me},
                                             {"to", them},
                                             {"value", "0"},
                                             {"timeStamp", 2000}},
                                        Json{{"kind", "native"},
                                             {"from", me},
                                             {"to", them},
                                             {"value", "1"},
                                             {"timeStamp", 2500},
                                             {"isError", true}},
                                        Json{{"kind", "token"},
                                             {"from", me},
                                             {"to", them},
                                             {"value", "5000000000000000000"},
                                             {"timeStamp", 3000},
                                             {"token", Json{{"address", usdt}}}}})}});
  // Both sources must give the same records from the same planted entries, so one set of checks
  // serves both. The ASSERT leaves only this lambda, not the test; the name in source tells which
  // run failed.
  auto check = [&](const Json& records, const char* source) {
    ASSERT_EQ(records.size(), 3u) << source << records.dump(1);
    EXPECT_EQ(records[0]["time"], 3000000) << source;
    EXPECT_EQ(records[0]["symbol"], "USDT") << source;
    EXPECT_EQ(records[0]["decimals"], 18) << source;
    EXPECT_EQ(records[0]["amount"], "5000000000000000000") << source;
    EXPECT_EQ(records[0]["dir"], "out") << source;
    EXPECT_EQ(records[0]["knownToken"], true) << source;  // the indexer writes lower case
    // The counterparty stays in lower case as these sources write it, whereas the Blockscout test
    // expects the mixed-case checksum form.
    EXPECT_EQ(records[0]["counterparty"].get<std::string>(), toLower(them)) << source;
    EXPECT_EQ(records[1]["failed"], true) << source;
    EXPECT_EQ(records[2]["dir"], "in") << source;
    EXPECT_EQ(records[2]["amount"], "77") << source;
    EXPECT_EQ(records[2]["symbol"], "BNB") << source;
  };
  // The requests are counted per source, so the log is cleared before each run.
  control("log/clear", Json::object());
  check(history("bsc", wallet), "backend");
  // A single request to the backend brings both native and token transfers.
  EXPECT_EQ(controlGet("counters")["byPath"]["/backend/api/evm/history"], 1);

  control("settings", Json{{"etherscanKey", "devnet-key"}});
  engine->chains().setApiKeys("", "devnet-key");
  control("log/clear", Json::object());
  check(history("bsc", wallet), "etherscan");
  Json counters = controlGet("counters");
  // Etherscan lists plain transactions and token transfers through separate actions, so two
  // requests are needed where the backend took one.
  EXPECT_EQ(counters["byPath"]["/etherscan/v2/api"], 2);
  EXPECT_EQ(counters["byService"].value("backend", 0), 0);

  // The backend's indexer being down is the chain's own message.
  engine->chains().setApiKeys("", "");
  control("faults", Json{{"match", "/backend/api/evm/*"}, {"kind", "status"}, {"status", 503}});
  try {
    (void)history("bsc", wallet);
    FAIL();
  } catch (const UserError& e) {
    // The message names the chain in the user's terms and leaves out the host and the status 503.
    EXPECT_EQ(std::string(e.what()), "BNB Chain history is temporarily unavailable");
  }
  // The failure is also remembered outside the exception, where other code can ask for it.
  EXPECT_TRUE(engine->chains().evmIndexerDown());
}

// ---- TRON ------------------------------------------------------------------------------------

TEST_F(ChainsOnDevnet, TronBalancesAndHistoryThroughTheProxy) {
  const std::string me = tronAddress(wallet["xpubs"]["tron"].get<std::string>());
  const std::string them = tronAddress(other["xpubs"]["tron"].get<std::string>());
  const std::string usdt = "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t";
  control("tron/account", Json{{"network", "mainnet"},
                               {"address", me},
                               {"balance", 5000000},
                               {"trc20", Json{{"USDT", "1234567"}}}});
  // Six entries lead to four records: the contract call of kind "other" and the Approval event are
  // left out, since neither is a transfer. The last entry is a token that calls itself USDT but
  // has another contract address.
  Json planted = control(
      "tron/history",
      Json{{"network", "mainnet"},
           {"entries",
            Json::array(
                {Json{{"kind", "trx"},
                      {"from", them},
                      {"to", me},
                      {"amount", 2000000},
                      {"time", 1000}},
                 Json{{"kind", "trx"},
                      {"from", me},
                      {"to", them},
                      {"amount", 300},
                      {"time", 2000},
                      {"failed", true}},
                 Json{{"kind", "other"}, {"from", me}, {"amount", 1000000}, {"time", 3000}},
                 Json{{"kind", "trc20"},
                      {"from", them},
                      {"to", me},
                      {"amount", 500},
                      {"token", "USDT"},
                      {"time", 4000}},
                 Json{{"kind", "trc20"},
                      {"from", me},
                      {"to", them},
                      {"amount", 1},
                      {"token", "USDT"},
                      {"type", "Approval"},
                      {"time", 4500}},
                 Json{{"kind", "trc20"},
                      {"from", them},
                      {"to", me},
                      {"amount", 9},
                      {"token", them},
                      {"tokenInfo", Json{{"symbol", "USDT"}, {"address", them}, {"decimals", 6}}},
                      {"time", 5000}}})}});
  // The counters at the end cover the load and the history together, so the log is cleared once,
  // before both.
  control("log/clear", Json::object());
  Json snapshot = load("tron", wallet);
  EXPECT_EQ(snapshot["receive"], me);
  EXPECT_EQ(snapshot["balances"],
            Json::array(
                {Json{{"chain", "tron"}, {"symbol", "TRX"}, {"decimals", 6}, {"amount", "5000000"}},
                 Json{{"chain", "tron"},
                      {"symbol", "USDT"},
                      {"decimals", 6},
                      {"amount", "1234567"},
                      {"token", usdt}}}))
      << snapshot.dump();

  Json records = history("tron", wallet);
  const auto& ids = planted["planted"];
  ASSERT_EQ(records.size(), 4u) << records.dump(1);
  // TRON times are already in milliseconds and stay as they are: 5000 remains 5000, while the
  // Bitcoin and EVM tests plant seconds and expect a thousand times as much.
  EXPECT_EQ(records[0], (Json{{"chain", "tron"},
                              {"txid", ids[5]},
                              {"time", 5000},
                              {"dir", "in"},
                              {"symbol", "USDT"},
                              {"decimals", 6},
                              {"amount", "9"},
                              {"token", them},
                              {"knownToken", false},
                              {"counterparty", them}}));
  EXPECT_EQ(records[1]["txid"], ids[3]);
  EXPECT_EQ(records[1]["knownToken"], true);
  // The amount is a failed 300 sun, kept and marked as on the EVM chains. With entries 2 and 4
  // left out, the order is 5, 3, 1, 0.
  EXPECT_EQ(records[2], (Json{{"chain", "tron"},
                              {"txid", ids[1]},
                              {"time", 2000},
                              {"dir", "out"},
                              {"symbol", "TRX"},
                              {"decimals", 6},
                              {"amount", "300"},
                              {"counterparty", them},
                              {"failed", true}}));
  EXPECT_EQ(records[3]["amount"], "2000000");
  EXPECT_EQ(records[3]["counterparty"], them);  // hex addresses of TronGrid read as base58

  // Everything went through the backend's proxy, one request at a time.
  Json counters = controlGet("counters");
  EXPECT_EQ(counters["byService"].value("trongrid", 0), 0);
  // Two requests are for the balances and two for the history.
  EXPECT_EQ(counters["byService"]["backend"], 2 + 2);
  EXPECT_EQ(counters["maxInFlight"]["backend"], 1);
}

TEST_F(ChainsOnDevnet, WithATronKeyTronGridIsAskedDirectlyWithTheKey) {
  control("settings", Json{{"tronApiKey", "tron-key"}});
  engine->chains().setApiKeys("tron-key", "");
  control("log/clear", Json::object());
  Json snapshot = load("tron", wallet);
  EXPECT_FALSE(snapshot.contains("error")) << snapshot.dump();
  Json log = controlGet("log");
  // An empty log would let the loop below pass without checking anything, so this has to stop the
  // test first.
  ASSERT_FALSE(log["entries"].empty()) << log.dump();
  for (const Json& entry : log["entries"]) {
    EXPECT_EQ(entry["service"], "trongrid");
    EXPECT_EQ(entry["headers"]["tron-pro-api-key"], "tron-key");
  }
}

// ---- Hostile answers -------------------------------------------------------------------------

TEST_F(ChainsOnDevnet, HostileAnswersFailOnlyTheirChainWithAClearError) {
  // An empty rpcMethod leaves the fault open to any request on the matched path; otherwise it is
  // limited to that one JSON-RPC method.
  struct Case {
    std::string chain, match, rpcMethod, kind, message;
  };
  const std::string bad = "Invalid answer from " + host + ": ";
  // Both Bitcoin services are matched, because a sound answer from the second would hide the
  // failure of the first.
  const std::string btcPaths = "re:^/(esplora|mempool)/btc/address/.*";
  // In the same way this covers both routes to TRON, the backend's proxy and TronGrid itself.
  const std::string tronPaths = "re:^/(backend/api/tron|trongrid/mainnet)/.*";
  // The same kind of fault gives different messages, because each chain reports the first value it
  // could not read: "wrongtypes" is a transaction count on Bitcoin and a balance on TRON and
  // Ethereum. The size limit in the message is 16 * 1024 * 1024 = 16777216 bytes.
  const std::vector<Case> cases = {
      {"btc", btcPaths, "", "malformed", bad + "not JSON"},
      {"eth", "/evm/1", "", "oversized",
       "RPC request to " + host + " failed: response body larger than 16777216 bytes"},
      {"tron", tronPaths, "", "deep", bad + "nested too deeply"},
      {"bsc", "/evm/56", "eth_getBalance", "bignum", bad + "the balance is beyond 2^256"},
      {"btc", btcPaths, "", "bignum",
       bad + "chain_stats.tx_count is not a whole number or is too large"},
      {"btc", btcPaths, "", "wrongtypes", bad + "chain_stats.tx_count is not a whole number"},
      {"tron", tronPaths, "", "wrongtypes", bad + "balance is not a whole number"},
      {"eth", "/evm/1", "eth_getBalance", "wrongtypes", bad + "the balance is not text"},
  };
  const std::string tron = tronAddress(wallet["xpubs"]["tron"].get<std::string>());
  for (const auto& c : cases) {
    // The reset removes the previous case's fault, so cases do not add up. It has to come first,
    // as it would also wipe the TRON account and the fault set next.
    control("reset", Json::object());
    control("tron/account", Json{{"network", "mainnet"}, {"address", tron}, {"balance", 5000000}});
    Json fault{{"match", c.match}, {"kind", c.kind}};
    if (!c.rpcMethod.empty()) fault["rpcMethod"] = c.rpcMethod;
    control("faults", fault);
    // The four chains are loaded by one command, which must succeed as a whole: a bad answer
    // becomes an error field in that chain's snapshot and does not throw.
    Json snapshots = call("loadChains", Json{{"mode", "mainnet"}, {"account", wallet}});
    ASSERT_EQ(snapshots.size(), 4u);
    for (const Json& snapshot : snapshots) {
      if (snapshot["chain"] == c.chain) {
        // With value() a missing error reads as empty text, which shows up as a mismatch and lets
        // the loop go on to the other chains.
        EXPECT_EQ(snapshot.value("error", ""), c.message) << c.kind << " on " << c.chain;
        // The failed chain lists no balances rather than zeros, which could be taken for an empty
        // wallet.
        EXPECT_EQ(snapshot["balances"], Json::array());
      } else {
        EXPECT_FALSE(snapshot.contains("error"))
            << c.kind << " on " << c.chain << " broke " << snapshot.dump().substr(0, 300);
        // The absence of an error is not enough: the other three chains must really have brought
        // balances.
        EXPECT_FALSE(snapshot["balances"].empty());
      }
    }
  }
}

TEST_F(ChainsOnDevnet, HostileHistoryAnswersAreClearErrors) {
  const std::string bad = "Invalid answer from " + host + ": ";
  const std::string me = evmAddress(wallet["xpubs"]["evm"].get<std::string>());
  const std::string them = evmAddress(other["xpubs"]["evm"].get<std::string>());
  // One native and one token entry give both Blockscout lists an item, so a fault on either list
  // has something to spoil.
  control(
      "evm/history",
      Json{{"chainId", 1},
           {"entries",
            Json::array({Json{{"kind", "native"}, {"from", them}, {"to", me}, {"value", "1"}},
                         Json{{"kind", "token"},
                              {"from", them},
                              {"to", me},
                              {"value", "1"},
                              {"token", Json{{"address",
                                              "0xdAC17F958D2ee523a2206206994597C13D831ec7"}}}}})}});
  struct Case {
    std::string match, kind, message;
  };
  // The faults alternate between the two lists, so an error in either one must fail the whole
  // history instead of returning half of it.
  const std::vector<Case> cases = {
      {"/blockscout/1/api/v2/addresses/*/transactions", "bignum", bad + "value is beyond 2^256"},
      {"/blockscout/1/api/v2/addresses/*/token-transfers", "wrongtypes",
       bad + "items is not a list"},
      {"/blockscout/1/api/v2/addresses/*/transactions", "deep", bad + "nested too deeply"},
      {"/blockscout/1/api/v2/addresses/*/token-transfers", "malformed", bad + "not JSON"},
  };
  for (const auto& c : cases) {
    // With times set to 1 the fault spoils a single answer. A repeated request would get a sound
    // one, so the expected error also shows that the bad answer was taken as final.
    control(
        "faults",
        Json{{"faults", Json::array({Json{{"match", c.match}, {"kind", c.kind}, {"times", 1}}})}});
    try {
      (void)history("eth", wallet);
      // ADD_FAILURE lets the remaining cases run, where FAIL would end the test at the first one.
      ADD_FAILURE() << "no failure for " << c.kind;
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.kind;
    }
  }
  // The faults were used up: the same history now loads.
  EXPECT_EQ(history("eth", wallet).size(), 2u);
}

}  // namespace
}  // namespace quarnel
