#pragma once
// The Bitcoin wallet behind an account's extended public key: its used addresses on the receive
// and change branches, their unspent outputs and the next unused address of each branch.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "chains/access.h"
#include "chains/network.h"
#include "core/amount.h"
#include "core/json.h"
#include "core/task.h"

namespace quarnel {

/// Unused addresses that end the scan of a branch: 20 on receive (0), 10 on change (1).
inline constexpr int kReceiveGapLimit = 20;
inline constexpr int kChangeGapLimit = 10;
/// No branch is scanned beyond this many addresses.
inline constexpr int kMaxScannedPerBranch = 300;
/// Bitcoin API requests in flight at once.
inline constexpr std::size_t kBtcRequestsInFlight = 4;

struct BtcAddress {
  std::string address;  ///< native SegWit (P2WPKH) address of the mode's network
  int change = 0;       ///< 0 receive, 1 change
  int index = 0;
  std::string path;  ///< key path, e.g. "m/84'/0'/0'/0/5"
  std::array<std::uint8_t, 33> pubkey{};
  std::int64_t txCount = 0;  ///< confirmed plus mempool transactions
  Amount balance = 0;        ///< funded minus spent, confirmed plus mempool, in satoshi
};

struct Utxo {
  std::string txid;
  std::int64_t vout = 0;
  Amount value = 0;
  bool confirmed = false;
  BtcAddress addr;  ///< the address that owns it
};

struct BtcWalletState {
  std::vector<BtcAddress> addresses;  ///< used addresses, both branches, in scan order
  std::vector<Utxo> utxos;
  Amount confirmed = 0;
  Amount unconfirmed = 0;
  BtcAddress nextReceive;
  BtcAddress nextChange;
};

/// The address `change`/`index` below the account key `xpub` (an "xpub…" text) on `cfg`'s
/// network, with its path and public key; txCount and balance 0. Raises std::invalid_argument
/// for a key that does not parse.
[[nodiscard]] BtcAddress deriveBtcAddress(const ChainConfig& cfg, const std::string& xpub,
                                          int change, int index);

/// Scans both branches of `xpub` (gap limits 20 and 10, batches that complete the gap, at most
/// 300 per branch, address statistics four at a time), then fetches the unspent outputs of every
/// used address, four at a time. Raises the first failure of any request.
[[nodiscard]] Task<BtcWalletState> scanBtcWallet(ChainAccess& access, const ChainConfig& cfg,
                                                 std::string xpub);

/// The records as JSON: amounts as decimal text, the public key as hex.
[[nodiscard]] Json btcAddressJson(const BtcAddress& address);
[[nodiscard]] Json btcWalletStateJson(const BtcWalletState& state);

}  // namespace quarnel
