#pragma once
// The arguments that many commands share, read one way everywhere: a wallet is `walletId` (the
// current wallet by default), a chain is `chain`, a network is `mode`, a token is `token`, an
// amount is decimal text in the asset's smallest unit. A wrong value raises
// std::invalid_argument naming the field and the values it accepts.

#include <optional>
#include <string>
#include <string_view>

#include "chains/network.h"
#include "core/amount.h"
#include "core/json.h"
#include "wallet/state.h"

namespace quarnel::app {

/// `mode`: "mainnet" or "testnet", the open profile's setting by default.
[[nodiscard]] std::string modeArg(const Json& args, const WalletState& wallet);

/// `chain`: one of the chain keys "btc, eth, bsc, tron".
[[nodiscard]] std::string chainArg(const Json& args);

/// The network table's record of `chain` on `mode`.
[[nodiscard]] const ChainConfig& chainConfigArg(const Json& args, const WalletState& wallet);

/// The id `walletId` names, also read from the older spellings `accountId` and `wallet` (an id or
/// a record carrying it); nothing when none is given.
[[nodiscard]] std::optional<std::string> walletIdArg(const Json& args);

/// The profile's wallet named by `walletId` (see walletIdArg), the current wallet when none is
/// given. Raises UserError "Гаманець заблоковано" while locked; std::invalid_argument when the id
/// is no wallet of the profile (listing the profile's ids) or the profile has no wallet.
[[nodiscard]] const Json& walletArg(const Json& args, const WalletState& wallet);

/// As walletArg, but the wallet must be named: for commands that change or remove it.
[[nodiscard]] const Json& namedWalletArg(const Json& args, const WalletState& wallet);

/// A token of the chain's table named by `token` (its address, or a record with `address`);
/// nothing when absent. An unknown token raises an error listing the network's tokens.
[[nodiscard]] std::optional<TokenConfig> tokenArg(const Json& args, const ChainConfig& cfg);

/// The whole amount `name` in smallest units, as decimal text ("1500"); 0 when absent.
[[nodiscard]] Amount amountArg(const Json& args, std::string_view name);

/// The boolean `name`, false when absent.
[[nodiscard]] bool flagArg(const Json& args, std::string_view name);

}  // namespace quarnel::app
