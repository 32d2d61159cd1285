/*
 * Puts an address check in front of the wallet's own saving of book entries, choosing the address
 * parser by the kind of the entry's chain.
 */
#include "chains/book.h"

#include "chains/btc/address.h"
#include "chains/evm/address.h"
#include "chains/tron/address.h"
#include "core/errors.h"
#include "core/translate.h"

namespace quarnel {

bool isAddressOf(const ChainConfig& cfg, std::string_view text) {
  if (cfg.kind == "evm") return evm::isEvmAddress(text);
  if (cfg.kind == "tron") return tron::isTronAddress(text);
  // Every kind other than "evm" and "tron" lands here and is judged as Bitcoin.
  return btc::isBtcAddress(cfg, text);
}

Task<Json> saveCheckedBookEntry(WalletState& wallet, Json entry) {
  // Entries of the wrong shape are refused by saveBookEntry itself, with the field named.
  const Json* chain = entry.is_object() ? optionalField(entry, "chain") : nullptr;
  const Json* address = entry.is_object() ? optionalField(entry, "address") : nullptr;
  if (chain && chain->is_string() && address && address->is_string()) {
    const ChainConfig* cfg = findChainConfig(wallet.mode(), chain->get<std::string>());
    // A chain key without a configuration passes unchecked to saveBookEntry; a mismatched address
    // throws before that call, so nothing is stored.
    if (cfg && !isAddressOf(*cfg, address->get<std::string>()))
      throw UserError(translate("Це не адреса мережі {0}", {cfg->name}));
  }
  co_return co_await wallet.saveBookEntry(std::move(entry));
}

}  // namespace quarnel
