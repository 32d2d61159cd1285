#pragma once
// What every chain request shares: the engine's HTTP client, the API keys of the open profile,
// the service backend's base, and the memories that live as long as the engine: the Bitcoin
// API that answered last, the TRON request queue, the EVM node clients and the indexer's state.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chains/evm/client.h"
#include "chains/network.h"
#include "chains/spaced_queue.h"
#include "core/platform/http.h"

namespace quarnel {

/// Two TRON requests start at least this far apart.
inline constexpr Millis kTronRequestSpacingMs = 120;

class ChainAccess {
 public:
  /// Access through `http`, which must outlive it. No keys, no backend base.
  explicit ChainAccess(Http& http);
  ChainAccess(const ChainAccess&) = delete;
  ChainAccess& operator=(const ChainAccess&) = delete;

  [[nodiscard]] Http& http() { return http_; }

  /// The profile's TRON API key and Etherscan key, trimmed (empty when absent). Set whenever a
  /// profile's settings load.
  void setApiKeys(std::string_view tronApiKey, std::string_view etherscanKey);
  [[nodiscard]] const std::string& tronApiKey() const { return tronApiKey_; }
  [[nodiscard]] const std::string& etherscanKey() const { return etherscanKey_; }

  /// The service backend's `apiBase` of the earnings configuration, trailing slashes removed.
  void setBackendBase(std::string_view apiBase);
  [[nodiscard]] const std::string& backendBase() const { return backendBase_; }
  /// backend base + "/tron", or empty without a backend base.
  [[nodiscard]] std::string tronProxyBase() const;
  /// The backend base itself (empty without one).
  [[nodiscard]] const std::string& evmIndexerBase() const { return backendBase_; }

  /// True while the backend's EVM indexer answered its last request with 503 or 400.
  [[nodiscard]] bool evmIndexerDown() const { return evmIndexerDown_; }
  void setEvmIndexerDown(bool down) { evmIndexerDown_ = down; }

  /// The Bitcoin API base that answered last for the chain called `name`, if any.
  [[nodiscard]] std::optional<std::string> rememberedBtcBase(std::string_view name) const;
  void rememberBtcBase(std::string_view name, std::string base);

  /// The one queue of every TRON request.
  [[nodiscard]] SpacedQueue& tronQueue() { return tronQueue_; }

  /// The node client of `cfg.rpc`, made on first use and kept.
  [[nodiscard]] EvmClient& evmClient(const ChainConfig& cfg);

 private:
  Http& http_;
  std::string tronApiKey_;
  std::string etherscanKey_;
  std::string backendBase_;
  bool evmIndexerDown_ = false;
  std::map<std::string, std::string, std::less<>> btcBases_;
  SpacedQueue tronQueue_{kTronRequestSpacingMs};
  std::map<std::string, std::unique_ptr<EvmClient>, std::less<>> evmClients_;
};

}  // namespace quarnel
