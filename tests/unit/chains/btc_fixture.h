#pragma once
// A Bitcoin wallet for tests: the BIP84 test phrase, its addresses and outputs it can spend.

#include <string>

#include "chains/btc/planner.h"
#include "chains/network.h"
#include "crypto/bip32.h"
#include "crypto/bip39.h"
#include "wallet/hd_signer.h"

namespace quarnel::btc::test {

inline constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "about";

inline HdSigner testSigner() {
  auto seed = crypto::mnemonicToSeed(kPhrase, "");
  return HdSigner(seed.view());
}

inline ChainConfig btcConfig(bool testnet = false) {
  ChainConfig cfg;
  cfg.kind = "btc";
  cfg.key = "btc";
  cfg.name = testnet ? "Bitcoin Testnet4" : "Bitcoin";
  cfg.testnet = testnet;
  return cfg;
}

inline std::string keyPathOf(bool testnet, int change, int index) {
  return std::string(testnet ? "m/84'/1'/0'/" : "m/84'/0'/0'/") + std::to_string(change) + "/" +
         std::to_string(index);
}

inline std::array<std::uint8_t, 33> publicKeyAt(const HdSigner& signer, const std::string& path) {
  return signer.key(path).publicKey().compressed();
}

/// An output of `value` at receive address `index`, in a transaction whose id is `txByte`
/// repeated.
inline SpendableOutput outputAt(const HdSigner& signer, int index, Amount value,
                                std::uint8_t txByte, std::uint32_t vout = 0, bool testnet = false) {
  SpendableOutput out;
  out.txid = toHex(Bytes(32, txByte));
  out.vout = vout;
  out.value = value;
  out.path = keyPathOf(testnet, 0, index);
  out.publicKey = publicKeyAt(signer, out.path);
  return out;
}

inline ChangeAddress changeAt(const HdSigner& signer, int index, bool testnet = false) {
  ChangeAddress change;
  change.path = keyPathOf(testnet, 1, index);
  change.publicKey = publicKeyAt(signer, change.path);
  return change;
}

/// A P2WPKH address of someone else (BIP173's example).
inline constexpr const char* kStranger = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

}  // namespace quarnel::btc::test
