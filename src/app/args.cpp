/*
 * Turns the JSON arguments of a command into checked values, and raises errors whose text lists
 * what would have been accepted. The text helpers at the top build those lists, and only for an
 * error. Chain and mode together select a ChainConfig, which tokenArg then searches for a token.
 * The wallet readers take an id from walletIdArg and look it up in the profile's account list, so
 * walletById gives a reference into that list, not a copy.
 */
#include "app/args.h"

#include <stdexcept>

#include "app/state_commands.h"
#include "chains/big_endian.h"
#include "chains/evm/address.h"
#include "wallet/chain_keys.h"

namespace quarnel::app {

namespace {

std::string chainKeysText() {
  std::string keys;
  for (auto key : chainOrder) keys += (keys.empty() ? "" : ", ") + std::string(key);
  return keys;
}

std::string tokensText(const ChainConfig& cfg) {
  if (cfg.tokens.empty()) return "none on " + cfg.key;
  std::string list;
  for (const TokenConfig& token : cfg.tokens)
    list += (list.empty() ? "" : ", ") + token.symbol + " (" + token.address + ")";
  return list;
}

std::string walletIdsText(const WalletState& wallet) {
  std::string ids;
  for (const Json& account : wallet.state().accounts)
    if (account.is_object() && account.contains("id") && account["id"].is_string())
      ids += (ids.empty() ? "" : ", ") + account["id"].get<std::string>();
  return ids.empty() ? "none yet" : ids;
}

// Gives the first record whose id matches, or null. A record without an id compares as JSON null,
// which equals no string. The pointer holds only while the account list stays unchanged.
const Json* findWallet(const WalletState& wallet, const std::string& id) {
  for (const Json& account : wallet.state().accounts)
    if (account.is_object() && account.value("id", Json()) == id) return &account;
  return nullptr;
}

const Json& walletById(const WalletState& wallet, const std::string& id) {
  const Json* account = findWallet(wallet, id);
  if (!account)
    throw std::invalid_argument("field 'walletId' names no wallet of this profile (its wallets: " +
                                walletIdsText(wallet) + ")");
  return *account;
}

}  // namespace

std::string modeArg(const Json& args, const WalletState& wallet) {
  auto mode = optionalString(args, "mode");
  if (!mode) return wallet.mode();
  if (!isNetworkMode(*mode))
    throw std::invalid_argument("field 'mode' must be one of mainnet, testnet");
  return *mode;
}

std::string chainArg(const Json& args) {
  const Json* value = optionalField(args, "chain");
  // The chain has no default: an absent, non-text or unknown value gets the same error.
  if (!value || !value->is_string() || !isChainKey(value->get<std::string>()))
    throw std::invalid_argument("field 'chain' must be one of " + chainKeysText());
  return value->get<std::string>();
}

const ChainConfig& chainConfigArg(const Json& args, const WalletState& wallet) {
  const std::string chain = chainArg(args);
  return chainConfig(modeArg(args, wallet), chain);
}

std::optional<std::string> walletIdArg(const Json& args) {
  // The first spelling given counts; the older ones stay for callers written before walletId.
  for (std::string_view name : {"walletId", "accountId", "wallet"}) {
    const Json* value = optionalField(args, name);
    if (!value) continue;
    const Json* id = value;
    // Only this spelling may carry a whole record. A record without an id leaves a null pointer,
    // which the next check turns into an error instead of moving on to the default wallet.
    if (name == "wallet" && value->is_object()) id = optionalField(*value, "id");
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty())
      throw std::invalid_argument("field '" + std::string(name) +
                                  "' must be a wallet id (16 hex digits, see appState)");
    return id->get<std::string>();
  }
  return std::nullopt;
}

const Json& walletArg(const Json& args, const WalletState& wallet) {
  // Checked before the id is read, so a locked profile reports the lock and not a bad argument.
  requireUnlocked(wallet);
  if (auto id = walletIdArg(args)) return walletById(wallet, *id);
  const Json* current = wallet.currentAccount();
  if (!current) throw std::invalid_argument("field 'walletId': the open profile has no wallet yet");
  return *current;
}

const Json& namedWalletArg(const Json& args, const WalletState& wallet) {
  requireUnlocked(wallet);
  auto id = walletIdArg(args);
  if (!id)
    throw std::invalid_argument("field 'walletId' is required: one of " + walletIdsText(wallet));
  return walletById(wallet, *id);
}

std::optional<TokenConfig> tokenArg(const Json& args, const ChainConfig& cfg) {
  const Json* value = optionalField(args, "token");
  if (!value) return std::nullopt;
  // Stays empty for a number, a list or a record without an address; these end at the error below,
  // like an unknown name.
  std::optional<std::string> named;
  if (value->is_string()) {
    named = value->get<std::string>();
  } else if (value->is_object()) {
    named = optionalString(*value, "address");
  }
  if (named) {
    for (const TokenConfig& token : cfg.tokens) {
      bool same = token.symbol == *named;
      if (cfg.kind == "evm") {
        // Both sides are parsed so that the same address in another letter case still matches. The
        // test of `given` matters: two texts that both fail to parse would otherwise compare
        // equal.
        auto given = evm::parseTypedEvmAddress(*named);
        same = same || (given && evm::parseTypedEvmAddress(token.address) == given);
      } else {
        same = same || token.address == *named;
      }
      if (same) return token;
    }
  }
  throw std::invalid_argument("field 'token' must be one of the tokens of " + cfg.key + ": " +
                              tokensText(cfg));
}

Amount amountArg(const Json& args, std::string_view name) {
  const Json* value = optionalField(args, name);
  if (!value) return 0;
  const std::string field = "field '" + std::string(name) + "'";
  // JSON numbers are refused because amounts outgrow them: 20 ether is 20000000000000000000 wei,
  // more than 64 bits hold.
  if (!value->is_string())
    throw std::invalid_argument(field + " must be decimal text in smallest units, e.g. \"1500\"");
  auto amount = parseIntegerText(value->get<std::string>());
  // Accepts 0 to 2^256 - 1, the range of an EVM uint256.
  if (!amount || *amount < 0 || !fitsUnsigned(*amount, 256))
    throw std::invalid_argument(field + " must be a whole number of smallest units, e.g. \"1500\"");
  return *amount;
}

bool flagArg(const Json& args, std::string_view name) {
  return optionalBool(args, name).value_or(false);
}

}  // namespace quarnel::app
