/*
 * Stores what chain requests share, cleaned as it is set, and looks up clients and remembered
 * bases in maps.
 */
#include "chains/access.h"

#include "wallet/state.h"

namespace quarnel {

ChainAccess::ChainAccess(Http& http) : http_(http) {}

void ChainAccess::setApiKeys(std::string_view tronApiKey, std::string_view etherscanKey) {
  tronApiKey_ = trimText(tronApiKey);
  etherscanKey_ = trimText(etherscanKey);
}

void ChainAccess::setBackendBase(std::string_view apiBase) {
  while (apiBase.ends_with('/')) apiBase.remove_suffix(1);
  // A base of "host//" is kept as "host", so tronProxyBase gives "host/tron" with a single slash.
  backendBase_ = std::string(apiBase);
}

std::string ChainAccess::tronProxyBase() const {
  return backendBase_.empty() ? std::string() : backendBase_ + "/tron";
}

std::optional<std::string> ChainAccess::rememberedBtcBase(std::string_view name) const {
  auto it = btcBases_.find(name);
  if (it == btcBases_.end()) return std::nullopt;
  return it->second;
}

void ChainAccess::rememberBtcBase(std::string_view name, std::string base) {
  btcBases_.insert_or_assign(std::string(name), std::move(base));
}

EvmClient& ChainAccess::evmClient(const ChainConfig& cfg) {
  auto it = evmClients_.find(cfg.rpc);
  // Configurations with the same rpc share one client, and its reference stays valid while the map
  // grows.
  if (it == evmClients_.end())
    it = evmClients_.emplace(cfg.rpc, std::make_unique<EvmClient>(http_, cfg.rpc)).first;
  return *it->second;
}

}  // namespace quarnel
